// Minimal accounts read from the tables, so that the time-zone and language
// look-ups of the locale unit link and answer in the running process.
#include "server/accounts_stand_in.h"

#include "core/string/str.h"
#include "db/schema.h"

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
