// The start of a queue call: its rules in order, then the welcome.
#include "pbx/acd/queue_start.h"

#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_selection.h"
#include "pbx/acd/queue_waiting.h"
#include "pbx/acd/welcome_service.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "sip/message/from_to_spec.h"

namespace {

// The welcome prompt goes over music this far down until the caller enters
// the queue, then the music fades in.
constexpr int welcome_music_step = -128;

str setting(const acd& view, acds_col column) REQUIRES(ctrl_run_mutex)
{
    return acds.get(acd_settings_row(view.account), column);
}

// The destination of the first redirect rule that holds, with its log line
// written; empty when the call stays in the queue.
str redirect_destination(const acd& view) REQUIRES(ctrl_run_mutex)
{
    const struct {
        acds_col column;
        bool (*holds)(const acd&);
        const char* text;
    } rules[] = {
        {acds_col::primary_logged_out,
         [](const acd& v) REQUIRES(ctrl_run_mutex) { return acd_agents_logged_out(v, false); },
         "Primary agents are logged out, send calls to %s"},
        {acds_col::all_logged_out, [](const acd& v) REQUIRES(ctrl_run_mutex) { return acd_agents_logged_out(v, true); },
         "All agents are logged out. Send calls to %s"},
        {acds_col::all_unregistered,
         [](const acd& v) REQUIRES(ctrl_run_mutex) { return acd_agents_unregistered(v, true); },
         "All agents are unregistered. Send calls to %s"},
    };
    for (const auto& rule : rules) {
        const str destination = setting(view, rule.column);
        if (destination.empty() || !rule.holds(view)) continue;
        acd_log(view, 8, str::sprintf(rule.text, str::make_arg(destination)));
        return destination;
    }

    const str flags = setting(view, acds_col::flag);
    const str nights = setting(view, acds_col::night);
    for (int n = 0;; n++) {
        const str condition = flags.word(n, str(" "));
        const str night = nights.word(n, str(" "));
        if (condition.empty() || night.empty()) return str();
        const str target = normalize_phone_number(view.domain, night);
        const char* text = nullptr;
        if (condition.equals_nocase(acd_word::night_logged_out)) {
            if (acd_agents_logged_out(view, false)) text = "Primary agents are logged out. Send calls to %s";
        } else if (condition.equals_nocase(acd_word::night_escalation)) {
            if (acd_agents_logged_out(view, true)) text = "All agents are logged out. Send calls to %s";
        } else if (condition.equals_nocase(acd_word::night_registered)) {
            if (acd_agents_unregistered(view, true)) text = "All agents are unregistered. Send calls to %s";
        } else if (condition.equals_nocase(acd_word::night_time)) {
            // A redirection typed while the plan allowed it is asked again:
            // one the queue's plan no longer reaches counts as taken back.
            if (!account_may_dial(view.account, target)) {
                acd_log(view, 3, str::sprintf("Redirection to %s refused by the dial plan", str::make_arg(target)));
                continue;
            }
            text = "Night service always is set. Send calls to %s";
        } else {
            const int flag = find_account(view.domain, condition);
            if (flag == 0 || users.get(flag, users_col::type) != "srvflags") {
                acd_log(view, 3, str::sprintf("Account %s is not a Service Flag", str::make_arg(condition)));
                continue;
            }
            if (attendant_hooks.srvflag_state && attendant_hooks.srvflag_state(flag) == "true")
                text = "Night service is active. Send calls to %s";
        }
        if (text == nullptr) continue;
        acd_log(view, 8, str::sprintf(text, str::make_arg(target)));
        return target;
    }
}

bool queue_is_full(const acd& view) REQUIRES(ctrl_run_mutex)
{
    const str limit = setting(view, acds_col::maxcall);
    if (setting(view, acds_col::max_call_action).empty() || limit.empty()) return false;
    return cobjs_count(cobj_column::iu, str(view.account, 1)) > limit.to_int();
}

void reject_full_queue(acd& view) REQUIRES(ctrl_run_mutex)
{
    const str limit = setting(view, acds_col::maxcall);
    acd_log(view, 7, str::sprintf("Maximum calls %d reached, rejecting call", str::make_arg(limit.to_int())));
    if (setting(view, acds_col::max_call_action) == "play_audio") {
        acd_play(view, str("$a/pb_busy_callback.wav"), false);
        acd_set_state(view, str(acd_state::rejecting));
        return;
    }
    // "reject", and any action this system does not know: a full queue
    // never leaves its caller without an answer.
    leg_hangup(view.call_object, view.leg, 486, str("Busy Here"));
}

// The caller's entry of the domain's address book: added for "add_adr"
// days, else an existing one; its client matter code is kept for the
// caller's later calls.
int caller_entry(acd& view, const str& caller_number) REQUIRES(ctrl_run_mutex)
{
    const str days = setting(view, acds_col::add_adr);
    if (days.is_number()) return adrbook_add_caller(view.call_object, 0, view.domain, days.to_int());
    if (caller_number.empty()) return 0;
    const str domain(view.domain, 1);
    for (const adrbook_col column : {adrbook_col::number, adrbook_col::mobile}) {
        const int entry = adrbook.find(column, caller_number, adrbook_col::domain, domain, adrbook_col::user, str());
        if (entry != 0) return entry;
    }
    return 0;
}

void assign_client_code(acd& view, int entry, bool added) REQUIRES(ctrl_run_mutex)
{
    str code = added && entry != 0 ? adrbook.get(entry, adrbook_col::cmc) : str();
    const str rule = setting(view, acds_col::add_cmc);
    if (code.empty() && !rule.empty()) {
        code = assign_cmc(view.call_object, view.domain, rule);
        if (!code.empty() && added && entry != 0) adrbook.set(entry, adrbook_col::cmc, code, true);
    }
    if (!code.empty()) cobj_set_cmc(view.call_object, code);
}

}  // namespace

str acd_welcome_prompts(const str& welcome, bool recording_notice)
{
    str prompts = welcome;
    if (!recording_notice) return prompts;
    if (!prompts.empty()) prompts += " space10 ";
    prompts += "$a/bi_recording2.wav space10 $a/bi_recording3.wav";
    return prompts;
}

void acd_start(acd& view)
{
    const int call = view.call_object;
    cobj_set_stage(call, str());
    cobj_disconnect_others(call, view.leg, 486, str("Busy Here"));
    cobj_remove_callbacks(call, false);
    cobj_set_state(call, str("idle"));
    acd_clear_statistics_cache(view.domain);

    const from_to_spec from(cobjs.get(call, cobjs_col::from));
    const str user = from.addr_spec().get_user();
    const str anonymous_destination = normalize_phone_number(view.domain, setting(view, acds_col::acd_anonymous_dest));
    if (!anonymous_destination.empty() && (from_is_anonymous(user) || is_anonymous_caller(from))) {
        acd_log(view, 7,
                str::sprintf("Anonymous call. ACD being redirected to %s", str::make_arg(anonymous_destination)));
        acd_welcome_request(view.account, call, view.state, str(acd_result::anonymous_redirect));
        acd_redirect(view, anonymous_destination, str(acd_result::anonymous_redirect));
        return;
    }

    cobjs.set(call, cobjs_col::dialplan, str(account_dial_plan(view.account), 1), false);
    cobjs.set(call, cobjs_col::ia, str(), true);

    const str caller_number = user.empty() ? str() : to_global_format(view.domain, user);
    if (!caller_number.empty() && adrbook_type(0, caller_number, view.domain) == "black") {
        acd_log(view, 5,
                str::sprintf("Caller %s is on black list, dropping the call", str::make_arg(caller_number)));
        if (attendant_hooks.send_domain_blacklist_email)
            attendant_hooks.send_domain_blacklist_email(call, caller_number, view.domain);
        cobj_hangup(call, 486, str("Black listed Number"));
        return;
    }

    if (queue_is_full(view)) {
        reject_full_queue(view);
        return;
    }

    const str connection = setting(view, acds_col::contyp);
    if (connection.empty() || connection == acd_word::always) cobj_set_state(call, str("connected"));
    view.i1 = str();
    view.i2 = str();

    int priority = setting(view, acds_col::prio).to_int();
    if (priority < 1) priority = 1;
    cobjs.set(call, cobjs_col::priority, str(priority, 1), true);
    acd_log(view, 6, str::sprintf("Set priority to %d", str::make_arg(priority)));

    const str destination = redirect_destination(view);
    if (!destination.empty()) {
        acd_log(view, 8, str("Night service"));
        const str target = normalize_phone_number(view.domain, destination);
        const str state = view.state;
        view.call_object = 0;
        route_call(view.account, account_dial_plan(view.account), call, target);
        acd_welcome_request(view.account, call, state, str("redirected"));
        return;
    }

    const bool added = setting(view, acds_col::add_adr).is_number();
    const int entry = caller_entry(view, caller_number);
    assign_client_code(view, entry, added);
    if (entry != 0) view.i4 = entry;

    // Written at once as well: the queue orders its calls by this time,
    // and without a welcome the call is offered within this event, before
    // the view writes back.
    view.i7 = call_wall_clock();
    cobjs.set(call, cobjs_col::i7, view.i7.get_string(), false);
    const str wait_time = setting(view, acds_col::wait_time);
    if (!wait_time.empty()) {
        const int seconds = wait_time.to_int();
        cobj_schedule_callback(call, (seconds < 1 ? 1 : seconds) * 1000, str(acd_timer::wait), str(), false);
    }

    const str notice_setting = setting(view, acds_col::readrec);
    const bool notice = notice_setting == "always" ||
                        (notice_setting != "never" &&
                         recording_wanted(view.account, recording_case::call_queue, view.domain));
    const str prompts = acd_welcome_prompts(setting(view, acds_col::wavfile0), notice);
    if (prompts.empty()) {
        acd_play(view, str(), false);
        acd_set_state(view, str(acd_state::init));
        acd_eof(view);
        return;
    }
    acd_mark_ivr_connected(view);
    send_set_moh_file(view.engine_key, acd_moh_source(view), acd_muting_level(setting(view, acds_col::muting)),
                      welcome_music_step);
    acd_play(view, prompts, false);
    acd_set_state(view, str(acd_state::init));
}

void acd_start_call(int call_object)
{
    acd view(call_object, 0);
    acd_start(view);
}
