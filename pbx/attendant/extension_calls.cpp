// Calls to extensions: the decisions before ringing, ringing every
// registration, the busy, unavailable and no-answer treatments, and the
// events of the rung legs.
#include <climits>
#include <vector>

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/routing/call_phases.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/routing_hooks.h"
#include "prov/ring_tones.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

constexpr int no_timer = 100000;

str busy_reason(const attendant& view)
{
    return view.busy_code == 603 ? str("Decline") : str("Busy Here");
}

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

int seconds_value(const str& own, const str& fallback)
{
    if (own.trim(' ').is_number()) return own.to_int();
    if (fallback.trim(' ').is_number()) return fallback.to_int();
    return 20;
}

}  // namespace

bool attendant_camp_on(attendant& view)
{
    return count_account_legs(view.target) > 0 && attendant_hooks.camp_on_allowed &&
           attendant_hooks.camp_on_allowed(view.call_object, view.leg, view.domain, view.target);
}

bool from_is_anonymous(const str& text)
{
    return text.find("anonymous") >= 0 || text.find("Anonymous") >= 0;
}

int match_mailbox_prefix(int domain, const str& dialled, int& greeting)
{
    greeting = 0;
    const str prefix = domains.get(domain, domains_col::mb_prefix);
    if (prefix.empty() || dialled.leftstr(prefix.length()) != prefix) return 0;
    if (!domains.get(domain, domains_col::voicemail).empty()) {
        call_log(log_category::APP, 7, domain, str("Mailbox prefix ignored because external voicemail in use"));
        return 0;
    }
    const str rest = dialled.midstr(prefix.length());
    const int star = rest.find("*");
    const int account = find_account(domain, star < 0 ? rest : rest.leftstr(star));
    if (account == 0 || !is_extension(account) || get_extension_value(account, extensions_col::mb_enable) == "false") return 0;
    if (star >= 0) greeting = rest.midstr(star + 1).to_int();
    return account;
}

bool is_dnd(int extension, int caller)
{
    if (get_extension_value(extension, extensions_col::dnd) != "true") return false;
    if (caller == 0) return true;
    return !(attendant_hooks.extension_list_contains &&
             attendant_hooks.extension_list_contains(caller, extension, extensions_col::disturb, false));
}

bool mailbox_enabled(int account)
{
    if (!is_extension(account)) return false;
    const str mode = get_extension_value(account, extensions_col::mb_enable);
    return mode != "false" && mode != "fax";
}

int get_mailbox_timeout(int account)
{
    if (!mailbox_enabled(account)) return no_timer;
    return seconds_value(get_extension_value(account, extensions_col::mb_timeout),
                         domains.get(account_domain(account), domains_col::mb_timeout));
}

int get_cfn_timeout(int account)
{
    return seconds_value(get_extension_value(account, extensions_col::cfn_timeout),
                         domains.get(account_domain(account), domains_col::cfn_timeout));
}

void attendant_missed_call(attendant& view)
{
    if (view.target == 0) return;
    if (attendant_hooks.send_missed_call_email) attendant_hooks.send_missed_call_email(view.target, view.call_object);
    call_object_at(view.call_object).set_tr(attendant_keyword::missed, true);
}

void attendant_transfer_back(attendant& view)
{
    const int extension = find_account(view.domain, view.transfer_back);
    if (extension == 0 || !is_extension(extension)) return;
    set_call_owner(view.call_object, 0, str("attendant"), 0);
    // A copy: the restart empties the member it would otherwise read.
    const str name = view.transfer_back;
    attendant_answer(view, name, false);
}

void attendant_refuse(attendant& view, const str& state, int code, const str& reason)
{
    if (!view.transfer_back.empty()) {
        attendant_transfer_back(view);
        return;
    }
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    const bool auto_attendant = view.attendant_row != 0;
    if (auto_attendant || is_connected_state(call_object_at(view.call_object).state())) {
        attendant_set_state(view, state);
        return;
    }
    cobj_hangup(view.call_object, code, reason);
}

void attendant_to_mailbox(attendant& view, const str& reason, int greeting)
{
    if (!view.transfer_back.empty()) {
        attendant_transfer_back(view);
        return;
    }
    set_call_owner(view.call_object, view.target, str("mailbox"), 0);
    if (routing_hooks.cobj_set_diversion) routing_hooks.cobj_set_diversion(view.call_object, view.target, reason);
    const int call_object = view.call_object;
    view.call_object = 0;
    if (!routing_hooks.mailbox_start) {
        call_log(log_category::APP, 3, view.domain, str("Attendant: No mailbox service to take the call"));
        // A busy or declining callee stays so to the caller.
        if (reason == "user-busy") cobj_hangup(call_object, view.busy_code, busy_reason(view));
        else cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return;
    }
    routing_hooks.mailbox_start(call_object, false, greeting);
}

void attendant_busy(attendant& view)
{
    cobj_remove_callbacks(view.call_object, false);
    if (get_extension_value(view.target, extensions_col::bob) == "true") {
        app_log(view, 7, str("Attendant: Busy on busy"));
        attendant_refuse(view, attendant_state::busy, view.busy_code, busy_reason(view));
        return;
    }
    const str busy_forward = forward_destination(view, extensions_col::cfb, extensions_col::cfb_times);
    if (!busy_forward.empty()) {
        attendant_forward(view, busy_forward, str("user-busy"));
        return;
    }
    if (attendant_camp_on(view)) {
        cobj_set_state(view.call_object, str("connected"));
        attendant_set_state(view, attendant_state::ask_cb);
        return;
    }
    attendant_missed_call(view);
    if (mailbox_enabled(view.target)) {
        attendant_to_mailbox(view, str("user-busy"), 0);
        return;
    }
    app_log(view, 7, str("Attendant: No mailbox on busy, disconnecting"));
    attendant_refuse(view, attendant_state::busy, view.busy_code, busy_reason(view));
}

void attendant_forward_refused(attendant& view, const str& reason)
{
    attendant_missed_call(view);
    if (mailbox_enabled(view.target)) {
        attendant_to_mailbox(view, reason, 0);
        return;
    }
    attendant_refuse(view, attendant_state::busy, view.busy_code, busy_reason(view));
}

void attendant_unavailable(attendant& view)
{
    cobj_remove_callbacks(view.call_object, false);
    const str forward = forward_destination(view, extensions_col::cfa, extensions_col::cfa_times);
    if (!forward.empty()) {
        attendant_forward(view, forward, str("unknown"));
        return;
    }
    if (attendant_camp_on(view)) {
        cobj_set_state(view.call_object, str("connected"));
        attendant_set_state(view, attendant_state::ask_cb2);
        return;
    }
    if (is_extension(view.target) && get_extension_value(view.target, extensions_col::mb_enable) != "false") {
        attendant_to_mailbox(view, str("unavailable"), 0);
        return;
    }
    attendant_missed_call(view);
    app_log(view, 3, str("Busy: Not accepting this call"));
    attendant_refuse(view, attendant_state::busy, 480, str("Temporarily Unavailable"));
}

void attendant_ring_extension(attendant& view)
{
    const int target = view.target;
    const int caller = call_leg_at(view.leg).ext().to_int();
    call_object_at(view.call_object).set_dialplan(account_dial_plan(target), true);
    call_leg_at(view.leg).set_pic(expand_http_prefix(get_extension_value(target, extensions_col::picture)), false);
    if (domains.get(view.domain, domains_col::mailbox_call) != "false" && caller == target) {
        attendant_to_mailbox(view, str("unconditional"), 0);
        return;
    }
    call_object_at(view.call_object).set_ia(str(target, 1), true);
    const str no_answer_forward = forward_destination(view, extensions_col::cfn, extensions_col::cfn_times);
    if (is_dnd(target, caller)) {
        attendant_busy(view);
        return;
    }
    const str unconditional = forward_destination(view, extensions_col::cfa, extensions_col::cfa_times);
    if (!unconditional.empty()) {
        attendant_forward(view, unconditional, str("unconditional"));
        return;
    }
    std::set<int> cell_rows;
    str cell_time;
    const bool cells_ring = cell_forking_applies(view.call_object, view.domain, target, cell_rows, cell_time);
    const int cell_delay = cell_time.trim(' ').is_number() ? cell_time.to_int() : 0;
    std::set<int> registrations_rung = account_registrations(redirect_target(target), str());
    if (registrations_rung.empty()) {
        const str out_of_service = forward_destination(view, extensions_col::cfd, std::nullopt);
        if (!out_of_service.empty()) {
            attendant_forward(view, out_of_service, str("out-of-service"));
            return;
        }
        if (!cells_ring) {
            attendant_unavailable(view);
            return;
        }
    }
    if (!extension_available(target, true, false)) {
        attendant_busy(view);
        return;
    }
    const from_to_spec from(call_object_at(view.call_object).from());
    const str shown_from = lookup_caller_name(view.domain, target, from.name_addr());
    const str caller_number = from.addr_spec().get_user();
    const str book = adrbook_type(target, caller_number, 0);
    if (book == "white") {
        app_log(view, 7, str::sprintf("Caller %s is on white list", str::make_arg(caller_number)));
    } else if (book == "black") {
        app_log(view, 7, str::sprintf("Caller %s is on black list", str::make_arg(caller_number)));
        if (attendant_hooks.send_blacklist_email)
            attendant_hooks.send_blacklist_email(target, view.call_object, caller_number);
        attendant_set_state(view, attendant_state::blocked);
        return;
    }
    const str anonymous = get_extension_value(target, extensions_col::anonymous);
    if (anonymous == "all" && !call_leg_at(view.leg).trunk().empty()) {
        attendant_ask_name(view);
        return;
    }
    if (from_is_anonymous(caller_number) || is_anonymous_caller(from_to_spec(shown_from))) {
        if (anonymous == "true") {
            attendant_reject_anonymous(view);
            return;
        }
        if (anonymous == "ask") {
            attendant_ask_name(view);
            return;
        }
        if (anonymous == "reject") {
            attendant_set_state(view, attendant_state::blocked);
            return;
        }
    }
    const str hunt = get_extension_value(target, extensions_col::hunt);
    for (int i = 0;; i++) {
        const str name = hunt.word(i, str(" "));
        if (name.empty()) break;
        const int member = find_account(view.domain, name);
        if (member != 0 && is_extension(member))
            for (int row : account_registrations(redirect_target(member), str())) registrations_rung.insert(row);
    }
    attendant_arm_ring_timers(view, no_answer_forward, cells_ring && !registrations_rung.empty() ? cell_delay : 0);
    if (caller != 0) {
        autocallback.remove_where(autocallback_col::tuser, str(target, 1), autocallback_col::fuser, str(caller, 1));
        autocallback.remove_where(autocallback_col::tuser, str(caller, 1), autocallback_col::fuser, str(target, 1));
    }
    cobj_set_state(view.call_object, str("alerting"));
    if (!is_anonymous_caller(from_to_spec(shown_from))) set_extension_value(target, extensions_col::call_return, shown_from);

    from_to_spec to(sip_uri(str("sip"), account_name(target), domain_name(view.domain), str()));
    to.set_display_name(account_display_name(target));
    if (view.alias != 0) {
        to.addr_spec().set_user(to_local_format(view.domain, user_alias.get(view.alias, user_alias_col::name)));
        const str text = user_alias.get(view.alias, user_alias_col::text);
        if (!text.empty()) to.set_display_name(text);
    }
    const bool secure = call_leg_at(view.leg).sec();
    str melody = get_extension_value(redirect_target(target), extensions_col::melody);
    if (melody.empty()) melody = default_ring_tone(caller != 0);
    const str picture = caller != 0 ? expand_http_prefix(get_extension_value(caller, extensions_col::picture)) : str();
    call_extension(registrations_rung, view.call_object, view.leg, shown_from, to.name_addr(), target, secure, melody,
                   picture);
    if (cells_ring && (registrations_rung.empty() || cell_delay == 0))
        for (int row : cell_rows) attendant_call_cell(view, cells.get(row, cells_col::number));
    attendant_set_state(view, attendant_state::noise);
}


void attendant_arm_ring_timers(attendant& view, const str& no_answer_forward, int cell_delay)
{
    const int mailbox_delay = get_mailbox_timeout(view.target);
    if (mailbox_delay != no_timer)
        attendant_schedule(view, mailbox_delay, attendant_timer::mailbox);
    else if (no_answer_forward.empty())
        attendant_schedule(view, get_cfn_timeout(view.target), attendant_timer::noanswer);
    if (!no_answer_forward.empty()) attendant_schedule(view, get_cfn_timeout(view.target), attendant_timer::extension);
    if (cell_delay > 0) attendant_schedule(view, cell_delay, attendant_timer::cell);
}

void attendant_reject_anonymous(attendant& view)
{
    attendant_missed_call(view);
    const str busy_forward = forward_destination(view, extensions_col::cfb, extensions_col::cfb_times);
    if (!busy_forward.empty())
        attendant_forward(view, busy_forward, str("user-busy"));
    else
        attendant_set_state(view, attendant_state::blocked);
}

str default_ring_tone(bool internal_caller)
{
    return internal_caller ? ringtone_internal : ringtone_external;
}

str mailbox_escape_target(int domain, int account)
{
    const str own = account != 0 ? get_extension_value(account, extensions_col::mailbox_escape) : str();
    // "-" keeps the account's callers in its mailbox whatever the domain says.
    if (own == "-") return str();
    return own.empty() ? domains.get(domain, domains_col::mailbox_escape) : own;
}

bool extension_reachable(int extension)
{
    return !is_dnd(extension, 0) && !account_registrations(redirect_target(extension), str()).empty() &&
           extension_available(extension, true, false);
}

namespace {

// Step one of both direct forms: a fresh call towards the named account.
void restart_towards(attendant& view, const str& name) REQUIRES(ctrl_run_mutex)
{
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_remove_callbacks(view.call_object, false);
    cobj_set_state(view.call_object, str("idle"));
    view.digits = name;
    view.redirect_number = str();
    view.name_file = str();
    view.match_list = str();
    view.key_buffer = str();
    view.transfer_back = str();
    view.loop_count = 0;
    view.target = find_account(view.domain, name);
}

bool at_call_limit(attendant& view) REQUIRES(ctrl_run_mutex)
{
    if (extension_available(view.target, true, true)) return false;
    app_log(view, 5, str::sprintf("Extension %s has already maximum number of calls", str::make_arg(view.digits)));
    return true;
}

}  // namespace

void attendant_intercom(attendant& view, const str& name)
{
    restart_towards(view, name);
    if (view.target == 0) {
        attendant_set_state(view, attendant_state::not_existing);
        return;
    }
    const int caller = call_leg_at(view.leg).ext().to_int();
    if (at_call_limit(view) || is_dnd(view.target, caller)) {
        attendant_busy(view);
        return;
    }
    const std::set<int> registrations_rung = account_registrations(redirect_target(view.target), str());
    if (registrations_rung.empty()) {
        attendant_unavailable(view);
        return;
    }
    const str to = lookup_caller_name(view.domain, view.target, call_object_at(view.call_object).to());
    const str from = lookup_caller_name(view.domain, view.target, call_object_at(view.call_object).from());
    const bool secure = call_leg_at(view.leg).sec();
    const str picture = caller != 0 ? expand_http_prefix(get_extension_value(caller, extensions_col::picture)) : str();
    str melody = get_extension_value(redirect_target(view.target), extensions_col::melody);
    if (melody.empty()) melody = default_ring_tone(true);
    // Answering by itself is only safe on a single phone: with several, the
    // first to pick up would win a call nobody chose to take.
    if (registrations_rung.size() == 1) melody = ringtone_intercom;
    if (!melody.empty() && melody == default_ring_tone(true))
        app_log(view, 7, str::sprintf("Extension %s has more than 1 regs, not performing intercom", str::make_arg(name)));
    call_extension(registrations_rung, view.call_object, view.leg, from, to, view.target, secure, melody, picture);
    attendant_set_state(view, attendant_state::noise);
}

void attendant_call_extension(attendant& view, const str& name)
{
    restart_towards(view, name);
    if (view.target == 0) {
        attendant_set_state(view, attendant_state::not_existing);
        return;
    }
    const str to = account_from(view.target, str());
    call_object_at(view.call_object).set_to(to, true);
    send_set_dialog_cid(view.callid, to);
    const int caller = call_leg_at(view.leg).ext().to_int();
    if (at_call_limit(view) || is_dnd(view.target, caller)) {
        attendant_busy(view);
        return;
    }
    const std::set<int> rows = cells.select(cells_col::user, str(view.target, 1));
    if (rows.empty()) {
        attendant_unavailable(view);
        return;
    }
    for (int row : rows) attendant_call_cell(view, cells.get(row, cells_col::number));
}

bool attendant_call_cell(attendant& view, const str& number)
{
    view.redirect_number = number;
    if (!call_object_hooks.place_call) return false;
    int new_leg = 0;
    if (call_object_hooks.place_call(new_leg, view.call_object, view.leg, view.target, number, INT32_MIN, true) != 0)
        return false;
    if (new_leg != 0) {
        call_leg_at(new_leg).set_ext(str(view.target, 1), true);
        if (view.state.empty()) attendant_set_state(view, attendant_state::noise);
    }
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(view.target);
    return true;
}
