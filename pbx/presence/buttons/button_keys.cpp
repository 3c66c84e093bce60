// Key lines by key type, and their sending as "application/x-buttons"
// MESSAGE requests.
#include "pbx/presence/buttons/button_keys.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/instant_messages.h"
#include "pbx/presence/buttons/key_lamps.h"
#include "pbx/routing/co_lines.h"
#include "runtime/sync/boundary.h"

button_key_duties button_key_hooks;
VANTREL_BOUNDARY(button_key_hooks, translate, party_to_dial, check_camp_on)

namespace {

const str content_type("application/x-buttons");
const str subject("buttons");

str domain_code(int domain, domains_col column) REQUIRES(ctrl_run_mutex)
{
    return domains.get(domain, column);
}

str translated(const char* file, const char* entry, int viewer) REQUIRES(ctrl_run_mutex)
{
    if (!button_key_hooks.translate) return str();
    return button_key_hooks.translate(str(file), str(entry), get_user_web_language(viewer));
}

bool is_account_type(int account, const char* type) REQUIRES(ctrl_run_mutex)
{
    return account != 0 && users.get(account, users_col::type) == type;
}

void shared_line_key_lines(int key, int line, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (!is_account_type(line, "colines")) return;
    const int row = users.get(line, users_col::id).to_int();
    const int leg = colines.get(row, colines_col::leg).to_int();
    const int domain = account_domain(line);
    if (leg != 0) {
        call_state_lamp_lines(legs.get(leg, legs_col::ref).to_int(), leg, domain, legs.get(leg, legs_col::state), v);
        const bool inbound = legs.get(leg, legs_col::inbound) == "true";
        if (button_key_hooks.party_to_dial)
            v.l = button_key_hooks.party_to_dial(legs.get(leg, inbound ? legs_col::from : legs_col::to), domain);
        return;
    }
    const int list_domain = button_lists.get(buttons.get(key, buttons_col::profile).to_int(), button_lists_col::domain).to_int();
    const str name = account_name(line);
    if (colines.get(row, colines_col::user).to_int() != 0 && !coline_seize_expired(row)) {
        v.c = "on";
        v.a = "release";
        v.n = domain_code(list_domain, domains_col::code_unseize) + name;
    } else {
        v.a = "seize";
        v.n = domain_code(list_domain, domains_col::code_seize) + name;
    }
    v.l = str("(") + name + ")";
}

void park_key_lines(int orbit, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (orbit == 0) return;
    const str name = account_name(orbit);
    const int domain = account_domain(orbit);
    v.l = name;
    if (cobjs.find(cobjs_col::iu, str(orbit, 1)) != 0) {
        v.c = "park";
        const str code = domain_code(domain, domains_col::code_retrieve);
        if (!code.empty()) {
            v.a = "invite";
            v.n = code + name;
        }
        return;
    }
    const str code = domain_code(domain, domains_col::code_park);
    if (!code.empty()) {
        v.a = "invite";
        v.n = code + name;
    }
}

void dnd_key_lines(int viewer, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (viewer == 0) return;
    const int domain = account_domain(viewer);
    if (get_extension_value(viewer, extensions_col::dnd) == "true") {
        v.c = "on";
        v.n = domain_code(domain, domains_col::code_dndd);
    } else {
        v.n = domain_code(domain, domains_col::code_dnde);
    }
    v.l = translated("", "dnd", viewer);
    v.a = "message";
}

void redirect_key_lines(int viewer, const str& target, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (viewer == 0) return;
    const int domain = account_domain(viewer);
    const str forward = get_extension_value(viewer, extensions_col::cfa);
    if (forward.empty()) {
        v.n = domain_code(domain, domains_col::code_cfae) + target;
    } else {
        v.n = domain_code(domain, domains_col::code_cfad);
        if (forward == target) v.c = "on";
    }
    v.l = translated("", "redirect", viewer);
    v.a = "message";
}

void cell_key_lines(int viewer, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (viewer == 0) return;
    v.l = translated("buttons", "cell", viewer);
    const std::set<int> own = legs.select(legs_col::ext, str(viewer, 1));
    if (own.empty()) return;
    const int domain = account_domain(viewer);
    bool trunk = false;
    for (int leg : own)
        if (!legs.get(leg, legs_col::trunk).empty()) trunk = true;
    if (trunk) {
        v.c = "park";
        v.n = domain_code(domain, domains_col::code_c1);
        v.o = "local";
    } else {
        v.c = "on";
        v.n = domain_code(domain, domains_col::code_c2);
        v.o = "remote";
    }
}

void mwi_key_lines(int mailbox, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (!is_extension(mailbox)) return;
    v.x = "mwi";
    const str indicator = get_extension_value(mailbox, extensions_col::vm_indicator);
    v.l = indicator;
    v.c = indicator.field(0, '/').to_int() != 0 ? "on" : "off";
    v.n = domain_code(account_domain(mailbox), domains_col::mb_prefix) + account_name(mailbox);
    const str first = get_extension_value(mailbox, extensions_col::first_name);
    const str display = get_extension_value(mailbox, extensions_col::display_name);
    v.d = first;
    if (!first.empty() && !display.empty()) v.d += " ";
    v.d += display;
    v.a = "invite";
}

void login_key_lines(int viewer, int acd, key_line_values& v) REQUIRES(ctrl_run_mutex)
{
    if (viewer == 0) return;
    const int domain = account_domain(viewer);
    bool logged_in = false;
    str suffix;
    if (is_acd(acd)) {
        logged_in = agent_logged_in(viewer, acd);
        suffix = account_name(acd);
    } else {
        logged_in = find_agent_acd(viewer) != 0;
    }
    v.c = logged_in ? "on" : "off";
    v.n = domain_code(domain, logged_in ? domains_col::code_agent_logout : domains_col::code_agent_login) + suffix;
    v.l = translated("", "login", viewer);
    v.a = "invite";
}

// The label rule: a key's own label replaces the generated one.
void own_label(const str& label, key_line_values& v)
{
    if (!label.empty()) v.l = label;
}

str label_or_parameter(const str& label, const str& parameter)
{
    return label.empty() ? parameter : label;
}

}  // namespace

bool is_stateless_key_type(const str& type)
{
    return type == "none" || type == "speed";
}

bool is_personal_key_type(const str& type)
{
    return type == "dnd" || type == "login" || type == "redirect" || type == "cell";
}

str button_key_lines(int key, int viewer)
{
    const str type = buttons.get(key, buttons_col::type);
    const str label = buttons.get(key, buttons_col::label);
    const str parameter = buttons.get(key, buttons_col::parameter);
    const int target = buttons.get(key, buttons_col::user).to_int();
    key_line_values v;
    if (type == "shared") {
        shared_line_key_lines(key, target, v);
        own_label(label, v);
    } else if (type == "extension" || type == "long") {
        account_lamp_lines(target, type == "long", v);
        own_label(label, v);
    } else if (type == "flag") {
        flag_key_lines(target, v);
        own_label(label, v);
    } else if (type == "park") {
        park_key_lines(target, v);
        own_label(label, v);
    } else if (type == "record" || type == "private") {
    } else if (type == "dnd") {
        dnd_key_lines(viewer, v);
        own_label(label, v);
    } else if (type == "redirect") {
        redirect_key_lines(viewer, parameter, v);
        own_label(label, v);
    } else if (type == "cell") {
        cell_key_lines(viewer, v);
        own_label(label, v);
    } else if (type == "mwi") {
        mwi_key_lines(target, v);
        own_label(label, v);
    } else if (type == "login") {
        login_key_lines(viewer, find_account(account_domain(viewer), parameter), v);
        own_label(label, v);
    } else if (type == "intercom") {
        if (is_extension(target)) account_lamp_lines(target, false, v);
        const str code = domain_code(account_domain(viewer), domains_col::code_intercom);
        if (!code.empty() && !parameter.empty()) {
            v.n = code + parameter;
            v.l = label_or_parameter(label, parameter);
            v.a = "invite";
        }
    } else if (type == "speed") {
        v.n = parameter;
        v.l = label_or_parameter(label, parameter);
        v.a = "invite";
    } else if (type == "blf") {
        if (target != 0) account_lamp_lines(target, false, v);
        if (v.c != "pickup") {
            v.n = parameter;
            v.l = label_or_parameter(label, parameter);
            v.a = "invite";
        }
    } else if (type == "blf1") {
        if (target != 0) account_lamp_lines(target, false, v);
        v.n = v.c == "pickup" ? str() : parameter;
        v.l = label_or_parameter(label, parameter);
        v.a = "invite";
    } else if (type == "blf2") {
        account_lamp_lines(target, false, v);
        own_label(label, v);
        v.a = "invite";
        v.n = str();
    } else if (type == "queue") {
        account_lamp_lines(target, true, v);
    } else {
        return str();
    }
    return format_key_lines(buttons.get(key, buttons_col::number), v);
}

void notify_button_state(int key, bool full)
{
    const str type = buttons.get(key, buttons_col::type);
    if (!full && is_stateless_key_type(type)) return;
    const str list = buttons.get(key, buttons_col::profile);
    if (list.empty()) return;
    const int owner = buttons.get(key, buttons_col::user).to_int();
    const bool personal = is_personal_key_type(type);
    const bool watched = !personal && !is_stateless_key_type(type);
    const str shared = personal ? str() : button_key_lines(key, owner);
    // Each phone that shows the list gets one message, addressed to its own
    // binding: sent to all bindings of the account instead, k phones of one
    // account would each get k copies, and phones showing another list one.
    for (int row : registrations.select(registrations_col::buttons, list, registrations_col::event, str())) {
        const int watcher = registrations.get(row, registrations_col::fuser).to_int();
        if (watched && !dialog_subscribe_allowed(owner, watcher)) continue;
        const str lines = !shared.empty() ? shared : button_key_lines(key, watcher);
        send_instant_message(watcher, watcher, row, lines, content_type, subject, key);
    }
}

void send_button_list(int registration)
{
    const int list = registrations.get(registration, registrations_col::buttons).to_int();
    if (list == 0) return;
    const int account = registrations.get(registration, registrations_col::fuser).to_int();
    str body;
    for (int key : buttons.select(buttons_col::profile, str(list, 1))) {
        const int target = buttons.get(key, buttons_col::user).to_int();
        const str type = buttons.get(key, buttons_col::type);
        // A key of an account the phone may not watch shows no state of it;
        // a speed key shows none anyway and keeps its number and label.
        if (target != 0 && !is_personal_key_type(type) && !is_stateless_key_type(type) &&
            !dialog_subscribe_allowed(target, account)) {
            key_line_values none;
            body += format_key_lines(buttons.get(key, buttons_col::number), none);
            continue;
        }
        body += button_key_lines(key, account);
    }
    if (!body.empty()) send_instant_message(account, account, registration, body, content_type, subject, 0);
}
