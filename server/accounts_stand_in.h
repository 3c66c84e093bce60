// The accounts as the lower layers ask for them, until the domains-and-
// accounts unit exists: an account's column in its type table and its
// domain, read straight from the tables. To be replaced by that unit.
#pragma once

class str;

// The column of the account's row in its type table ("users" column "type"
// names the table, column "id" the row); empty when there is none. Only the
// "extensions" and "conferences" types are known here.
str get_extension_value(int account, const str& column);
// The account's "domain"; when that is 0, the domain of its primary alias,
// written back. 0 for account 0.
int account_domain(int account);
