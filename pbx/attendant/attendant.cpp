// The attendant view, its states and prompts, its start and redirection.
#include "pbx/attendant/attendant.h"

#include "core/json/json.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/forward_target.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/forward_legs.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "sip/message/from_to_spec.h"
#include "pbx/calls/call_hooks.h"

attendant_duties attendant_hooks;
VANTREL_BOUNDARY(attendant_hooks, camp_on_allowed, send_missed_call_email, send_blacklist_email, srvflag_state,
                 extension_list_contains, send_domain_blacklist_email, park_on_orbit, orbit_start)

namespace {

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

void reset_start(attendant& view) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_remove_callbacks(view.call_object, false);
    cobj_set_state(view.call_object, str("idle"));
}

str normalized(int domain, const str& number) REQUIRES(ctrl_run_mutex)
{
    return normalize_phone_number(domain, number);
}

}  // namespace

bool forward_target_is_caller(const attendant& view, const str& destination)
{
    const int caller = call_leg_at(view.leg).ext().to_int();
    return caller != 0 && find_account(view.domain, destination) == caller;
}

str adrbook_type(int account, const str& number, int domain)
{
    if (number.empty()) return str();
    if (account != 0) domain = account_domain(account);
    const str owner = account != 0 ? str(account, 1) : str();
    const str domain_text(domain, 1);
    const adrbook_col numbers[] = {adrbook_col::number, adrbook_col::mobile};
    if (account != 0)
        for (const adrbook_col column : numbers)
            for (int row : adrbook.select(column, number, adrbook_col::user, owner))
                return adrbook.get(row, adrbook_col::type);
    for (const adrbook_col column : numbers)
        for (int row : adrbook.select(column, number, adrbook_col::domain, domain_text))
            if (adrbook.get(row, adrbook_col::user).empty()) return adrbook.get(row, adrbook_col::type);
    return str();
}

// The forward rule: the column's destination as the calls follow it (an
// address of an account of the domain read as its number), when it is set,
// is not the caller and its schedule allows it now; empty otherwise.
str forward_destination(const attendant& view, extensions_col column, std::optional<extensions_col> times)
    REQUIRES(ctrl_run_mutex)
{
    const str destination = forward_target_number(view.domain, get_extension_value(view.target, column));
    if (destination.empty() || forward_target_is_caller(view, destination)) return str();
    if (times && !forward_schedule_allows(view.domain, view.target, get_extension_value(view.target, *times)))
        return str();
    // A forward stored before the extension's dial plan changed, or by a
    // phone or page that never asked the plan, is not followed to a number
    // the extension could not dial itself: the call rings as if none were set.
    if (!account_may_dial(view.target, destination)) {
        call_log(log_category::APP, 5, view.domain,
                 str::sprintf("Forward of %s to %s refused by the dial plan", str::make_arg(account_name(view.target)),
                              str::make_arg(destination)));
        return str();
    }
    return destination;
}

attendant::attendant(int object, int leg_row) : call_object(object), leg(leg_row), row(object)
{
    if (leg == 0) leg = row.leg;
    callid = call_leg_at(leg).id();
    account = row.iu.to_int();
    if (account != 0) {
        domain = users.get(account, users_col::domain).to_int();
        attendant_row = users.get(account, users_col::id).to_int();
    } else {
        domain = row.domain;
    }
    name_file = row.i2;
    redirect_number = row.i3;
    key_buffer = row.i4;
    transfer_back = row.i5;
    match_list = row.i6;
    state = row.dialog_state.word(0, str(" "));
    // Words of i1 are separated by exactly one blank: empty digits leave
    // two blanks in a row.
    const str& words = row.i1;
    const int first = words.find(" ");
    const int second = first < 0 ? -1 : first + 1 + words.midstr(first + 1).find(" ");
    target = (first < 0 ? words : words.leftstr(first)).to_int();
    if (first >= 0) digits = second > first ? words.midstr(first + 1, second - first - 1) : words.midstr(first + 1);
    if (second > first) alias = words.midstr(second + 1).to_int();
    loop_count = row.i7.to_int();
}

attendant::~attendant()
{
    // A detached view (call object 0) writes nothing.
    if (call_object == 0) return;
    row.dialog_state = state;
    row.i1 = str::sprintf("%d %s %d", str::make_arg(target), str::make_arg(digits), str::make_arg(alias));
    row.i2 = name_file;
    row.i3 = redirect_number;
    row.i4 = key_buffer;
    row.i5 = transfer_back;
    row.i6 = match_list;
    row.i7 = str(loop_count, 1);
    row.store();
}

void attendant_init_cobj(int call_object, int leg)
{
    set_call_owner(call_object, 0, str("attendant"), 0);
    for (cobj_column column : {cobj_column::dialog_state, cobj_column::dialog_prompts, cobj_column::i1, cobj_column::i2,
                               cobj_column::i3, cobj_column::i4, cobj_column::i5, cobj_column::i6, cobj_column::i7})
        set_cobj_text(call_object, column, str(), false);
    call_object_at(call_object).set_leg(leg, true);
    send_set_moh_file(call_leg_at(leg).id(), str(), 0, -512);
}

bool forward_schedule_allows(int domain, int, const str& schedule)
{
    if (schedule.empty()) return true;
    const json parsed(schedule);
    const str selected = parsed.member_string(str("selected"));
    if (selected.empty()) return true;
    if (selected.trim(' ').trim_left('-').is_number()) {
        const int flag = find_account(domain, selected.trim(' '));
        if (flag == 0 || account_domain(flag) != domain) return true;
        return attendant_hooks.srvflag_state && attendant_hooks.srvflag_state(flag) == "false";
    }
    // Weekly schedules are the service flags' calendar, not built yet: the
    // forward applies, as it does for a schedule without a week.
    return true;
}


bool domain_canon_enabled(int domain)
{
    return domains.get(domain, domains_col::canon) != "false";
}

bool attendant_night_service(attendant& view)
{
    const str flags = attendant_setting(view, attendants_col::flag);
    const str nights = attendant_setting(view, attendants_col::night);
    for (int i = 0;; i++) {
        const str flag = flags.word(i, str(" "));
        const str night_word = nights.word(i, str(" "));
        if (flag.empty() || night_word.empty()) return false;
        const str night = normalized(view.domain, night_word);
        if (flag.equals_nocase("#t")) {
            // A redirection typed while the plan allowed it is asked again:
            // one the attendant's plan no longer reaches counts as taken back.
            if (!account_may_dial(view.account, night)) {
                app_log(view, 3,
                        str::sprintf("Attendant: Redirection to %s refused by the dial plan", str::make_arg(night)));
                continue;
            }
            app_log(view, 7, str::sprintf("Attendant: Redirect all calls to %s", str::make_arg(night)));
        } else {
            const int account = find_account(view.domain, flag);
            if (users.get(account, users_col::type) != "srvflags") {
                app_log(view, 3, str::sprintf("Attendant: Account %s is not a Service Flag", str::make_arg(flag)));
                continue;
            }
            if (!attendant_hooks.srvflag_state || attendant_hooks.srvflag_state(account) != "true") continue;
            app_log(view, 7, str::sprintf("Attendant: Goto night service %s", str::make_arg(night)));
        }
        const int call_object = view.call_object;
        view.call_object = 0;
        route_call(view.account, account_dial_plan(view.account), call_object, night);
        return true;
    }
}

void attendant_first_language(attendant& view)
{
    const str language = attendant_setting(view, attendants_col::first_lang);
    if (language.empty()) return;
    app_log(view, 7, str::sprintf("Attendant: Set language to first language %s", str::make_arg(language)));
    call_object_at(view.call_object).set_lang(language, true);
}

namespace {

bool cell_assistant_took(attendant& view, bool assistant) REQUIRES(ctrl_run_mutex)
{
    return assistant && attendant_cell_assistant(view);
}

// The greeting of an auto attendant, or its name directory when that is
// where it starts; step 7 of a start and the tail of a restart.
void greet(attendant& view, bool with_music) REQUIRES(ctrl_run_mutex)
{
    attendant_arm_hangup(view);
    if (attendant_setting(view, attendants_col::name_trigger).equals_nocase(attendant_keyword::start)) {
        view.key_buffer = str();
        attendant_set_state(view, attendant_state::search_name);
        return;
    }
    cobj_set_state(view.call_object, str("connected"));
    if (call_leg_at(view.leg).trunk().empty()) {
        view.state = attendant_state::welcome;
        cobj_set_stage(view.call_object, str("dt"));
        if (with_music) send_set_moh_file(view.callid, attendant_moh_source(view), 65536, 4);
    } else {
        view.state = attendant_state::wait;
    }
    attendant_play(view, attendant_prompt_list(view));
}

void clear_members(attendant& view) REQUIRES(ctrl_run_mutex)
{
    view.redirect_number = str();
    view.name_file = str();
    view.match_list = str();
    view.key_buffer = str();
    view.transfer_back = str();
    view.target = 0;
    view.loop_count = 0;
}

}  // namespace

void attendant_start(attendant& view, int extension, bool assistant, int alias)
{
    reset_start(view);
    const str caller_number =
        to_global_format(view.domain, from_to_spec(call_object_at(view.call_object).from()).addr_spec().get_user());
    if (adrbook_type(extension, caller_number, view.domain) == "black") {
        app_log(view, 5, str::sprintf("Attendant: Caller %s is on black list, dropping the call", str::make_arg(caller_number)));
        if (is_extension(extension)) {
            if (attendant_hooks.send_blacklist_email)
                attendant_hooks.send_blacklist_email(extension, view.call_object, caller_number);
        } else if (attendant_hooks.send_domain_blacklist_email) {
            attendant_hooks.send_domain_blacklist_email(view.call_object, caller_number, view.domain);
        }
        cobj_set_state(view.call_object, str("idle"));
        cobj_hangup(view.call_object, 486, str("Black listed Number"));
        return;
    }
    view.digits = extension == 0 ? str() : account_name(extension);
    view.alias = alias;
    clear_members(view);
    if (cell_assistant_took(view, assistant)) return;
    attendant_first_language(view);
    if (extension != 0) {
        const int caller = call_leg_at(view.leg).ext().to_int();
        if (caller != 0 && attendant_hooks.extension_list_contains &&
            !attendant_hooks.extension_list_contains(extension, caller, extensions_col::pcall, true)) {
            view.target = extension;
            const str busy_forward = forward_destination(view, extensions_col::cfb, extensions_col::cfb_times);
            if (!busy_forward.empty() && find_account(view.domain, busy_forward) != extension) {
                attendant_forward(view, busy_forward, str("user-busy"));
                return;
            }
            cobj_set_state(view.call_object, str("idle"));
            cobj_hangup(view.call_object, 403, str("Forbidden"));
            return;
        }
        view.target = extension;
        attendant_redirect(view);
        return;
    }
    if (attendant_night_service(view)) return;
    attendant_fax_setup(view);
    greet(view, true);
}

void attendant_answer(attendant& view, const str& digits, bool assistant)
{
    reset_start(view);
    view.digits = digits;
    clear_members(view);
    if (cell_assistant_took(view, assistant)) return;
    attendant_first_language(view);
    if (!digits.empty()) {
        view.target = find_account(view.domain, digits);
        attendant_redirect(view);
        return;
    }
    if (attendant_night_service(view)) return;
    greet(view, false);
}

void attendant_redirect(attendant& view)
{
    attendant_fax_off(view);
    send_set_moh_file(view.callid, str(), 0, -512);
    if (view.target == 0) {
        attendant_set_state(view, attendant_state::not_existing);
        return;
    }
    const str type = users.get(view.target, users_col::type);
    if (type == "extensions") {
        attendant_ring_extension(view);
        return;
    }
    const int call_object = view.call_object;
    const int target = view.target;
    if (domain_canon_enabled(view.domain)) call_object_at(call_object).set_to(account_from(target, str()), true);
    // The call object now belongs to the target's feature: this view must
    // not write over what that feature's view stores.
    view.call_object = 0;
    if (type == "attendants") {
        set_call_owner(call_object, target, str("attendant"), 0);
        attendant next(call_object, 0);
        attendant_answer(next, str(), true);
    } else if (type == "orbits") {
        set_call_owner(call_object, target, str("orbit"), 0);
        if (attendant_hooks.orbit_start) {
            attendant_hooks.orbit_start(call_object);
        } else {
            app_log(view, 3, str("Attendant: No park orbit service to take the call"));
            cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        }
    } else {
        // Types without a feature leave the call as it is.
        start_account_feature(call_object, target, type, 0);
    }
}

void attendant_forward(attendant& view, const str& destination, const str& reason)
{
    if (cobj_check_loop(view.call_object)) {
        cobj_hangup(view.call_object, 482, str("Loop Detected"));
        return;
    }
    cobj_remove_callbacks(view.call_object, false);
    const int destination_account = find_account(view.domain, destination);
    if (destination_account != 0 && destination_account == view.target) {
        app_log(view, 3, str("Cannot redirect to myself"));
        attendant_unavailable(view);
        return;
    }
    if (destination_account == 0 &&
        forward_comes_back(view.call_object, forward_outside_number(view.call_object, view.target,
                                                                    normalize_phone_number(view.domain, destination)))) {
        attendant_forward_refused(view, reason);
        return;
    }
    if ((view.state == attendant_state::ringing || view.state == attendant_state::ring_regirect) &&
        destination_account == 0) {
        app_log(view, 5, str::sprintf("Attendant: Redirecting to external number %s", str::make_arg(destination)));
        view.redirect_number = destination;
        attendant_set_state(view, attendant_state::redirecting);
        return;
    }
    app_log(view, 5, str::sprintf("Attendant: Redirect to %s", str::make_arg(destination)));
    const str number = normalize_phone_number(view.domain, destination);
    attendant_fax_off(view);
    send_set_moh_file(view.callid, str(), 0, -512);
    if (!reason.empty() && routing_hooks.cobj_set_diversion)
        routing_hooks.cobj_set_diversion(view.call_object, view.target, reason);
    const int call_object = view.call_object;
    view.call_object = 0;
    route_call(view.target, account_dial_plan(view.target), call_object, number);
}

void attendant_start_call(int call_object, int extension, bool assistant, int alias)
{
    attendant view(call_object, 0);
    attendant_start(view, extension, assistant, alias);
}

void attendant_intercom_call(int call_object, const str& name)
{
    attendant view(call_object, 0);
    attendant_intercom(view, name);
}

void attendant_call_extension_call(int call_object, const str& name)
{
    attendant view(call_object, 0);
    attendant_call_extension(view, name);
}

void attendant_refer_call(int call_object, int account)
{
    attendant view(call_object, 0);
    attendant_refer(view, account);
}

void attendant_answer_call(int call_object, const str& name)
{
    attendant view(call_object, 0);
    attendant_answer(view, name, false);
}

void attendant_eof(int call_object)
{
    attendant view(call_object, 0);
    attendant_eof(view);
}

void register_attendant_call_type()
{
    install_boundary(*call_type_hooks(str("attendant")), {
        .timeout = attendant_timeout,
        .hangup = attendant_hangup,
        .eof = attendant_eof,
        .leg_eof = attendant_leg_eof,
        .dtmf = attendant_dtmf,
        .leg_dtmf = attendant_leg_dtmf,
        .hold = attendant_hold,
        .moh_source = [](int, int holding_leg, int domain) REQUIRES(ctrl_run_mutex) {
            return extension_moh_source(holding_leg, domain);
        },
        .ringing = attendant_ringing,
        .answered = attendant_answered,
        .failed = attendant_failed,
    });
}
