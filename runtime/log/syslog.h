// Syslog: the client that forwards every line of the system log as one UDP
// datagram to the server of setting syslog_server_ip, and the host's own system log, which
// receives a few important events under the identity "PBX".
#pragma once
#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/thread_annotations.h"

struct tm;

class syslog_client {
public:
    syslog_client() = default;
    syslog_client(const syslog_client&) = delete;
    syslog_client& operator=(const syslog_client&) = delete;

    // The setting text: "a.b.c.d", "a.b.c.d:port", "[v6]:port", "[v6]" or a
    // bare IPv6 address; port 514 when it is missing or 0. An empty text stops
    // the forwarding. Host names are not resolved: a text that is not an
    // address literal (or whose port is out of range) leaves the client
    // running without a destination, so nothing is sent.
    void set_server(const str& setting);
    // The system host name, "unknown-pbx" when it cannot be read or is empty.
    void update_host_name();
    bool is_running() const;
    str get_host_name();
    // One datagram "<PRI>Mmm dd hh:mm:ss host text tag", cut to 1024 bytes.
    // Called by the log writer thread only.
    void send(int level, const str& text, const str& tag, const tm& local) EXCLUDES(log_mutex);

    // "<128>" .. "<135>" for facility 16; a PRI of 0 is written "<0>".
    static str priority(int facility, int level);
    // "Feb 05 09:03:07"; an out-of-range month reads "Jan".
    static str timestamp(const tm& local);

private:
    // Read by the log's queueing test under log_mutex, written by the
    // settings thread: touched only through atomic builtins.
    bool running = false;
    // The datagram socket; -1 while none is open. The destination is empty
    // when the setting was not an address.
    int socket = -1;
    str destination_address;
    int destination_port = 0;
    str host_name;
    // Guards socket, destination and host name between the settings thread
    // and the log writer. Nothing else is taken while it is held.
    mutex lock;
};

// The one client of the process.
extern syslog_client& syslog_server_client;
// The system log's forwarding through syslog_server_client, as the log
// writer reaches it (syslog_running and syslog_sender of log.h).
bool syslog_client_running();
void syslog_client_send(int level, const str& text, const str& tag, const tm& local);

// Applies setting syslog_server_ip and plugs the client into the log writer.
void set_syslog_server(const str& setting);

// The host's own system log: identity "PBX", the process id in every record,
// facility daemon. Called once by main.
void open_syslog();
// One record at severity notice: "PBX: " and the text (up to a NUL byte).
void write_syslog(const str& text);
