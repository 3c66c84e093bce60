// The call-handling star codes: park, conference, transfer, the cell phone,
// wake-up and clean-up.
#include "pbx/conference/starcode/star_code_call_codes.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/conference_call.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_match_internal.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/call_pickup.h"
#include "pbx/voicemail/park_orbit.h"
#include "runtime/log/log.h"

namespace {

void log(const starcode& view, const str& text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 5, view.domain, text);
}

bool is_open_room(int account) REQUIRES(ctrl_run_mutex)
{
    return users.get(account, users_col::type) == "conferences" &&
           conferences.get(users.get(account, users_col::id).to_int(), conferences_col::type) == "open";
}

// The open room the code names, or the domain's first open room.
int conference_room(const starcode& view, const str& name) REQUIRES(ctrl_run_mutex)
{
    if (!name.empty()) {
        const int room = find_account(view.domain, name);
        return room != 0 && is_open_room(room) ? room : 0;
    }
    for (int room : select_accounts(users_col::domain, str(view.domain, 1), users_col::type, str("conferences")))
        if (is_open_room(room)) return room;
    return 0;
}

// The call object joins the user's own conference in the room.
void join_room(int call_object, int room, int user) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(call_object, str());
    set_call_owner(call_object, room, str("conference"), 0);
    conference view(call_object, 0);
    conference_join_room(view, user);
}

// The other party of a call becomes the call's primary leg in the room: the
// user's own leg there is hung up, the party is answered and its hold music
// dropped.
void move_party_to_room(int call_object, int party, int room, int user, int star_code_call) REQUIRES(ctrl_run_mutex)
{
    call_object_at(call_object).set_leg(party, true);
    cobj_set_stage(star_code_call, str());
    cobj_disconnect_others(call_object, party, 486, str("Busy Here"));
    const str key = call_leg_at(party).id();
    dialog_state_request answer;
    answer.code = 200;
    answer.reason = str("Ok");
    send_set_dialog_state(party, key, answer);
    send_set_moh_file(key, str(), 0, -512);
    set_call_owner(call_object, room, str("conference"), 0);
    conference view(call_object, 0);
    conference_join_room(view, user);
}

// The user's call and its other party, both 0 when there is none: the
// caller's own leg there is dropped and the party is routed as if the
// user had dialled the number.
struct user_call {
    int call_object = 0;
    int leg = 0;
    int party = 0;
};

user_call find_call(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    user_call found;
    found.leg = find_user_call(view.account, view.leg);
    if (found.leg == 0) return found;
    found.call_object = call_leg_at(found.leg).ref();
    // The star-code call is never its own transfer.
    if (found.call_object == view.call_object) return user_call{};
    found.party = cobj_other_leg(found.call_object, found.leg);
    return found;
}

str send_party(const starcode& view, const user_call& call, const str& number) REQUIRES(ctrl_run_mutex)
{
    call_object_at(call.call_object).set_leg(call.party, true);
    cobj_disconnect_others(call.call_object, call.party, 486, str("Busy Here"));
    // The party sent on is told whom it now reaches, not whom it called.
    route_call_showing(view.account, account_dial_plan(view.account), call.call_object, number,
                       party_dialled(view.domain, number));
    return str("trans");
}

}  // namespace

std::optional<str> starcode_park(starcode& view, const str& dialled)
{
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_park, dialled, argument)) return std::nullopt;
    if (argument.empty() && get_extension_value(view.account, extensions_col::orbits) == "*") return str("pe");
    const int orbit = park_user_call(view.account, view.leg, argument);
    if (orbit == 0) return str("park_failed");
    view.i1 = account_name(orbit);
    // The phone now shows the orbit, where the call can be picked up.
    if (view.leg != 0) send_set_dialog_cid(call_leg_at(view.leg).id(), account_from(orbit, str()));
    return str("park");
}

std::optional<str> starcode_conference(starcode& view, const str& dialled)
{
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_conf, dialled, argument)) return std::nullopt;
    const int room = conference_room(view, argument);
    if (room == 0) {
        log(view, str("Conference: No suitable conference room found"));
        return str("unavail");
    }
    const std::set<int> user_legs = legs_select(leg_column::ext, str(view.account, 1));
    if (user_legs.empty()) {
        log(view, str("Conference: No calls found"));
        return str("unavail");
    }
    for (int leg : user_legs) {
        if (leg == view.leg || !leg_exists(leg)) continue;
        const int call_object = call_leg_at(leg).ref();
        if (call_object == 0 || call_object == view.call_object) continue;
        const int party = cobj_other_leg(call_object, leg);
        if (party == 0) continue;
        move_party_to_room(call_object, party, room, view.account, view.call_object);
    }
    const int own = view.call_object;
    view.call_object = 0;
    join_room(own, room, view.account);
    return str("trans");
}

std::optional<str> starcode_transfer(starcode& view, const str& dialled)
{
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_transfer, dialled, argument)) return std::nullopt;
    if (argument.empty()) {
        log(view, str("Transfer: No destination behind the code"));
        return str("unavail");
    }
    const user_call call = find_call(view);
    if (call.leg == 0 || call.call_object == 0) return str("unavail");
    if (call.party == 0) return std::nullopt;
    return send_party(view, call, normalize_phone_number(view.domain, argument));
}

std::optional<str> starcode_to_cell_phone(starcode& view, const str& dialled)
{
    if (!star_code_exact(view.domain, domains_col::code_c2, dialled)) return std::nullopt;
    const str cell_code = domains.get(view.domain, domains_col::code_callcell);
    if (get_extension_value(view.account, extensions_col::cell_dis).empty() || cell_code.empty()) return str("unavail");
    const user_call call = find_call(view);
    // A call that came in on a trunk leg of the user is already outside.
    if (call.leg == 0 || call.call_object == 0 || !call_leg_at(call.leg).trunk().empty()) return str("unavail");
    if (call.party == 0) return str("unavail");
    return send_party(view, call, cell_code + account_name(view.account));
}

std::optional<str> starcode_wakeup(starcode& view, const str& dialled)
{
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_wakeup, dialled, argument)) return std::nullopt;
    if (argument.empty()) return str("wkw");
    const int target = find_account(view.domain, argument);
    if (!is_extension(target) || !extension_list_contains(view.account, target, extensions_col::cleanup, false))
        return str("unavail");
    view.account = target;
    call_object_at(view.call_object).set_iu(str(target, 1), true);
    return str("wkw");
}

std::optional<str> starcode_cleanup(starcode& view, const str& dialled)
{
    str argument;
    if (!star_code_prefix(view.domain, domains_col::code_cleanup, dialled, argument)) return std::nullopt;
    const int target = argument.empty() ? 0 : find_account(view.domain, argument);
    if (!is_extension(target)) {
        view.i1 = str(view.account, 1);
        return str("cleanup");
    }
    if (!extension_list_contains(view.account, target, extensions_col::cleanup, false)) {
        log(view, str::sprintf("Cleaning up of extension %s failed, permission denied", str::make_arg(argument)));
        return str("not_allowed");
    }
    view.i1 = str(target, 1);
    return str("cleanup");
}
