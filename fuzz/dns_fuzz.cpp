// Fuzz target for the DNS answer decoder and the storing of answers: any
// bytes decode within the bounds into records whose texts keep the cache's
// layout, names read from any position end, and an answer fitted to a query
// in flight (its id and question put in place) leaves only well-formed
// entries behind, which the JSON view writes as valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/json/json.h"
#include "fuzz/fuzz_check.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/dns/hosts_file.h"
#include "runtime/log/log.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

// What the server process provides in the program; weak, so that the
// server library's own win where the linker takes them in.
namespace {
constinit lasting_mutex srv_run_storage;
constinit lasting_mutex ctrl_run_storage;
} // namespace
[[gnu::weak]] mutex& srv_run_mutex = srv_run_storage.m;
[[gnu::weak]] mutex& ctrl_run_mutex = ctrl_run_storage.m;
[[gnu::weak]] str registry_value(setting)
{
    return str();
}
[[gnu::weak]] str ctrl_read_registry(setting)
{
    return str();
}

namespace {

int count_of(const str& text, char c)
{
    int n = 0;
    for (int i = 0; i < text.length(); i++) n += text[i] == c;
    return n;
}

// No byte that could split a cached field or line.
bool plain(const str& text)
{
    for (int i = 0; i < text.length(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    return true;
}

void check_record(const dns_record& r)
{
    check(r.type == dns_rr_a || r.type == dns_rr_aaaa || r.type == dns_rr_cname || r.type == dns_rr_srv ||
          r.type == dns_rr_naptr);
    if (r.problem != dns_record::usable) {
        check(r.value.empty());
        return;
    }
    check(!r.value.contains('\r') && !r.value.contains('\n'));
    switch (r.type) {
    case dns_rr_a:
    case dns_rr_aaaa:
    case dns_rr_cname:
        check(plain(r.value));
        break;
    case dns_rr_srv:
        check(count_of(r.value, ' ') == 3);
        break;
    case dns_rr_naptr:
        check(count_of(r.value, ' ') == 5);
        break;
    }
}

ip_port last_destination;
str last_query;

void capture(const ip_port& destination, const str& message)
{
    last_destination = destination;
    last_query = message;
}

void set_up()
{
    static bool done = false;
    if (done) return;
    done = true;
    // The resolver file lives only as long as the process: unlinked at once
    // and read through its descriptor.
    char path[] = "/tmp/vantrel_dns_fuzz_XXXXXX";
    int fd = mkstemp(path);
    check(fd >= 0);
    unlink(path);
    const char text[] = "nameserver 127.0.0.1\n";
    check(write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1));
    static char through_fd[64];
    std::snprintf(through_fd, sizeof through_fd, "/proc/self/fd/%d", fd);
    resolv_conf_path = through_fd;
    hosts_file_path = "/nonexistent/hosts";
    dns_sender_hooks.send = capture;
    // Format every log line, so their paths run too; keep few in memory.
    logging_active = true;
    set_log_length(8);
    set_log_level(log_category::DNS, str("9"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard engine(srv_run_mutex);
    if (size > 70000) return 0;
    set_up();
    const str input(data, int(size));

    dns_answer answer;
    if (decode_dns_answer(input, answer)) {
        check(int(answer.answers.size()) <= max_dns_answer_records);
        check(answer.negative_ttl >= -1 && answer.negative_ttl <= 0x7fffffff);
        for (const dns_record& r : answer.answers) check_record(r);
    }
    for (int position : {0, 12, int(size) / 2, int(size) - 2}) {
        str name;
        int next = -1;
        if (read_dns_name(input, position, name, next)) {
            check(name.length() <= 254);
            check(next > position && next <= int(size));
        }
    }

    // The same bytes as the answer to a query in flight: the query's id and
    // question, then the input's counts and sections.
    if (size < 1) return 0;
    static const char* const names[] = {"fuzz.example.com", "a.b", "_sip._udp.example.com"};
    const int type = data[0] % 5;
    const char* name = names[(data[0] / 5) % 3];
    resolver.reset();
    last_query.clear();
    resolver.request_dns(str(name), type, callback_argument());
    check(!last_query.empty());
    str message = last_query.leftstr(2);
    message += input.midstr(1, 2);
    message += str(static_cast<unsigned char>(0), static_cast<unsigned char>(1));
    message += input.midstr(3, 6);
    message += last_query.midstr(12);
    message += input.midstr(9);
    // The top bit of the first byte of the flags decides whether the fitted
    // or the raw message is delivered.
    resolver.on_pdu_available((data[0] & 0x80) ? input : message, last_destination);

    const str json_text = resolver.json_stringify();
    json view(json_text);
    check(view.get_type() == json::type_array);
    check(view.get_array().size() == resolver.cache_size());
    for (const json& row : view.get_array()) {
        const str& value = row.get_map().find("value")->get_string();
        const str& key_name = row.get_map().find("name")->get_string();
        check(plain(key_name));
        // Multi-line values end every line in CR LF and hold no other breaks.
        check(count_of(value, '\r') == count_of(value, '\n'));
    }
    const str html = dns_cache_html(str());
    check(html.find("<script") < 0);
    resolver.reset();
    return 0;
}
