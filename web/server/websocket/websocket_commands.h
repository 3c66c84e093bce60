// The JSON commands a browser sends over its WebSocket: lists of accounts
// and calls, call control, recording, the CRM and chat; the WebRTC
// signalling commands are handed to websocket_signalling_hooks. A command
// gets no error reply: one refused by its access rule, or incomplete, does
// nothing. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class json;

// Carries out one text or binary frame's payload for the connection it
// came from; complete, replies and pushes included, when it returns. May
// delete the connection.
void process_websocket_command(http_request& connection, const str& payload) REQUIRES(ctrl_run_mutex);

// True when the call object's "domain" column, as a number, is the domain.
bool is_domain_call(int call_object, int domain) REQUIRES(ctrl_run_mutex);
// True when account and domain are both set, the call object is of the
// domain and one of its legs is the account's.
bool account_in_call(int call_object, int account, int domain) REQUIRES(ctrl_run_mutex);

// The browser-phone side of the commands, installed by the WebRTC unit.
struct websocket_signalling_duties {
    // One of the signalling actions ("sip-register", "sdp-packet", ...,
    // listed in websocket_commands.cpp) with its parsed command.
    void (*command)(http_request& connection, const str& action, const json& command) = nullptr;
    // Ends the connection's own browser call that has not been answered.
    void (*cancel_browser_call)(http_request& connection) = nullptr;
};
extern websocket_signalling_duties websocket_signalling_hooks;

// The CRM connector: logs an account's call in the account's CRM. The
// connector reads the account's CRM address and credentials itself;
// direction is "Inbound" or "Outbound", call_time the call's "dt".
struct websocket_crm_duties {
    void (*log_call)(int domain, int account, const str& subject, const str& description, const str& direction,
                     const str& call_time) = nullptr;
};
extern websocket_crm_duties websocket_crm_hooks;
