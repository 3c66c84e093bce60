// Parked calls; see park_orbit.h.
#include "pbx/voicemail/park_orbit.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/call_pickup.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "runtime/sync/boundary.h"

const char* const orbit_failed_state = "failed";

namespace {

const char* const reminder_timer = "park_reminder";
const char* const failure_prompt = "$a/code_pickup_failed.wav";
// What the engine aims the hold music's level at, and how fast it moves.
const int music_level = 65536;
const int music_step = 4;

void app_log(int domain, int level, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

int lowest(const std::set<int>& rows)
{
    return rows.empty() ? 0 : *rows.begin();
}

// The lowest call object served by the account.
int call_on(int account) REQUIRES(ctrl_run_mutex)
{
    return lowest(cobjs_select(cobj_column::iu, str(account, 1)));
}

// The "orbits" row of an orbit account; 0 for a call held on an extension.
int orbit_row(int account) REQUIRES(ctrl_run_mutex)
{
    return is_orbit(account) ? users.get(account, users_col::id).to_int() : 0;
}

str blank_trimmed(const str& text)
{
    return text.trim(str(" \t\r\n"));
}

void answer(orbit& view) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request ok;
    ok.code = 200;
    ok.reason = str("Ok");
    send_set_dialog_state(view.leg, view.callid, ok);
}

// The first steps of parking and of calling an orbit: the phase closed, the
// other legs ended (unless kept), timers of the moment dropped, waiting
// phase, answered and connected.
void take_call(orbit& view, bool keep) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(view.call_object, str());
    if (!keep) cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_remove_callbacks(view.call_object, false);
    cobj_set_stage(view.call_object, str("dw"));
}

void answer_connected(orbit& view) REQUIRES(ctrl_run_mutex)
{
    answer(view);
    cobj_set_state(view.call_object, str("connected"));
}

void start_music(orbit& view) REQUIRES(ctrl_run_mutex)
{
    send_set_moh_file(view.callid, orbit_music(view), music_level, music_step);
}

void arm_reminder(orbit& view) REQUIRES(ctrl_run_mutex)
{
    const int row = orbit_row(view.account);
    const str own = row != 0 ? orbits.get(row, orbits_col::reminder) : str();
    const int delay = park_reminder_ms(own, domains.get(view.domain, domains_col::park_reminder));
    if (delay > 0) cobj_schedule_callback(view.call_object, delay, str(reminder_timer), str(), false);
}

// The account the reminder rings, or 0; route_to: an account of another
// type the call is routed to instead.
int reminder_target(const orbit& view, str& route_to) REQUIRES(ctrl_run_mutex)
{
    const int row = orbit_row(view.account);
    const str destination = row != 0 ? blank_trimmed(orbits.get(row, orbits_col::destination)) : str();
    if (destination.empty())
        return is_extension(view.parker) && extension_reachable(view.parker) ? view.parker : 0;
    const int named = find_account(view.domain, destination);
    if (named == 0) return 0;
    if (is_extension(named)) return extension_reachable(named) ? named : 0;
    route_to = normalize_phone_number(view.domain, destination);
    return 0;
}

}  // namespace

orbit::orbit(int object, int leg_row) : call_object(object), leg(leg_row), row(object)
{
    if (leg == 0) leg = row.leg;
    callid = call_leg_at(leg).id();
    state = row.dialog_state;
    keys = row.i1;
    former_type = row.i8;
    parker = row.ia.to_int();
    prompts = row.dialog_prompts;
    account = row.iu.to_int();
    domain = account != 0 ? account_domain(account) : row.domain;
}

orbit::~orbit()
{
    // A call that went to another feature belongs to that feature's view.
    if (call_object == 0) return;
    row.dialog_state = state;
    row.i1 = keys;
    row.i8 = former_type;
    row.dialog_prompts = prompts;
    row.store();
}

int park_reminder_ms(const str& orbit_setting, const str& domain_setting)
{
    const str setting = blank_trimmed(orbit_setting.empty() ? domain_setting : orbit_setting);
    if (setting.empty() || setting == "false") return 0;
    const long long seconds = setting.is_number() ? setting.to_int() : 0;
    if (seconds <= 0) return 60000;
    // A setting beyond what a timer can hold waits as long as one can.
    return seconds > 2147483LL ? 2147483647 : static_cast<int>(seconds * 1000);
}

str orbit_music(const orbit& view)
{
    const int row = orbit_row(view.account);
    const int moh = row != 0 ? orbits.get(row, orbits_col::moh).to_int() : 0;
    if (moh != 0 && mohs.exists(moh)) {
        const str owner = mohs.get(moh, mohs_col::domain);
        if (owner.empty() || owner.to_int() == view.domain)
            return format_moh_source(mohs.get(moh, mohs_col::type), mohs.get(moh, mohs_col::file));
    }
    return get_domain_moh(view.domain);
}

void orbit_park(orbit& view, bool keep)
{
    take_call(view, keep);
    view.former_type = call_object_at(view.call_object).type();
    answer_connected(view);
    start_music(view);
    if (is_extension(view.parker)) arm_reminder(view);
}

int park_on_orbit(int parker, int call_object, int parked_leg, int parker_leg, int orbit_account, bool keep)
{
    call_object_at(call_object).set_ia(str(parker, 1));
    call_object_at(call_object).set_leg(parked_leg);
    call_object_at(call_object).set_iu(str(orbit_account, 1), true);
    {
        orbit view(call_object, parked_leg);
        orbit_park(view, keep);
    }
    set_call_owner(call_object, orbit_account, str("orbit"), 0);
    send_clear_rtp_dest(call_leg_at(parker_leg).id());
    send_clear_rtp_dest(call_leg_at(parked_leg).id());
    return call_object;
}

void orbit_park_from_attendant(int parker, int call_object, int parked_leg, int parker_leg, int orbit_account,
                               bool keep)
{
    park_on_orbit(parker, call_object, parked_leg, parker_leg, orbit_account, keep);
}

namespace {

// The orbit the user's call is to be parked on (0 when it cannot be: logged),
// with the user's leg and the party to park. The user's leg is the one
// given in user_leg, or when that is 0 the user's call found by
// find_user_call.
int choose_park(int account, int leave_out, const str& name, int& user_leg, int& parked) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const str user = account_name(account);
    if (user_leg == 0) user_leg = find_user_call(account, leave_out);
    if (user_leg == 0) {
        app_log(domain, 5, str::sprintf("Could not find call of user %s that should be parked", str::make_arg(user)));
        return 0;
    }
    int chosen = 0;
    if (!name.empty()) {
        const int named = find_account(domain, name);
        if (named == 0 || !is_orbit(named)) return 0;
        if (call_on(named) != 0) {
            app_log(domain, 8, str::sprintf("There is already a parked call in the orbit %s", str::make_arg(name)));
            return 0;
        }
        app_log(domain, 8, str::sprintf("Parking call on orbit %s", str::make_arg(name)));
        chosen = named;
    } else {
        const str list = blank_trimmed(get_extension_value(account, extensions_col::orbits));
        const str blanks(" \t\r\n");
        for (int n = 0; chosen == 0; n++) {
            const str entry = list.word(n, blanks);
            if (entry.empty()) break;
            const int candidate = find_account(domain, entry);
            if (candidate != 0 && is_orbit(candidate) && call_on(candidate) == 0) chosen = candidate;
        }
        if (chosen == 0) {
            app_log(domain, 5,
                    str::sprintf("The call of user %s cannot be parked as there was no free orbit available in %s",
                                 str::make_arg(user), str::make_arg(list)));
            return 0;
        }
    }
    parked = cobj_other_leg(call_leg_at(user_leg).ref(), user_leg);
    if (parked == 0) {
        app_log(domain, 5, str::sprintf("Could not find call of user %s that should be parked", str::make_arg(user)));
        return 0;
    }
    return chosen;
}

}  // namespace

int park_user_call(int account, int leave_out, const str& name)
{
    int user_leg = 0;
    int parked = 0;
    const int chosen = choose_park(account, leave_out, name, user_leg, parked);
    if (chosen == 0) return 0;
    park_on_orbit(account, call_leg_at(user_leg).ref(), parked, user_leg, chosen, false);
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(chosen);
    return chosen;
}

int park_referred_call(int account, int referrer_leg, const str& name)
{
    int user_leg = referrer_leg;
    int parked = 0;
    const int chosen = choose_park(account, 0, name, user_leg, parked);
    if (chosen == 0) return 0;
    // Everybody but the two parties goes now; the parker's own leg is left
    // to the caller, which must answer the parker's REFER first.
    const int call = call_leg_at(user_leg).ref();
    for (int other : legs_select(leg_column::ref, str(call, 1)))
        if (other != user_leg && other != parked) leg_hangup(call, other, 486, str("Busy Here"));
    park_on_orbit(account, call, parked, user_leg, chosen, true);
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(chosen);
    return chosen;
}

int find_parked_call(int account, int, const str& name)
{
    const int domain = account_domain(account);
    if (!name.empty()) {
        const int named = find_account(domain, name);
        return named != 0 && (is_orbit(named) || is_ivrnode(named)) ? call_on(named) : 0;
    }
    const str list = blank_trimmed(get_extension_value(account, extensions_col::orbits));
    if (!list.empty()) {
        const str blanks(" \t\r\n");
        for (int n = 0;; n++) {
            const str entry = list.word(n, blanks);
            if (entry.empty()) return 0;
            const int candidate = find_account(domain, entry);
            if (candidate == 0 || !is_orbit(candidate)) continue;
            const int call = call_on(candidate);
            if (call != 0) return call;
        }
    }
    // A call that called an empty orbit serves no account while it is being
    // ended, and is nothing to retrieve.
    for (int call : cobjs_select(cobj_column::domain, str(domain, 1), cobj_column::type, str("orbit"))) {
        const int held_on = call_object_at(call).iu().to_int();
        if (held_on == 0) continue;
        return is_extension(held_on) ? 0 : call;
    }
    return 0;
}

void orbit_start(orbit& view)
{
    take_call(view, false);
    const bool retrieves = !call_leg_at(view.leg).ext().empty();
    const int parked = retrieves ? call_on(view.account) : 0;
    if (parked != 0 && parked != view.call_object) {
        const int parked_leg = call_object_at(parked).leg();
        // The answer itself names the parked party: told only after the
        // answer, the phone could first be updated to the orbit it dialled.
        send_set_dialog_cid(view.callid, leg_party(parked_leg));
        answer_connected(view);
        const int own = view.call_object;
        view.call_object = 0;
        cobj_take_leg(own, parked_leg, view.leg);
        leg_set_state(parked_leg, str("connected"));
        return;
    }
    answer_connected(view);
    if (retrieves) {
        // Nothing to retrieve: the caller hears so and the call ends once
        // the prompt has played. It stops serving the orbit at once, so that
        // nobody calling the orbit meanwhile is joined to it.
        view.state = orbit_failed_state;
        set_call_owner(view.call_object, 0, str("orbit"), 0);
        send_set_playfile(view.callid, str(failure_prompt), true, false, str());
        return;
    }
    start_music(view);
    if (is_extension(view.parker)) arm_reminder(view);
}

void orbit_timeout(orbit& view, const str& name, const str&)
{
    if (name != reminder_timer) return;
    str route_to;
    const int target = reminder_target(view, route_to);
    if (!route_to.empty()) {
        const int call = view.call_object;
        view.call_object = 0;
        route_call(view.parker, account_dial_plan(view.parker), call, route_to);
        return;
    }
    if (target == 0) {
        app_log(view.domain, 5, str("Park reminder failed, retry in 20 seconds"));
        cobj_schedule_callback(view.call_object, park_reminder_retry_ms, str(reminder_timer), str(view.account, 1),
                               false);
        return;
    }
    app_log(view.domain, 5, str("Park reminder"));
    const int call = view.call_object;
    view.call_object = 0;
    set_call_owner(call, 0, str("attendant"), 0);
    attendant_start_call(call, target, false, 0);
}

void orbit_dtmf(orbit& view, const str& digits)
{
    if (digits.length() != 1) {
        app_log(view.domain, 0,
                str::sprintf("Received unknown DTMF %s",
                             str::make_arg(logged_digits(digits, log_category::APP, view.domain))));
        return;
    }
    view.keys = view.keys + digits;
    if (view.keys.length() > orbit_max_keys) view.keys = view.keys.rightstr(orbit_max_keys);
}

void orbit_eof(orbit& view)
{
    if (view.state == orbit_failed_state) cobj_hangup(view.call_object, 404, str("Not Found"));
}

void orbit_start_call(int call_object)
{
    orbit view(call_object, 0);
    orbit_start(view);
}

void register_orbit_call_type()
{
    install_view_call_type<orbit>("orbit", {
        .timeout = [](orbit& view, int, const str& event, const str& data) REQUIRES(ctrl_run_mutex) {
            orbit_timeout(view, event, data);
        },
        .eof = [](orbit& view) REQUIRES(ctrl_run_mutex) { orbit_eof(view); },
        .dtmf = [](orbit& view, int, const str& digits) REQUIRES(ctrl_run_mutex) { orbit_dtmf(view, digits); },
    }, {}, {"A parked call rings no legs and keeps the generic hold and hang-up handling: the leg removal ends it.",
        {"hangup", "leg_eof", "leg_dtmf", "hold", "moh_source", "ringing", "answered", "failed"}});
}
