// The hunt call's view, its stage moves and the members each stage rings.
#include "pbx/attendant/hunt_group.h"

#include <algorithm>
#include <climits>
#include <set>

#include "ctrl/dialog_commands.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/caller_display.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/hunt_stages.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

// A first attempt starts with the lowest trunk position.
constexpr int first_trunk_position = INT_MIN;

void app_log(const hunt& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

void set_leg(int leg, legs_col column, const str& value) REQUIRES(ctrl_run_mutex)
{
    legs.set(leg, column, value, false);
}

}  // namespace

hunt::hunt(int call_object_id, int leg) : call_object(call_object_id)
{
    caller_leg = leg != 0 ? leg : cobjs.get(call_object, cobjs_col::leg).to_int();
    caller_key = caller_leg > 0 ? legs.get(caller_leg, legs_col::id) : str();
    group = cobjs.get(call_object, cobjs_col::iu).to_int();
    domain = account_domain(group);
    hunt_row = users.get(group, users_col::id).to_int();
    state = read_state = cobjs.get(call_object, cobjs_col::is);
    target = read_target = cobjs.get(call_object, cobjs_col::i2);
    carried_if = read_if = cobjs.get(call_object, cobjs_col::if_);
    carried_i1 = read_i1 = cobjs.get(call_object, cobjs_col::i1);
}

hunt::~hunt()
{
    if (call_object == 0 || !cobjs.exists(call_object)) return;
    const struct {
        cobjs_col column;
        const str& now;
        const str& read;
    } fields[] = {{cobjs_col::is, state, read_state},
                  {cobjs_col::if_, carried_if, read_if},
                  {cobjs_col::i1, carried_i1, read_i1},
                  {cobjs_col::i2, target, read_target}};
    int last_changed = -1;
    for (int i = 0; i < 4; i++)
        if (fields[i].now != fields[i].read) last_changed = i;
    // One row write for the whole event, with the last changed column.
    for (int i = 0; i <= last_changed; i++)
        if (fields[i].now != fields[i].read)
            cobjs.set(call_object, fields[i].column, fields[i].now, i == last_changed);
}

str hunt_setting(const hunt& view, hunts_col column)
{
    return view.hunt_row > 0 ? hunts.get(view.hunt_row, column) : str();
}

void hunt_caller_progress(hunt& view, const str& prompts)
{
    if (view.caller_leg <= 0) return;
    dialog_state_request request;
    request.prompts = prompts;
    request.loop = true;
    request.code = ringback_code(view.caller_leg);
    request.reason = request.code == 180 ? str("Ringing") : str("Session Progress");
    send_set_dialog_state(view.caller_leg, view.caller_key, request);
}

void hunt_busy(hunt& view)
{
    cobj_hangup(view.call_object, 486, str("Busy Here"));
    view.caller_leg = 0;
}

bool hunt_ring_stage(hunt& view, const str& stage_list, const str& previous_list, const str& duration,
                     const str& melody, bool miss)
{
    const int call = view.call_object;
    cobj_remove_callbacks(call, false);
    const hunt_stage_change change = hunt_stage_members(stage_list, previous_list);

    bool member_alive = false;
    for (int leg : legs.select(legs_col::ref, str(call, 1))) {
        if (leg == view.caller_leg) continue;
        if (change.leave.count(legs.get(leg, legs_col::party)) != 0)
            leg_hangup(call, leg, hunt_leave_code(miss), str("Request Terminated"));
        else if (legs.get(leg, legs_col::state) != "terminated")
            member_alive = true;
    }

    const str group_name = account_name(view.group);
    if (change.join.size() > 3)
        app_log(view, 3,
                str::sprintf("Hunt group %s wants to add %d members", str::make_arg(group_name),
                             str::make_arg(unsigned(change.join.size()))));

    const str mode = hunt_setting(view, hunts_col::from_header);
    const str group_text = group_display_text(call, hunt_setting(view, hunts_col::display));
    const bool no_cell = hunt_setting(view, hunts_col::ncf) == "true";
    const bool secure = view.caller_leg > 0 && legs.get(view.caller_leg, legs_col::sec) == "true";

    // A member who calls the group himself is not rung by his own call.
    const int caller = view.caller_leg > 0 ? legs.get(view.caller_leg, legs_col::ext).to_int() : 0;
    int started = 0;
    for (const str& member : change.join) {
        const int account = find_account(view.domain, member);
        int new_leg = 0;
        if (account != 0 && account == caller) {
            app_log(view, 8,
                    str::sprintf("Hunt %s: Member %s is the caller and is not rung", str::make_arg(group_name),
                                 str::make_arg(member)));
            continue;
        }
        if (account == 0) {
            if (place_call(new_leg, call, view.caller_leg, view.group, member, first_trunk_position, false) == 0) {
                set_leg(new_leg, legs_col::party, member);
                started++;
            }
            continue;
        }
        if (!is_extension(account)) {
            app_log(view, 5,
                    str::sprintf("Hunt %s: Account %s cannot be included in hunt group in domain %s",
                                 str::make_arg(group_name), str::make_arg(member),
                                 str::make_arg(domains.get(view.domain, domains_col::name))));
            continue;
        }
        if (!hunt_member_available(view.domain, account) || !extension_available(account, true, false)) continue;

        const str from = member_caller_id(view.domain, call, account, group_text, mode).name_addr();
        const str to = lookup_caller_name(view.domain, account, cobjs.get(call, cobjs_col::to));
        const std::set<int> registrations = account_registrations(redirect_target(account), str());
        if (!registrations.empty()) {
            for (int leg : call_extension(registrations, call, view.caller_leg, from, to, account, secure, melody,
                                          str())) {
                set_leg(leg, legs_col::party, member);
                started++;
            }
        }

        if (no_cell) {
            app_log(view, 8,
                    str::sprintf("Hunt %s: Cell phone forking is turned off. So no need to even check the "
                                 "extension's cell phone settings",
                                 str::make_arg(group_name)));
            continue;
        }
        const str cell_hunt = get_extension_value(account, extensions_col::cell_hunt);
        const unsigned registration_count = unsigned(registrations.size());
        if (!(cell_hunt == "true" || (cell_hunt == "unreg" && registrations.empty()))) {
            app_log(view, 8,
                    str::sprintf("Hunt %s: Do not include the cell phone for member %s, regs %d",
                                 str::make_arg(group_name), str::make_arg(account_name(account)),
                                 str::make_arg(registration_count)));
            continue;
        }
        const str caller_number =
            to_global_format(view.domain, from_to_spec(cobjs.get(call, cobjs_col::from)).addr_spec().get_user());
        if (!include_cell_phone(account, caller_number)) {
            app_log(view, 8,
                    str::sprintf("Hunt %s: Do not call the cell phone of member %s at this time, reg %d",
                                 str::make_arg(group_name), str::make_arg(account_name(account)),
                                 str::make_arg(registration_count)));
            continue;
        }
        bool cell_started = false;
        for (int cell : cells.select(cells_col::user, str(account, 1))) {
            if (place_call(new_leg, call, view.caller_leg, view.group, cells.get(cell, cells_col::number),
                           first_trunk_position, true) != 0)
                continue;
            set_leg(new_leg, legs_col::ext, str(account, 1));
            set_leg(new_leg, legs_col::party, member);
            started++;
            cell_started = true;
        }
        if (cell_started && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(account);
    }

    app_log(view, 7,
            str::sprintf("Hunt %s: started %d calls", str::make_arg(group_name), str::make_arg(unsigned(started))));
    // A stage longer than a timer's milliseconds can count (24 days) is
    // held there, not multiplied past the type's end.
    if (duration.is_number())
        cobj_schedule_callback(call, int(std::min<int64_t>(int64_t(duration.to_int()) * 1000, INT_MAX)),
                               str("next_hunt"), str(), false);
    return started > 0 || member_alive;
}

namespace {

// Hands the call to the destination as a call from the group; the view lets
// go so that its write-back leaves the new owner's columns alone.
void hunt_route(hunt& view, const str& destination) REQUIRES(ctrl_run_mutex)
{
    const int call = view.call_object;
    view.call_object = 0;
    route_call(view.group, account_dial_plan(view.group), call, destination);
}

}  // namespace

void hunt_start(hunt& view, const str& target)
{
    const int call = view.call_object;
    const from_to_spec from(cobjs.get(call, cobjs_col::from));
    const str anonymous_destination = normalize_phone_number(view.domain, hunt_setting(view, hunts_col::hunt_anonymous_dest));
    if (!anonymous_destination.empty() &&
        (from_is_anonymous(from.addr_spec().get_user()) || is_anonymous_caller(from))) {
        app_log(view, 7,
                str::sprintf("Anonymous call. Hunt being redirected to %s", str::make_arg(anonymous_destination)));
        hunt_route(view, anonymous_destination);
        return;
    }

    view.target = target;
    cobj_set_stage(call, str());
    if (view.caller_leg > 0) {
        cobj_disconnect_others(call, view.caller_leg, 486, str("Busy Here"));
        cobj_remove_callbacks(call, false);
        hunt_caller_progress(view, attendant_prompt::noise);
    }
    cobj_set_state(call, str("idle"));
    cobjs.set(call, cobjs_col::dialplan, str(account_dial_plan(view.group), 1), false);
    cobjs.set(call, cobjs_col::ia, str(), false);

    const str caller_number = to_global_format(view.domain, from.addr_spec().get_user());
    if (adrbook_type(0, caller_number, view.domain) == "black") {
        app_log(view, 5,
                str::sprintf("Hunt: Caller %s is on black list, dropping the call", str::make_arg(caller_number)));
        if (attendant_hooks.send_domain_blacklist_email)
            attendant_hooks.send_domain_blacklist_email(call, caller_number, view.domain);
        cobj_set_state(call, str("idle"));
        cobj_hangup(call, 486, str("Black listed Number"));
        return;
    }

    const str night = hunt_night_destination(view.group, hunt_setting(view, hunts_col::flag), hunt_setting(view, hunts_col::night));
    if (!night.empty()) {
        app_log(view, 8, str("Hunt group: Night service"));
        hunt_route(view, night);
        return;
    }
    view.state = str("stage0");
    hunt_next_stage(view);
}

void hunt_start_call(int call_object, const str& target)
{
    hunt view(call_object, 0);
    hunt_start(view, target);
}

void click_to_hunt(int group, const str& target)
{
    const int domain = account_domain(group);
    call_log(log_category::APP, 7, domain, str::sprintf("Hunt: Cick to hunt %s", str::make_arg(target)));
    const int target_account = find_account(domain, target);
    const str from = target_account != 0 ? account_from(target_account, str()) : sip_name_addr(domain, target);
    const int call = cobjs.add(false);
    if (call == 0) return;
    cobjs.set(call, cobjs_col::id, make_call_id(), false);
    cobjs.set(call, cobjs_col::domain, str(domain, 1), false);
    call_object_at(call).set_lang(domain_audio_language(domain), false);
    cobjs.set(call, cobjs_col::from, from, false);
    cobjs.set(call, cobjs_col::to, account_from(group, str()), true);
    set_call_owner(call, group, str("hunt"), 0);
    cobj_set_state(call, str("idle"));
    hunt view(call, 0);
    hunt_start(view, target);
}

void hunt_next_stage(hunt& view)
{
    if (cobj_check_loop(view.call_object)) {
        cobj_hangup(view.call_object, 482, str("Loop Detected"));
        return;
    }
    app_log(view, 7,
            str::sprintf("Hunt Group %s: Moving to next stage", str::make_arg(account_name(view.group))));
    const str melody = hunt_setting(view, hunts_col::melody);

    if (const hunt_stage_move* move = hunt_stage_after(view.state)) {
        const str duration = hunt_stage_duration(hunt_setting(view, move->duration_column));
        const bool miss = hunt_setting(view, move->miss_column) == "true";
        const str previous = move->previous_column ? hunt_setting(view, *move->previous_column) : str();
        const bool started =
            hunt_ring_stage(view, hunt_setting(view, move->list_column), previous, duration, melody, miss);
        view.state = str(move->next_state);
        // A stage that rings nobody and leaves no member ringing is skipped.
        if (!started) hunt_next_stage(view);
        return;
    }

    if (view.state == "stage3") {
        // The stages are over: a stage-3 timer still pending (armed even
        // when that stage rang nobody) must not run the last stage again
        // while the call's legs are being ended, nor reach the new owner.
        cobj_remove_callbacks(view.call_object, false);
        if (attendant_hooks.send_missed_call_email) attendant_hooks.send_missed_call_email(view.group, view.call_object);
        const str last = normalize_phone_number(view.domain, hunt_setting(view, hunts_col::st4_ext).word(0, str(" ")));
        if (!last.empty() && view.target.empty()) {
            hunt_route(view, last);
            return;
        }
        app_log(view, 6, str("Hunt: Last stage, no destination"));
        if (cobjs.get(view.call_object, cobjs_col::state).empty()) cobj_set_state(view.call_object, str("idle"));
        hunt_busy(view);
        return;
    }
    app_log(view, 6, str::sprintf("Hunt: Unknown state %s", str::make_arg(view.state)));
}

void hunt_timeout(hunt& view, const str& name)
{
    if (name == "next_hunt" && view.state != attendant_state::connected) hunt_next_stage(view);
}
