// Queries in flight: starting or joining one per name and type, the retry
// schedule on sip_thread_queue, the choice of server, the intake of answers
// from the SIP thread's DNS client sockets and the callbacks of finished
// queries. An answer counts only from a server and port the query went to,
// with the query's random id and its question.
#include <algorithm>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "runtime/dns/dns_internal.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

namespace {

// Tries at a fresh random id before the ids are searched in order.
constexpr int random_id_tries = 32;

// The link-local multicast groups that stand in for servers: any host of the
// link may answer, each from its own address.
bool is_multicast(const str& address)
{
    if (address.length() == 4) return (static_cast<unsigned char>(address[0]) & 0xf0) == 0xe0;
    if (address.length() == 16) return static_cast<unsigned char>(address[0]) == 0xff;
    return false;
}

int query_port(const str& address)
{
    return dns_port_override > 0 ? dns_port_override : dns_server_port(address);
}

// A name a query can carry and an answer can repeat byte for byte: one the
// cache can hold, whose wire form reads back as the same text.
bool requestable(const str& prepared, int type)
{
    if (!valid_dns_name(prepared)) return false;
    const str query = build_dns_query(prepared, 1, type);
    str back;
    int next = 0;
    return !query.empty() && read_dns_name(query, 12, back, next) && back == prepared;
}

} // namespace

void resend_request(int32_t id)
{
    resolver.resend_request(id);
}

int dns_resolver::new_request_id()
{
    // RFC 5452 9.2: an unpredictable id is half of what keeps forged answers out.
    for (int i = 0; i < random_id_tries; i++) {
        const int id = int(bytes_to_int(random_bytes(2)));
        if (id != 0 && requests.find(id) == requests.end()) return id;
    }
    const int start = int(bytes_to_int(random_bytes(2)));
    for (int i = 0; i < 65536; i++) {
        const int id = (start + i) & 0xffff;
        if (id != 0 && requests.find(id) == requests.end()) return id;
    }
    return 0;
}

void dns_resolver::send_to(dns_request& request, const str& address)
{
    const ip_port destination(address, query_port(address));
    if (std::find(request.destinations.begin(), request.destinations.end(), destination) ==
        request.destinations.end())
        request.destinations.push_back(destination);
    if (dns_sender_hooks.send != nullptr) dns_sender_hooks.send(destination, request.packet);
}

bool dns_resolver::request_dns(const str& name, int type, const callback_argument& callback)
{
    if (name.empty()) {
        if (dns_log_on(6)) dns_log(6, str("DNS: Cannot resolve empty DNS address"));
        return false;
    }
    const str prepared = prepare_dns_name(name);
    if (!requestable(prepared, type)) {
        if (dns_log_on(6)) {
            dns_log(6, str::sprintf("DNS: Cannot resolve invalid DNS address %s",
                                    str::make_arg(hex_encode(prepared, false))));
        }
        return false;
    }

    mutex_guard guard(dns_mutex);
    const str key = dns_cache_key(type, prepared);
    auto joined = pending.find(key);
    if (joined != pending.end()) {
        auto request = requests.find(joined->second);
        const bool added = request != requests.end();
        if (added) request->second.callbacks.push_back(callback);
        if (dns_log_on(8)) {
            dns_log(8, str::sprintf("DNS: we have already a request pending for this address %s",
                                    str::make_arg(key)));
        }
        return added;
    }

    const int id = new_request_id();
    if (id == 0) {
        guard.unlock();
        if (dns_log_on(4)) dns_log(4, str::sprintf("DNS: No free request id for %s", str::make_arg(key)));
        return false;
    }
    dns_request& request = requests[id];
    request.id = id;
    request.callbacks.push_back(callback);
    request.name = prepared;
    request.type = type;
    request.packet = build_dns_query(prepared, id, type);
    request.retries = 0;
    request.timer.callback(sip_thread_queue, rtimestamp::ms2ticks(dns_retry_delays[0]),
                           callback_argument(::resend_request, id));
    pending[key] = id;

    if (server.empty()) {
        const std::vector<str> configured = dns_configured_servers();
        if (!configured.empty()) {
            server = configured.front();
            if (dns_log_on(8))
                dns_log(8, str::sprintf("DNS: Use DNS server %s", str::make_arg(ip_to_text(server, false))));
        } else if (dns_log_on(4)) {
            dns_log(4, str("DNS: No server found"));
        }
    }
    if (!server.empty()) {
        send_to(request, server);
        if (dns_log_on(8)) {
            dns_log(8, str::sprintf("DNS: Request %s from server %s", str::make_arg(prepared),
                                    str::make_arg(ip_to_text(server, false))));
        }
    }
    return true;
}

void dns_resolver::resend_request(int id)
{
    mutex_guard guard(dns_mutex);
    auto found = requests.find(id);
    if (found == requests.end()) {
        guard.unlock();
        if (dns_log_on(0)) dns_log(0, str::sprintf("DNS: Resending packet %d not found", str::make_arg(id)));
        return;
    }
    dns_request& request = found->second;
    request.retries++;
    if (request.retries >= dns_max_retries) {
        if (dns_log_on(6)) {
            dns_log(6, str::sprintf("DNS: %d retry attempts failed for Id %d. Giving up...",
                                    str::make_arg(dns_max_retries), str::make_arg(id)));
        }
        const str name = request.name;
        const int type = request.type;
        guard.unlock();
        add_cache(name, str(), dns_min_ttl, type);
        call_and_delete(id);
        return;
    }
    if (request.retries < 2) servers = dns_configured_servers();
    for (const str& address : servers) send_to(request, address);
    request.timer.callback(sip_thread_queue, rtimestamp::ms2ticks(dns_retry_delays[request.retries]),
                           callback_argument(::resend_request, id));
}

bool dns_resolver::source_expected(int id, const ip_port& source)
{
    mutex_guard guard(dns_mutex);
    auto found = requests.find(id);
    bool expected = false;
    if (found != requests.end()) {
        for (const ip_port& destination : found->second.destinations) {
            if (destination.port == source.port &&
                (destination.address == source.address || is_multicast(destination.address))) {
                expected = true;
                break;
            }
        }
    }
    const bool in_flight = found != requests.end();
    guard.unlock();
    if (!expected && dns_log_on(4)) {
        const str from = ip_port_to_text(source);
        dns_log(4, in_flight ? str::sprintf("DNS: Answer %d from %s, where the query did not go, ignored",
                                            str::make_arg(id), str::make_arg(from))
                             : str::sprintf("DNS: Answer %d from %s matches no request in flight, ignored",
                                            str::make_arg(id), str::make_arg(from)));
    }
    return expected;
}

void dns_resolver::on_pdu_available(const str& message, const ip_port& source)
{
    srv_run_mutex.must_own();
    const int id = dns_message_id(message);
    if (!source_expected(id, source)) return;
    if (!process_answer(message, id)) return;
    for (const str& address : servers) {
        if (address == source.address) {
            server = source.address;
            break;
        }
    }
    call_and_delete(id);
}

void dns_resolver::call_and_delete(int id)
{
    srv_run_mutex.must_own();
    std::vector<callback_argument> callbacks;
    {
        mutex_guard guard(dns_mutex);
        auto found = requests.find(id);
        if (found != requests.end()) {
            dns_request& request = found->second;
            callbacks = request.callbacks;
            const str key = dns_cache_key(request.type, request.name);
            if (dns_log_on(9)) {
                dns_log(9, str::sprintf("DNS: erasing %s, id %d retry count %d,", str::make_arg(key), str::make_arg(id),
                                        str::make_arg(request.retries)));
            }
            auto in_pending = pending.find(key);
            if (in_pending != pending.end() && in_pending->second == id) pending.erase(in_pending);
            requests.erase(found);
        }
    }
    for (const callback_argument& callback : callbacks) callback.invoke();
}
