// The IVR node view and its call flow; see ivr_node.h.
#include "pbx/attendant/ivr_node.h"

#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/attendant/ivr_application.h"
#include "pbx/attendant/ivr_rules.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "sip/message/from_to_spec.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/sync/boundary.h"

namespace {

const char* const answered_state = "announcement";
const char* const input_timer = "ivrto";

void app_log(const ivrnode& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

void play(const ivrnode& view, const str& file, bool alert) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.prompts = file;
    request.alert = alert;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(view.leg, view.callid, request);
}

// The node takes the call: talk phase, connected, the announcement.
void answer(ivrnode& view) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(view.call_object, str("dt"));
    cobj_set_state(view.call_object, str("connected"));
    view.state = answered_state;
    view.prompts = ivrnode_wavfile(view);
    ivrnode_play_next(view);
}

str user_part(const str& name_addr)
{
    return from_to_spec(name_addr).addr_spec().get_user();
}

}  // namespace

ivrnode::ivrnode(int object, int leg_row) : call_object(object), leg(leg_row), row(object)
{
    if (leg == 0) leg = row.leg;
    callid = call_leg_at(leg).id();
    account = row.iu.to_int();
    domain = account != 0 ? users.get(account, users_col::domain).to_int() : row.domain;
    node = account != 0 ? users.get(account, users_col::id).to_int() : 0;
    state = row.dialog_state;
    input = row.i1;
    prompts = row.dialog_prompts;
}

ivrnode::~ivrnode()
{
    // A call that went to another destination belongs to its new owner.
    if (call_object == 0) return;
    row.dialog_state = state;
    row.i1 = input;
    row.dialog_prompts = prompts;
    row.store();
}

str ivrnode_setting(const ivrnode& view, ivrnodes_col column)
{
    return view.node == 0 ? str() : ivrnodes.get(view.node, column);
}

str ivrnode_wavfile(const ivrnode& view)
{
    return ivrnode_setting(view, ivrnodes_col::wavfile);
}

void ivrnode_start(ivrnode& view)
{
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_remove_callbacks(view.call_object, false);
    cobj_set_state(view.call_object, str("idle"));
    const str language = ivrnode_setting(view, ivrnodes_col::language);
    if (!language.empty()) {
        app_log(view, 7, str::sprintf("IVR Node: Set language to %s", str::make_arg(language)));
        call_object_at(view.call_object).set_lang(language, true);
    }
    view.input = str();
    const str match_from = ivrnode_setting(view, ivrnodes_col::match_from);
    if (!match_from.empty()) {
        if (ivrnode_initial_match(view, user_part(call_object_at(view.call_object).from()), match_from)) return;
    } else {
        const str match_to = ivrnode_setting(view, ivrnodes_col::match_to);
        if (!match_to.empty() &&
            ivrnode_initial_match(view, user_part(call_object_at(view.call_object).to()), match_to))
            return;
    }
    answer(view);
    ivrnode_arm_timer(view);
}

bool ivrnode_initial_match(ivrnode& view, const str& text, const str& patterns)
{
    const str result = ivrnode_first_match(text, patterns);
    if (result.empty()) return false;
    app_log(view, 7, str::sprintf("IVR Node: Go to %s because of initial match", str::make_arg(result)));
    if (ivrnode_setting(view, ivrnodes_col::soap_uri).empty()) {
        ivrnode_handle_input(view, result, false);
    } else {
        answer(view);
        ivrnode_handle_input(view, result, true);
    }
    return true;
}

void ivrnode_dtmf(ivrnode& view, const str& key)
{
    if (key.length() != 1) {
        app_log(view, 0,
                str::sprintf("IVR Node: Received unknown DTMF %s",
                             str::make_arg(logged_digits(key, log_category::APP, view.domain))));
        return;
    }
    call_object_at(view.call_object).set_loop(0, true);
    if (view.input.empty() && ivrnode_setting(view, ivrnodes_col::mute) != "false") {
        dialog_state_request stop;
        stop.code = 200;
        stop.reason = str("Ok");
        send_set_dialog_state(view.leg, view.callid, stop);
    }
    ivrnode_append_input(view.input, key[0]);
    const str result = ivrnode_first_match(view.input, ivrnode_setting(view, ivrnodes_col::match));
    if (!result.empty()) {
        // "-" stands for an empty result: hang up, or tell the application so.
        ivrnode_handle_input(view, result == "-" ? str() : result, true);
        return;
    }
    if (key[0] != ivrnode_mark_end && key[0] != ivrnode_mark_timeout) ivrnode_arm_timer(view);
}

void ivrnode_eof(ivrnode& view)
{
    if (ivrnode_play_next(view)) return;
    view.prompts = ivrnode_wavfile(view);
    ivrnode_play_next(view);
    ivrnode_dtmf(view, str(ivrnode_mark_end, 1));
}

void ivrnode_timeout(ivrnode& view, const str& name, const str& data)
{
    if (name == input_timer) ivrnode_dtmf(view, data);
}

bool ivrnode_play_next(ivrnode& view)
{
    const str file = view.prompts.word(0, str(" "));
    const bool taken = !file.empty();
    if (taken) view.prompts = view.prompts.words_from(1, str(" ")).trim(str(" \t\r\n"));
    play(view, file, true);
    return taken;
}

void ivrnode_arm_timer(ivrnode& view)
{
    const str timeout = ivrnode_setting(view, ivrnodes_col::timeout);
    if (timeout.empty()) return;
    // Told once as the bound is reached: a line for every further key would
    // let the caller's typing fill the log instead.
    const int pending = cobj_pending_callbacks(view.call_object, str(input_timer));
    if (pending >= ivrnode_max_pending_timers) return;
    const long long delay = static_cast<long long>(timeout.to_int()) * 1000;
    const int bounded = delay > 2147483647LL ? 2147483647 : delay < 0 ? 0 : static_cast<int>(delay);
    cobj_schedule_callback(view.call_object, bounded, str(input_timer), str(ivrnode_mark_timeout, 1), false);
    if (pending + 1 == ivrnode_max_pending_timers)
        app_log(view, 5, str::sprintf("IVR Node: %d input timers pending, no more armed",
                                      str::make_arg(ivrnode_max_pending_timers)));
}

void ivrnode_hangup(ivrnode& view)
{
    cobj_hangup(view.call_object, 486, str("Busy Here"));
}

void ivrnode_handle_input(ivrnode& view, const str& input, bool use_application)
{
    const str list = use_application ? ivrnode_setting(view, ivrnodes_col::soap_uri) : str();
    if (!list.empty()) {
        ivrnode_run_application(view, list, input);
        return;
    }
    if (input.empty()) {
        ivrnode_hangup(view);
        return;
    }
    const str number = normalize_phone_number(view.domain, input);
    const int call_object = view.call_object;
    // The destination's feature owns the call from here on; the view must
    // not write its stale columns over the new owner's.
    view.call_object = 0;
    route_call(view.account, account_dial_plan(view.account), call_object, number);
}

void ivrnode_start_call(int call_object, const str&)
{
    ivrnode view(call_object, 0);
    ivrnode_start(view);
}

void register_ivrnode_call_type()
{
    install_view_call_type<ivrnode>("ivrnode", {
        .timeout = [](ivrnode& view, int, const str& event, const str& data) REQUIRES(ctrl_run_mutex) {
            ivrnode_timeout(view, event, data);
        },
        .eof = [](ivrnode& view) REQUIRES(ctrl_run_mutex) { ivrnode_eof(view); },
        .dtmf = [](ivrnode& view, int, const str& digits) REQUIRES(ctrl_run_mutex) { ivrnode_dtmf(view, digits); },
    }, {}, {"An IVR node rings no legs, plays no hold music of its own and leaves hang-ups to the generic call "
        "handling.",
        {"hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
}
