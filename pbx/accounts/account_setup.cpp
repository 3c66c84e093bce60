// Account creation: every name is checked before anything is written, so a
// refused list leaves the tables as they were.
#include "pbx/accounts/account_setup.h"

#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "pbx/accounts/domain_rows.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {


// A name as stored and matched, and as it was typed.
struct namepair {
    str normalised;
    str typed;
};

void log_config(int level, int domain, const str& text)
{
    account_log(log_category::CONFIG, level, domain, text);
}

}  // namespace

int setup_account(account_requester& requester, const std::list<str>& names, const str& type)
{
    const int account = requester.variable("id").to_int();
    const int domain = requester.variable("domain").to_int();
    if (!is_account_type_name(type)) {
        requester.variables[str("invalid_user_type")] = str("true");
        return 0;
    }
    // An account may be created only in a domain the requester administers,
    // and moved only between two such domains.
    const int current_domain = account != 0 ? account_domain(account) : domain;
    if (!requester.can_admin_domain(domain) || !requester.can_admin_domain(current_domain)) {
        log_config(5, domain, str::sprintf("No permission to set up user %d in domain %d", str::make_arg(account),
                                           str::make_arg(domain)));
        requester.variables[str("no_permission")] = str("true");
        return 0;
    }
    std::vector<namepair> pairs;
    for (const str& name : names) {
        const str normalised = normalize_phone_number(domain, name);
        if (!normalised.empty()) pairs.push_back({normalised, name});
    }
    if (pairs.empty()) {
        log_config(5, domain, str("No username provided"));
        return 0;
    }
    const str domain_text(domain, 1);
    for (const namepair& pair : pairs) {
        if (!is_valid_username(pair.normalised))
            log_config(5, domain, str::sprintf("Create User: Invalid username %s", str::make_arg(pair.typed)));
        const bool global = pair.normalised[0] == '+';
        const int alias = global ? user_alias.find(user_alias_col::name, pair.normalised)
                                 : user_alias.find(user_alias_col::domain, domain_text, user_alias_col::name, pair.normalised);
        const int owner = user_alias.get(alias, user_alias_col::user).to_int();
        if (owner != 0 && owner != account) {
            log_config(5, domain,
                       str::sprintf("Create User: The name %s is already in use", str::make_arg(pair.typed)));
            requester.variables[str("user_exists")] = str("true");
            requester.variables[str("name_taken")] = pair.typed;
            return 0;
        }
        if (!global && number_held_by_other_domain(domain, pair.normalised)) {
            log_config(5, domain,
                       str::sprintf("Create User: The number %s belongs to another domain", str::make_arg(pair.typed)));
            requester.variables[str("user_exists")] = str("true");
            requester.variables[str("name_taken")] = pair.typed;
            return 0;
        }
        if (!global) continue;
        // An account keeps a global number it already holds; a new account
        // (id 0) holds none, whatever a free number's missing owner reads as.
        const bool allowed =
            requester.is_admin() || (account != 0 && owner == account) ||
            (requester.can_admin_domain(domain) && ctrl_read_registry(setting::ani_dom_admin) == "true");
        if (!allowed) {
            log_config(5, domain, str::sprintf("No permission to setup %s", str::make_arg(pair.typed)));
            requester.variables[str("user_exists")] = str("true");
            return 0;
        }
    }
    // A trunk hands the engine the domain's global numbers and nothing else
    // of its accounts: only a change of those sends the domain's trunks
    // again, which costs a walk over every name of the domain per trunk.
    bool global_numbers_changed = false;
    for (const namepair& pair : pairs) global_numbers_changed |= pair.normalised[0] == '+';
    int id = account;
    if (id != 0) {
        for (int alias : user_alias.select(user_alias_col::user, str(id, 1))) {
            log_config(5, domain,
                       str::sprintf("Deleting existing alias %d of user %d", str::make_arg(alias), str::make_arg(id)));
            global_numbers_changed |= user_alias.get(alias, user_alias_col::name)[0] == '+';
            user_alias.remove(alias);
        }
    } else {
        id = users.add(false);
        if (id == 0) return 0;
        log_config(5, domain, str::sprintf("Creating new user with id %d", str::make_arg(id)));
    }
    const str id_text(id, 1);
    bool first = true;
    for (const namepair& pair : pairs) {
        const int alias = user_alias.add(false);
        log_config(3, domain, str::sprintf("Add user alias with id %d", str::make_arg(alias)));
        if (first) {
            log_config(5, domain, str::sprintf("Set type %s for user id %d", str::make_arg(type), str::make_arg(id)));
            users.set(id, users_col::type, type, false);
            users.set(id, users_col::alias, str(alias, 1), false);
            users.set(id, users_col::domain, domain_text, true);
            first = false;
        }
        user_alias.set(alias, user_alias_col::user, id_text, false);
        user_alias.set(alias, user_alias_col::domain, domain_text, false);
        user_alias.set(alias, user_alias_col::name, pair.normalised, false);
        user_alias.set(alias, user_alias_col::display, pair.typed, true);
    }
    if (account_hooks.resolve_button_users) account_hooks.resolve_button_users(domain);
    if (account_hooks.setup_trunk && global_numbers_changed)
        for (int trunk : trunks.select(trunks_col::domain, domain_text)) account_hooks.setup_trunk(trunk);
    requester.variables[str("user_created")] = str("true");
    requester.variables[str("user_primary")] = pairs.front().typed;
    return id;
}
