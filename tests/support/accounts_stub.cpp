// Stands in for the domains-and-accounts unit until it lands.
#include "tests/support/accounts_stub.h"

#include <map>
#include <utility>

namespace {

std::map<std::pair<int, str>, str>& columns()
{
    static auto* stored = new std::map<std::pair<int, str>, str>;
    return *stored;
}

std::map<int, int>& domains_of()
{
    static auto* stored = new std::map<int, int>;
    return *stored;
}

std::map<int, str>& types()
{
    static auto* stored = new std::map<int, str>;
    return *stored;
}

bool has_type(int account, const char* type)
{
    auto it = types().find(account);
    return account != 0 && it != types().end() && it->second == type;
}

}  // namespace

str get_extension_value(int account, const str& column)
{
    auto it = columns().find({account, column});
    return it == columns().end() ? str() : it->second;
}

int account_domain(int account)
{
    if (account == 0) return 0;
    auto it = domains_of().find(account);
    return it == domains_of().end() ? 0 : it->second;
}

void set_extension_value(int account, const str& column, const str& value)
{
    if (value.empty())
        columns().erase({account, column});
    else
        columns()[{account, column}] = value;
}

void set_account_domain(int account, int domain)
{
    domains_of()[account] = domain;
}

bool is_extension(int account)
{
    return has_type(account, "extensions");
}

bool is_conference(int account)
{
    return has_type(account, "conferences");
}

void set_account_type(int account, const str& type)
{
    if (type.empty())
        types().erase(account);
    else
        types()[account] = type;
}

void clear_accounts()
{
    columns().clear();
    domains_of().clear();
    types().clear();
}
