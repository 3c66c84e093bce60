// Finding and joining calls of others; see call_pickup.h.
#include "pbx/voicemail/call_pickup.h"

#include <map>
#include <vector>

#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

namespace {

const char* const ding_dong = "$m/dingdong.wav";

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

bool attendant_rings(const str& state)
{
    return state == "noise" || state == "ringing" || state == "redirecting";
}

int first_served_call(int account) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> served = cobjs_select(cobj_column::iu, str(account, 1));
    return served.empty() ? 0 : *served.begin();
}

// Now minus the start, kept within an int so that a start far off cannot
// wrap into a young age.
int age_ms(const atimestamp& now, const atimestamp& start)
{
    const long long age = static_cast<long long>(now.get_ticks()) - static_cast<long long>(start.get_ticks());
    return age > 2147483647LL ? 2147483647 : age < -2147483647LL ? -2147483647 : static_cast<int>(age);
}

// The ringing calls at an extension: the first whose phase is old enough.
int pickup_at_extension(int picker_leg, int target) REQUIRES(ctrl_run_mutex)
{
    const atimestamp now = call_wall_clock();
    for (int leg : legs_select(leg_column::ext, str(target, 1))) {
        if (leg == picker_leg) continue;
        const int call = call_leg_at(leg).ref();
        if (call_object_at(call).type() != "attendant" || !attendant_rings(call_object_at(call).dialog_state()))
            continue;
        const str started = call_object_at(call).ss();
        const int age = age_ms(now, atimestamp(started));
        app_log(cobj_domain(call), 8,
                str::sprintf("Call %d start time value %s, diff from now %d ms", str::make_arg(call),
                             str::make_arg(started), str::make_arg(age)));
        if (age >= pickup_min_age_ms) return call_object_at(call).leg();
        app_log(cobj_domain(call), 4,
                str::sprintf("Ignoring directed pickup request for call leg because the difference of %d is too short",
                             str::make_arg(age)));
    }
    return 0;
}

int pickup_from_hunt(int target) REQUIRES(ctrl_run_mutex)
{
    for (int call : cobjs_select(cobj_column::iu, str(target, 1)))
        if (call_object_at(call).dialog_state() != "connected") return call_object_at(call).leg();
    return 0;
}

// Queue calls of the domain in the order a pickup takes them: ringing, then
// next, then waiting by the second their phase began (of the calls of one
// second only the newest). filter says which call objects count.
template <typename Filter>
std::vector<int> queue_calls_in_order(const std::set<int>& candidates, Filter filter) REQUIRES(ctrl_run_mutex)
{
    std::vector<int> order;
    for (const char* state : {"ringing", "next"})
        for (int call : candidates)
            if (filter(call) && call_object_at(call).dialog_state() == state) order.push_back(call);
    std::map<unsigned int, int> newest_of_second;
    for (int call : candidates) {
        if (!filter(call) || call_object_at(call).dialog_state() != "waiting") continue;
        newest_of_second[atimestamp(call_object_at(call).ss()).get_time()] = call;
    }
    for (const auto& [second, call] : newest_of_second) order.push_back(call);
    return order;
}

}  // namespace

int find_user_call(int account, int leave_out)
{
    int newest = 0;
    int held = 0;
    atimestamp held_since;
    for (int leg : legs_select(leg_column::ext, str(account, 1))) {
        if (leg == leave_out) continue;
        newest = leg;
        const str hold = call_object_at(call_leg_at(leg).ref()).hs();
        if (hold.empty()) continue;
        const atimestamp since(hold);
        if (held == 0 || since > held_since) {
            held = leg;
            held_since = since;
        }
    }
    return held != 0 ? held : newest;
}

bool pickup_allowed(int picker, int target)
{
    if (target == 0) return true;
    return dialog_subscribe_allowed(target, picker);
}

bool pickup_target_is_queue(int picker, const str& target)
{
    return is_acd(find_account(account_domain(picker), target));
}

int pickup_ringing_call(int picker, int picker_leg, const str& target, bool report)
{
    const int domain = account_domain(picker);
    const int account = find_account(domain, target);
    if (!pickup_allowed(picker, account)) {
        app_log(domain, 7,
                str::sprintf("User %s has not permission to pick up a call from %s",
                             str::make_arg(account_name(picker)), str::make_arg(target)));
        return 0;
    }
    if (account != 0 && is_extension(account)) return pickup_at_extension(picker_leg, account);
    if (account != 0 && is_hunt(account)) return pickup_from_hunt(account);
    if (account != 0 && is_ivrnode(account)) {
        const int call = first_served_call(account);
        return call == 0 ? 0 : call_object_at(call).leg();
    }
    if (report && !(account != 0 && is_acd(account)))
        app_log(domain, 7,
                str::sprintf("Cannot perform directed pick up for account %s with type %s", str::make_arg(target),
                             str::make_arg(account == 0 ? str() : users.get(account, users_col::type))));
    return 0;
}

int group_pickup(int picker, int picker_leg)
{
    const int domain = account_domain(picker);
    const str list = get_extension_value(picker, extensions_col::pickups).trim(str(" \t\r\n"));
    if (!list.empty()) {
        const str blanks(" \t\r\n");
        for (int n = 0;; n++) {
            const str name = list.word(n, blanks);
            if (name.empty()) break;
            const int leg = routing_hooks.directed_pickup ? routing_hooks.directed_pickup(picker, picker_leg, name, false)
                                                          : pickup_ringing_call(picker, picker_leg, name, false);
            if (leg != 0) return leg;
        }
        app_log(domain, 7, str("Undirected call pickup failed"));
        return 0;
    }
    const std::set<int> calls = cobjs_select(cobj_column::domain, str(domain, 1));
    const auto of_type = [](int call, const char* type) REQUIRES(ctrl_run_mutex) {
        return call_object_at(call).type() == type;
    };
    for (int call : calls)
        if (of_type(call, "hunt") && call_object_at(call).dialog_state() != "connected" &&
            pickup_allowed(picker, call_object_at(call).iu().to_int()))
            return call_object_at(call).leg();
    for (int call : calls) {
        if (!of_type(call, "attendant") || !attendant_rings(call_object_at(call).dialog_state())) continue;
        const int primary = call_object_at(call).leg();
        if (pickup_allowed(picker, call_leg_at(primary).ext().to_int())) return primary;
    }
    const auto queue_call = [&](int call) REQUIRES(ctrl_run_mutex) { return of_type(call, "acd"); };
    for (int call : queue_calls_in_order(calls, queue_call))
        if (pickup_allowed(picker, call_object_at(call).iu().to_int())) return call_object_at(call).leg();
    app_log(domain, 7, str("Undirected call pickup failed"));
    return 0;
}

bool intercept_call(int target_leg, int interceptor_leg, const str& mode)
{
    const int call = call_leg_at(target_leg).ref();
    const std::set<int> call_legs = legs_select(leg_column::ref, str(call, 1));
    if (call_legs.size() != 2) {
        app_log(cobj_domain(call), 5,
                str::sprintf("Cannot intercept call because there are %d call legs",
                             str::make_arg(static_cast<int>(call_legs.size()))));
        return false;
    }
    const int other_leg = *call_legs.begin() == target_leg ? *call_legs.rbegin() : *call_legs.begin();
    call_leg_at(interceptor_leg).set_tap(mode, true);
    const str interceptor = call_leg_at(interceptor_leg).id();
    const str target = call_leg_at(target_leg).id();
    const str other = call_leg_at(other_leg).id();
    dialog_state_request answer;
    answer.code = 200;
    answer.reason = str("Ok");
    if (mode == "barge") {
        answer.prompts = str(ding_dong);
        send_set_dialog_state(interceptor_leg, interceptor, answer);
        send_set_playfile(target, str(ding_dong), true, false, str());
        send_set_playfile(other, str(ding_dong), true, false, str());
        send_change_rtp_dest(interceptor, target);
        send_change_rtp_dest(interceptor, other);
        send_change_rtp_dest(target, interceptor);
        send_change_rtp_dest(other, interceptor);
    } else if (mode == "teach") {
        send_set_dialog_state(interceptor_leg, interceptor, answer);
        send_change_rtp_dest(interceptor, target);
        send_change_rtp_dest(target, interceptor);
        send_change_rtp_dest(other, interceptor);
    } else {
        send_set_dialog_state(interceptor_leg, interceptor, answer);
        send_set_listener(target, interceptor, str());
    }
    // Whatever the mode, the joining leg lives no longer than the leg it
    // joined: that leg's hang-up ends the joining call too.
    call_leg_at(interceptor_leg).set_listener(str(target_leg, 1), true);
    return true;
}
