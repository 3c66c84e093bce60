// Button lists and the button-subscription index.
#include "pbx/presence/buttons/button_lists.h"

#include <algorithm>
#include <iterator>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"

button_subscription_map button_subscriptions;

namespace {


int lowest(const std::set<int>& rows)
{
    return rows.empty() ? 0 : *rows.begin();
}

// Takes the binding out of every key entry of the account, whatever its list
// holds now: a key deleted or retyped since the binding was entered must not
// keep the binding in the index.
void unindex_binding(int account, int registration) REQUIRES(ctrl_run_mutex)
{
    for (auto by_type = button_subscriptions.begin(); by_type != button_subscriptions.end();) {
        auto& accounts = by_type->second;
        const auto by_account = accounts.find(account);
        if (by_account != accounts.end()) {
            auto& keys = by_account->second;
            for (auto by_key = keys.begin(); by_key != keys.end();) {
                by_key->second.erase(registration);
                by_key = by_key->second.empty() ? keys.erase(by_key) : std::next(by_key);
            }
            if (keys.empty()) accounts.erase(by_account);
        }
        // An empty type entry reads the same as a missing one; dropped so
        // that the index holds nothing for types no key shows any more.
        by_type = accounts.empty() ? button_subscriptions.erase(by_type) : std::next(by_type);
    }
}

void index_binding(int account, int registration, int list, bool add) REQUIRES(ctrl_run_mutex)
{
    if (!add) {
        unindex_binding(account, registration);
        return;
    }
    if (list == 0 || !button_lists.exists(list)) return;
    const str list_text(list, 1);
    for (const char* type_name : indexed_key_types) {
        const str type(type_name);
        const std::set<int> keys = buttons.select(buttons_col::profile, list_text, buttons_col::type, type);
        if (keys.empty()) continue;
        auto& accounts = button_subscriptions[type];
        for (int key : keys) accounts[account][key].insert(registration);
    }
}

}  // namespace

int get_account_button_list(int account, const str& name)
{
    const int own = lowest(button_lists.select(button_lists_col::user, str(account, 1)));
    if (own != 0) return own;
    const int profile = get_extension_value(account, extensions_col::profile).to_int();
    if (profile != 0 || name.empty()) return profile;
    return lowest(button_lists.select(button_lists_col::domain, str(account_domain(account), 1), button_lists_col::name, name));
}

int add_button_list(int domain, const str& name)
{
    if (domain == 0) return 0;
    const int list = button_lists.add(false);
    if (list == 0) return 0;
    button_lists.set(list, button_lists_col::name, name, false);
    button_lists.set(list, button_lists_col::domain, str(domain, 1), true);
    return list;
}

int copy_button_list(int source, const str& name)
{
    if (source == 0) return 0;
    const int list = button_lists.add(false);
    if (list == 0) return 0;
    button_lists.set(list, button_lists_col::name, name, false);
    button_lists.set(list, button_lists_col::domain, button_lists.get(source, button_lists_col::domain), true);
    const str list_text(list, 1);
    // "prefix" belongs to the phone provisioning of the original list.
    using b = buttons_col;
    static const buttons_col copied[] = {b::number, b::type, b::parameter, b::label, b::user, b::line};
    for (int key : buttons.select(buttons_col::profile, str(source, 1))) {
        const int copy = buttons.add(false);
        if (copy == 0) break;
        for (const buttons_col column : copied) buttons.set(copy, column, buttons.get(key, column), false);
        buttons.set(copy, buttons_col::profile, list_text, true);
    }
    return list;
}

void resolve_button_users(int domain)
{
    for (int list : button_lists.select(button_lists_col::domain, str(domain, 1))) {
        const str own = button_lists.get(list, button_lists_col::user);
        for (int key : buttons.select(buttons_col::profile, str(list, 1))) {
            const str parameter = buttons.get(key, buttons_col::parameter);
            if (parameter.empty()) continue;
            const str user = buttons.get(key, buttons_col::type) == "login" ? own : str(find_account(domain, parameter), 1);
            // Only a changed key is written: every account saved would
            // otherwise rewrite every key file of the domain.
            if (buttons.get(key, buttons_col::user) != user) buttons.set(key, buttons_col::user, user, true);
        }
    }
}

void follow_account_button_list(int account)
{
    for (int row : registrations.select(registrations_col::fuser, str(account, 1))) {
        const int list = get_account_button_list(account, registrations.get(row, registrations_col::list_name));
        const str value = list != 0 ? str(list, 1) : str();
        const bool binding = registrations.get(row, registrations_col::event).empty();
        if (binding) update_button_subscription_index(account, row, false);
        registrations.set(row, registrations_col::buttons, value, true);
        if (binding) update_button_subscription_index(account, row, true);
    }
}

void update_button_subscription_index(int account, int registration, bool add)
{
    index_binding(account, registration, registrations.get(registration, registrations_col::buttons).to_int(), add);
}

void button_list_deleted(int list)
{
    for (int row : registrations.select(registrations_col::buttons, str(list, 1), registrations_col::event, str()))
        index_binding(registrations.get(row, registrations_col::fuser).to_int(), row, list, false);
}

void button_key_written(int key)
{
    for (auto by_type = button_subscriptions.begin(); by_type != button_subscriptions.end();) {
        auto& accounts = by_type->second;
        for (auto by_account = accounts.begin(); by_account != accounts.end();) {
            by_account->second.erase(key);
            by_account = by_account->second.empty() ? accounts.erase(by_account) : std::next(by_account);
        }
        by_type = accounts.empty() ? button_subscriptions.erase(by_type) : std::next(by_type);
    }
    if (!buttons.exists(key)) return;
    const str type = buttons.get(key, buttons_col::type);
    if (std::none_of(std::begin(indexed_key_types), std::end(indexed_key_types),
                     [&type](const char* indexed) { return type == indexed; }))
        return;
    const int list = buttons.get(key, buttons_col::profile).to_int();
    if (list == 0 || !button_lists.exists(list)) return;
    const std::set<int> bindings = registrations.select(registrations_col::buttons, str(list, 1), registrations_col::event, str());
    if (bindings.empty()) return;
    auto& accounts = button_subscriptions[type];
    for (int row : bindings) accounts[registrations.get(row, registrations_col::fuser).to_int()][key].insert(row);
}

void clear_button_subscriptions()
{
    button_subscriptions.clear();
}

void rebuild_button_subscriptions()
{
    button_subscriptions.clear();
    for (int row : registrations.select(registrations_col::event, str())) {
        const int list = registrations.get(row, registrations_col::buttons).to_int();
        if (list != 0) index_binding(registrations.get(row, registrations_col::fuser).to_int(), row, list, true);
    }
}
