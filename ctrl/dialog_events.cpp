// Reading the engine's dialog messages and handing them to the call logic;
// the handling of DialogEND, CMC and UpdateCID on the "legs" rows.
#include "ctrl/dialog_events.h"

#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/row_domains.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"

dialog_event_duties dialog_event_hooks;
VANTREL_BOUNDARY(dialog_event_hooks, on_dialog_policy, on_incoming_call, on_dialog_response, on_dialog_hangup,
                 on_dialog_eof, on_dialog_dtmf, on_dialog_hold, on_dialog_refer, on_rtp_send_codec, on_dialog_rec,
                 cobj_hangup, cobj_set_cmc, leg_state_changed)

namespace {

// Without call logic installed, nothing can take a new call: refused at
// once, so the caller hears an answer instead of waiting for its timer.
constexpr int no_call_logic_code = 480;
const char* const no_call_logic_reason = "Temporarily Unavailable";

void log_line(int category, int level, int domain, const str& text)
{
    if (log_enabled(category, level)) log_add_message(category, level, 0, text, empty_str);
    if (domain > 0 && log_enabled_for_domain(category, level, domain))
        log_add_message(category, level, domain, text, empty_str);
}


// GetDialogPolicy and GetDialogState as the call logic takes them, the
// addresses parsed.
template <typename message_type>
void fill_dialog_state_input(const message_type& message, get_dialog_state_input& input)
{
    input.call_id = message.call_id;
    input.uri = message.uri;
    input.from = message.from;
    input.to = message.to;
    input.trunk = message.trunk;
    input.identity = message.identity;
    input.pai = message.pai;
    input.rpi = message.rpi;
    input.registration_id = message.registration_id;
    input.transport = message.transport;
}

}  // namespace

// A message about a leg while no call logic is installed: no leg can exist.
void log_no_call_logic(const char* message, const str& call_id)
{
    log_line(log_category::SIP, 8, 0,
             str::sprintf("%S: no call logic for call %s, message dropped", str::make_arg(message),
                          str::make_arg(call_id)));
}

int find_leg_by_key(const str& key)
{
    if (key.empty()) return 0;
    const int leg = legs_find(leg_column::id, key);
    if (leg != 0) return leg;
    // A leg whose StartDialog found no port never learns an engine key: the
    // engine's answers about it carry the Call-ID this half sent. Legs the
    // engine named are not found this way, so a caller's own Call-ID never
    // stands in for a port number.
    return legs_find(leg_column::cid, key, leg_column::id, str());
}

int leg_key_domain(const str& key)
{
    const int leg = find_leg_by_key(key);
    return leg == 0 ? 0 : row_domain(table_access::whole(legs), leg);
}

void hang_up_call_legs(int call_object, int code, const str& reason)
{
    if (call_object == 0) return;
    for (int leg : legs_select(leg_column::ref, str(call_object, 1))) {
        const call_leg_at row(leg);
        if (row.state() == "terminated") continue;
        dialog_state_request request;
        request.code = code;
        request.reason = reason;
        send_set_dialog_state(leg, row.id(), request);
        row.set_state(str("terminated"), true);
    }
}

void soap_get_dialog_policy(const get_dialog_policy_message& message)
{
    ctrl_run_mutex.must_own("soap_get_dialog_policy", 0);
    get_dialog_state_input input;
    fill_dialog_state_input(message, input);
    if (dialog_event_hooks.on_dialog_policy) return dialog_event_hooks.on_dialog_policy(&input);
    // Every question is answered: unknown callers are not admitted.
    log_line(log_category::SIP, 5, 0,
             str::sprintf("Policy: no call logic, call %s refused", str::make_arg(input.call_id)));
    send_set_dialog_policy(false, false, 0, input.call_id, str(), str(), str(), str());
}

void soap_get_dialog_state(const get_dialog_state_message& message)
{
    ctrl_run_mutex.must_own("soap_get_dialog_state", 0);
    get_dialog_state_input input;
    fill_dialog_state_input(message, input);
    input.sip_id = message.sip_id;
    input.replaces = message.replaces;
    input.codec = str(message.codec, 1);
    input.privacy = message.privacy;
    input.max_forwards = message.max_forwards.value_or(70);
    if (message.auto_answer) input.alert_info = "true";
    if (dialog_event_hooks.on_incoming_call) return dialog_event_hooks.on_incoming_call(&input);
    log_line(log_category::SIP, 5, 0,
             str::sprintf("Incoming call %s: no call logic, refused", str::make_arg(input.call_id)));
    dialog_state_request request;
    request.code = no_call_logic_code;
    request.reason = str(no_call_logic_reason);
    send_set_dialog_state(0, input.call_id, request);
}

void soap_dialog_rec(const dialog_rec_message& message)
{
    ctrl_run_mutex.must_own("soap_dialog_rec", 0);
    if (log_enabled(log_category::SOAP, 6))
        log_add_message(log_category::SOAP, 6, 0, str::sprintf("Turn recording %s", str::make_arg(message.state)),
                        empty_str);
    if (!dialog_event_hooks.on_dialog_rec) return log_no_call_logic("DialogRec", message.call_id);
    dialog_event_hooks.on_dialog_rec(message.call_id, message.state);
}

void soap_dialog_end(const dialog_end_message& message)
{
    ctrl_run_mutex.must_own("soap_dialog_end", 0);
    const str& call_id = message.call_id;
    const int leg = find_leg_by_key(call_id);
    if (leg == 0) return;
    // A leg the control half hung up itself is already on its way out.
    if (call_leg_at(leg).state() == "terminated") return;
    const int call_object = call_leg_at(leg).ref();
    if (call_object == 0) return;
    log_line(log_category::SIP, 5, call_object_at(call_object).domain(),
             str::sprintf("Terminating call %s", str::make_arg(call_id)));
    const str reason("Busy Here");
    if (dialog_event_hooks.cobj_hangup) return dialog_event_hooks.cobj_hangup(call_object, 486, reason);
    hang_up_call_legs(call_object, 486, reason);
}

void soap_cmc(const cmc_message& message)
{
    ctrl_run_mutex.must_own("soap_cmc", 0);
    const int leg = find_leg_by_key(message.call_id);
    const int call_object = leg == 0 ? 0 : call_leg_at(leg).ref();
    if (call_object == 0) return;
    if (!dialog_event_hooks.cobj_set_cmc) return log_no_call_logic("CMC", message.call_id);
    dialog_event_hooks.cobj_set_cmc(call_object, message.code);
}

void soap_update_cid(const update_cid_message& message)
{
    ctrl_run_mutex.must_own("soap_update_cid", 0);
    const int leg = legs_find(leg_column::cid, message.old_key);
    if (leg == 0) return;
    call_leg_at(leg).set_id(message.new_key, true);
}
