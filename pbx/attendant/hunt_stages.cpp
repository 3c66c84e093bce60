// The hunt group's stage sequence and member sets.
#include "pbx/attendant/hunt_stages.h"

#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/forward_target.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_routing.h"
#include "runtime/log/log.h"

namespace {

const hunt_stage_move stage_moves[] = {
    {"stage0", hunts_col::st1_dur, hunts_col::st1_miss, hunts_col::st1_ext, std::nullopt, "stage1"},
    {"stage1", hunts_col::st2_dur, hunts_col::st2_miss, hunts_col::st2_ext, hunts_col::st1_ext, "stage2"},
    {"stage2", hunts_col::st3_dur, hunts_col::st3_miss, hunts_col::st3_ext, hunts_col::st2_ext, "stage3"},
};

// Hang-up code that ends a leg like 487 with a CANCEL whose Reason says the
// call was completed elsewhere, so the phone logs no missed call.
constexpr int completed_elsewhere = 1487;

}  // namespace

const hunt_stage_move* hunt_stage_after(const str& state)
{
    for (const hunt_stage_move& move : stage_moves)
        if (state == move.from_state) return &move;
    return nullptr;
}

str hunt_stage_duration(const str& column)
{
    if (column.empty()) return str();
    if (column.is_number()) return column;
    return str("10");
}

hunt_stage_change hunt_stage_members(const str& stage_list, const str& previous_list)
{
    const std::set<str> stage = split_set(stage_list, ' ');
    const std::set<str> previous = split_set(previous_list, ' ');
    hunt_stage_change change;
    for (const str& name : stage)
        if (previous.count(name) == 0) change.join.insert(name);
    for (const str& name : previous)
        if (stage.count(name) == 0) change.leave.insert(name);
    return change;
}

int hunt_leave_code(bool miss) { return miss ? 487 : completed_elsewhere; }

bool hunt_member_leg_alive(int call_object, int caller_leg, int failing_leg)
{
    for (int leg : legs.select(legs_col::ref, str(call_object, 1))) {
        if (leg == caller_leg || leg == failing_leg) continue;
        if (legs.get(leg, legs_col::state) != "terminated") return true;
    }
    return false;
}

bool hunt_member_available(int domain, int member)
{
    if (get_extension_value(member, extensions_col::dnd) == "true") return false;
    const str forward = forward_target_number(domain, get_extension_value(member, extensions_col::cfa));
    if (forward.empty() || !forward_schedule_allows(domain, member, get_extension_value(member, extensions_col::cfa_times)))
        return true;
    // A forward the member's dial plan no longer reaches is not followed
    // when the member is called alone, so it does not keep the member out
    // of the group either.
    return !account_may_dial(member, forward);
}

str hunt_night_destination(int group, const str& flags, const str& nights)
{
    const int domain = account_domain(group);
    for (int i = 0;; i++) {
        const str flag = flags.word(i, str(" "));
        const str night = normalize_phone_number(domain, nights.word(i, str(" ")));
        if (flag.empty() || night.empty()) return str();
        if (flag.equals_nocase("#t")) {
            // A redirection typed while the plan allowed it is asked again:
            // one the group's plan no longer reaches counts as taken back.
            if (account_may_dial(group, night)) return night;
            call_log(log_category::APP, 3, domain,
                     str::sprintf("Redirection of %s to %s refused by the dial plan",
                                  str::make_arg(account_name(group)), str::make_arg(night)));
            continue;
        }
        const int account = find_account(domain, flag);
        if (account == 0 || users.get(account, users_col::type) != "srvflags") {
            call_log(log_category::APP, 3, domain,
                     str::sprintf("Account %s is not a Service Flag", str::make_arg(flag)));
            continue;
        }
        if (attendant_hooks.srvflag_state && attendant_hooks.srvflag_state(account) == "true") return night;
    }
}
