// The WebSocket command dispatcher and the commands of lists, call control,
// recording, CRM and chat.
#include "web/server/websocket/websocket_commands.h"

#include <set>

#include "core/json/json.h"
#include "ctrl/in_dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/web_call_control.h"
#include "pbx/presence/extension_state.h"
#include "pbx/presence/state_pushes.h"
#include "pbx/routing/call_transfer.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "web/crm/crm.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/server/system_admin_faces.h"
#include "web/server/webrtc_bridge.h"
#include "web/server/webrtc_signalling.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_upgrade.h"


namespace {

// What the browser's phone speaks over the same socket.
const char* const signalling_actions[] = {
    "remove-registration", "sip-busy",  "sip-register", "sdp-packet",  "sip-ringing",    "sdp-200ok",       "sip-bye",
    "sip-info",            "ice-candidate", "bye-response", "cancel-response", "web-sdp-packet", "web-endcall", "web-info",
};

bool is_signalling_action(const str& action)
{
    for (const char* name : signalling_actions)
        if (action == name) return true;
    return false;
}

// Who sent the command, as its access rules see it.
struct command_context {
    http_request& connection;
    const json& command;
    session::session_t type = session::not_logged_in;
    writer_role role = writer_role::user;

    str member(const char* name) const { return command.member_string(str(name)); }
    bool signed_in() const { return connection.user != 0 && connection.domain != 0; }
    bool listing() const { return type == session::super_admin || type == session::system_admin ||
                                  type == session::domain_admin || signed_in(); }
};

// A call object id as the pushes carry it: decimal text of a positive row
// id; anything else names no call.
int call_object_of(const str& text)
{
    if (text.empty() || !text.is_number()) return 0;
    const int id = text.to_int();
    return id > 0 ? id : 0;
}

bool party(const command_context& c, int call_object) REQUIRES(ctrl_run_mutex)
{
    return account_in_call(call_object, c.connection.user, c.connection.domain);
}

bool answering(const command_context& c, int call_object) REQUIRES(ctrl_run_mutex)
{
    // A call of a domain hidden from the sender is not his to answer or end,
    // whoever takes part in it.
    if (call_object == 0 || !domain_reader(c.role).reaches_call(call_object)) return false;
    if (session::is_admin(c.type)) return true;
    if (c.type == session::domain_admin && is_domain_call(call_object, c.connection.domain)) return true;
    return party(c, call_object);
}

str primary_call_id(int call_object) REQUIRES(ctrl_run_mutex)
{
    return call_leg_at(cobj_primary_leg(call_object)).cid();
}

str account_text(const command_context& c)
{
    return str(int(c.connection.user), 1);
}

void get_users(command_context& c) REQUIRES(ctrl_run_mutex)
{
    if (!c.listing()) return;
    c.connection.ws_subscription = str("accounts");
    send_websocket_text(c.connection.id, extension_state_body(c.connection.user, true, true, true, true));
}

void get_calls(command_context& c) REQUIRES(ctrl_run_mutex)
{
    if (!c.listing()) return;
    c.connection.ws_subscription = str("calls");
    // The answer is the asker's alone: a push to every subscriber of the
    // domain would let any one tab flood all the others.
    send_websocket_text(c.connection.id, call_state_json(domain_reader(c.role), c.connection.domain, c.connection.user));
}

void avoid_disconnect(command_context& c) REQUIRES(ctrl_run_mutex)
{
    arm_websocket_keepalive(c.connection, 10);
}

void add_to_crm(command_context& c) REQUIRES(ctrl_run_mutex)
{
    ctrl_run_mutex.must_own("process_websocket_command", 0);
    const int call = call_object_of(c.member("id"));
    if (!party(c, call)) return;
    const int account = c.connection.user;
    const str direction = cobjs.get(call, cobjs_col::from) == account_from(account, str()) ? str("Outbound") : str("Inbound");
    crm_add_call_from_web(c.connection.domain, account, c.member("sub"), c.member("des"), direction,
                          cobjs.get(call, cobjs_col::dt));
}

void make_call(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const str to = c.member("to");
    if (c.connection.user == 0 || to.empty()) return;
    ws_click_to_dial(c.connection.user, to);
}

void blind_transfer(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const int call = call_object_of(c.member("id"));
    const str to = c.member("to");
    if (!party(c, call) || to.empty()) return;
    ws_transfer_call(c.connection.user, primary_call_id(call), to);
}

void hold_call(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const int call = call_object_of(c.member("id"));
    if (!party(c, call)) return;
    ws_hold_toggle(account_text(c), primary_call_id(call));
}

void att_transfer(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const int call = call_object_of(c.member("id"));
    const int replaced = call_object_of(c.member("id2"));
    // The call to be replaced must be the user's too: otherwise any call of
    // the system could be taken over by naming its id.
    if (!party(c, call) || !party(c, replaced)) return;
    ws_attended_transfer(account_text(c), primary_call_id(replaced), c.member("from"), c.member("to"),
                         cobj_primary_leg(call));
}

void accept_call(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const int call = call_object_of(c.member("id"));
    if (!answering(c, call)) return;
    const int primary = cobj_primary_leg(call);
    const int ringing = cobj_other_leg(call_leg_at(primary).ref(), primary);
    if (ringing == 0) return;
    send_notify_talk(call_leg_at(ringing).id(), str("talk"));
}

// The browser placed the call (an INVITE of its own, so no Via of a
// request offered to it) and it is not yet answered.
bool own_unanswered_call(const browser_connection* made)
{
    if (!made) return false;
    const browser_connection& browser = *made;
    return !browser.call_id.empty() && !browser.target.empty() && browser.invite_via.empty() &&
           (browser.state == "seized" || browser.state == "ringback");
}

void clear_call(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const int call = call_object_of(c.member("id"));
    if (answering(c, call)) {
        if (party(c, call)) ws_hangup_call(account_text(c), primary_call_id(call));
        // An administrator ends a call of others, which the party's own
        // hang-up refuses.
        else cobj_hangup(call, cleared_call_code, str(cleared_call_reason));
    }
    // A page withdrawing its own unanswered call knows no call object yet:
    // the CANCEL concerns only the call this connection placed, so it needs
    // no id.
    if (c.member("connected") == "false" && own_unanswered_call(c.connection.browser_if_made()))
        wrtc_send_cancel(c.connection);
}

void rec_call(command_context& c) REQUIRES(ctrl_run_mutex)
{
    const int call = call_object_of(c.member("id"));
    const str startstop = c.member("startstop");
    if (!party(c, call) || (startstop != "on" && startstop != "off")) return;
    const std::set<int> own =
        legs_select(leg_column::ref, str(call, 1), leg_column::ext, str(int(c.connection.user), 1));
    if (own.empty()) return;
    on_dialog_rec(call_leg_at(*own.begin()).id(), startstop);
}

void chat(command_context& c) REQUIRES(ctrl_run_mutex)
{
    if (!c.signed_in()) return;
    const int addressee = find_account(c.connection.domain, c.member("dest"));
    if (addressee == 0) return;
    // The sender is the account the connection is signed in as; a "src" of
    // the browser's choosing would let anyone write in another's name.
    const str message = str::sprintf("{ \"action\": \"chat\", \"dest\":%j, \"message\":%j }",
                                     str::make_arg(account_name(c.connection.user)), str::make_arg(c.member("message")));
    for (http_request* connection : websocket_connections_of_account(addressee))
        send_websocket_text(connection->id, message);
}

struct command_entry {
    const char* action;
    void (*run)(command_context&);  // called with ctrl_run_mutex held
};

const command_entry commands[] = {
    {"get-users", get_users},         {"get-calls", get_calls},     {"avoid-disconnect", avoid_disconnect},
    {"add-to-crm", add_to_crm},       {"make-call", make_call},     {"blind-transfer", blind_transfer},
    {"hold-call", hold_call},         {"att-transfer", att_transfer}, {"accept-call", accept_call},
    {"clear-call", clear_call},       {"rec-call", rec_call},       {"chat", chat},
};

// The browser's end-of-candidates message ("candidate" null after the
// action) carries nothing to relay: the third colon-separated field, up to
// its "}", is exactly "null".
bool is_null_candidate(const str& payload)
{
    const str third = payload.field(2, ':');
    const int brace = third.find("}");
    return (brace < 0 ? third : third.leftstr(brace)) == "null";
}

}  // namespace

bool is_domain_call(int call_object, int domain)
{
    return call_object > 0 && cobj_domain(call_object) == domain;
}

bool account_in_call(int call_object, int account, int domain)
{
    if (account == 0 || domain == 0 || call_object <= 0 || cobj_domain(call_object) != domain) return false;
    return !legs_select(leg_column::ref, str(call_object, 1), leg_column::ext, str(account, 1)).empty();
}

void process_websocket_command(http_request& connection, const str& payload)
{
    if (is_null_candidate(payload)) return;
    const json command(payload);
    const str action = command.member_string(str("action"));
    command_context context{connection, command};
    if (session_exists(connection.session_id)) {
        context.type = get_session(connection.session_id).type;
        context.role = get_session(connection.session_id).role();
    }
    // A command nobody listed for the other system administrators is the
    // super administrator's.
    if (context.type == session::system_admin && !system_admin_face_listed(face_kind::websocket_command, action)) {
        log_web(4, connection.domain,
                str::sprintf("WebSocket command %s refused: only the super administrator may use it",
                             str::make_arg(escape_log_text(action))));
        return;
    }
    for (const command_entry& entry : commands) {
        if (action != entry.action) continue;
        entry.run(context);
        return;
    }
    if (is_signalling_action(action)) {
        run_webrtc_command(connection, action, command);
        return;
    }
    // The browser's own text: its control bytes must not start log lines
    // of their own in any of the log's copies.
    log_web(5, connection.domain,
            str::sprintf("Received unknown action %s", str::make_arg(escape_log_text(action))));
}

std::vector<const char*> websocket_command_names()
{
    std::vector<const char*> names;
    for (const command_entry& entry : commands) names.push_back(entry.action);
    for (const char* name : signalling_actions) names.push_back(name);
    return names;
}
