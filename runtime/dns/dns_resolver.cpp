// The resolver object and its cache: entries with their own expiry timers,
// lookups through the host table, the cache and CNAME chains, the storing of
// answers (only the name asked and its CNAME chain), and the JSON and HTML
// views of the cache.
#include "runtime/dns/dns_resolver.h"

#include <algorithm>

#include "core/text/encoding.h"
#include "runtime/dns/dns_internal.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/hosts_file.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"

namespace {

constinit lasting_mutex dns_lock;

// A name from the network, fit for a log line: as it is when it is a valid
// name, as hex when it holds bytes that could forge log lines.
str printable(const str& name)
{
    return valid_dns_name(name) ? name : hex_encode(name, false);
}

// The answer's records of the SRV or NAPTR type for one owner, one line each.
struct record_list {
    str lines;
    int32_t ttl = 0;
};

void append_line(std::vector<std::pair<str, record_list>>& lists, const dns_record& record)
{
    auto it = std::find_if(lists.begin(), lists.end(), [&](const auto& l) { return l.first == record.owner; });
    if (it == lists.end()) {
        lists.push_back({record.owner, record_list{str(), record.ttl}});
        it = lists.end() - 1;
    }
    it->second.lines += record.value;
    it->second.lines += crlf_str;
    if (record.ttl < it->second.ttl) it->second.ttl = record.ttl;
}

bool in_list(const std::vector<str>& names, const str& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

mutex& dns_mutex = dns_lock.m;
dns_sender_duties dns_sender_hooks;
VANTREL_BOUNDARY(dns_sender_hooks, send)
int dns_port_override = 0;
const int dns_retry_delays[dns_max_retries] = {500, 1000, 2000, 4000, 4000, 4000, 4000};

dns_resolver resolver;

// ---- Helpers of the resolver's files -------------------------------------------

bool dns_log_on(int level)
{
    return log_enabled(log_category::DNS, level);
}

void dns_log(int level, const str& text)
{
    log_add_message(log_category::DNS, level, 0, text, empty_str);
}

str prepare_dns_name(const str& name)
{
    str prepared = name.to_lower();
    if (prepared.empty()) return prepared;
    if (prepared[prepared.length() - 1] == '.') return prepared.trim_right('.');
    const str domain = dns_default_domain();
    if (!domain.empty() && prepared.field(1, '.').empty()) {
        prepared += '.';
        prepared += domain.to_lower();
    }
    return prepared;
}

str dns_cache_key(int type, const str& name)
{
    str key = dns_type_name(type);
    key += ' ';
    key += name;
    return key;
}

str dns_type_name(int type)
{
    static const char* const names[] = {"A", "SRV", "CNAME", "NAPTR", "AAAA"};
    if (type < 0 || type > 4) return str();
    return str(names[type]);
}

// ---- The cache ---------------------------------------------------------------

dns_resolver::dns_resolver() = default;

dns_resolver::~dns_resolver()
{
    reset();
}

void dns_resolver::reset()
{
    mutex_guard guard(dns_mutex);
    requests.clear();
    pending.clear();
    cache.clear();
    server.clear();
    servers.clear();
}

int dns_resolver::cache_size()
{
    mutex_guard guard(dns_mutex);
    int n = int(cache.size());
    return n;
}

int dns_resolver::requests_in_flight()
{
    mutex_guard guard(dns_mutex);
    int n = int(requests.size());
    return n;
}

bool dns_resolver::cache_lookup(const str& name, int type, str& value)
{
    return lookup(name, type, value, 0);
}

bool dns_resolver::lookup(const str& name, int type, str& value, int depth)
{
    value.clear();
    const str prepared = prepare_dns_name(name);
    if (type == dns_code_a || type == dns_code_aaaa) {
        str address = hosts_lookup(prepared);
        if (!address.empty() && parse_ip_address(address).length() == (type == dns_code_a ? 4 : 16)) {
            value = address;
            return true;
        }
    }

    const str key = dns_cache_key(type, prepared);
    mutex_guard guard(dns_mutex);
    auto found = cache.find(key);
    if (found != cache.end()) {
        value = found->second.value;
        return true;
    }
    guard.unlock();

    // A chain that loops or runs on finds nothing rather than never ending.
    if (type == dns_code_cname || depth >= dns_max_cname_chain) return false;
    str target;
    if (!lookup(prepared, dns_code_cname, target, depth + 1) || target.empty()) return false;
    return lookup(target, type, value, depth + 1);
}

void dns_resolver::add_cache(const str& name, const str& value, int ttl, int type)
{
    if (ttl < dns_min_ttl) {
        if (dns_log_on(6))
            dns_log(6, str::sprintf("DNS: TTL %d is less that 60 sec, default it to 60", str::make_arg(ttl)));
        ttl = dns_min_ttl;
    } else if (ttl > dns_max_ttl) {
        // A server cannot pin a name for longer than a day.
        if (dns_log_on(6))
            dns_log(6, str::sprintf("DNS: TTL %d is more than a day, cap it at 86400", str::make_arg(ttl)));
        ttl = dns_max_ttl;
    }
    const str key = dns_cache_key(type, name);
    mutex_guard guard(dns_mutex);
    auto [entry, inserted] = cache.try_emplace(key);
    entry->second.value = value;
    entry->second.timer.callback(sip_thread_queue, rtimestamp::s2ticks(ttl), callback_argument(unregister_entry, key));
    guard.unlock();
    if (inserted && dns_log_on(8)) {
        dns_log(8, str::sprintf("DNS: Add %s %s (ttl=%d)", str::make_arg(key), str::make_arg(value),
                                str::make_arg(ttl)));
    }
}

void unregister_entry(const str& key)
{
    // The key arrives as a reference into the entry's own timer, which the
    // erase destroys.
    const str copy = key;
    mutex_guard guard(dns_mutex);
    const bool removed = resolver.cache.erase(copy) > 0;
    guard.unlock();
    if (removed && dns_log_on(8)) dns_log(8, str::sprintf("DNS: %s expired", str::make_arg(copy)));
}

str dns_resolver::follow_cname(const str& name)
{
    static const str blank(" ");
    str current = name;
    for (int i = 0; i < dns_max_cname_chain; i++) {
        str value;
        if (!cache_lookup(current, dns_code_cname, value)) break;
        const str target = value.word(0, blank);
        // A negative CNAME entry names no target.
        if (target.empty() || target == current) break;
        current = target;
    }
    return current;
}

// ---- Storing an answer ---------------------------------------------------------

bool dns_resolver::process_answer(const str& message, int id)
{
    dns_answer answer;
    if (!decode_dns_answer(message, answer)) {
        if (dns_log_on(6)) dns_log(6, str::sprintf("DNS: Answer %d is not a response, ignored", str::make_arg(id)));
        return false;
    }

    mutex_guard guard(dns_mutex);
    auto found = requests.find(id);
    if (found == requests.end()) {
        guard.unlock();
        if (dns_log_on(4))
            dns_log(4, str::sprintf("DNS: Answer %d matches no request in flight, ignored", str::make_arg(id)));
        return false;
    }
    const str name = found->second.name;
    const int type = found->second.type;
    guard.unlock();

    // Only an answer to the question that was asked may fill the cache.
    if (answer.question_count != 1 || answer.question_name != name ||
        answer.question_type != dns_query_type(type) || answer.question_class != 1) {
        if (dns_log_on(4)) {
            dns_log(4, str::sprintf("DNS: Answer %d does not answer the question %s, ignored", str::make_arg(id),
                                    str::make_arg(dns_cache_key(type, name))));
        }
        return false;
    }
    const int qtype = dns_query_type(type);

    // The name asked and the aliases the answer leads it through.
    std::vector<str> chain{name};
    bool endless = false;
    while (answer.rcode == 0) {
        const dns_record* link = nullptr;
        for (const dns_record& r : answer.answers) {
            if (r.type == dns_rr_cname && r.problem == dns_record::usable && r.owner == chain.back()) {
                link = &r;
                break;
            }
        }
        if (link == nullptr) break;
        if (in_list(chain, link->target) || int(chain.size()) > dns_max_cname_chain) {
            endless = true;
            break;
        }
        chain.push_back(link->target);
    }
    auto is_link = [&](const dns_record& r) {
        for (size_t i = 0; i + 1 < chain.size(); i++)
            if (chain[i] == r.owner && chain[i + 1] == r.target) return true;
        return false;
    };

    bool answered = false;
    std::vector<std::pair<str, record_list>> srv_lists, naptr_lists;
    for (const dns_record& r : answer.answers) {
        if (r.problem == dns_record::srv_port_zero) {
            if (dns_log_on(3)) {
                dns_log(3, str::sprintf("Received DNS SRV answer with port set to zero for domain %s",
                                        str::make_arg(printable(r.owner))));
            }
            continue;
        }
        if (r.problem == dns_record::invalid_name ||
            (!in_list(chain, r.owner) && (r.type == dns_rr_srv || r.type == dns_rr_cname))) {
            if (dns_log_on(1)) {
                const str& shown = r.problem == dns_record::invalid_name ? r.offending : r.target;
                dns_log(1, str::sprintf("DNS: Received an invalid or unasked-for name %s",
                                        str::make_arg(hex_encode(shown, false))));
            }
            continue;
        }
        if (r.problem != dns_record::usable) continue;
        if (!in_list(chain, r.owner)) {
            if (dns_log_on(4)) {
                dns_log(4, str::sprintf("DNS: Record for %s is outside the question %s, ignored",
                                        str::make_arg(printable(r.owner)), str::make_arg(name)));
            }
            continue;
        }
        switch (r.type) {
        case dns_rr_a:
        case dns_rr_aaaa:
            add_cache(r.owner, r.value, r.ttl, r.type == dns_rr_a ? dns_code_a : dns_code_aaaa);
            if (r.type == qtype) answered = true;
            break;
        case dns_rr_cname:
            // A second alias for a name of the chain is not followed, so it
            // is not stored either.
            if (!is_link(r)) break;
            add_cache(r.owner, r.target, r.ttl, dns_code_cname);
            answered = true;
            break;
        case dns_rr_srv:
            append_line(srv_lists, r);
            if (r.type == qtype) answered = true;
            break;
        case dns_rr_naptr:
            append_line(naptr_lists, r);
            if (r.type == qtype) answered = true;
            break;
        }
    }
    for (const auto& [owner, list] : srv_lists) add_cache(owner, list.lines, list.ttl, dns_code_srv);
    for (const auto& [owner, list] : naptr_lists) add_cache(owner, list.lines, list.ttl, dns_code_naptr);

    // An alias loop answers nothing: the name gets a negative entry, so that
    // users stop asking until it expires.
    if (endless) answered = false;
    if (!answered) {
        int64_t negative_ttl = answer.negative_ttl >= 0 ? answer.negative_ttl : dns_min_ttl;
        if (negative_ttl > dns_max_ttl) negative_ttl = dns_max_ttl;
        str existing;
        if (!cache_lookup(name, type, existing)) add_cache(name, str(), int(negative_ttl), type);
    }
    return true;
}

// ---- Views -------------------------------------------------------------------

namespace {

void split_key(const str& key, str& type, str& name)
{
    const int blank = key.find(" ");
    type = blank < 0 ? key : key.leftstr(blank);
    name = blank < 0 ? str() : key.midstr(blank + 1);
}

// The host a name is for: an SRV or NAPTR name's labels that begin with
// '_' taken off, in lower case.
str host_of_name(const str& name)
{
    str host = name.to_lower();
    while (host.leftstr(1) == "_" && host.find(".") >= 0) host = host.midstr(host.find(".") + 1);
    if (host.rightstr(1) == ".") host = host.leftstr(host.length() - 1);
    return host;
}

// The names and addresses a cached value leads to (an address, a CNAME's
// target, an SRV record's host), in lower case.
std::vector<str> names_in_value(const str& value)
{
    std::vector<str> names;
    str word;
    for (int i = 0; i <= value.length(); i++) {
        const char c = i < value.length() ? value[i] : ' ';
        if (c == ' ' || c == ',' || c == ';' || c == '\t' || c == '"' || c == '\r' || c == '\n') {
            if (word.contains('.') || word.contains(':')) names.push_back(host_of_name(word));
            word = str();
        } else {
            word += c;
        }
    }
    return names;
}

} // namespace

std::set<str> dns_resolver::keys_left_out(const std::set<str>& names) const
{
    std::set<str> keys;
    if (names.empty()) return keys;
    std::set<str> leading = names;
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& [key, entry] : cache) {
            if (keys.count(key) != 0) continue;
            str type, name;
            split_key(key, type, name);
            if (leading.count(host_of_name(name)) == 0) continue;
            keys.insert(key);
            grown = true;
            for (const str& next : names_in_value(entry.value)) leading.insert(next);
        }
    }
    return keys;
}

str dns_resolver::json_stringify(const std::set<str>& left_out)
{
    const rtimestamp now = rtimestamp::now();
    str objects;
    {
        mutex_guard guard(dns_mutex);
        const std::set<str> leave = keys_left_out(left_out);
        for (const auto& [key, entry] : cache) {
            if (leave.count(key) != 0) continue;
            str type, name;
            split_key(key, type, name);
            if (!objects.empty()) objects += ',';
            objects += str::sprintf("{\"type\":%j,\"name\":%j,\"value\":%j,\"duration\":%d}", str::make_arg(type),
                                    str::make_arg(name), str::make_arg(entry.value),
                                    str::make_arg(entry.timer.remaining_seconds(now)));
        }
    }
    return str::sprintf("[%s]", str::make_arg(objects));
}

str dns_cache_html(const str&, const std::set<str>& left_out)
{
    str html("<tr><td><table class=\"cText\">");
    html += "<tr class=\"header5Text\"><td>Type</td><td>Domain</td><td>Address</td><td>Duration</td></tr>";
    mutex_guard guard(dns_mutex);
    const std::set<str> leave = resolver.keys_left_out(left_out);
    const int count = int(resolver.cache.size() - leave.size());
    for (const auto& [key, entry] : resolver.cache) {
        if (leave.count(key) != 0) continue;
        str type, name;
        split_key(key, type, name);
        html += str::sprintf("<tr><td class=\"cText\">%m</td><td>%m</td><td>%m</td><td>%d</td></tr>",
                             str::make_arg(type), str::make_arg(name), str::make_arg(entry.value),
                             str::make_arg(entry.timer.remaining_seconds()));
    }
    guard.unlock();
    html += str::sprintf("<tr class=\"cFootText\"><td colspan=\"3\">Number of DNS entries in the cache</td>"
                         "<td>%d</td></tr>",
                         str::make_arg(count));
    html += "</table></td></tr>";
    return html;
}
