// Accounts written as table rows for tests.
#include "tests/support/account_rows.h"

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"

namespace {


table* type_table(const str& type)
{
    if (type == "extensions") return &extensions;
    if (type == "conferences") return &conferences;
    return nullptr;
}

}  // namespace

void set_account_type(int account, const str& type)
{
    users.set(account, users_col::type, type, false);
    users.set(account, users_col::id, type.empty() ? str() : str(account, 1), false);
}

void put_extension_value(int account, const str& column, const str& value)
{
    if (users.get(account, users_col::type).empty()) set_account_type(account, str("extensions"));
    table* rows = type_table(users.get(account, users_col::type));
    if (rows) rows->set(account, column, value, false);
}

void set_account_domain(int account, int domain)
{
    users.set(account, users_col::domain, str(domain, 1), false);
}

void clear_accounts()
{
    users.clear();
    user_alias.clear();
    extensions.clear();
    conferences.clear();
}
