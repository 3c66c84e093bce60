// Helpers of the resolver's tests: DNS messages put together byte by byte
// (as the RFCs lay them out), a clock the tests move by hand, the engine
// timer queue run as its thread would, and a resolver file and host table of
// the test's own.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/dns/hosts_file.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/timer/timeout.h"
#include "tests/support/str_test_util.h"

namespace dns_test {

inline std::string u16(int v)
{
    return std::string{char((v >> 8) & 0xff), char(v & 0xff)};
}

inline std::string u32(uint32_t v)
{
    return u16(int(v >> 16)) + u16(int(v & 0xffff));
}

// Uncompressed labels ending in the root byte; "" is the root.
inline std::string name(const std::string& dotted)
{
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) dot = dotted.size();
        out += char(dot - start);
        out += dotted.substr(start, dot - start);
        start = dot + 1;
    }
    return out + '\0';
}

inline std::string pointer(int offset)
{
    return std::string{char(0xc0 | (offset >> 8)), char(offset & 0xff)};
}

// flags: the 16 bits after the id (0x8180: response, RD, RA, no error).
inline std::string header(int id, int flags, int qd, int an, int ns, int ar)
{
    return u16(id) + u16(flags) + u16(qd) + u16(an) + u16(ns) + u16(ar);
}

inline std::string question(const std::string& qname, int qtype)
{
    return name(qname) + u16(qtype) + u16(1);
}

// One resource record; owner is already in wire form (labels or a pointer).
inline std::string rr(const std::string& owner, int type, uint32_t ttl, const std::string& rdata, int rclass = 1)
{
    return owner + u16(type) + u16(rclass) + u32(ttl) + u16(int(rdata.size())) + rdata;
}

inline std::string character_string(const std::string& text)
{
    return char(text.size()) + text;
}

// The engine timer thread's clock, moved by the test.
inline int64_t& fake_now_ns()
{
    static int64_t now = 0;
    return now;
}

inline rtimestamp fake_clock()
{
    rtimestamp t;
    t += fake_now_ns();
    return t;
}

// Runs every entry of the engine queue that is due, as its thread would.
inline void run_due_timers()
{
    rtimestamp read;
    int id = 0;
    while (sip_thread_queue.delay(read, id, false) == 0) sip_thread_queue.next();
}

// Moves the clock forward in steps of step_ms, running what falls due.
inline void advance_ms(int64_t ms, int64_t step_ms = 10)
{
    for (int64_t done = 0; done < ms; done += step_ms) {
        fake_now_ns() += (ms - done < step_ms ? ms - done : step_ms) * 1000000;
        run_due_timers();
    }
}

// Replaces a file by rename, so that its identity changes as an editor's
// save would change it.
inline void replace_file(const std::string& path, const std::string& content)
{
    const std::string temporary = path + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    std::rename(temporary.c_str(), path.c_str());
}

// ---- Queries that leave, answers that come back ----------------------------------

struct sent_packet {
    int64_t at_ms;
    ip_port to;
    str message;
};

inline std::vector<sent_packet>& sent()
{
    static std::vector<sent_packet> packets;
    return packets;
}

// Stands in for the SIP thread's DNS client sockets.
inline void record_packet(const ip_port& to, const str& message)
{
    sent().push_back({fake_now_ns() / 1000000, to, message});
}

// The callbacks that ran, by the text each carries.
inline std::vector<std::string>& called()
{
    static std::vector<std::string> names;
    return names;
}

inline void note_callback(const str& text)
{
    called().push_back(text_of(text));
}

inline callback_argument noting(const char* text)
{
    return callback_argument(note_callback, str(text));
}

// A response to the query: its id and question, the given flags (0x8180 a
// plain answer, 0x8183 NXDOMAIN), then the records; pointer(12) names the
// question's name.
inline std::string answer_to(const str& query, int flags, int an, int ns, const std::string& records)
{
    const std::string q = text_of(query);
    return q.substr(0, 2) + u16(flags) + u16(1) + u16(an) + u16(ns) + u16(0) + q.substr(12) + records;
}

inline str address(const char* text)
{
    return parse_ip_address(str(text));
}

// The DNS lines logged while it lives.
class dns_log_capture {
public:
    dns_log_capture()
    {
        logging_active = true;
        set_log_length(-1);
        set_log_level(log_category::DNS, str("9"));
        clear_log();
    }
    ~dns_log_capture() { set_log_level(log_category::DNS, str("0")); }
    dns_log_capture(const dns_log_capture&) = delete;
    dns_log_capture& operator=(const dns_log_capture&) = delete;

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        log_mutex.lock();
        for (const auto& entry : get_system_log().entries)
            if (entry.category == log_category::DNS) out.push_back(text_of(entry.text));
        log_mutex.unlock();
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines())
            if (l == line) return true;
        return false;
    }
};

// A temporary folder with the resolver file and host table of one test,
// the fake clock switched on, and a clean resolver; all undone at the end.
class resolver_scene {
public:
    resolver_scene()
    {
        char pattern[] = "/tmp/vantrel_dns_XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        resolv = dir + "/resolv.conf";
        hosts = dir + "/hosts";
        replace_file(resolv, "nameserver 192.0.2.1\nnameserver 192.0.2.2\n");
        replace_file(hosts, "");
        resolv_conf_path = resolv.c_str();
        hosts_file_path = hosts.c_str();
        // Each scene starts well after the last, so the host table is read anew.
        fake_now_ns() += int64_t(1000) * 1000000000;
        rtimestamp_source = fake_clock;
        resolver.reset();
        dns_sender_hooks.send = record_packet;
        dns_port_override = 0;
        sent().clear();
        called().clear();
    }
    ~resolver_scene()
    {
        resolver.reset();
        dns_sender_hooks.send = nullptr;
        dns_port_override = 0;
        rtimestamp_source = monotonic_clock;
        resolv_conf_path = "/etc/resolv.conf";
        hosts_file_path = "/etc/hosts";
        std::system(("rm -rf " + dir).c_str());
    }
    resolver_scene(const resolver_scene&) = delete;
    resolver_scene& operator=(const resolver_scene&) = delete;

    std::string dir, resolv, hosts;
};

} // namespace dns_test
