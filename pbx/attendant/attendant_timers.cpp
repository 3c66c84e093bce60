// What the attendant does when one of its call's named timers expires: the
// end of digit entry, the idle hang-up, the operator, the late answer of
// trunk calls, the no-answer treatments of a rung extension, its cell
// phones, the return of a blind transfer and the longest allowed call.
// Runs on the control timer thread with ctrl_run_mutex held.
#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"

namespace {

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

void idle_timeout(attendant& view, bool connected) REQUIRES(ctrl_run_mutex)
{
    if (connected) {
        app_log(view, 8, str("Attendant: Received timeout when connected"));
        return;
    }
    app_log(view, 8, str::sprintf("Attendant: Timeout in state %s", str::make_arg(view.state)));
    attendant_hangup_busy(view);
}

void to_operator(attendant& view) REQUIRES(ctrl_run_mutex)
{
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    const str number = normalize_phone_number(view.domain, attendant_setting(view, attendants_col::operator_).word(0, str(" ")));
    attendant_fax_off(view);
    send_set_moh_file(view.callid, str(), 0, -512);
    const int call_object = view.call_object;
    view.call_object = 0;
    route_call(view.account, account_dial_plan(view.account), call_object, number);
}

void no_answer(attendant& view, bool mailbox) REQUIRES(ctrl_run_mutex)
{
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    if (attendant_camp_on(view)) {
        cobj_set_state(view.call_object, str("connected"));
        attendant_set_state(view, attendant_state::ask_cb2);
        return;
    }
    if (mailbox) {
        if (mailbox_enabled(view.target)) attendant_to_mailbox(view, str("no-answer"), 0);
        return;
    }
    const str forward = forward_destination(view, extensions_col::cfn, extensions_col::cfn_times);
    if (!forward.empty()) {
        attendant_forward(view, forward, str("no-answer"));
        return;
    }
    attendant_refuse(view, attendant_state::no_answer, 408, str("Request Timeout"));
}

}  // namespace

void attendant_timeout(attendant& view, const str& event, const str& data)
{
    const bool connected = view.state == attendant_state::connected;
    if (event == attendant_timer::press) {
        attendant_dtmf(view, data);
    } else if (event == attendant_timer::timeout || event == attendant_timer::loopout) {
        idle_timeout(view, connected);
    } else if (event == attendant_timer::operator_call) {
        if (!connected) to_operator(view);
    } else if (event == attendant_timer::wait) {
        if (connected) return;
        attendant_set_state(view, attendant_state::welcome);
        cobj_set_stage(view.call_object, str("dt"));
    } else if (event == attendant_timer::blind) {
        if (!attendant_ringing_state(view.state)) return;
        app_log(view, 5, str("Transfer call back to the origin"));
        attendant_transfer_back(view);
    } else if (event == attendant_timer::cell) {
        if (connected) return;
        for (int row : cells.select(cells_col::user, str(view.target, 1)))
            attendant_call_cell(view, cells.get(row, cells_col::number));
    } else if (event == attendant_timer::extension) {
        if (view.state == attendant_state::ask4 || connected) return;
        const str forward = forward_destination(view, extensions_col::cfn, extensions_col::cfn_times);
        if (forward.empty()) return;
        cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
        attendant_forward(view, forward, str("no-answer"));
    } else if (event == attendant_timer::noanswer || event == attendant_timer::mailbox) {
        if (view.state == attendant_state::ask4 || connected) return;
        no_answer(view, event == attendant_timer::mailbox);
    } else if (event == attendant_timer::dtmf_idle) {
        const int domain = view.account != 0 ? account_domain(view.account) : view.domain;
        call_log(log_category::APP, 6, domain,
                 str::sprintf("Attendant: No input for 5 seconds, clearing collected DTMF %s",
                              str::make_arg(logged_digits(view.match_list, log_category::APP, domain))));
        view.match_list = str();
    } else if (event == attendant_timer::name_limit) {
        if (view.state != attendant_state::ask2) return;
        app_log(view, 6, str::sprintf("Attendant: name recording ended after %d seconds without #",
                                      str::make_arg(attendant_name_seconds)));
        attendant_dtmf(view, str("#"));
    } else if (event == attendant_timer::max_call_duration) {
        app_log(view, 5, str("Hangup: Due to max duration"));
        attendant_hangup_busy(view);
    }
}

void attendant_timeout(int call_object, int, const str& event, const str& data)
{
    attendant view(call_object, 0);
    attendant_timeout(view, event, data);
}
