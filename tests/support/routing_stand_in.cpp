// The routing stand-in works only through the call objects' own operations,
// so that what a whole call shows is the real call objects at work.
#include "tests/support/routing_stand_in.h"

#include <cstdio>
#include <fstream>
#include <string>

#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/dialog_policy.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/calls/click_to_dial.h"
#include "runtime/log/log.h"
#include "runtime/timer/timeout.h"

namespace {

void on_incoming_call(const get_dialog_state_input* input) REQUIRES(ctrl_run_mutex)
{
    const call_source source = identify_call_source(*input);
    const int domain = find_domain(input->uri.get_host());
    const str from = input->from.name_addr();
    const str to = input->to.name_addr();
    const int call = cobjs.add(false);
    cobjs.set(call, str("id"), input->sip_id, false);
    cobjs.set(call, str("from"), from, false);
    cobjs.set(call, str("to"), to, false);
    cobjs.set(call, str("domain"), str(domain, 1), false);
    cobjs.set(call, str("clip"), str(input->privacy ? "true" : "false"), false);
    const int caller = leg_create(true, input->call_id, input->sip_id, from, to, call, input->trunk, false);
    if (source.account != 0) legs.set(caller, str("ext"), str(source.account, 1), true);
    cobjs.set(call, str("leg"), str(caller, 1), false);
    cobjs.set(call, str("type"), str("attendant"), true);
    cobj_set_state(call, str("idle"));

    const int callee = domain == 0 ? 0 : find_account(domain, input->uri.get_user());
    if (callee == 0 || !is_extension(callee)) {
        cobj_hangup(call, 404, str("Not Found"));
        return;
    }
    const std::set<int> rung = call_extension(account_registrations(callee, str()), call, caller, from, to, callee,
                                              false, str(), str());
    if (rung.empty()) {
        cobj_hangup(call, 480, str("Temporarily Unavailable"));
        return;
    }
    cobj_set_state(call, str("alerting"));
}

bool extension_answered(int call_object, const dialog_response_input&) REQUIRES(ctrl_run_mutex)
{
    cobj_set_state(call_object, str("connected"));
    return true;
}

// A placed call routed to a dialled extension: its primary leg calls the
// extension's phones, as an incoming call would.
void route_call(int account, int, int call_object, const str& destination) REQUIRES(ctrl_run_mutex)
{
    const int domain = cobj_domain(call_object);
    const int callee = find_account(domain, destination);
    const int primary = cobj_primary_leg(call_object);
    if (callee == 0 || !is_extension(callee) || primary == 0) {
        cobj_hangup(call_object, 404, str("Not Found"));
        return;
    }
    cobjs.set(call_object, str("type"), str("attendant"), true);
    const str from = account_from(account, str());
    const str to = sip_name_addr(domain, destination);
    const std::set<int> rung =
        call_extension(account_registrations(callee, str()), call_object, primary, from, to, callee, false, str(), str());
    if (rung.empty()) {
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return;
    }
    cobj_set_state(call_object, str("alerting"));
}

// Stands in for the click-to-dial page until the web server serves it: the
// file "remote-call.txt" in the working directory, holding the account name
// and the destination, starts the call to the account's own phones.
timeout& remote_call_poll = *new timeout;
constexpr int remote_call_poll_ms = 200;

void poll_remote_call() REQUIRES(ctrl_run_mutex)
{
    std::ifstream request("remote-call.txt");
    if (request) {
        std::string account_name;
        std::string destination;
        request >> account_name >> destination;
        request.close();
        std::remove("remote-call.txt");
        const int domain = find_domain(str("pbx.example.test"));
        const str name(account_name.c_str());
        const str id = start_c2d_call(find_account(domain, name), name, str(destination.c_str()));
        call_log(log_category::APP, 5, 0, str("remote call started ") + id);
    }
    remote_call_poll.callback(http_thread_queue, rtimestamp::ms2ticks(remote_call_poll_ms),
                              callback_argument(poll_remote_call));
}

}  // namespace

void install_routing_stand_in()
{
    dialog_event_hooks.on_incoming_call = on_incoming_call;
    call_type_hooks(str("attendant"))->answered = extension_answered;
    call_object_hooks.route_call = route_call;
    remote_call_poll.callback(http_thread_queue, rtimestamp::ms2ticks(remote_call_poll_ms),
                              callback_argument(poll_remote_call));
}
