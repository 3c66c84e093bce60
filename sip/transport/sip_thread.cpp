// The SIP thread's loop: sockets, listeners, connections, DNS answers served
// through one poller, and the engine's timers. It holds srv_run_mutex except
// while it waits, so the SIP tables need no lock of their own.

#include "sip/transport/sip_thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/message_framing.h"
#include "runtime/clock/timestamp.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/poller.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/udp_socket.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex_turn.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_loop_gaps.h"
#include "sip/transport/stun.h"

udp& dns_client_udp4 = *new udp;
udp& dns_client_udp6 = *new udp;
sip_thread_functions sip_thread_hooks;
VANTREL_BOUNDARY(sip_thread_hooks, connection_refused, stun_response, find_registration, registration_expired)

namespace {

constexpr int idle_wait_ms = 60000;
constexpr int default_connection_limit = 100;
// After an accept that failed for want of descriptors or memory (or for a
// reason of the listener's own) the listeners rest this long: they stay
// readable, and watching them at once would only spin.
constexpr int accept_pause_ms = 100;
// Sources whose pace is tracked at once. Entries last a second, so only a
// flood from that many addresses within one second reaches it; the table is
// then started afresh rather than grown.
constexpr size_t max_paced_sources = 4096;
// Connections taken off one listener in one pass at most: a flood that
// arrives as fast as it is taken still leaves the pass to serve the rest,
// and the next pass goes on with the listener.
constexpr int max_accepts_per_pass = 1024;
constexpr int stun_binding_request = 0x0001;
constexpr int stun_binding_response = 0x0101;
// Engine timer entries run in one pass at most; the rest wait for the next
// pass, after the sockets were read again.
constexpr int timers_per_pass = 64;

// The poller of the running SIP loop, for the wake-up hook of the tables.
std::atomic<poller*> active_poller{nullptr};
std::atomic<uint64_t> timeout_count{0};
// set and send on a DNS socket belong together; queries may come from either
// engine thread.
std::mutex& dns_send_mutex = *new std::mutex;

void log_line(int category, int level, const str& text)
{
    log_add_message(category, level, 0, text, empty_str);
}

int connection_limit() REQUIRES(srv_run_mutex)
{
    int limit = srv_read_registry(setting::sip_threads).to_int();
    return limit == 0 ? default_connection_limit : limit;
}

// The most stream connections one source address may hold, of the limit: a
// tenth, so that at least ten sources are needed to fill the table, and
// never fewer than four, since one phone may hold a TCP and a TLS
// connection and a replacement of each while the old ones wait for their
// drop. A site behind one NAT address needs a limit ten times its phones.
int source_share(int limit)
{
    return std::max(limit / 10, 4);
}

// Connections a source opened in its current one-second window: sip_rate
// paces each source on its own, so that one peer opening connections fast
// never delays anyone else's.
struct source_pace {
    rtimestamp window_start;
    int opened = 0;
};
std::map<str, source_pace>& source_paces = *new std::map<str, source_pace>;

// Forgets the windows that have ended. srv_run_mutex held.
void forget_old_paces(const rtimestamp& now)
{
    for (auto entry = source_paces.begin(); entry != source_paces.end();) {
        if (now.ms_since(entry->second.window_start) >= 1000) entry = source_paces.erase(entry);
        else ++entry;
    }
    if (source_paces.size() >= max_paced_sources) source_paces.clear();
}

// Counts one more connection of the address; false when that is more than
// rate within its window (rate below 1: no pace).
bool within_pace(const str& address, int rate, const rtimestamp& now)
{
    if (rate < 1) return true;
    source_pace& pace = source_paces[address];
    if (pace.window_start.empty() || now.ms_since(pace.window_start) >= 1000) {
        pace.window_start = now;
        pace.opened = 0;
    }
    return ++pace.opened <= rate;
}

bool accept_error_of_one_connection(int error)
{
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENONET:
    case EOPNOTSUPP:
        return true;
    default:
        return false;
    }
}

int connections_of_source(const str& address)
{
    int held = 0;
    for (const auto& [key, connection] : sip_connections) {
        if (connection.opened_by_peer && connection.connection.peer_address_is(address)) held++;
    }
    return held;
}

// Datagrams read from one ready UDP socket in one pass at most: under load
// every wake-up serves a batch, and the stream connections still get their
// turn.
constexpr int max_datagrams_per_pass = 64;

// One datagram (or error report) read from a SIP UDP socket.
void serve_datagram(const str& name, udp& socket, const str& data, const ip_port& source)
{
    if (data.empty()) {
        // An error on the socket, such as a port unreachable of an earlier send.
        if (!source.address.empty() && sip_thread_hooks.connection_refused) {
            sip_thread_hooks.connection_refused(str("udp"), source);
        }
        return;
    }
    const unsigned char* bytes = data.get_bytes();
    if (data.length() >= 8 && bytes[0] <= 1) {
        stun_packet message(data, false);
        if (message.type == stun_binding_response) {
            if (sip_thread_hooks.stun_response) sip_thread_hooks.stun_response(data);
        } else if (message.type == stun_binding_request && !source.address.empty()) {
            stun_packet answer(stun_binding_response, message.transaction_id, false);
            answer.mapped_address = stun_address_value(source.is_ipv6() ? 2 : 1, source.address, source.port);
            socket.set(source);
            socket.send(answer.serialize());
        }
        return;
    }
    str message = cut_message(data);
    if (!message.empty()) {
        if (sip_packet_receiver) sip_packet_receiver(name, message, source, str("udp"), false);
        return;
    }
    if (data.length() > 4 && log_enabled(log_category::SIP, 8)) {
        log_line(log_category::SIP, 8,
                 str::sprintf("Illegal pdu(%s=%d): %s", str::make_arg(ip_port_to_text(source)),
                              str::make_arg(data.length()), str::make_arg(hex_encode(data.leftstr(100), false))));
    }
}

// What the poller reported of one descriptor in a pass.
struct readiness {
    bool readable = false;
    bool writable = false;
    bool failed = false;
};

// What one pass asked the poller for, by descriptor.
struct sip_loop_state {
    poller watch;
    // Set after an accept failed for want of resources: the listeners are
    // left out until then.
    rtimestamp accept_paused_until;
    std::map<int, unsigned> watched;
    uint64_t generation = 0;
    bool synced = false;
    udp_batch datagrams{max_datagrams_per_pass};
    // The gap under way: when the latest wait ended (0 before the first),
    // how long the loop then waited for srv_run_mutex, and what it served.
    int64_t woke_us = 0;
    int64_t woke_cpu_us = 0;
    sip_loop_gap gap;
};

// Runs the engine timer entries that are due, at most timers_per_pass.
void run_due_timers() REQUIRES(srv_run_mutex)
{
    for (int i = 0; i < timers_per_pass; i++) {
        rtimestamp now;
        int id = 0;
        if (sip_thread_queue.delay(now, id, false) != 0) return;
        sip_thread_queue.next();
    }
}

// The timer queue's wake-up while the loop sleeps in its poller.
void wake_poller(void* watch)
{
    static_cast<poller*>(watch)->wake();
}

int64_t thread_cpu_us()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t steady_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Brings the poller in line with the wanted descriptors. After a table
// change every descriptor is added again: a closed socket leaves the poller
// by itself, and a new one may have the same number.
void sync_poller(sip_loop_state& state, const std::map<int, unsigned>& wanted) REQUIRES(srv_run_mutex)
{
    bool renew = !state.synced || state.generation != sip_tables_generation;
    for (const auto& [fd, interest] : state.watched) {
        if (wanted.count(fd) == 0) state.watch.remove(fd);
    }
    for (const auto& [fd, interest] : wanted) {
        auto old = state.watched.find(fd);
        if (renew || old == state.watched.end() || old->second != interest) state.watch.add(fd, interest);
    }
    state.watched = wanted;
    state.generation = sip_tables_generation;
    state.synced = true;
}

void add_wanted(std::map<int, unsigned>& wanted, int fd, unsigned interest)
{
    if (fd >= 0) wanted[fd] |= interest;
}

void serve_connections(const std::map<int, readiness>& ready) REQUIRES(srv_run_mutex)
{
    std::vector<str> keys;
    keys.reserve(sip_connections.size());
    for (const auto& entry : sip_connections) keys.push_back(entry.first);
    for (const str& key : keys) {
        sip_connection* connection = find_sip_connection(key);
        if (connection == nullptr) continue;
        auto state = ready.find(connection->connection.get_socket());
        if (state == ready.end()) continue;
        if (state->second.readable) {
            str data = connection->connection.recv();
            // A would-block read leaves the connection as it is.
            if (!data.empty() || !connection->connection.connected()) {
                if (handle_sip_socket_input(key, data)) {
                    if (log_enabled(log_category::SIP, 6)) {
                        log_line(log_category::SIP, 6, str::sprintf("SIP %s closed connection", str::make_arg(key)));
                    }
                    if (sip_connections.erase(key) > 0) sip_tables_changed();
                    return;
                }
            }
            connection = find_sip_connection(key);
            if (connection == nullptr) continue;
        }
        if (state->second.writable && connection->connection.output_pending()) connection->send(str());
    }
}

void serve_dns(udp& socket, const std::map<int, readiness>& ready) REQUIRES(srv_run_mutex)
{
    if (socket.get_socket() < 0 || ready.count(socket.get_socket()) == 0) return;
    str data;
    ip_port source;
    socket.recv(data, source);
    if (!data.empty()) resolver.on_pdu_available(data, source);
}

// One pass: wanted descriptors, one wait, then service in table order.
void sip_pass(sip_loop_state& state) REQUIRES(srv_run_mutex)
{
    // The engine's timers (the control half's commands among them) run in
    // this loop rather than on a thread of their own: a second thread that
    // takes the engine mutex for every due entry keeps this loop from its
    // sockets whenever the system leaves it waiting with the mutex held, as
    // a busy machine does during a storm of registrations.
    run_due_timers();
    std::map<int, unsigned> wanted;
    for (auto& [name, socket] : sip_sockets) add_wanted(wanted, socket.get_socket(), poller::want_read);

    // Listeners are watched in every pass, so that a new connection is taken
    // at once; the limit, the sources' shares and their pace act on each
    // connection as it is taken (accept_sip_connections).
    int wait_ms = idle_wait_ms;
    bool accepting = true;
    if (!state.accept_paused_until.empty()) {
        const int left = -rtimestamp::now().ms_since(state.accept_paused_until);
        if (left > 0) {
            accepting = false;
            wait_ms = left;
        } else {
            state.accept_paused_until.clear();
        }
    }
    if (accepting) {
        for (auto& [name, listener] : sip_listeners) {
            add_wanted(wanted, listener.listener.get_socket(), poller::want_read);
        }
    }
    for (auto& [key, connection] : sip_connections) {
        unsigned interest = poller::want_read;
        if (connection.connection.output_pending()) interest |= poller::want_write;
        add_wanted(wanted, connection.connection.get_socket(), interest);
    }
    add_wanted(wanted, dns_client_udp4.get_socket(), poller::want_read);
    add_wanted(wanted, dns_client_udp6.get_socket(), poller::want_read);
    sync_poller(state, wanted);

    // The gap since the last wait ended closes as the next wait begins; the
    // first pass has no wait before it.
    if (sip_loop_pass_hook) sip_loop_pass_hook();
    if (state.woke_us != 0) {
        state.gap.total_us = steady_us() - state.woke_us;
        state.gap.cpu_us = thread_cpu_us() - state.woke_cpu_us;
        note_sip_loop_gap(state.gap);
    }

    rtimestamp timer_now;
    int timer_id = 0;
    const int timer_ms = sip_thread_queue.delay(timer_now, timer_id, false);
    const bool idle_wait = timer_ms < 0 || timer_ms >= wait_ms;
    if (!idle_wait) wait_ms = timer_ms;
    sip_thread_queue.register_wakeup(wake_poller, &state.watch);
    // An entry armed by another thread between delay() and the registration
    // woke nobody: look again instead of sleeping past it.
    if (wait_ms != 0 && sip_thread_queue.wait_id() != timer_id) wait_ms = 0;

    srv_run_mutex.unlock();
    int count = state.watch.wait(wait_ms);
    sip_thread_queue.unregister_wake_function();
    state.woke_us = steady_us();
    state.woke_cpu_us = thread_cpu_us();
    // Everything from here to the next wait counts, the wait for the mutex
    // first: no socket is read meanwhile. The holders that run long series
    // of work step out for this thread while it waits.
    sip_loop_turn.waiting();
    srv_run_mutex.lock();
    sip_loop_turn.got();
    state.gap = sip_loop_gap();
    state.gap.mutex_wait_us = steady_us() - state.woke_us;
    note_sip_mutex_wait(state.gap.mutex_wait_us);
    rtimestamp::set_quick();

    if (count == 0) {
        // A wake-up means the tables changed or a timer came due: the next
        // pass reads them; so does a wait a timer cut short.
        if (state.watch.woken() || !idle_wait) return;
        uint64_t before = timeout_count.fetch_add(1);
        uint64_t after = before + 1;
        if (before % 60 == 0 && after > 1 && log_enabled(log_category::GENERAL, 4)) {
            log_line(log_category::GENERAL, 4,
                     str::sprintf("SIP client waited for %d sec!", str::make_arg(int(after / 2))));
        }
        return;
    }
    timeout_count = 0;

    std::map<int, readiness> ready;
    for (int i = 0; i < count; i++) {
        const poller::event& event = state.watch.ready(i);
        ready[event.fd] = {event.readable, event.writable, event.failed};
    }

    for (auto& [name, socket] : sip_sockets) {
        auto found = ready.find(socket.get_socket());
        if (found == ready.end() || !found->second.readable) continue;
        // The poller said one is there; read on in batches while more wait.
        // A socket that polled as failed has its queued refusals read too:
        // left queued, they would wake every wait at once.
        for (int taken = 0; taken < max_datagrams_per_pass;) {
            socket.try_recv_batch(state.datagrams, max_datagrams_per_pass - taken, found->second.failed);
            const int count = state.datagrams.size();
            if (count == 0) break;
            for (int i = 0; i < count; i++)
                serve_datagram(name, socket, state.datagrams.data(i), state.datagrams.source(i));
            taken += count;
            state.gap.datagrams += count;
        }
    }
    if (accepting) {
        std::vector<tcp_tls_socket> listeners;
        for (auto& [name, listener] : sip_listeners) {
            auto found = ready.find(listener.listener.get_socket());
            if (found != ready.end() && found->second.readable) listeners.push_back(listener);
        }
        for (const tcp_tls_socket& listener : listeners) {
            if (!accept_sip_connections(listener)) {
                rtimestamp until = rtimestamp::now();
                until += rtimestamp::ms2ticks(accept_pause_ms);
                state.accept_paused_until = until;
            }
        }
    }
    serve_connections(ready);
    serve_dns(dns_client_udp4, ready);
    serve_dns(dns_client_udp6, ready);
}

}  // namespace

void wake_sip_loop()
{
    if (poller* watch = active_poller.load()) watch->wake();
}


void open_sip_dns_sockets()
{
    if (ipv4_enabled) dns_client_udp4.bind(0, str(static_cast<unsigned char>(0), 4), true);
    if (ipv6_enabled) dns_client_udp6.bind(0, str(static_cast<unsigned char>(0), 16), true);
    wake_sip_loop();
}

void send_dns_packet(const ip_port& destination, const str& packet)
{
    udp& socket = destination.is_ipv6() ? dns_client_udp6 : dns_client_udp4;
    std::lock_guard<std::mutex> hold(dns_send_mutex);
    if (socket.set(destination)) socket.send(packet);
}

void register_dns_sender()
{
    install_boundary(dns_sender_hooks, {.send = send_dns_packet});
}

bool accept_sip_connections(const tcp_tls_socket& listener)
{
    const int limit = connection_limit();
    const int share = source_share(limit);
    const int rate = srv_read_registry(setting::sip_rate).to_int();
    const rtimestamp now = rtimestamp::now();
    forget_old_paces(now);
    for (int taken = 0; taken < max_accepts_per_pass; taken++) {
        tcp::connection accepted(listener.listener);
        const int error = errno;
        ip_port peer = accepted.get_peer();
        if (peer.address.empty()) {
            if (error == EAGAIN || error == EWOULDBLOCK) return true;
            // That one connection failed before it was taken (the system
            // hands its pending network error to accept): others may wait.
            if (accept_error_of_one_connection(error)) continue;
            if (log_enabled(log_category::SIP, 2)) {
                log_line(log_category::SIP, 2,
                         str::sprintf("Could not accept SIP connections (error %d)", str::make_arg(error)));
            }
            return false;
        }
        str key = ip_port_to_text(peer);
        if (log_enabled(log_category::SIP, 8)) {
            log_line(log_category::SIP, 8, str::sprintf("Received SIP connection from %s", str::make_arg(key)));
        }
        // A refused (black-listed) peer has no socket and takes no slot.
        if (accepted.get_socket() < 0) continue;
        if (int(sip_connections.size()) >= limit) {
            if (log_enabled(log_category::SIP, 4)) {
                log_line(log_category::SIP, 4,
                         str::sprintf("Dropping SIP %s because there are too many connections", str::make_arg(key)));
            }
            continue;
        }
        const int held = connections_of_source(peer.address);
        if (held >= share) {
            if (log_enabled(log_category::SIP, 4)) {
                log_line(log_category::SIP, 4,
                         str::sprintf("Dropping SIP %s because its address holds %d connections already",
                                      str::make_arg(key), str::make_arg(held)));
            }
            continue;
        }
        if (!within_pace(peer.address, rate, now)) {
            if (log_enabled(log_category::SIP, 4)) {
                log_line(log_category::SIP, 4,
                         str::sprintf("Dropping SIP %s because its address opened more than %d connections in a "
                                      "second",
                                      str::make_arg(key), str::make_arg(rate)));
            }
            continue;
        }
        sip_connection connection(accepted);
        connection.key = key;
        connection.opened_by_peer = true;
        if (listener.tls) connection.start_tls(true);
        if (sip_connection* entry = insert_sip_connection(connection)) entry->schedule_drop();
    }
    return true;
}

void forget_source_paces()
{
    source_paces.clear();
}

bool handle_sip_socket_input(const str& key, const str& data)
{
    sip_connection* connection = find_sip_connection(key);
    if (connection == nullptr) return true;
    if (data.empty()) {
        std::set<str> registrations = connection->registrations;
        bool unsent = connection->connection.output_pending();
        bool tls = connection->tls_flag;
        ip_port peer = connection->connection.get_peer();
        expire_connection_registrations(registrations);
        if (unsent) {
            if (log_enabled(log_category::SIP, 5)) {
                log_line(log_category::SIP, 5,
                         str::sprintf("Connection refused on %s", str::make_arg(ip_port_to_text(peer))));
            }
            if (sip_thread_hooks.connection_refused) {
                sip_thread_hooks.connection_refused(str(tls ? "tls" : "tcp"), peer);
            }
        }
        return true;
    }
    str application = connection->take_wire_bytes(data);
    // A peer whose certificate was refused, or a fatal alert: the connection
    // cannot carry anything more.
    if (connection->tls_failed()) return true;
    if (application.empty()) return false;
    bool sound = connection->handle_input(application);
    if (!sound) {
        if (log_enabled(log_category::SIP, 4)) log_line(log_category::SIP, 4, str("Received too long packet"));
        return true;
    }
    return false;
}

void expire_connection_registrations(const std::set<str>& call_ids)
{
    for (const str& call_id : call_ids) {
        int domain = 0;
        if (sip_thread_hooks.find_registration && sip_thread_hooks.find_registration(call_id, domain)) {
            str text = str::sprintf("Registration %s closed connection, removing it", str::make_arg(call_id));
            log_add_with_domain(log_category::REGISTER, 5, domain, text);
        }
        if (sip_thread_hooks.registration_expired) sip_thread_hooks.registration_expired(call_id);
    }
}

void run_sip_loop(const std::atomic<bool>& stop)
{
    sip_loop_state& state = *new sip_loop_state;
    {
        mutex_guard guard(srv_run_mutex);
        active_poller = &state.watch;
        while (!stop.load()) sip_pass(state);
        active_poller = nullptr;
    }
    delete &state;
}

void stop_sip_loop(std::atomic<bool>& stop)
{
    stop = true;
    // The ending loop clears active_poller under srv_run_mutex before it
    // frees the poller: a wake under the mutex never writes to a closed (or
    // reused) descriptor.
    mutex_guard guard(srv_run_mutex);
    wake_sip_loop();
}
