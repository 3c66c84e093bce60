// The call-management menu and its outside line.
#include "pbx/conference/starcode/call_management_dialog.h"

#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"

namespace {

const char* const menu_prompts = "$m/bi_gong1.wav space10 $a/aa_outbound.wav $a/bi_press_1.wav space50";

// The outside line: the call becomes an external call of the caller's
// account, which asks for the account's PIN before it dials anything.
void outside_line(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int domain = cobj_domain(call_object);
    const str user = call_object_at(call_object).iu();
    const bool show_caller = domains.get(domain, str("disa_cid")) != "false";
    call_object_at(call_object).set_disa(show_caller, false);
    const int leg = cobj_primary_leg(call_object);
    call_leg_at(leg).set_ext(show_caller ? user : str(), false);
    legs.write_row(leg, true);
    set_call_owner(call_object, user.to_int(), str("extcall"), 0);
    call_log(log_category::APP, 6, domain,
             str::sprintf("Call %d: Outside line for account %s", str::make_arg(call_object), str::make_arg(user)));
    extcall_ask_pin_call(call_object);
}

}  // namespace

void call_management_play_menu(int call_object)
{
    const int leg = cobj_primary_leg(call_object);
    dialog_state_request request;
    request.prompts = str(menu_prompts);
    request.alert = true;
    request.cache = true;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(leg, call_leg_at(leg).id(), request);
}

void call_management_dtmf(int call_object, const str& digits)
{
    if (digits.empty()) return;
    // The menu looks at the first key only.
    if (digits[0] == '1') outside_line(call_object);
}
