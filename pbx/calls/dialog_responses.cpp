// The reaction to DialogResponse, by call type.
#include "pbx/calls/dialog_responses.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/charge_ticks.h"
#include "pbx/calls/cobj_timers.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

void stop_music(const str& key) REQUIRES(ctrl_run_mutex)
{
    send_set_moh_file(key, str(), 0, -512);
}

void play_ringback(int primary, const str& primary_key) REQUIRES(ctrl_run_mutex)
{
    const int code = ringback_code(primary);
    dialog_state_request request;
    request.prompts = str("$t/ringback.wav");
    request.loop = true;
    request.code = code;
    request.reason = str(code == 180 ? "Ringing" : "Session Progress");
    send_set_dialog_state(primary, primary_key, request);
}

// An account's column, else its domain's, decides whether a recording runs.
void record_if_wanted(int call_object, int leg, int account, recording_case what, const char* direction,
                      const str& name) REQUIRES(ctrl_run_mutex)
{
    if (account <= 0) return;
    if (!recording_wanted(account, what, account_domain(account))) return;
    start_recording(call_object, leg, account, str(direction), name);
}

void start_automatic_recording(int call_object, const str& type, int primary, int leg) REQUIRES(ctrl_run_mutex)
{
    const int caller = call_leg_at(primary).ext().to_int();
    const int callee = call_leg_at(leg).ext().to_int();
    if (type == "attendant") {
        record_if_wanted(call_object, primary, caller, recording_case::internal, "o", str());
        record_if_wanted(call_object, leg, callee, recording_case::extension, "i", str());
    } else if (type == "extcall") {
        if (call_object_at(call_object).priority() == "911")
            record_if_wanted(call_object, primary, caller, recording_case::emergency, "o", str());
        else
            record_if_wanted(call_object, leg, caller, recording_case::external, "o", str());
        record_if_wanted(call_object, leg, callee, recording_case::external, "i", str());
    } else if (type == "hunt") {
        const int group = call_object_at(call_object).iu().to_int();
        record_if_wanted(call_object, primary, group, recording_case::hunt_group, "i", call_object_at(call_object).ia());
        if (group > 0 && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(group);
    }
}

// The answer of a leg: the other ringing legs end, the two parties hear
// each other, and the call's timer and recordings start.
void answer_handling(int call_object, const str& type, int primary, const str& primary_key, int leg,
                     const str& key) REQUIRES(ctrl_run_mutex)
{
    if (type != "attendant" && type != "hunt" && call_object_hooks.set_call_object_user)
        call_object_hooks.set_call_object_user(call_object, 0, type, 0);
    cobj_take_answer(call_object, primary, primary_key, leg, key);
    if (type == "attendant" || type == "extcall") {
        const int caller = call_leg_at(primary).ext().to_int();
        const int seconds = caller > 0 ? users.get(caller, users_col::max_call_duration).to_int() : 0;
        if (seconds > 0)
            cobj_schedule_callback(call_object, seconds * 1000, str("max_call_duration"), str(), false);
    }
    start_automatic_recording(call_object, type, primary, leg);
}

}  // namespace

void on_dialog_response(const dialog_response_input* response)
{
    const int leg = find_leg_by_key(response->call_id);
    if (leg == 0 || call_leg_at(leg).state() == "terminated") return;
    const int call_object = call_leg_at(leg).ref();
    if (call_object == 0) return;
    const int primary = cobj_primary_leg(call_object);
    if (leg == primary) {
        call_log(log_category::SIP, 7, cobj_domain(call_object), str("Received response for primary call"));
        return;
    }
    const str type = call_object_at(call_object).type();
    const str primary_key = primary == 0 ? str() : call_leg_at(primary).id();
    const call_type_duties* handlers = call_type_hooks(type);
    const int code = response->code;
    if (code < 180) return;

    if (code <= 199) {
        leg_set_state(leg, str("alerting"));
        if (type != "acd" && type != "caller" && type != "hoot" && !primary_key.empty()) stop_music(primary_key);
        if (handlers && handlers->ringing)
            handlers->ringing(call_object, *response);
        else if (type != "caller" && primary != 0)
            play_ringback(primary, primary_key);
        return;
    }
    if (code <= 299) {
        if (call_leg_at(leg).connect().empty()) call_leg_at(leg).set_connect(call_wall_clock().get_string(), false);
        const from_to_spec contact(response->redirect);
        call_leg_at(leg).set_source(
            str::sprintf("%S:%s:%s", str::make_arg(call_leg_at(leg).sec() ? "tls" : "udp"),
                         str::make_arg(contact.addr_spec().get_host()), str::make_arg(contact.addr_spec().get_port())),
            false);
        if (!primary_key.empty() && type != "acd") stop_music(primary_key);
        const bool handled_alone = handlers && handlers->answered && !handlers->answered(call_object, *response);
        if (!handled_alone) answer_handling(call_object, type, primary, primary_key, leg, response->call_id);
        charge_tick(call_object, primary, primary_key, call_leg_at(leg).cn(), true, true);
        return;
    }
    if (handlers && handlers->failed)
        handlers->failed(call_object, code, *response);
    else if (legs_count(leg_column::ref, str(call_object, 1)) <= 2)
        cobj_hangup(call_object, code, response->explanation);
    if (leg_exists(leg)) leg_hangup(call_object, leg, 486, str("Busy Here"));
}

void cobj_take_leg(int call_object, int foreign_leg, int own_leg)
{
    const str own_key = call_leg_at(own_leg).id();
    const str foreign_key = call_leg_at(foreign_leg).id();
    const int old_call = call_leg_at(foreign_leg).ref();
    const str type = call_object_at(call_object).type();
    if (type != "hunt" && type != "acd") {
        cobj_remove_callbacks(call_object, false);
        cobj_disconnect_others(call_object, own_leg, 486, str("Busy Here"));
        if (call_object_hooks.attendant_init_cobj) call_object_hooks.attendant_init_cobj(call_object, own_leg);
    }
    call_leg_at(foreign_leg).set_ref(call_object, true);
    send_set_dialog_cid(foreign_key, leg_party(own_leg));
    send_set_dialog_cid(own_key, leg_party(foreign_leg));
    connect_legs(own_key, foreign_key, true);
    leg_set_state(own_leg, str("connected"));
    dialog_response_input answer;
    answer.call_id = foreign_key;
    answer.code = 200;
    answer.redirect = call_leg_at(foreign_leg).source();
    on_dialog_response(&answer);
    cobj_hangup(old_call, 486, str("Busy Here"));
}
