// Routing of pending packets (RFC 3263): each record's targets are consumed
// from the front; a step expands its target into more specific ones, waits
// for a DNS answer (the resolver calls route_pending_packet back), or sends to
// one concrete address. Targets left after a send are the failover path.
#include "sip/transaction/pending_routing.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/pattern/regex.h"
#include "core/string/str.h"
#include "core/text/random.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/server_address.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/settled_packet.h"

pending_routing_functions pending_routing_hooks;
VANTREL_BOUNDARY(pending_routing_hooks, add_to_trusted, add_to_inbound, finish_trusted_address)

namespace {

enum class step_result { stop, go_on };

const str blank(" ");

bool sip_log_on(int level)
{
    return log_enabled(log_category::SIP, level);
}

void log_sip(int level, const str& text)
{
    log_add_message(log_category::SIP, level, 0, text, empty_str);
}

// Log lines show packet numbers negated; done in 64 bits, so that no number
// overflows on the way.
str shown(int32_t number)
{
    const int64_t value = -int64_t(number);
    if (value > 2147483647) return str::sprintf("%u", str::make_arg(static_cast<unsigned int>(value)));
    return str::sprintf("%d", str::make_arg(static_cast<int>(value)));
}

str words(std::initializer_list<str> parts)
{
    str result;
    for (const str& part : parts) {
        if (!result.empty()) result += ' ';
        result += part;
    }
    return result;
}

bool known_transport(const str& word)
{
    return word == "udp" || word == "tcp" || word == "tls";
}

// Only digits and dots, exactly three dots.
bool ipv4_literal(const str& host)
{
    const unsigned char* p = host.peek_bytes();
    int dots = 0;
    for (int i = 0; i < host.length(); i++) {
        if (p[i] == '.') dots++;
        else if (p[i] < '0' || p[i] > '9') return false;
    }
    return dots == 3;
}

// Only hexadecimal digits and colons, at least one colon.
bool unbracketed_ipv6_literal(const str& host)
{
    const unsigned char* p = host.peek_bytes();
    int colons = 0;
    for (int i = 0; i < host.length(); i++) {
        const unsigned char c = p[i];
        if (c == ':') colons++;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return colons > 0;
}

bool bracketed(const str& host)
{
    const int n = host.length();
    return n > 2 && host[0] == '[' && host[n - 1] == ']';
}

// A lookup target, made only while its address family is in use.
void add_lookup(std::vector<str>& out, bool ipv6, const str& transport, const str& host, const str& port)
{
    if (ipv6 ? !ipv6_enabled : !ipv4_enabled) return;
    out.push_back(words({str(ipv6 ? "aaaa" : "a"), transport, host, port}));
}

void put_in_front(pending_packet& packet, const std::vector<str>& added)
{
    packet.targets.insert(packet.targets.begin(), added.begin(), added.end());
}

// The cached answer; false when nothing is cached yet, after asking the
// resolver, whose answer calls the routing of this packet again. A name the
// resolver could never ask (none at all) counts as one without records, so
// that it cannot hold up the targets behind it.
bool cached_or_requested(const str& name, int type, int32_t number, str& answer)
{
    answer.clear();
    if (name.empty()) return true;
    if (resolver.cache_lookup(name, type, answer)) return true;
    resolver.request_dns(name, type, callback_argument(route_pending_packet, number));
    return false;
}

// ["udp" | "tcp" | "tls", address, port]: send there.
step_result transport_step(int32_t number, pending_packet& packet, const str& target) REQUIRES(srv_run_mutex)
{
    packet.targets.pop_front();
    const str kind = target.field(0, ' ');
    const str address_text = target.field(1, ' ');
    const str port_text = target.field(2, ' ');
    const str address = is_host_name(address_text) ? str() : parse_ip_address(address_text);
    int port = port_text.empty() ? (kind == "tls" ? 5061 : 5060) : port_number(port_text);
    // Route steps of senders come here unchecked: a name would read as
    // 0.0.0.0 (this host), a wrapped number as some other port.
    if (address.empty() || port <= 0) {
        if (sip_log_on(2)) {
            log_sip(2, str::sprintf("Invalid destination %s on %s", str::make_arg(target),
                                    str::make_arg(shown(number))));
        }
        return step_result::go_on;
    }
    packet.transport = transport_type(kind);
    packet.destination = ip_port(address, port);
    note_pending_destination(number, packet.transport, packet.destination);

    if (packet.transport.is_udp() && refuse_insecure_transport(packet)) return step_result::go_on;
    if (packet.message.method == "DISCOVER") {
        if (pending_routing_hooks.add_to_trusted) {
            pending_routing_hooks.add_to_trusted(packet.message.trunk_key, packet.transport, packet.destination);
        }
        return step_result::go_on;
    }

    const transport_type sent_transport = packet.transport;
    const ip_port sent_to = packet.destination;
    send_a_packet(packet, str("Tx"));
    // Sending may have run the failover already (a refused connection) and
    // moved the record on, or ended it: then its timer is not ours to touch.
    pending_packet* record = find_pending_packet(number);
    if (record == nullptr || record->transport != sent_transport || record->destination != sent_to) {
        return step_result::stop;
    }
    if (sent_transport.is_udp() && record->retransmit) {
        record->interval = 1;
        record->retransmit_timer.callback(sip_thread_queue, rtimestamp::ms2ticks(500 * record->interval),
                                          callback_argument(resend_packet, number));
    } else {
        record->retransmit_timer.clear();
    }
    return step_result::stop;
}

// ["url", U]: the lookups a SIP or SIPS URI asks for.
step_result url_step(int32_t, pending_packet& packet, const str& target)
{
    const sip_uri uri(target.field(1, ' '));
    packet.targets.pop_front();
    const str transport = uri.get_parameter(str("transport")).to_lower();
    const str host = uri.get_host();
    const bool secure = uri.get_scheme() == "sips";
    str port = uri.get_port();
    // A URI without a host names no destination at all.
    if (host.empty()) return step_result::go_on;

    std::vector<str> added;
    if (transport.empty()) {
        const str default_transport(secure ? "tls" : "udp");
        if (is_host_name(host)) {
            if (port.empty()) {
                added.push_back(words({str(secure ? "naptrs" : "naptr"), host}));
            } else {
                add_lookup(added, false, default_transport, host, port);
                add_lookup(added, true, default_transport, host, port);
            }
        } else {
            if (port.empty()) port = str(secure ? "5061" : "5060");
            added.push_back(words({default_transport, host, port}));
        }
    } else {
        if (port.empty()) port = str(transport == "tls" ? "5061" : "5060");
        add_lookup(added, false, transport, host, port);
        add_lookup(added, true, transport, host, port);
    }
    put_in_front(packet, added);
    return step_result::go_on;
}

enum class naptr_kind { plain, secure, enum_domain };

// The services of a NAPTR line split at ":" and "+".
std::vector<str> service_tokens(const str& services)
{
    std::vector<str> tokens;
    const unsigned char* p = services.peek_bytes();
    const int n = services.length();
    int start = 0;
    for (int i = 0; i <= n; i++) {
        if (i == n || p[i] == ':' || p[i] == '+') {
            if (i > start) tokens.push_back(services.midstr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

bool has_token(const std::vector<str>& tokens, const char* name)
{
    for (const str& token : tokens)
        if (token.equals_nocase(name)) return true;
    return false;
}

// A secure lookup takes only SIPS services: a record must not lead a SIPS
// request onto a plain transport (RFC 3263 4.1).
bool usable_line(const str& line, naptr_kind kind)
{
    const std::vector<str> tokens = service_tokens(line.field(3, ' '));
    if (kind == naptr_kind::secure) return has_token(tokens, "sips");
    return has_token(tokens, "sip") || has_token(tokens, "sips");
}

// The targets of a NAPTR answer with lines.
void naptr_answer(pending_packet& packet, const str& answer, naptr_kind kind)
{
    const std::vector<str> lines = order_dns_records(answer, false);
    const str* first_usable = nullptr;
    for (const str& line : lines) {
        if (usable_line(line, kind)) {
            first_usable = &line;
            break;
        }
    }
    if (first_usable == nullptr) return;
    const unsigned int chosen_order = first_usable->field(0, ' ').to_unsigned();
    const bool is_enum = kind == naptr_kind::enum_domain;

    std::vector<str> collected;
    for (const str& line : lines) {
        if (!usable_line(line, kind) || line.field(0, ' ').to_unsigned() != chosen_order) continue;
        const str flags = line.field(2, ' ');
        const std::vector<str> tokens = service_tokens(line.field(3, ' '));
        const str regexp = line.field(4, ' ');
        str q;
        if (regexp != "-") q = regex_substitute(packet.message.request_uri.get_user(), regexp);
        if (q.empty()) q = line.field(5, ' ');
        if (q.empty()) continue;

        const char* transport = nullptr;
        const char* port = nullptr;
        if (!is_enum && has_token(tokens, "sip") && has_token(tokens, "d2u") && kind != naptr_kind::secure) {
            transport = "udp", port = "5060";
        } else if (!is_enum && has_token(tokens, "sip") && has_token(tokens, "d2t") && kind != naptr_kind::secure) {
            transport = "tcp", port = "5060";
        } else if (!is_enum && has_token(tokens, "sips") && has_token(tokens, "d2t")) {
            transport = "tls", port = "5061";
        } else if (is_enum && (has_token(tokens, "e2u") || has_token(tokens, "e2t"))) {
            transport = "udp", port = "5060";
        } else {
            continue;
        }

        bool s = false, a = false, u = false, p = false;
        const unsigned char* f = flags.peek_bytes();
        for (int i = 0; i < flags.length(); i++) {
            const unsigned char c = f[i] | 0x20;
            s = s || c == 's';
            a = a || c == 'a';
            u = u || c == 'u';
            p = p || c == 'p';
        }
        if (!s && !a && !u && !p) {
            if (sip_log_on(1)) log_sip(1, str("NAPTR: No flag set"));
            continue;
        }
        std::vector<str> mine;
        if (s) mine.push_back(words({str("srv"), str(is_enum ? "?" : transport), q}));
        if (a) {
            add_lookup(mine, true, str(transport), q, str(port));
            add_lookup(mine, false, str(transport), q, str(port));
        }
        if (u) {
            if (is_enum) {
                // The number maps to a URI: the request goes there instead,
                // and nothing routed for the number any more.
                packet.message.request_uri = q;
                packet.targets.clear();
            }
            mine.push_back(words({str("url"), q}));
        }
        if (p) {
            if (sip_log_on(1)) log_sip(1, str("P Flag on NAPTR record ignored"));
            if (!is_enum) mine.push_back(words({str("url"), q}));
        }
        // Within one record the last collected goes first (A before AAAA);
        // the records themselves keep their order and preference (RFC 3403
        // 4.1: low preference first).
        collected.insert(collected.end(), mine.rbegin(), mine.rend());
    }
    put_in_front(packet, collected);
}

// ["naptr", N], ["naptrs", N] or ["enum", N].
step_result naptr_step(int32_t number, pending_packet& packet, const str& target, naptr_kind kind)
{
    const sip_uri uri(target.field(1, ' '));
    const str name = resolver.follow_cname(uri.get_host());
    const str port = uri.get_port();
    str answer;
    if (!cached_or_requested(name, dns_code_naptr, number, answer)) return step_result::stop;
    packet.targets.pop_front();
    if (!answer.empty()) {
        naptr_answer(packet, answer, kind);
        return step_result::go_on;
    }

    // No NAPTR records (RFC 3263 4.1): SRV for each transport, then the
    // name's own addresses.
    const bool secure = kind == naptr_kind::secure;
    std::vector<str> added;
    added.push_back(words({str("srv"), str("tls"), str("_sip._tls.") + name}));
    added.push_back(words({str("srv"), str("tls"), str("_sips._tcp.") + name}));
    if (!secure) {
        added.push_back(words({str("srv"), str("tcp"), str("_sip._tcp.") + name}));
        added.push_back(words({str("srv"), str("udp"), str("_sip._udp.") + name}));
    }
    const str transport(secure ? "tls" : "udp");
    const str fallback_port = port.empty() ? str(secure ? "5061" : "5060") : port;
    add_lookup(added, true, transport, name, fallback_port);
    add_lookup(added, false, transport, name, fallback_port);
    put_in_front(packet, added);
    return step_result::go_on;
}

// ["srv", T, N].
step_result srv_step(int32_t number, pending_packet& packet, const str& target)
{
    const str transport = target.field(1, ' ');
    if (!known_transport(transport)) {
        if (sip_log_on(0)) log_sip(0, str::sprintf("Unknown transport layer %s", str::make_arg(transport)));
        packet.targets.pop_front();
        return step_result::go_on;
    }
    const str name = resolver.follow_cname(target.field(2, ' '));
    str answer;
    if (!cached_or_requested(name, dns_code_srv, number, answer)) return step_result::stop;
    packet.targets.pop_front();
    if (answer.empty()) return step_result::go_on;

    const bool discover = packet.message.method == "DISCOVER";
    std::vector<str> added;
    for (const str& line : order_dns_records(answer, true)) {
        const str host = line.field(2, ' ');
        const str port = line.field(3, ' ');
        if (host.empty()) continue;
        if (is_host_name(host)) {
            add_lookup(added, false, transport, host, port);
            add_lookup(added, true, transport, host, port);
            // Each name of a discovery is worth a few more steps.
            if (discover && packet.max_steps < 100) packet.max_steps += 4;
        } else {
            added.push_back(words({transport, host, port}));
        }
    }
    put_in_front(packet, added);
    return step_result::go_on;
}

// ["a", T, H, P] or ["aaaa", T, H, P].
step_result address_step(int32_t number, pending_packet& packet, const str& target, bool ipv6)
{
    const str transport = target.field(1, ' ');
    if (!known_transport(transport)) {
        if (sip_log_on(0)) log_sip(0, str::sprintf("Unknown transport layer %s", str::make_arg(transport)));
        packet.targets.pop_front();
        return step_result::go_on;
    }
    str host = target.field(2, ' ');
    if (ipv6 ? ipv4_literal(host) : unbracketed_ipv6_literal(host)) {
        packet.targets.pop_front();
        return step_result::go_on;
    }
    str port = target.field(3, ' ');
    if (port.empty()) port = str("5060");

    str address;
    if (bracketed(host)) {
        address = host;
    } else if (is_host_name(host)) {
        host = resolver.follow_cname(host);
        if (!cached_or_requested(host, ipv6 ? dns_code_aaaa : dns_code_a, number, address)) {
            return step_result::stop;
        }
    } else {
        address = host;
    }
    packet.targets.pop_front();
    if (address.empty()) return step_result::go_on;

    const str first = address.word(0, blank);
    if (is_host_name(first)) {
        packet.targets.push_front(words({str(ipv6 ? "aaaa" : "a"), transport, first, port}));
    } else {
        packet.peer_name = host;
        packet.targets.push_front(words({transport, first, port}));
    }
    return step_result::go_on;
}

// ["discover", X]: the addresses a trunk may receive requests from.
step_result discover_step(int32_t number, pending_packet& packet, const str& target)
{
    const str where = target.field(1, ' ');
    str host = get_host_part(where);
    const int port = std::max(0, port_number(get_port_part(where)));
    const str& trunk = packet.message.trunk_key;
    if (ipv4_literal(host) || unbracketed_ipv6_literal(host)) {
        if (pending_routing_hooks.add_to_inbound) pending_routing_hooks.add_to_inbound(trunk, where);
        packet.targets.pop_front();
        return step_result::go_on;
    }
    host = resolver.follow_cname(host);
    str answers[2];
    if (!cached_or_requested(host, dns_code_a, number, answers[0])) return step_result::stop;
    if (!cached_or_requested(host, dns_code_aaaa, number, answers[1])) return step_result::stop;
    packet.targets.pop_front();
    for (const str& answer : answers) {
        if (answer.empty()) continue;
        const str first = answer.word(0, blank);
        str with_port = first;
        if (port > 0) with_port += str::sprintf(":%d", str::make_arg(port));
        if (is_host_name(first)) {
            packet.targets.push_front(words({str("discover"), with_port}));
        } else if (pending_routing_hooks.add_to_inbound) {
            pending_routing_hooks.add_to_inbound(trunk, with_port);
        }
    }
    return step_result::go_on;
}

}  // namespace

namespace {

void route_step_by_step(int32_t number) REQUIRES(srv_run_mutex);

// A stateless answer ends once it has gone out; any other record that has
// nothing left but to absorb repeats takes its compact form.
void after_routing(int32_t number) REQUIRES(srv_run_mutex)
{
    const pending_packet* packet = find_pending_packet(number);
    if (packet == nullptr) return;
    if (!packet->stateless) {
        settle_pending_packet(number);
    } else if (!packet->destination.address.empty()) {
        const str call_id = packet->message.call_id;
        erase_pending_packet(number, call_id);
    }
}

}  // namespace

void route_pending_packet(int32_t number)
{
    srv_run_mutex.must_own();
    if (find_settled_packet(number) != nullptr) {
        // Settled: no target is left to try.
        if (sip_log_on(6)) {
            log_sip(6, str::sprintf("Could not determine destination address on %s", str::make_arg(shown(number))));
        }
        return;
    }
    const pending_packet* packet = find_pending_packet(number);
    const log_domain_scope packet_domain(packet != nullptr ? packet->message.domain_id : 0);
    route_step_by_step(number);
    after_routing(number);
}

namespace {

void route_step_by_step(int32_t number)
{
    auto found = pending_packets.find(number);
    if (found == pending_packets.end()) {
        if (sip_log_on(4)) {
            log_sip(4, str::sprintf("Could not find packet with number %s", str::make_arg(shown(number))));
        }
        return;
    }
    pending_packet& packet = found->second;
    // The resolver and the steps know no domain; the packet does.
    const log_domain_scope packet_domain(packet.message.domain_id);

    while (!packet.targets.empty()) {
        const str target = packet.targets.front();
        const str kind = target.field(0, ' ');
        if (sip_log_on(9)) {
            log_sip(9, str::sprintf("Resolve %s: %s", str::make_arg(shown(number)), str::make_arg(target)));
        }
        if (packet.steps > packet.max_steps) {
            if (sip_log_on(1)) {
                log_sip(1, str::sprintf("Cannot route packet %s (too many iterations): %s",
                                        str::make_arg(shown(number)), str::make_arg(target)));
            }
            packet.targets.clear();
            return;
        }
        packet.steps++;

        step_result result;
        if (kind == "udp" || kind == "tcp" || kind == "tls") {
            result = transport_step(number, packet, target);
        } else if (kind == "url") {
            result = url_step(number, packet, target);
        } else if (kind == "enum") {
            const str user = packet.message.request_uri.get_user();
            if ((user.empty() || user[0] != '+') && sip_log_on(5)) {
                log_sip(5, str::sprintf("ENUM: Routing call to Request-URI %s (leading '+' missing in the dial plan?)",
                                        str::make_arg(user)));
            }
            result = naptr_step(number, packet, target, naptr_kind::enum_domain);
        } else if (kind == "naptr") {
            result = naptr_step(number, packet, target, naptr_kind::plain);
        } else if (kind == "naptrs") {
            result = naptr_step(number, packet, target, naptr_kind::secure);
        } else if (kind == "a") {
            result = address_step(number, packet, target, false);
        } else if (kind == "aaaa") {
            result = address_step(number, packet, target, true);
        } else if (kind == "srv") {
            result = srv_step(number, packet, target);
        } else if (kind == "discover") {
            result = discover_step(number, packet, target);
        } else {
            if (sip_log_on(0)) {
                log_sip(0, str::sprintf("Internal error: Unknown DNS resolve type %s", str::make_arg(kind)));
            }
            packet.targets.pop_front();
            result = step_result::go_on;
        }
        if (result == step_result::stop) return;
    }

    if (packet.message.method == "DISCOVER") {
        const str trunk = packet.message.trunk_key;
        const str call_id = packet.message.call_id;
        if (sip_log_on(8)) {
            log_sip(8, str::sprintf("Trunk %s: Received reply for discover method", str::make_arg(trunk)));
        }
        if (pending_routing_hooks.finish_trusted_address) pending_routing_hooks.finish_trusted_address(trunk);
        erase_pending_packet(number, call_id);
        return;
    }
    if (sip_log_on(6)) {
        log_sip(6, str::sprintf("Could not determine destination address on %s", str::make_arg(shown(number))));
    }
    // A CANCEL that cannot go anywhere ends its leg now, with the INVITE it
    // cancels: the far end is out of reach.
    if (packet.message.is_request && packet.message.method == "CANCEL" && !packet.completed)
        pending_packet_unreachable(number);
}

}  // namespace

std::vector<str> order_dns_records(const str& answer, bool randomise)
{
    struct record {
        str line;
        uint32_t first;
        uint32_t second;
    };
    std::vector<record> records;
    str rest = answer;
    // Never more lines than one DNS answer can carry.
    while (!rest.empty() && int(records.size()) < max_dns_answer_records) {
        const str line = rest.cut_line();
        if (line.empty()) break;
        records.push_back({line, line.field(0, ' ').to_unsigned(), line.field(1, ' ').to_unsigned()});
    }

    std::vector<str> ordered;
    ordered.reserve(records.size());
    if (!randomise) {
        // Order, then preference; the key in 64 bits so that no value wraps.
        std::stable_sort(records.begin(), records.end(), [](const record& x, const record& y) {
            return (uint64_t(x.first) << 16) + x.second < (uint64_t(y.first) << 16) + y.second;
        });
        for (const record& r : records) ordered.push_back(r.line);
        return ordered;
    }

    // RFC 2782: by priority; within one priority each record is drawn with a
    // chance in proportion to its weight, records of weight 0 placed first
    // so that they are drawn only when the random number is 0.
    std::stable_sort(records.begin(), records.end(),
                     [](const record& x, const record& y) { return x.first < y.first; });
    for (size_t begin = 0; begin < records.size();) {
        size_t end = begin;
        while (end < records.size() && records[end].first == records[begin].first) end++;
        std::vector<record> group(records.begin() + long(begin), records.begin() + long(end));
        std::stable_partition(group.begin(), group.end(), [](const record& r) { return r.second == 0; });
        while (!group.empty()) {
            uint32_t sum = 0;
            for (const record& r : group) sum += std::min<uint32_t>(r.second, 65535);
            const uint32_t pick = random_range(0, sum + 1);
            uint32_t running = 0;
            size_t chosen = group.size() - 1;
            for (size_t i = 0; i < group.size(); i++) {
                running += std::min<uint32_t>(group[i].second, 65535);
                if (running >= pick) {
                    chosen = i;
                    break;
                }
            }
            ordered.push_back(group[chosen].line);
            group.erase(group.begin() + long(chosen));
        }
        begin = end;
    }
    return ordered;
}
