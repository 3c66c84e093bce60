// The ringing stages of a queue call and the calls to its agents.
#include "pbx/acd/ringing_stages.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_selection.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/caller_display.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/dial_plan.h"
#include "sip/message/from_to_spec.h"

namespace {

void tell_watchers(int account) REQUIRES(ctrl_run_mutex)
{
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(account);
}

str setting(const acd& view, acds_col column) REQUIRES(ctrl_run_mutex)
{
    return acds.get(acd_settings_row(view.account), column);
}

int connected_calls(int queue) REQUIRES(ctrl_run_mutex)
{
    return int(cobjs_select(cobj_column::iu, str(queue, 1), cobj_column::state, str("connected")).size());
}

// A stage that rang no phone leaves a waiting call as the queue's next one.
void mark_next(acd& view) REQUIRES(ctrl_run_mutex)
{
    if (view.state == acd_state::ringing || view.state == acd_state::next) return;
    acd_set_state(view, str(acd_state::next));
    tell_watchers(view.account);
}

}  // namespace

int acd_stage_seconds(const str& delay)
{
    const int seconds = delay.to_int();
    return seconds > 0 ? seconds : 5;
}

str agent_name_list(const std::set<int>& agents)
{
    str names;
    for (int agent : agents) {
        if (!names.empty()) names += ", ";
        names += account_name(agent);
    }
    return names;
}

void acd_ringing_timers(acd& view)
{
    const str timeout = setting(view, acds_col::timeout);
    // A time longer than a timer's milliseconds can count (24 days) is held
    // there, not multiplied past the type's end.
    if (timeout.is_number())
        cobj_schedule_callback(view.call_object, int(std::min<int64_t>(int64_t(timeout.to_int()) * 1000, INT_MAX)),
                               str(acd_timer::user), str(), false);
    if (setting(view, acds_col::ringback) != "false") {
        cobj_cancel_callback(view.call_object, str(acd_timer::mute));
        cobj_cancel_callback(view.call_object, str(acd_timer::prompt));
    }
}

int acd_ring_agents(acd& view, const std::set<int>& agents)
{
    const int call = view.call_object;
    const int caller_leg = cobj_primary_leg(call);
    const str caller = cobjs.get(call, cobjs_col::from);
    const str group_text = group_display_text(call, setting(view, acds_col::display));
    const str mode = setting(view, acds_col::from_header);
    const str melody = setting(view, acds_col::melody);
    const bool no_cell = setting(view, acds_col::ncf) == "true";
    const bool secure = caller_leg > 0 && legs.get(caller_leg, legs_col::sec) == "true";
    int called = 0;
    for (int agent : agents) {
        const str name = account_name(agent);
        const str from = member_caller_id(view.domain, call, agent, group_text, mode).name_addr();
        const str to = lookup_caller_name(view.domain, agent, caller);
        if (!extension_available(agent, true, false)) {
            acd_log(view, 8, str::sprintf("Agent %s can not have more calls", str::make_arg(name)));
            continue;
        }
        const std::set<int> registrations = account_registrations(redirect_target(agent), str());
        if (!registrations.empty()) {
            called++;
            call_extension(registrations, call, caller_leg, from, to, agent, secure, melody, str());
        }

        if (no_cell) {
            acd_log(view, 8, str("Cell phone forking is turned off"));
            continue;
        }
        const unsigned registration_count = unsigned(registrations.size());
        const str cell_acd = get_extension_value(agent, extensions_col::cell_acd);
        if (!(cell_acd == "true" || (cell_acd == "unreg" && registrations.empty()))) {
            acd_log(view, 8,
                    str::sprintf("Do not include the cell phone for agent %s, regs %d", str::make_arg(name),
                                 str::make_arg(registration_count)));
            continue;
        }
        const str caller_number = to_global_format(view.domain, from_to_spec(caller).addr_spec().get_user());
        if (!include_cell_phone(agent, caller_number)) {
            acd_log(view, 8,
                    str::sprintf("Do not call the cell phone of agent %s at this time, regs %d", str::make_arg(name),
                                 str::make_arg(registration_count)));
            continue;
        }
        bool placed = false;
        for (int cell : cells.select(cells_col::user, str(agent, 1))) {
            int new_leg = 0;
            const int result = place_call(new_leg, call, caller_leg, view.account, cells.get(cell, cells_col::number),
                                          dial_plan_first_attempt, true);
            if (result == placement_routed) {
                // The number named another feature of the system, which has
                // taken the whole call: the queue has nothing left to ring.
                view.call_object = 0;
                return called;
            }
            if (result != placement_started) continue;
            placed = true;
            if (new_leg != 0) legs.set(new_leg, legs_col::ext, str(agent, 1), true);
        }
        if (placed) tell_watchers(agent);
    }
    return called;
}

void acd_next_stage(acd& view)
{
    const int row = acd_settings_row(view.account);
    const atimestamp now = call_wall_clock();
    const int waited = view.i7 < now ? now.seconds_since(view.i7) : 0;
    const bool escalation = waited > acds.get(row, acds_col::esctime).to_int();
    const int stage_seconds = acd_stage_seconds(acds.get(row, acds_col::delay));

    const str maxcall = acds.get(row, acds_col::maxcall);
    if (!maxcall.empty() && connected_calls(view.account) > maxcall.to_int()) {
        acd_log(view, 7, str::sprintf("Maximum calls %d reached", str::make_arg(maxcall.to_int())));
        return;
    }

    std::set<int> available;
    acd_available_agents(available, view.call_object, view.account, view.domain, escalation);
    const str queue_name = account_name(view.account);
    if (available.empty()) {
        acd_log(view, 7, str::sprintf("Next stage in %s has no agents available", str::make_arg(queue_name)));
        mark_next(view);
    } else {
        std::set<int> selected;
        acd_select_agents(selected, view, row, available);
        acd_log(view, 7,
                str::sprintf("Next stage in %s has %d agents available, %s selected", str::make_arg(queue_name),
                             str::make_arg(unsigned(available.size())), str::make_arg(agent_name_list(selected))));
        const int called = acd_ring_agents(view, selected);
        if (view.call_object == 0) return;
        if (called > 0 && (view.state == acd_state::waiting || view.state == acd_state::next)) {
            acd_ringing_timers(view);
            acd_set_state(view, str(acd_state::ringing));
            if (acds.get(row, acds_col::ringback) != "false") {
                send_set_moh_file(view.engine_key, str(), 0, -512);
                acd_play(view, ringback_file(view.account), true);
            }
            tell_watchers(view.account);
        } else {
            mark_next(view);
        }
    }
    // A stage also runs when the queue serves its next caller; one pending
    // stage per call keeps the stages from multiplying.
    cobj_cancel_callback(view.call_object, str(acd_timer::next_stage));
    cobj_schedule_callback(view.call_object, stage_seconds * 1000, str(acd_timer::next_stage), str(), false);
}
