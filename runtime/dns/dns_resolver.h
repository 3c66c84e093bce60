// The engine half's caching DNS resolver. Users ask request_dns for a record
// type of a name with a callback; when it runs they read the result from the
// cache with follow_cname and cache_lookup. Queries leave through
// dns_sender_hooks; the SIP thread hands every datagram of its DNS client
// sockets to on_pdu_available.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"

class mutex;

// Guards the requests in flight and the cache (recursive, unnamed).
extern mutex& dns_mutex;

// How queries leave: one UDP datagram to the destination, on the DNS client
// socket of its family, so that the answer comes back on that socket.
// Registered by the SIP transport, which owns those sockets
// (register_dns_sender of sip/transport/sip_thread.h); while it is empty
// nothing is sent (the retry schedule still runs). Failures are not
// reported.
struct dns_sender_duties {
    void (*send)(const ip_port& destination, const str& message) = nullptr;
};
extern dns_sender_duties dns_sender_hooks;

// The port queries go to; 0 takes each server's own (53, or 5355 for the
// link-local multicast groups). Tests point it at the server they run.
extern int dns_port_override;

// Retry schedule: delay in ms before the next expiry, by retry count.
constexpr int dns_max_retries = 7;
extern const int dns_retry_delays[dns_max_retries];
// Cache lifetimes in seconds: answers live at least the floor and at most
// the cap, whatever TTL a server gives.
constexpr int dns_min_ttl = 60;
constexpr int dns_max_ttl = 86400;
// Links of a CNAME chain followed at most.
constexpr int dns_max_cname_chain = 16;

class dns_resolver {
public:
    struct dns_request {
        int id = 0;
        std::vector<callback_argument> callbacks;
        str name;
        int type = 0;
        str packet;
        int retries = 0;
        timeout timer;
        // Every server and port the query went to: only these may answer.
        std::vector<ip_port> destinations;
    };
    struct dns_cache_entry {
        str value;
        timeout timer;
    };

    dns_resolver();
    ~dns_resolver();
    dns_resolver(const dns_resolver&) = delete;
    dns_resolver& operator=(const dns_resolver&) = delete;

    // The cached value of the name and type (hosts file first for A and
    // AAAA, then the cache, then through a cached CNAME). True also for a
    // negative entry, which gives an empty value.
    bool cache_lookup(const str& name, int type, str& value);
    // Stores or replaces an entry for the name as given; the TTL is held
    // between dns_min_ttl and dns_max_ttl.
    void add_cache(const str& name, const str& value, int ttl, int type);
    // The last target of the cached CNAME chain from the name, or the name
    // itself; a chain that loops or runs too long stops where it is.
    str follow_cname(const str& name);
    // The cache as a JSON array; the entries of the names left_out (lower
    // case), and of the names those entries lead to, are not in it.
    str json_stringify(const std::set<str>& left_out = {});

    // Starts a query or joins the one in flight for the same name and type.
    // The callback runs exactly once when the query is answered or given up;
    // an empty name, or one no query can carry, is refused (callback dropped,
    // false returned), so that a caller can answer its own asker at once.
    bool request_dns(const str& name, int type, const callback_argument& callback);
    // A datagram from a DNS client socket.
    void on_pdu_available(const str& message, const ip_port& source) REQUIRES(srv_run_mutex);
    // Stores the answer to the request with the id; false when the message is
    // not an answer to it (then nothing is stored and it stays in flight).
    bool process_answer(const str& message, int id);
    // Removes the finished request and runs its callbacks.
    void call_and_delete(int id) REQUIRES(srv_run_mutex);
    void resend_request(int id) REQUIRES(srv_run_mutex);

    // Forgets every entry, request and server choice (tests, shutdown).
    void reset();

    // Read-only views for tests and reports.
    int cache_size();
    int requests_in_flight();
    const str& preferred_server() const { return server; }

private:
    friend str dns_cache_html(const str&, const std::set<str>&);
    // The cache's keys that are to be left out for the names: an entry of
    // one of them (an SRV or NAPTR name counted by the host it is for), and
    // the entries their values lead to, until none more is added.
    std::set<str> keys_left_out(const std::set<str>& names) const REQUIRES(dns_mutex);
    friend void unregister_entry(const str& key);

    bool lookup(const str& name, int type, str& value, int depth);
    void send_to(dns_request& request, const str& address);
    int new_request_id();
    bool source_expected(int id, const ip_port& source);

    std::map<int, dns_request> requests;
    std::map<str, int> pending;
    str server;
    std::vector<str> servers;
    std::map<str, dns_cache_entry> cache;
};

extern dns_resolver resolver;

// The expiry callback of a cache entry (the key it carries).
void unregister_entry(const str& key);
// The retry timer's callback.
void resend_request(int32_t id) REQUIRES(srv_run_mutex);
// "A", "SRV", "CNAME", "NAPTR", "AAAA"; empty for any other code.
str dns_type_name(int type);
// The cache as rows of an HTML table, every field escaped, the entries of
// the names left_out not among them (as json_stringify leaves them out);
// the first argument is not read.
str dns_cache_html(const str& unused, const std::set<str>& left_out = {});
