// Key presses: CO line seizure, do-not-disturb, agent login and forwarding
// by the codes of the phone's domain.
#include "pbx/presence/buttons/button_presses.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_login.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/presence/buttons/button_keys.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

// The CO line account of that name in the domain, 0 for none. Another
// account's type row would address an unrelated "colines" row, so only CO
// line accounts count.
int find_coline(int domain, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int account = find_account(domain, name);
    if (account == 0 || users.get(account, users_col::type) != "colines") return 0;
    return account;
}

bool starts_with(const str& text, const str& code)
{
    return !code.empty() && text.leftstr(code.length()) == code;
}

void status_changed(int account) REQUIRES(ctrl_run_mutex)
{
    if (registration_hooks.send_extension_status) registration_hooks.send_extension_status(account, true);
}

void try_camp_on(int account) REQUIRES(ctrl_run_mutex)
{
    if (count_account_legs(account) == 0 && button_key_hooks.check_camp_on) button_key_hooks.check_camp_on(account);
}

void set_dnd(int registration, int account, bool on) REQUIRES(ctrl_run_mutex)
{
    add_extlog(account, registration_session(registration),
               str(on ? "DND turned on by button" : "DND turned off by button"));
    set_extension_value(account, extensions_col::dnd, str(on ? "true" : "false"));
    if (!on) try_camp_on(account);
    status_changed(account);
}

void agent_press(int domain, int agent, const str& text, const str& login_code, const str& logout_code)
    REQUIRES(ctrl_run_mutex)
{
    const bool login_matched = starts_with(text, login_code);
    const str rest = text.midstr((login_matched ? login_code : logout_code).length());
    const int acd = rest.empty() ? 0 : find_account(domain, rest);
    bool login;
    if (login_code == logout_code)
        login = acd != 0 ? !agent_logged_in(agent, acd) : find_agent_acd(agent) == 0;
    else
        login = login_matched;
    if (login) {
        if (acd != 0)
            acd_agent_login(agent, acd);
        else
            acd_agent_login_all(agent);
        try_camp_on(agent);
    } else if (acd != 0) {
        acd_agent_logout(agent, acd);
    } else {
        acd_agent_logout_all(agent);
    }
    status_changed(agent);
}

void set_forward(int registration, int account, const str& target, const str& log_text) REQUIRES(ctrl_run_mutex)
{
    add_extlog(account, registration_session(registration), log_text);
    // The stored column announces the change to keys and subscribers.
    set_extension_value(account, extensions_col::cfa, target);
    status_changed(account);
}

}  // namespace

void handle_button_press(int registration, const str&, const str& to, const str&)
{
    // Only a phone's own binding presses keys: a subscription row may share
    // its Call-ID, and its To names an account the phone only watches.
    if (registration == 0 || !registrations.get(registration, registrations_col::event).empty()) return;
    const int domain = registrations.get(registration, registrations_col::domain).to_int();
    const str text = from_to_spec(to).addr_spec().get_user();
    // The user part is percent-decoded: a line break would reach a stored
    // forwarding target and the extension's log.
    for (int i = 0; i < text.length(); i++)
        if (static_cast<unsigned char>(text[i]) < 0x20) return;
    const auto code = [domain](domains_col column) REQUIRES(ctrl_run_mutex) { return domains.get(domain, column); };
    const str seize = code(domains_col::code_seize), unseize = code(domains_col::code_unseize);
    const str dnd_on = code(domains_col::code_dnde), dnd_off = code(domains_col::code_dndd);
    const str login = code(domains_col::code_agent_login), logout = code(domains_col::code_agent_logout);
    const str forward_on = code(domains_col::code_cfae), forward_off = code(domains_col::code_cfad);
    const int user = registrations.get(registration, registrations_col::tuser).to_int();

    if (starts_with(text, seize)) {
        const str name = text.midstr(seize.length());
        release_coline_by_name(domain, name);
        seize_coline_by_name(domain, registration, name);
    } else if (starts_with(text, unseize)) {
        release_coline_by_name(domain, text.midstr(unseize.length()));
    } else if ((!dnd_on.empty() && text == dnd_on) || (!dnd_off.empty() && text == dnd_off)) {
        const bool on = dnd_on == dnd_off ? get_extension_value(user, extensions_col::dnd) != "true" : text == dnd_on;
        set_dnd(registration, user, on);
    } else if (starts_with(text, login) || starts_with(text, logout)) {
        agent_press(domain, user, text, login, logout);
    } else if (starts_with(text, forward_on)) {
        const str target = text.midstr(forward_on.length());
        set_forward(registration, user, target,
                    str::sprintf("Call forward set by button to %s", str::make_arg(target)));
    } else if (!forward_off.empty() && text == forward_off) {
        set_forward(registration, user, str(), str("Call forward cleared by button"));
    }
}

bool seize_coline_by_name(int domain, int registration, const str& name)
{
    const int line = find_coline(domain, name);
    if (line == 0) {
        call_log(log_category::APP, 5, domain, str::sprintf("Seize line: Cannot find line %s", str::make_arg(name)));
        return false;
    }
    // A seizure lives in memory only: a restart frees every line.
    const int row = users.get(line, users_col::id).to_int();
    colines.set(row, colines_col::user, registrations.get(registration, registrations_col::fuser), false);
    colines.set(row, colines_col::ts, rtimestamp::now().get_string(), false);
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(line);
    return true;
}

void release_coline_by_name(int domain, const str& name)
{
    const int line = find_coline(domain, name);
    if (line != 0) release_coline(users.get(line, users_col::id).to_int());
}
