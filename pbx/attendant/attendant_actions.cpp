// The target step of an auto attendant and its account actions.
#include "pbx/attendant/attendant_actions.h"

#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"

namespace {

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

// The identified extension's calls follow its user to the desk phone.
void hot_desk(attendant& view) REQUIRES(ctrl_run_mutex)
{
    const str desk_name = attendant_setting(view, attendants_col::parameter);
    const int desk = desk_name.empty() ? 0 : find_account(view.domain, desk_name);
    if (!is_extension(desk) || !is_extension(view.target)) {
        attendant_set_state(view, attendant_state::action_failed);
        return;
    }
    account_requester requester;
    requester.variables[str("ipadr")] = call_leg_at(view.leg).source();
    add_extlog(view.target, requester, str::sprintf("Set host desking to %s", str::make_arg(desk_name)));
    const bool unchanged = get_extension_value(view.target, extensions_col::cfr) == desk_name;
    if (!set_extension_value(view.target, extensions_col::cfr, desk_name)) {
        app_log(view, 3, str::sprintf("Attendant: Could not set hot desking of %s",
                                      str::make_arg(account_name(view.target))));
        attendant_set_state(view, attendant_state::action_failed);
        return;
    }
    // The desk phone now shows the user's messages; a changed "cfr" reports
    // the extension's status itself.
    if (registration_hooks.send_mwi) registration_hooks.send_mwi(view.target, 0);
    if (unchanged && registration_hooks.send_extension_status) registration_hooks.send_extension_status(view.target, true);
    attendant_set_state(view, attendant_state::action_thanks);
}

// The caller leaves a message in the chosen extension's mailbox.
void leave_message(attendant& view) REQUIRES(ctrl_run_mutex)
{
    if (!is_extension(view.target) || !mailbox_enabled(view.target)) {
        attendant_set_state(view, attendant_state::action_failed);
        return;
    }
    set_call_owner(view.call_object, view.target, str("mailbox"), 0);
    if (routing_hooks.cobj_set_diversion)
        routing_hooks.cobj_set_diversion(view.call_object, view.target, str("deflection"));
    const int call_object = view.call_object;
    view.call_object = 0;
    if (!routing_hooks.mailbox_start) {
        app_log(view, 3, str("Attendant: No mailbox service to take the call"));
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return;
    }
    routing_hooks.mailbox_start(call_object, false, 0);
}

// The chosen extension's recorded calls, as if it had dialled the star code.
void review_calls(attendant& view) REQUIRES(ctrl_run_mutex)
{
    const str code = domains.get(view.domain, domains_col::code_play_recs);
    if (code.empty() || view.target == 0) {
        attendant_set_state(view, attendant_state::action_failed);
        return;
    }
    const int call_object = view.call_object;
    view.call_object = 0;
    route_call(view.target, account_dial_plan(view.target), call_object, code);
}

}  // namespace

void attendant_target_selected(attendant& view)
{
    const str action = attendant_setting(view, attendants_col::action);
    if (action.empty()) {
        if (view.target != 0 && attendant_setting(view, attendants_col::verify) != "false") {
            attendant_set_state(view, attendant_state::say_name);
            return;
        }
        attendant_redirect(view);
        return;
    }
    if (action == attendant_keyword::mailbox_action) {
        attendant_run_action(view);
        return;
    }
    view.match_list = str();
    // A fresh count of wrong PINs for this account.
    call_object_at(view.call_object).set_i8(str(), false);
    attendant_set_state(view, attendant_state::action_pin);
}

void attendant_run_action(attendant& view)
{
    const str action = attendant_setting(view, attendants_col::action);
    if (action == attendant_keyword::hotdesk)
        hot_desk(view);
    else if (action == attendant_keyword::mailbox_action)
        leave_message(view);
    else if (action == attendant_keyword::callreview)
        review_calls(view);
    else
        attendant_set_state(view, attendant_state::action_failed);
}

void attendant_dial_number(attendant& view)
{
    attendant_fax_off(view);
    send_set_moh_file(view.callid, str(), 0, -512);
    const str number = normalize_phone_number(view.domain, view.digits);
    const int caller = call_leg_at(view.leg).ext().to_int();
    const int dialling = caller != 0 ? caller : view.account;
    cobj_remove_callbacks(view.call_object, false);
    const int call_object = view.call_object;
    view.call_object = 0;
    route_call(dialling, account_dial_plan(dialling), call_object, number);
}
