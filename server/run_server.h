// The control half's main loop: run_server finishes the control half's start
// (threads, engine hand-over, listening ports, periodic jobs) and then serves
// every control-half socket from one poller wait on the main thread, calling
// the owning subsystem's handler with ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

class str;
class udp;
class ip_port;
struct tcp_tls_socket;

// Start-up steps that belong to units above the server; the start-up wiring
// installs each, and a member not set is skipped.
struct run_server_duties {
    void (*init_trunks)() = nullptr;
    // Hands every domain with its aliases to the engine half.
    void (*replicate_domains)() = nullptr;
    // Administrator notification (domain -1: the whole system; the setting
    // number chooses the channels).
    void (*notify_admins)(int domain, setting which, const str& subject, const str& body, const str& extra) = nullptr;
    void (*uhll_check_connections)() = nullptr;
    // Datagrams that passed the loop's checks, for the TFTP server; while
    // unset they are read and dropped.
    void (*tftp_input)(udp& socket, const str& data, const ip_port& source) = nullptr;
    // Closes the engine half's listening ports at an orderly stop.
    void (*close_engine_ports)() = nullptr;
    // At an orderly stop, while the ports are still open: ends every call
    // in progress as a hang-up ends it (once per call, however often it is
    // asked) and answers whether any call is still ending, a leg waiting
    // for its peer's answer to the BYE or for the engine's report of its end.
    bool (*end_calls)() = nullptr;
    // Past the stop's bound: the legs still ending are taken as ended, each
    // through the end the engine would have reported, so that every call
    // leaves its records all the same.
    void (*finish_ending_calls)() = nullptr;
    // The outgoing clients (HTTP, plain text): before each wait they state
    // their sockets with watch_client_socket and drop their idle entries;
    // after it they serve what client_socket_ready reports.
    void (*watch_clients)() = nullptr;
    void (*serve_clients)() = nullptr;
};
extern run_server_duties run_server_hooks;

// An outgoing client's socket, watched in the coming wait for reading, and
// for writing too when asked. False when the kernel will not watch it
// (closed, or not a socket): the client then closes that socket.
bool watch_client_socket(int fd, bool write) REQUIRES(ctrl_run_mutex);
// The same for a client's datagram socket with its identity (udp's
// get_identity): stated to the kernel only when it is new to the watch set or
// at the periodic full pass, not every cycle, so that many sockets watched
// for a long time cost no system call per cycle.
bool watch_client_socket(int fd, uint64_t socket_identity) REQUIRES(ctrl_run_mutex);
// What the last wait found for the descriptor: client_readable and
// client_writable bits, 0 for nothing.
constexpr unsigned client_readable = 1;
constexpr unsigned client_writable = 2;
unsigned client_socket_ready(int fd) REQUIRES(ctrl_run_mutex);

// Called once by start-up on the main thread, holding no mutex; never returns.
[[noreturn]] void run_server() EXCLUDES(ctrl_run_mutex, srv_run_mutex);
// One cycle of the loop: watch every socket, wait at most timeout_ms with
// ctrl_run_mutex released, serve what is ready. The caller holds
// ctrl_run_mutex (inert before the threads start, as in the tests).
void run_server_cycle(int timeout_ms) REQUIRES(ctrl_run_mutex);
// The orderly stop after SIGTERM or SIGINT: no new connections, every call
// in progress ended as a hang-up ends it (at most stop_calls_ms for the
// peers' answers and the engine's reports, while the engine's events are
// served), the rows the table files lack written, the log written out, a
// last line, and the process ends with status 0.
[[noreturn]] void stop_server(int signal_number) REQUIRES(ctrl_run_mutex);
constexpr int stop_calls_ms = 4000;
// The first step of the stop: ends the calls through run_server_hooks and
// waits, releasing ctrl_run_mutex, until none is ending or the bound has
// passed, when the rest are finished at once. Each wait ends at the next
// drain of the engine's events, never after a fixed time. Returns with every
// call's records handed to the row writer.
void end_calls_for_stop(int max_ms) REQUIRES(ctrl_run_mutex);
// Ends the loop's current wait at once, so that a socket another thread has
// just opened is watched now. Any thread, any lock held.
void wake_run_server();
// Consecutive cycles that ended by their time-out.
uint64_t run_server_idle_cycles();

// The administrators' start notice: the version, the build date and every
// local address.
str start_notice() REQUIRES(ctrl_run_mutex);
