// Compiled by column_typo_check.py with COLUMN set to a column of "users":
// a real one must compile, a misspelt one must not.
#include "db/schema.h"

str column_use(int account) REQUIRES(ctrl_run_mutex)
{
    return users.get(account, users_col::COLUMN);
}
