// The attendant view, its states and prompts, its start and redirection.
#include "pbx/attendant/attendant.h"

#include "core/json/json.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

attendant_duties attendant_hooks;

namespace {

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

bool ringing_state(const str& state)
{
    return state == "noise" || state == "ringing" || state == "redirecting" || state == "ring_regirect";
}

bool looped_state(const str& state)
{
    return state == "ringing" || state == "noise" || state == "busy" || state == "wait";
}

// What the caller hears in a state of the treatment of a call to an
// extension; the auto attendant's own menus are not among them.
str prompt_list(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    const str& s = view.state;
    if (s == "ringing") return ringback_file(view.target);
    if (s == "redirecting") return str("$a/pb_hold_redirect.wav");
    if (s == "noise") return str("$m/noise.wav");
    if (s == "busy") return str("$a/aa_busy_callback.wav space50");
    if (s == "blocked") return str("$a/aa_no_anonymous.wav $a/aa_try_valid.wav space50");
    if (s == "no_answer") return str("$a/aa_no_answer.wav space50");
    if (s == "not_existing" || s == "name_not_existing") return str("$a/aa_not_existing.wav space20");
    if (s == "pdenied") return str("$a/code_unavailable.wav");
    if (s == "connected" || s == "special" || s == "wait_digits" || s == "ask2") return str();
    app_log(view, 0, str::sprintf("Attendant: Illegal state %s", str::make_arg(s)));
    return str();
}

void play(const attendant& view, const str& prompts) REQUIRES(ctrl_run_mutex)
{
    const str& s = view.state;
    dialog_state_request request;
    request.prompts = prompts;
    request.loop = looped_state(s);
    request.alert = !request.loop;
    request.cache = s == "noise" || s == "ringing" || s == "wait";
    if (s == "noise")
        request.code = 100;
    else if (s == "ringing" || s == "busy" || s == "wait")
        request.code = ringback_code(view.leg);
    else
        request.code = 200;
    request.reason = str(request.code == 180 ? "Ringing" : request.code >= 200 ? "Ok" : "Session Progress");
    request.picture = legs.get(view.leg, str("pic"));
    send_set_dialog_state(view.leg, view.callid, request);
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

bool forward_target_is_caller(const attendant& view, const str& destination) REQUIRES(ctrl_run_mutex)
{
    const int caller = legs.get(view.leg, str("ext")).to_int();
    return caller != 0 && find_account(view.domain, destination) == caller;
}

}  // namespace

str adrbook_type(int account, const str& number, int domain)
{
    if (number.empty()) return str();
    if (account != 0) domain = account_domain(account);
    const str owner = account != 0 ? str(account, 1) : str();
    const str domain_text(domain, 1);
    if (account != 0)
        for (const char* column : {"number", "mobile"})
            for (int row : adrbook.select(str(column), number, str("user"), owner)) return adrbook.get(row, str("type"));
    for (const char* column : {"number", "mobile"})
        for (int row : adrbook.select(str(column), number, str("domain"), domain_text))
            if (adrbook.get(row, str("user")).empty()) return adrbook.get(row, str("type"));
    return str();
}

// The forward rule: the column's destination, normalised, when it is set,
// is not the caller and its schedule allows it now; empty otherwise.
str forward_destination(const attendant& view, const char* column, const char* times) REQUIRES(ctrl_run_mutex)
{
    const str destination = normalized(view.domain, get_extension_value(view.target, str(column)));
    if (destination.empty() || forward_target_is_caller(view, destination)) return str();
    if (times != nullptr && !forward_schedule_allows(view.domain, view.target, get_extension_value(view.target, str(times))))
        return str();
    return destination;
}

attendant::attendant(int object, int leg_row) : call_object(object), leg(leg_row)
{
    if (leg == 0) leg = cobjs.get(call_object, str("leg")).to_int();
    callid = legs.get(leg, str("id"));
    account = cobjs.get(call_object, str("iu")).to_int();
    if (account != 0) {
        domain = users.get(account, str("domain")).to_int();
        attendant_row = users.get(account, str("id")).to_int();
    } else {
        domain = cobjs.get(call_object, str("domain")).to_int();
    }
    read_is = cobjs.get(call_object, str("is"));
    read_i1 = cobjs.get(call_object, str("i1"));
    read_i2 = name_file = cobjs.get(call_object, str("i2"));
    read_i3 = redirect_number = cobjs.get(call_object, str("i3"));
    read_i4 = key_buffer = cobjs.get(call_object, str("i4"));
    read_i5 = transfer_back = cobjs.get(call_object, str("i5"));
    read_i6 = match_list = cobjs.get(call_object, str("i6"));
    read_i7 = cobjs.get(call_object, str("i7"));
    state = read_is.word(0, str(" "));
    // Words of "i1" are separated by exactly one blank: empty digits leave
    // two blanks in a row.
    const int first = read_i1.find(" ");
    const int second = first < 0 ? -1 : first + 1 + read_i1.midstr(first + 1).find(" ");
    target = (first < 0 ? read_i1 : read_i1.leftstr(first)).to_int();
    if (first >= 0) digits = second > first ? read_i1.midstr(first + 1, second - first - 1) : read_i1.midstr(first + 1);
    if (second > first) alias = read_i1.midstr(second + 1).to_int();
    loop_count = read_i7.to_int();
}

attendant::~attendant()
{
    if (call_object == 0 || !cobjs.exists(call_object)) return;
    bool changed = false;
    const auto put = [&](const char* column, const str& value, const str& read) REQUIRES(ctrl_run_mutex) {
        if (value == read) return;
        cobjs.set(call_object, str(column), value, false);
        changed = true;
    };
    put("is", state, read_is);
    put("i1", str::sprintf("%d %s %d", str::make_arg(target), str::make_arg(digits), str::make_arg(alias)), read_i1);
    put("i2", name_file, read_i2);
    put("i3", redirect_number, read_i3);
    put("i4", key_buffer, read_i4);
    put("i5", transfer_back, read_i5);
    put("i6", match_list, read_i6);
    put("i7", str(loop_count, 1), read_i7);
    if (changed) cobjs.write_row(call_object, true);
}

void attendant_init_cobj(int call_object, int leg)
{
    set_call_owner(call_object, 0, str("attendant"), 0);
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        cobjs.set(call_object, str(column), str(), false);
    cobjs.set(call_object, str("leg"), str(leg, 1), true);
    send_set_moh_file(legs.get(leg, str("id")), str(), 0, -512);
}

void attendant_set_state(attendant& view, const str& new_state)
{
    str phase("dw");
    if (new_state == "connected") {
        cobj_set_state(view.call_object, str("connected"));
        phase = str("dt");
    } else if (ringing_state(new_state)) {
        phase = str("dr");
    }
    cobj_set_stage(view.call_object, phase);
    const bool changed = new_state != view.state;
    view.state = new_state;
    if (changed) cobj_cancel_callback(view.call_object, str("press"));
    if (new_state == "connected" || new_state == "ring_regirect") return;
    play(view, prompt_list(view));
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

void attendant_start(attendant& view, int extension, bool, int alias)
{
    reset_start(view);
    const str caller_number =
        to_global_format(view.domain, from_to_spec(cobjs.get(view.call_object, str("from"))).addr_spec().get_user());
    if (adrbook_type(extension, caller_number, view.domain) == "black") {
        app_log(view, 5, str::sprintf("Attendant: Caller %s is on black list, dropping the call", str::make_arg(caller_number)));
        if (attendant_hooks.send_blacklist_email) attendant_hooks.send_blacklist_email(extension, view.call_object, caller_number);
        cobj_set_state(view.call_object, str("idle"));
        cobj_hangup(view.call_object, 486, str("Black listed Number"));
        return;
    }
    view.digits = extension == 0 ? str() : account_name(extension);
    view.alias = alias;
    view.redirect_number = str();
    view.name_file = str();
    view.match_list = str();
    view.key_buffer = str();
    view.transfer_back = str();
    view.target = 0;
    view.loop_count = 0;
    if (extension == 0) {
        // The auto attendant's menus are a feature of their own.
        app_log(view, 3, str("Attendant: Auto attendant menus are not available"));
        cobj_hangup(view.call_object, 480, str("Temporarily Unavailable"));
        view.call_object = 0;
        return;
    }
    const int caller = legs.get(view.leg, str("ext")).to_int();
    if (caller != 0 && attendant_hooks.extension_list_contains &&
        !attendant_hooks.extension_list_contains(extension, caller, str("pcall"), true)) {
        view.target = extension;
        const str busy_forward = forward_destination(view, "cfb", "cfb_times");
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
}

void attendant_redirect(attendant& view)
{
    send_set_moh_file(view.callid, str(), 0, -512);
    if (view.target == 0) {
        attendant_set_state(view, str("not_existing"));
        return;
    }
    if (users.get(view.target, str("type")) == "extensions") {
        attendant_ring_extension(view);
        return;
    }
    // Other account types reach their feature through routing.
    const int call_object = view.call_object;
    view.call_object = 0;
    route_call(view.target, account_dial_plan(view.target), call_object, account_name(view.target));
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
    if ((view.state == "ringing" || view.state == "ring_regirect") && destination_account == 0) {
        app_log(view, 5, str::sprintf("Attendant: Redirecting to external number %s", str::make_arg(destination)));
        view.redirect_number = destination;
        attendant_set_state(view, str("redirecting"));
        return;
    }
    app_log(view, 5, str::sprintf("Attendant: Redirect to %s", str::make_arg(destination)));
    const str number = normalize_phone_number(view.domain, destination);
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

void attendant_eof(int call_object)
{
    attendant view(call_object, 0);
    const str state = view.state;
    if (state == "ringing" || state == "noise" || state == "ask_cb" || state == "ask_cb2" || state == "wait") {
        attendant_set_state(view, state);
    } else if (state == "callback_active" || state == "pdenied" || state == "callback_added") {
        cobj_hangup(call_object, 486, str("Busy Here"));
    } else if (state == "redirecting") {
        app_log(view, 5, str::sprintf("Attendant: Redirecting to %s", str::make_arg(view.redirect_number)));
        const str number = normalize_phone_number(view.domain, view.redirect_number);
        send_set_moh_file(view.callid, str(), 0, -512);
        view.call_object = 0;
        route_call(view.target, account_dial_plan(view.target), call_object, number);
    } else if (state == "busy" || state == "no_answer" || state == "not_existing" || state == "blocked") {
        // The auto attendant's menu would take the caller back; without it
        // the call ends as a call to an extension does.
        view.digits = str();
        app_log(view, 7, str::sprintf("Attendant: Hang up because of end of audio in state %s", str::make_arg(state)));
        cobj_hangup(call_object, 486, str("Busy Here"));
    } else {
        app_log(view, 0, str::sprintf("Attendant: Illegal state %s", str::make_arg(state)));
    }
}
