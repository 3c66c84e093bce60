// The outside-call stand-in: dial-plan placement and trunk failover only.
#include "tests/support/outside_call_stand_in.h"

#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/routing_hooks.h"

namespace {

// Placement results as the caller hears them.
void refuse(int call_object, int result) REQUIRES(ctrl_run_mutex)
{
    if (result == placement_busy) cobj_hangup(call_object, 486, str("Busy Here"));
    else if (result == placement_refused) cobj_hangup(call_object, 403, str("Forbidden"));
    else cobj_hangup(call_object, 404, str("Not Found"));
}

void start(int call_object, const str& number) REQUIRES(ctrl_run_mutex)
{
    const int caller_leg = cobj_primary_leg(call_object);
    const int account = cobjs.get(call_object, str("iu")).to_int();
    int new_leg = 0;
    const int result = place_call(new_leg, call_object, caller_leg, account, number, dial_plan_first_attempt, false);
    if (result != placement_started && result != placement_routed) refuse(call_object, result);
}

void failed(int call_object, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex)
{
    const int failed_leg = find_leg_by_key(response.call_id);
    const int caller_leg = cobj_primary_leg(call_object);
    const int account = cobjs.get(call_object, str("iu")).to_int();
    int new_leg = 0;
    const int result = place_call_after_failure(new_leg, call_object, caller_leg, account, failed_leg, code);
    if (result == -1) cobj_hangup(call_object, code, response.explanation);
    else if (result != placement_started && result != placement_routed) refuse(call_object, result);
}

}  // namespace

void install_outside_call_stand_in()
{
    routing_hooks.extcall_start = start;
    call_type_hooks(str("extcall"))->failed = failed;
}
