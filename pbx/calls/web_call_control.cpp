// The browser names calls by values it could make up (an extension, a
// Call-ID); they only choose among the calls the session's own account
// takes part in.
#include "pbx/calls/web_call_control.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/click_to_dial.h"

int find_leg_by_ext(const str& extension, int leg, bool other)
{
    const int call_object = call_leg_at(leg).ref();
    if (call_object == 0) return 0;
    int found = 0;
    for (int candidate : legs_select(leg_column::ref, str(call_object, 1))) {  // ascending ids
        const bool same = call_leg_at(candidate).ext() == extension;
        if (same != other) found = candidate;
    }
    return found;
}

str ws_click_to_dial(int session_account, const str& destination)
{
    if (session_account == 0 || !users.exists(session_account) || destination.empty()) return str();
    return start_c2d2_call(session_account, account_name(session_account), destination);
}

bool ws_transfer_call(int session_account, const str& call_id, const str& destination)
{
    if (session_account <= 0 || destination.empty()) return false;
    const int leg = legs_find(leg_column::cid, call_id);
    if (leg == 0) return false;
    const str own(session_account, 1);
    // The user's own leg in that call; a call the account is not in is not
    // the session's to move.
    if (find_leg_by_ext(own, leg, false) == 0) return false;
    const int far = find_leg_by_ext(own, leg, true);
    if (far == 0) return false;
    const int call_object = call_leg_at(far).ref();
    call_object_at(call_object).set_leg(far, true);
    cobj_disconnect_others(call_object, far, 486, str("Busy Here"));
    if (!call_object_hooks.route_call) return false;
    const int far_account = call_leg_at(far).ext().to_int();
    const int dial_plan = call_object_hooks.account_dial_plan ? call_object_hooks.account_dial_plan(far_account) : 0;
    call_object_hooks.route_call(far_account, dial_plan, call_object,
                                 normalize_phone_number(account_domain(session_account), destination));
    return true;
}
