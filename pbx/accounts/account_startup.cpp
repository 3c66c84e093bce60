// Start-up pass of the accounts. Runs from the configuration load with the
// tables read, upgraded and checked, before the threads start.
#include "pbx/accounts/account_startup.h"

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/accounts_internal.h"
#include "runtime/log/log.h"

void load_accounts()
{
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) {
        str names;
        int count = 0;
        for (int account : users.select(users_col::domain, str(domain, 1))) {
            names += ' ';
            names += account_address(account);
            count++;
        }
        account_log(log_category::GENERAL, 1, domain,
                    str::sprintf("Domain %s has %d accounts:%s", str::make_arg(domain_name(domain)),
                                 str::make_arg(count), str::make_arg(names)));
    }
}
