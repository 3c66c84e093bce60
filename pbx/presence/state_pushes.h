// State pushes: the "user-state" document of one account and the
// "call-state" document of a domain's calls, sent unasked to the domain's
// WebSocket clients and POSTed to the domain's notification URLs. A push is
// a snapshot of the tables; nothing is queued or retried. Runs with
// ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <vector>

#include "clients/http_text.h"
#include "core/string/str.h"
#include "db/column_rules.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

// One open WebSocket connection of the web server, as a push sees it.
struct websocket_client {
    int32_t connection = 0;
    // The account and domain of the connection's web session (0: none).
    int32_t user = 0;
    int32_t domain = 0;
    // "accounts" or "calls" once the client asked for them, else empty.
    str topic;
    // The account id the session holds in its variable "id" (0: none).
    int32_t session_account = 0;
    // An administrator's session, which may see every account's state.
    bool administrator = false;
    // The session's role: what of the domains it may be shown.
    writer_role role = writer_role::user;
};

// What the pushes need of the web server above: its open WebSocket
// connections in connection order, and one text frame to one of them.
// Filled by the wiring; while null, pushes reach the notification URLs only.
struct state_push_duties {
    std::vector<websocket_client> (*websocket_clients)() = nullptr;
    void (*send_websocket_text)(int32_t connection, const str& text) = nullptr;
};
extern state_push_duties state_push_hooks;

str user_state_json(int account) REQUIRES(ctrl_run_mutex);
// domain 0: every call object the reader reaches; user 0: no filter by the
// user's legs. A domain out of the reader's reach lists no call.
str call_state_json(const domain_reader& reader, int domain, int user) REQUIRES(ctrl_run_mutex);
void push_user_state(int account, int domain) REQUIRES(ctrl_run_mutex);
void push_call_state(int domain) REQUIRES(ctrl_run_mutex);
// Completion of the POSTs: nothing to do with the answer.
void push_state_done(const str& context, const str& address, const str& upload_file, int status, const str& body,
                     const http_headers& headers);
