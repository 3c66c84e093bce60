// Account and domain look-ups, each one or two table operations: ids are
// compared as decimal text, names byte for byte, domain names after lower
// casing.
#include "pbx/accounts/accounts.h"

#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"

namespace {


const char* const account_types[] = {"extensions", "attendants", "callingcards", "hunts",       "hoots", "srvflags",
                                     "ivrnodes",   "acds",       "conferences",  "colines", "orbits"};

bool has_type(int account, const char* type) REQUIRES(ctrl_run_mutex)
{
    return account != 0 && users.get(account, users_col::type) == type;
}

bool is_lower_or_digit(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_domain_name(const str& name)
{
    const int n = name.length();
    if (n == 0) return false;
    for (int i = 0; i < n; i++) {
        const char c = name[i];
        if (is_lower_or_digit(c)) continue;
        if (i == 0) return false;
        if (c == '.' && name[i - 1] != '.') continue;
        if (c == '-' && i + 1 < n && name[i - 1] != '.' && name[i + 1] != '.') continue;
        return false;
    }
    return true;
}

bool is_valid_username(const str& name)
{
    const int n = name.length();
    if (n == 0) return false;
    if (n > 1 && name[0] == '+') {
        for (int i = 1; i < n; i++)
            if (name[i] < '0' || name[i] > '9') return false;
        return true;
    }
    for (int i = 0; i < n; i++) {
        const char c = name[i];
        if (!is_lower_or_digit(c) && c != '_' && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

int find_domain_exact(const str& name)
{
    const int alias = domain_alias.find(domain_alias_col::name, name.to_lower());
    return alias == 0 ? 0 : domain_alias.get(alias, domain_alias_col::domain).to_int();
}

int find_domain(const str& name)
{
    if (name.empty()) return 0;
    const int domain = find_domain_exact(name);
    return domain != 0 ? domain : find_domain_exact(str("localhost"));
}

bool within_tenant_wall(int sender_domain, int receiver_domain)
{
    return sender_domain != 0 && sender_domain == receiver_domain;
}

account_index find_account_index(int domain, const str& name, bool include_disabled)
{
    account_index found;
    const int alias = user_alias.find(user_alias_col::domain, str(domain, 1), user_alias_col::name, name);
    if (alias == 0) return found;
    const int account = user_alias.get(alias, user_alias_col::user).to_int();
    if (!include_disabled && account_disabled(account)) return found;
    found.account_id = account;
    found.alias_id = alias;
    return found;
}

account_index find_account_index(const str& name, bool include_disabled)
{
    account_index found;
    const int alias = user_alias.find(user_alias_col::name, name);
    if (alias == 0) return found;
    const int account = user_alias.get(alias, user_alias_col::user).to_int();
    if (!include_disabled && account_disabled(account)) return found;
    found.account_id = account;
    found.alias_id = alias;
    return found;
}

int find_account(int domain, const str& name)
{
    return find_account_index(domain, name.to_lower(), false).account_id;
}

int find_own_account(int domain, const str& name)
{
    const int account = find_account(domain, name);
    return account != 0 && account_domain(account) == domain ? account : 0;
}

int account_already_there(int domain, const std::list<str>& names, const str& type)
{
    if (names.empty()) return 0;
    const int account = find_own_account(domain, names.front());
    if (account == 0 || users.get(account, users_col::type) != type) return 0;
    for (const str& name : names)
        if (find_own_account(domain, name) != account) return 0;
    return account;
}

int find_account_by_address(const str& address)
{
    const int domain = find_domain(address.field(1, '@'));
    return domain == 0 ? 0 : find_account(domain, address.field(0, '@'));
}

bool account_disabled(int account)
{
    return users.get(account, users_col::disabled) == "true";
}

std::set<int> select_accounts(users_col column, const str& value)
{
    std::set<int> accounts;
    for (int id = users.first_where(column, value); id != 0; id = users.next_where(id, column))
        if (!account_disabled(id)) accounts.insert(id);
    return accounts;
}

std::set<int> select_accounts(users_col column1, const str& value1, users_col column2, const str& value2)
{
    std::set<int> accounts;
    for (int id = users.first_where(column1, value1, column2, value2); id != 0;
         id = users.next_where(id, column1, column2))
        if (!account_disabled(id)) accounts.insert(id);
    return accounts;
}

int extension_id(int account)
{
    return is_extension(account) ? users.get(account, users_col::id).to_int() : 0;
}

bool is_extension(int account)
{
    return has_type(account, "extensions");
}
bool is_attendant(int account)
{
    return has_type(account, "attendants");
}
bool is_callingcard(int account)
{
    return has_type(account, "callingcards");
}
bool is_hunt(int account)
{
    return has_type(account, "hunts");
}
bool is_hoot(int account)
{
    return has_type(account, "hoots");
}
bool is_ivrnode(int account)
{
    return has_type(account, "ivrnodes");
}
bool is_acd(int account)
{
    return has_type(account, "acds");
}
bool is_conference(int account)
{
    return has_type(account, "conferences");
}
bool is_orbit(int account)
{
    return has_type(account, "orbits");
}

bool is_account_type_name(const str& type)
{
    for (const char* name : account_types)
        if (type == name) return true;
    return false;
}

str get_extension_value(int account, extensions_col column)
{
    if (account == 0) return str();
    const str type = users.get(account, users_col::type);
    const int row = users.get(account, users_col::id).to_int();
    if (row == 0) return str();
    if (type == "extensions") return extensions.get(row, column);
    if (type == "conferences") {
        const auto own = conferences.column_named(str(extensions.name_of(column)));
        return own ? conferences.get(row, *own) : str();
    }
    return str();
}

str get_conference_value(int account, conferences_col column)
{
    if (account == 0 || users.get(account, users_col::type) != "conferences") return str();
    const int row = users.get(account, users_col::id).to_int();
    return row != 0 ? conferences.get(row, column) : str();
}

str named_account_value(int account, const str& name)
{
    if (const auto column = conferences.column_named(name); column && !extensions.column_named(name))
        return get_conference_value(account, *column);
    const auto column = extensions.column_named(name);
    return column ? get_extension_value(account, *column) : str();
}

str account_domain_language(int account)
{
    return domain_audio_language(account_domain(account));
}
