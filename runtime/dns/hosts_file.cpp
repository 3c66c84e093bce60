// The host table: the last text read, the name-to-address map built from it
// and the time of the last read. Guarded by srv_run_mutex like every other
// lookup step of the engine half.
#include "runtime/dns/hosts_file.h"

#include <map>

#include "core/string/file_helpers.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"

namespace {

// A lookup reads the file again only this long after the previous read.
constexpr int reread_interval_ms = 2000;

struct hosts_memory {
    str hosts_text;
    std::map<str, str> hosts_map;
    rtimestamp hosts_read_time;
};

hosts_memory& memory()
{
    static hosts_memory* const m = new hosts_memory;
    return *m;
}

bool all_zero(const str& bytes)
{
    for (int i = 0; i < bytes.length(); i++)
        if (bytes[i] != 0) return false;
    return true;
}

void parse_hosts(const str& text, std::map<str, str>& map)
{
    static const str line_blanks(" \t\r\n");
    static const str name_blanks(" \t");
    str rest = text;
    while (!rest.empty()) {
        str line = rest.cut_line().trim(line_blanks);
        if (line.empty() || line[0] == '#') continue;
        str address = line.word(0, line_blanks);
        str bytes = parse_ip_address(address);
        if (bytes.empty() || all_zero(bytes)) continue;
        // Names run to the end of the line or to a comment.
        for (int i = 1;; i++) {
            str name = line.word(i, name_blanks);
            if (name.empty() || name[0] == '#') break;
            map[name.to_lower()] = address;
        }
    }
}

} // namespace

const char* hosts_file_path = "/etc/hosts";

str hosts_lookup(const str& name)
{
    hosts_memory& m = memory();
    const rtimestamp now = rtimestamp::now();
    const int64_t age_ns = now.ns_since(m.hosts_read_time);
    if (m.hosts_read_time.empty() || age_ns > rtimestamp::ms2ticks(reread_interval_ms) || age_ns < 0) {
        m.hosts_read_time = now;
        str text = read_whole_file(str(hosts_file_path), true);
        if (text != m.hosts_text) {
            m.hosts_map.clear();
            m.hosts_text = text;
            parse_hosts(text, m.hosts_map);
        }
    }
    auto found = m.hosts_map.find(name);
    return found == m.hosts_map.end() ? str() : found->second;
}
