// The index of live forward legs to outside numbers and the comeback rule.
#include "pbx/routing/forward_legs.h"

#include <set>

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/call_transfer.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/dial_plan.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

namespace {

// The caller in the global form of the trunk the call came by, as the
// numbers of forward legs are kept (a call's caller is normalised so when
// it arrives; this holds for any row that was not).
str caller_of(int call_object) REQUIRES(ctrl_run_mutex)
{
    const str user = from_to_spec(call_object_at(call_object).from()).addr_spec().get_user();
    const int trunk = call_leg_at(cobj_primary_leg(call_object)).trunk().to_int();
    return trunk != 0 ? normalize_number(trunk, user) : user;
}

// Only a call a trunk (or the loopback) brought can be a forward coming
// back: a phone of the system calls as itself.
bool came_from_a_trunk(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int primary = cobj_primary_leg(call_object);
    return primary != 0 && call_leg_at(primary).inbound() && !call_leg_at(primary).trunk().empty();
}

// A forward leg of another call of the domain that still rings or talks.
bool live_forward_leg_of_another(int leg, int call_object, int domain) REQUIRES(ctrl_run_mutex)
{
    if (!leg_is_live(leg) || call_leg_at(leg).inbound()) return false;
    const int owner = call_leg_at(leg).ref();
    return owner != call_object && cobj_domain(owner) == domain;
}

std::set<int> legs_for_caller(const str& caller) REQUIRES(ctrl_run_mutex)
{
    std::set<int> found = legs_select(leg_column::fwd, caller);
    for (const leg_column column : {leg_column::fwc, leg_column::fwo})
        for (int leg : legs_select(column, caller)) found.insert(leg);
    return found;
}

// The caller a chain of forwards started from: a call that comes back
// from a live forward carries that forward's origin, whichever of the two
// numbers the carrier presents, so every round of the loop is known by
// the same caller.
str origin_of(int call_object) REQUIRES(ctrl_run_mutex)
{
    const str caller = caller_of(call_object);
    if (caller.empty() || !came_from_a_trunk(call_object)) return caller;
    const int domain = cobj_domain(call_object);
    for (int leg : legs_for_caller(caller)) {
        if (!live_forward_leg_of_another(leg, call_object, domain)) continue;
        const str origin = call_leg_at(leg).fwo();
        if (!origin.empty()) return origin;
    }
    return caller;
}

}  // namespace

bool placement_is_forward(int call_object, int caller_leg, int account, bool cell)
{
    if (cell) return true;
    if (is_callingcard(account)) return false;
    const int primary = caller_leg != 0 ? caller_leg : cobj_primary_leg(call_object);
    return call_leg_at(primary).ext().to_int() != account;
}

str forward_outside_number(int call_object, int account, const str& number)
{
    const int domain = cobj_domain(call_object);
    if (number.empty() || find_account(domain, number) != 0) return str();
    int trunk = 0;
    int preference = dial_plan_first_attempt;
    bool loopback = false;
    str uri;
    const int plan = evaluate_dial_plan(account_dial_plan(account), domain, account, to_local_format(domain, number),
                                        call_object_at(call_object).tp().to_int(), trunk, uri, preference,
                                        dial_plan_first_attempt, loopback);
    if (plan != dial_plan_route || trunk == 0 || uri.empty()) return str();
    return forward_number_of(trunk, domain, uri);
}

str forward_number_of(int trunk, int domain, const str& request_uri)
{
    const str user = sip_uri(request_uri).get_user();
    const str global = normalize_number(trunk, user);
    return global.leftstr(1) == "+" ? global : to_global_format(domain, user);
}

bool forward_comes_back(int call_object, const str& outside_number)
{
    if (outside_number.empty() || !came_from_a_trunk(call_object)) return false;
    const int domain = cobj_domain(call_object);
    const str caller = caller_of(call_object);
    const str origin = origin_of(call_object);
    for (int leg : legs_select(leg_column::fwd, outside_number)) {
        if (!live_forward_leg_of_another(leg, call_object, domain)) continue;
        const char* why = nullptr;
        if (caller == outside_number)
            why = "is the number forwarded to";
        else if (caller_proves_nothing(caller))
            why = "is withheld and cannot be told apart from it";
        else if (caller == call_leg_at(leg).fwc() || caller == call_leg_at(leg).fwo() ||
                 (!origin.empty() && origin == call_leg_at(leg).fwo()))
            why = "is the forward's caller";
        if (why == nullptr) continue;
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Call %d: Not forwarded to %s again: the call comes back from the forward of call %d "
                              "that still rings or talks there, its caller %s %S",
                              str::make_arg(call_object), str::make_arg(outside_number),
                              str::make_arg(call_leg_at(leg).ref()), str::make_arg(caller.empty() ? str("(none)") : caller),
                              str::make_arg(why)));
        return true;
    }
    return false;
}

void mark_forward_leg(int leg, int call_object, const str& outside_number, const str& presented_caller)
{
    if (outside_number.empty()) return;
    call_leg_at(leg).set_fwd(outside_number, false);
    call_leg_at(leg).set_fwc(presented_caller, false);
    call_leg_at(leg).set_fwo(origin_of(call_object), false);
}

int forward_leg_called_back(int call_object)
{
    const str caller = caller_of(call_object);
    if (caller_proves_nothing(caller)) return 0;
    const int domain = cobj_domain(call_object);
    int latest = 0;
    int latest_hops = 0;
    for (int leg : legs_for_caller(caller)) {
        if (!live_forward_leg_of_another(leg, call_object, domain)) continue;
        const int hops = cobj_leg_max_forwards(call_leg_at(leg).ref()).value_or(70);
        if (latest != 0 && hops >= latest_hops) continue;
        latest = leg;
        latest_hops = hops;
    }
    return latest;
}
