// The control main loop. Every cycle it registers each control-half socket
// with the poller in a fixed order of collections, waits with ctrl_run_mutex
// released, and serves the ready sockets walking the collections again in
// the same order. Also the start of the control half that precedes it.
#include "server/run_server.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

// A build with AddressSanitizer (gcc names it one way, clang the other)
// checks for leaks at the stop, which ends without the normal exit that
// would run the check.
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_LEAK_CHECK_AT_STOP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_LEAK_CHECK_AT_STOP 1
#endif
#endif
#ifdef VANTREL_LEAK_CHECK_AT_STOP
#include <sanitizer/lsan_interface.h>
#endif

#include "core/string/batched_writes.h"
#include "core/string/str.h"
#include "db/background_reading.h"
#include "db/schema.h"
#include "db/table_by_name.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/poller.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/dhcp_discovery.h"
#include "server/keep_alive.h"
#include "server/listening_ports.h"
#include "server/message_link.h"
#include "server/settings.h"
#include "server/snmp_agent.h"
#include "server/sntp_server.h"
#include "server/statistics.h"
#include "server/stop_signals.h"
#include "server/threads.h"
#include "server/web_connections.h"

namespace {

constexpr int cycle_timeout_ms = 10000;
constexpr int keep_alive_first_delay = 10;
// How often every registration is stated again, in ms.
constexpr int64_t full_pass_interval_ms = 1000;
// How long a stop waits for the batch writer's removal of replaced files.
constexpr int stop_sweep_ms = 3000;
// Idle cycles between two reports of the waiting.
constexpr uint64_t idle_report_cycles = 60;

// The poller's tag of a watched descriptor: its collection.
enum collection : uint32_t {
    snmp_collection = 1,
    sntp_collection = 2,
    tftp_collection = 4,
    dhcp_collection = 5,
    http_collection = 8,
    listener_collection = 9,
    client_collection = 10,
};

enum ready_bits : unsigned char { ready_read = 1, ready_write = 2 };

// Lives as long as the process: another thread may wake it at any time.
poller& control_poller()
{
    static poller& instance = *new poller;
    return instance;
}

// How one descriptor was registered: the build that last stated it, its
// interest, and whose it was: a web connection's id, or the identity of a
// datagram or listening socket.
struct registration {
    uint64_t cycle = 0;
    uint64_t socket_identity = 0;
    int32_t connection_id = 0;
    unsigned char interest = 0;
};

// Descriptors watched (their registrations by descriptor number), and the
// readiness the last wait reported.
struct watch_state {
    uint64_t cycle = 0;
    // This build states every registration anew (see build_watch_set).
    bool full_pass = true;
    int64_t last_full_pass_ms = 0;
    std::vector<registration> registrations;
    std::vector<int> watched;
    std::vector<int> previously_watched;
    std::vector<unsigned char> ready;
    std::vector<int> ready_fds;
};
watch_state& state = *new watch_state;
uint64_t idle_cycles = 0;

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

template <typename value>
void grow_to(std::vector<value>& table, int fd)
{
    if (size_t(fd) >= table.size()) table.resize(size_t(fd) + 64, value());
}

// Registers one descriptor for this cycle. False when the kernel will not
// watch it (closed, or not a socket): the caller drops that socket instead
// of letting it spoil every later wait.
//
// A socket that the last build registered with the same interest, and that
// is still the same socket, is not stated again: a web connection by its id
// (a new connection on a reused number clears the record at accept), a
// datagram or listening socket by its identity, which a socket opened anew
// on a reused number (by any thread) does not share; a closed descriptor
// leaves the kernel's set by itself. Only outgoing clients' stream sockets, which
// carry neither, are stated every cycle.
bool watch(int fd, bool write, uint32_t tag, int32_t connection_id, uint64_t socket_identity = 0)
{
    const unsigned char interest = poller::want_read | (write ? poller::want_write : 0u);
    grow_to(state.registrations, fd);
    registration& record = state.registrations[size_t(fd)];
    const bool known = !state.full_pass && (connection_id != 0 || socket_identity != 0) &&
                       record.cycle + 1 == state.cycle && record.connection_id == connection_id &&
                       record.socket_identity == socket_identity && record.interest == interest;
    // A descriptor stated in the last build is most likely still in the
    // kernel's set: changing it is one call where adding it would fail first.
    // One closed meanwhile (or its number taken by a new socket) is not, and
    // is added afresh.
    const bool stated_last = record.cycle != 0 && record.cycle + 1 == state.cycle;
    if (!known && !(stated_last && control_poller().modify(fd, interest, tag)) &&
        !control_poller().add(fd, interest, tag)) {
        log_general(1, str::sprintf("Could not watch descriptor %d (error %d), dropping its socket",
                                    str::make_arg(fd), str::make_arg(errno)));
        record = registration();
        return false;
    }
    record.cycle = state.cycle;
    record.connection_id = connection_id;
    record.socket_identity = socket_identity;
    record.interest = interest;
    state.watched.push_back(fd);
    return true;
}

void forget_registration(int fd)
{
    if (size_t(fd) < state.registrations.size()) state.registrations[size_t(fd)] = registration();
}

unsigned ready_of(int fd)
{
    if (fd < 0 || size_t(fd) >= state.ready.size()) return 0;
    return state.ready[size_t(fd)];
}

// A lone datagram socket: one whose descriptor the poller refuses is closed.
void watch_datagram_socket(udp& socket, uint32_t tag)
{
    const int fd = socket.get_socket();
    if (fd >= 0 && !watch(fd, false, tag, 0, socket.get_identity())) socket.close();
}

void watch_datagram_sockets(std::vector<udp>& sockets, uint32_t tag)
{
    for (size_t i = 0; i < sockets.size();) {
        const int fd = sockets[i].get_socket();
        if (fd >= 0 && !watch(fd, false, tag, 0, sockets[i].get_identity())) {
            sockets.erase(sockets.begin() + long(i));
            continue;
        }
        i++;
    }
}

// Step 2 of a cycle: every selectable socket in collection order. Once a
// second every registration is stated anew, so that a descriptor closed
// behind its owner's back is found and dropped.
void build_watch_set()
{
    state.cycle++;
    const int64_t now = monotonic_ms();
    state.full_pass = now - state.last_full_pass_ms >= full_pass_interval_ms;
    if (state.full_pass) state.last_full_pass_ms = now;
    state.watched.clear();
    watch_datagram_sockets(snmp_sockets, snmp_collection);
    watch_datagram_socket(sntp_socket4, sntp_collection);
    watch_datagram_socket(sntp_socket6, sntp_collection);
    watch_datagram_sockets(tftp_sockets, tftp_collection);
    watch_datagram_socket(dhcp_socket, dhcp_collection);
    ctrl_run_mutex.must_own();
    if (web_connection_hooks.watch) web_connection_hooks.watch();
    if (run_server_hooks.watch_clients) run_server_hooks.watch_clients();
    bool listeners_dropped = false;
    for (size_t i = 0; i < web_listeners.size();) {
        const int fd = web_listeners[i].listener.get_socket();
        if (fd >= 0 && !watch(fd, false, listener_collection, 0, web_listeners[i].listener.get_identity())) {
            web_listeners.erase(web_listeners.begin() + long(i));
            listeners_dropped = true;
            continue;
        }
        i++;
    }
    if (listeners_dropped) web_listeners_changed();
    // What was watched before and is not now is forgotten, not taken out of
    // the kernel's set here: a descriptor that is not watched any more was
    // closed, which took it out by itself, and its number may belong by now
    // to a socket another thread opened, which is none of this loop's.
    for (int fd : state.previously_watched)
        if (state.registrations[size_t(fd)].cycle != state.cycle) state.registrations[size_t(fd)] = registration();
    state.previously_watched.swap(state.watched);
}

void take_ready_events(int count)
{
    for (int i = 0; i < count; i++) {
        const poller::event& event = control_poller().ready(i);
        // Reported, so still open and the loop's own, but no owner watched it
        // in this build: it leaves the set now, on the thread that watches it,
        // instead of being reported at every wait.
        if (size_t(event.fd) >= state.registrations.size() ||
            state.registrations[size_t(event.fd)].cycle != state.cycle) {
            control_poller().remove(event.fd);
            continue;
        }
        grow_to(state.ready, event.fd);
        unsigned char bits = 0;
        if (event.readable) bits |= ready_read;
        if (event.writable) bits |= ready_write;
        if (state.ready[size_t(event.fd)] == 0) state.ready_fds.push_back(event.fd);
        state.ready[size_t(event.fd)] |= bits;
    }
}

void forget_ready_events()
{
    for (int fd : state.ready_fds) state.ready[size_t(fd)] = 0;
    state.ready_fds.clear();
}

void serve_datagram_sockets(std::vector<udp>& sockets, bool snmp) REQUIRES(ctrl_run_mutex)
{
    for (size_t i = 0; i < sockets.size(); i++) {
        if (!(ready_of(sockets[i].get_socket()) & ready_read)) continue;
        str data;
        ip_port source;
        sockets[i].recv(data, source);
        if (snmp && data.length() <= 4) continue;
        if (!bw_valid_source(source, bw_transport::control)) continue;
        if (snmp) snmp_input(sockets[i], data, source);
        else if (run_server_hooks.tftp_input) run_server_hooks.tftp_input(sockets[i], data, source);
    }
}

void serve_sntp_socket(udp& socket) REQUIRES(ctrl_run_mutex)
{
    if (!(ready_of(socket.get_socket()) & ready_read)) return;
    str data;
    ip_port source;
    socket.recv(data, source);
    if (!data.empty()) sntp_input(data, source);
}

// Without the web server a pending connection is taken off and closed, so
// that the listener does not stay readable.
void accept_web_connections(tcp_tls_socket& listener) REQUIRES(ctrl_run_mutex)
{
    if (web_connection_hooks.accept) {
        web_connection_hooks.accept(listener);
        return;
    }
    tcp::connection refused;
    refused.accept(listener.listener);
}

// Step 6 of a cycle.
void serve_ready_sockets() REQUIRES(ctrl_run_mutex)
{
    serve_datagram_sockets(snmp_sockets, true);
    serve_sntp_socket(sntp_socket4);
    serve_sntp_socket(sntp_socket6);
    serve_datagram_sockets(tftp_sockets, false);
    if (ready_of(dhcp_socket.get_socket()) & ready_read) dhcp_socket_readable();
    ctrl_run_mutex.must_own();
    if (web_connection_hooks.serve) web_connection_hooks.serve();
    if (run_server_hooks.serve_clients) run_server_hooks.serve_clients();
    for (size_t i = 0; i < web_listeners.size(); i++)
        if (ready_of(web_listeners[i].listener.get_socket()) & ready_read) accept_web_connections(web_listeners[i]);
}


}  // namespace

run_server_duties run_server_hooks;
VANTREL_BOUNDARY(run_server_hooks, init_trunks, replicate_domains, notify_admins, uhll_check_connections, tftp_input,
                 close_engine_ports, end_calls, finish_ending_calls, watch_clients, serve_clients)

void wake_run_server()
{
    control_poller().wake();
}

uint64_t run_server_idle_cycles()
{
    return idle_cycles;
}

bool watch_client_socket(int fd, bool write)
{
    return fd >= 0 && watch(fd, write, client_collection, 0);
}

bool watch_client_socket(int fd, uint64_t socket_identity)
{
    return fd >= 0 && watch(fd, false, client_collection, 0, socket_identity);
}

bool watch_web_connection(int fd, bool write, int32_t connection_id)
{
    return fd >= 0 && watch(fd, write, http_collection, connection_id);
}

unsigned web_connection_ready(int fd)
{
    const unsigned bits = ready_of(fd);
    return ((bits & ready_read) ? web_readable : 0u) | ((bits & ready_write) ? web_writable : 0u);
}

void forget_web_registration(int fd)
{
    forget_registration(fd);
}

unsigned client_socket_ready(int fd)
{
    const unsigned bits = ready_of(fd);
    return ((bits & ready_read) ? client_readable : 0u) | ((bits & ready_write) ? client_writable : 0u);
}

str start_notice()
{
    std::set<str> addresses;
    for (const auto& [name, address] : get_system_ip_addresses()) addresses.insert(address);
    str list;
    for (const str& address : addresses) {
        if (!list.empty()) list += " ";
        list += address;
    }
    return str::sprintf("PBX system has been started with version %s built on %s at %s on %s.",
                        str::make_arg(str(vantrel_version)), str::make_arg(str(vantrel_build_date)),
                        str::make_arg(str(vantrel_build_time)),
                        str::make_arg(list));
}

void run_server_cycle(int timeout_ms)
{
    build_watch_set();
    ctrl_run_mutex.unlock();
    const int64_t started = monotonic_ms();
    const int count = control_poller().wait(timeout_ms);
    const bool woken = control_poller().woken();
    const int64_t waited = monotonic_ms() - started;
    ctrl_run_mutex.lock();
    if (stop_signal() != 0) stop_server(stop_signal());
    if (count == 0) {
        // A wake-up or a signal ends the wait early without counting as idle.
        if (woken || waited < timeout_ms) return;
        const uint64_t before = idle_cycles++;
        if (before > 0 && before % idle_report_cycles == 0) {
            log_general(8, str::sprintf("HTTP/NTP/SNMP client waited for %d s",
                                        str::make_arg(int(idle_cycles * (cycle_timeout_ms / 1000)))));
        }
        return;
    }
    idle_cycles = 0;
    take_ready_events(count);
    serve_ready_sockets();
    forget_ready_events();
}

void end_calls_for_stop(int max_ms)
{
    if (!run_server_hooks.end_calls) return;
    const int64_t deadline = monotonic_ms() + max_ms;
    for (;;) {
        // Read before the calls are looked at: a drain that ends meanwhile
        // is not waited for again.
        const uint64_t drains = control_drain_count();
        if (!run_server_hooks.end_calls()) return;
        if (monotonic_ms() >= deadline) break;
        ctrl_run_mutex.unlock();
        wait_for_control_drain(drains, deadline - monotonic_ms());
        ctrl_run_mutex.lock();
    }
    log_general(2, str("Calls still ending at the stop are taken as ended"));
    if (run_server_hooks.finish_ending_calls) run_server_hooks.finish_ending_calls();
}

void stop_server(int signal_number)
{
    log_general(1, str::sprintf("Stopping on %s", str::make_arg(str(stop_signal_name(signal_number)))));
    for (tcp_tls_socket& entry : web_listeners) entry.listener.close();
    // The BYEs and their answers travel on the SIP ports: the calls end
    // before the ports close.
    end_calls_for_stop(stop_calls_ms);
    if (run_server_hooks.close_engine_ports) run_server_hooks.close_engine_ports();
    // The last thing the stop does to the data: whatever it does to what is
    // still live (the calls, the bindings) comes before, and every row that
    // waits in the batches, the timed round's included, is made durable here.
    if (!write_all_changed_rows()) log_general(0, str("Some table rows could not be written before the stop"));
    // The old content of rewritten rows still waiting for removal would be
    // left behind as temporary files; a stop waits for it only so long.
    wait_replaced_files_removed(stop_sweep_ms);
    log_general(1, str("The server has stopped"));
    write_syslog(str("Shutting down"));
    flush_log(3000);
    std::fflush(nullptr);
#ifdef VANTREL_LEAK_CHECK_AT_STOP
    // Memory nothing reaches any more is reported now, while every thread
    // still holds what it uses; a leak ends the process as a failure, as
    // the sanitizer's own check at a normal exit would (its code 23).
    if (__lsan_do_recoverable_leak_check() != 0) std::_Exit(23);
#endif
    // The other threads are still running: ending without the destructors
    // of globals keeps them from meeting torn-down objects.
    std::_Exit(0);
}

// Tells whoever started the process where the web interface answers.
void log_web_ports()
{
    str text;
    std::set<std::pair<bool, int>> named;  // IPv4 and IPv6 listeners share a port
    for (const tcp_tls_socket& entry : web_listeners) {
        if (entry.service != web_service) continue;
        const int port = entry.listener.get_port();
        if (port <= 0 || !named.insert({entry.tls, port}).second) continue;
        if (!text.empty()) text += comma_space_str;
        text += str::sprintf("%s port %d", str::make_arg(str(entry.tls ? "HTTPS" : "HTTP")), str::make_arg(port));
    }
    if (!text.empty()) log_general(1, str::sprintf("Web interface on %s", str::make_arg(text)));
}

void run_server()
{
    open_sntp_ports();
    {
        // Settings are the control half's: its lock, inert while the main
        // thread is still alone.
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_registry(setting::reboot_event, str(), true);
    }
    declare_csta_monitors();
    start_threads();
    if (run_server_hooks.init_trunks) run_server_hooks.init_trunks();
    ctrl_run_mutex.lock();
    const str notice = start_notice();
    if (run_server_hooks.notify_admins)
        run_server_hooks.notify_admins(-1, setting::email_restart_system, str("PBX Start"), notice, str());
    if (run_server_hooks.replicate_domains) run_server_hooks.replicate_domains();
    arm_keep_alive(keep_alive_first_delay);
    start_statistics();
    http_set_port();
    log_web_ports();
    open_snmp_port();
    open_tftp_port();
    read_large_tables();
    if (ctrl_read_registry(setting::ip_dhcp_monitor).to_int() > 0) start_dhcp_monitor();
    if (run_server_hooks.uhll_check_connections) run_server_hooks.uhll_check_connections();
    idle_cycles = 0;
    log_general(1, str("The server is running"));
    for (;;) run_server_cycle(cycle_timeout_ms);
}
