// Stands in for the domains-and-accounts unit until it lands: an account's
// extension columns and its domain come from what the test stores here.
#pragma once

#include "core/string/str.h"

str get_extension_value(int account, const str& column);
int account_domain(int account);
// Stores an extension column of an account; empty clears it.
void set_extension_value(int account, const str& column, const str& value);
void set_account_domain(int account, int domain);
bool is_extension(int account);
bool is_conference(int account);
// Stores the account's type ("extensions", "conferences" ...); empty clears it.
void set_account_type(int account, const str& type);
// Forgets every stored account.
void clear_accounts();
