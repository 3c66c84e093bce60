// Accounts written as table rows for tests.
#include "tests/support/account_rows.h"

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"

namespace {


// The column of that name in the account's type row; a name the type table
// lacks sets nothing.
template <class C>
void put_type_value(typed_table<C>& rows, int account, const str& column, const str& value) REQUIRES(ctrl_run_mutex)
{
    if (const auto named = rows.column_named(column)) rows.set(account, *named, value, false);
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
    const str type = users.get(account, users_col::type);
    if (type == "extensions") put_type_value(extensions, account, column, value);
    if (type == "conferences") put_type_value(conferences, account, column, value);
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
