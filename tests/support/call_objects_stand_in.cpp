// The stand-in keeps its call objects and legs as rows of "cobjs" and
// "legs", as the real call objects do, so that the link's own handlers
// (DialogEND, UpdateCID) work on them unchanged. Everything runs on the
// control timer thread with ctrl_run_mutex held.
#include "tests/support/call_objects_stand_in.h"

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"

namespace {

str& callee_address = *new str;

str column(const char* name)
{
    return str(name);
}

void note(const str& text)
{
    log_add_message(log_category::APP, 0, 0, str("Call stand-in: ") + text, empty_str);
}

// The other leg of the leg's call that has not ended; 0 for none.
int other_leg(int leg) REQUIRES(ctrl_run_mutex)
{
    for (int other : legs.select(column("ref"), legs.get(leg, column("ref"))))
        if (other != leg && legs.get(other, column("state")) != "terminated") return other;
    return 0;
}

void end_leg(int leg, int code, const str& reason) REQUIRES(ctrl_run_mutex)
{
    if (leg == 0 || legs.get(leg, column("state")) == "terminated") return;
    dialog_state_request request;
    request.code = code;
    request.reason = reason;
    send_set_dialog_state(leg, legs.get(leg, column("id")), request);
    legs.set(leg, column("state"), str("terminated"), false);
}

// A leg is gone from the engine: its row goes, and the call object with
// its last leg.
void remove_leg(int leg) REQUIRES(ctrl_run_mutex)
{
    const str call = legs.get(leg, column("ref"));
    legs.remove(leg);
    if (legs.select(column("ref"), call).empty()) cobjs.remove(call.to_int());
}

void on_dialog_policy(const get_dialog_state_input* input) REQUIRES(ctrl_run_mutex)
{
    const sip_uri& caller = input->from.addr_spec();
    const int domain = find_domain(caller.get_host());
    const int account = domain == 0 ? 0 : find_account(domain, caller.get_user());
    if (!is_extension(account)) {
        send_set_dialog_policy(false, false, 0, input->call_id, str(), str(), str(), str());
        return;
    }
    send_set_dialog_policy(true, false, domain, input->call_id, get_extension_value(account, column("auth_adr")),
                           caller.get_host(), caller.get_user(), get_extension_value(account, column("password")));
}

void on_incoming_call(const get_dialog_state_input* input) REQUIRES(ctrl_run_mutex)
{
    const int call = cobjs.add(false);
    cobjs.set(call, column("domain"), str(find_domain(input->from.addr_spec().get_host()), 1), false);
    const int incoming = legs.add(false);
    legs.set(incoming, column("ref"), str(call, 1), false);
    legs.set(incoming, column("id"), input->call_id, false);
    legs.set(incoming, column("cid"), input->sip_id, false);
    legs.set(incoming, column("inbound"), str("true"), false);

    start_dialog_request request;
    request.domain = cobjs.get(call, column("domain")).to_int();
    request.call_id = hex_encode(random_bytes(8), false) + "@pbx";
    request.other_side = input->call_id;
    request.uri = str("<sip:") + input->uri.get_user() + "@" + callee_address + ">";
    request.from = input->from.name_addr();
    request.to = input->to.name_addr();
    const int outgoing = legs.add(false);
    legs.set(outgoing, column("ref"), str(call, 1), false);
    legs.set(outgoing, column("cid"), request.call_id, false);
    legs.set(outgoing, column("inbound"), str("false"), false);
    note(str::sprintf("call %s rings %s", str::make_arg(input->call_id), str::make_arg(request.uri)));
    send_start_dialog(request);
}

void on_dialog_response(const dialog_response_input* input) REQUIRES(ctrl_run_mutex)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0 || input->method != "INVITE" || legs.get(leg, column("state")) == "terminated") return;
    if (legs.get(leg, column("inbound")) == "true") return;
    const int caller = other_leg(leg);
    if (caller == 0) return;
    const str caller_key = legs.get(caller, column("id"));
    dialog_state_request request;
    if (input->code >= 101 && input->code <= 199) {
        legs.set(leg, column("state"), str("alerting"), false);
        request.code = 180;
        request.reason = str("Ringing");
        send_set_dialog_state(caller, caller_key, request);
    } else if (input->code >= 200 && input->code <= 299) {
        if (legs.get(leg, column("state")) == "connected") return;
        // As the call logic joins two legs: both answered and silent first.
        request.code = 200;
        request.reason = str("Ok");
        send_set_dialog_state(caller, caller_key, request);
        send_set_dialog_state(leg, input->call_id, request);
        send_connect_calls(caller_key, input->call_id);
        note(str::sprintf("connected %s and %s", str::make_arg(caller_key), str::make_arg(input->call_id)));
    } else if (input->code >= 300) {
        legs.set(leg, column("state"), str("terminated"), false);
        end_leg(caller, input->code, input->explanation);
    }
}

void on_dialog_hangup(const dialog_hangup_input* input) REQUIRES(ctrl_run_mutex)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0) return;
    note(str::sprintf("leg %s ended (%s)", str::make_arg(input->call_id), str::make_arg(input->reason)));
    legs.set(leg, column("state"), str("terminated"), false);
    end_leg(other_leg(leg), 487, str("Request Terminated"));
    remove_leg(leg);
}

}  // namespace

void install_call_objects_stand_in(const str& callee_host_port)
{
    callee_address = callee_host_port;
    dialog_event_hooks.on_dialog_policy = on_dialog_policy;
    dialog_event_hooks.on_incoming_call = on_incoming_call;
    dialog_event_hooks.on_dialog_response = on_dialog_response;
    dialog_event_hooks.on_dialog_hangup = on_dialog_hangup;
}
