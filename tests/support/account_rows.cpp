// Accounts written as table rows for tests.
#include "tests/support/account_rows.h"

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

const str type_column("type");
const str id_column("id");

table* type_table(const str& type)
{
    if (type == "extensions") return &extensions;
    if (type == "conferences") return &conferences;
    return nullptr;
}

}  // namespace

void set_account_type(int account, const str& type)
{
    users.set(account, type_column, type, false);
    users.set(account, id_column, type.empty() ? str() : str(account, 1), false);
}

void put_extension_value(int account, const str& column, const str& value)
{
    if (users.get(account, type_column).empty()) set_account_type(account, str("extensions"));
    table* rows = type_table(users.get(account, type_column));
    if (rows) rows->set(account, column, value, false);
}

void set_account_domain(int account, int domain)
{
    users.set(account, str("domain"), str(domain, 1), false);
}

void clear_accounts()
{
    users.clear();
    user_alias.clear();
    extensions.clear();
    conferences.clear();
}
