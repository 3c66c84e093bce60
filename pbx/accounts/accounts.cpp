// Account look-ups read from the tables.
#include "pbx/accounts/accounts.h"

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

bool has_type(int account, const char* type) REQUIRES(ctrl_run_mutex)
{
    return account != 0 && users.get(account, str("type")) == type;
}

}  // namespace

bool is_extension(int account)
{
    return has_type(account, "extensions");
}

bool is_conference(int account)
{
    return has_type(account, "conferences");
}

str get_extension_value(int account, const str& column)
{
    if (account == 0) return str();
    const str type = users.get(account, str("type"));
    const int row = users.get(account, str("id")).to_int();
    if (type == "extensions") return extensions.get(row, column);
    if (type == "conferences") return conferences.get(row, column);
    return str();
}

int account_domain(int account)
{
    if (account == 0) return 0;
    const str domain_column("domain");
    const int domain = users.get(account, domain_column).to_int();
    if (domain != 0) return domain;
    const int alias = users.get(account, str("alias")).to_int();
    const int alias_domain = user_alias.get(alias, domain_column).to_int();
    if (alias_domain != 0) users.set(account, domain_column, str(alias_domain, 1), true);
    return alias_domain;
}
