// Texts over kept-open plain TCP connections, one per host and port (the
// call records stream each record this way). No answer, no framing beyond
// the caller's text, no callback: a text is handed to the connection, opened
// on first use and kept for the texts that follow. Look-up and connect are
// bounded by the setting plain_connect_timeout, a stalled write by
// plain_read_timeout; text that cannot be sent is logged with its byte
// count. Everything runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/net/server_address.h"
#include "runtime/sync/half_mutexes.h"

// server as read_server_address gives it, its port 1 to 65535.
void send_plain_text(int log_domain_id, const server_address& server, const str& text) REQUIRES(ctrl_run_mutex);

// The main loop's part: states the entries' sockets and removes finished
// entries ("Dispose connection %s", "Closing connection %s"), then serves
// the sockets the wait found ready.
void watch_plain_clients() REQUIRES(ctrl_run_mutex);
void serve_plain_clients() REQUIRES(ctrl_run_mutex);

// The DNS answers tagged "pc": key is "host:port".
void plainclient_dns_answer(const str& key, const str& type, const str& host, const str& result)
    REQUIRES(ctrl_run_mutex);

// Entries alive, for tests.
int plain_client_entries() REQUIRES(ctrl_run_mutex);
