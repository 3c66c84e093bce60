// Domains, accounts and their names as the rest of the control half asks for
// them: the name rules, the look-ups from a domain name, a user name or an
// address to ids, and the account type predicates. Domains live in "domains"
// with one "domain_alias" row per name; accounts in "users" with one
// "user_alias" row per name and one row of their type table. All of it reads
// tables only, with ctrl_run_mutex held.
#pragma once
#include <list>
#include <set>

#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"
#include "db/schema.h"

// An account found by name: the account and the "user_alias" row that named
// it; 0/0 when nothing was found.
struct account_index {
    int account_id = 0;
    int alias_id = 0;
};

// Name rules. Callers make domain names lower case first.
bool is_valid_domain_name(const str& name) REQUIRES(ctrl_run_mutex);
bool is_valid_username(const str& name) REQUIRES(ctrl_run_mutex);

// The domain that carries the name in any letter case, else the domain that
// carries "localhost"; 0 for an empty name or when neither exists.
int find_domain(const str& name) REQUIRES(ctrl_run_mutex);
// The domain that carries the name in any letter case, without the fallback.
int find_domain_exact(const str& name) REQUIRES(ctrl_run_mutex);

// The wall between tenants for the requests a phone sends outside a call
// (SUBSCRIBE, MESSAGE): an account's request reaches accounts of its own
// domain only. Decided on the two domains alone, before any account of the
// other is looked for, so that the refusal tells nothing of which accounts
// another tenant has.
bool within_tenant_wall(int sender_domain, int receiver_domain);

// The enabled account of the domain that carries the name (made lower case).
int find_account(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// Like find_account, but only an account that lives in the domain: a number
// given there to another domain's account names none.
int find_own_account(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// The account carrying exactly that name in the domain; a disabled one only
// when include_disabled.
account_index find_account_index(int domain, const str& name, bool include_disabled) REQUIRES(ctrl_run_mutex);
// The same over the names of all domains.
account_index find_account_index(const str& name, bool include_disabled) REQUIRES(ctrl_run_mutex);
// The account of the domain, of the type, that carries every one of the
// names: what a list or archive that was read in before made of this record,
// so that reading it again tells the record as there already, not as a
// number someone else took. 0 when a name is free or another account's, or
// the account is of another type.
int account_already_there(int domain, const std::list<str>& names, const str& type) REQUIRES(ctrl_run_mutex);
// "user@domain" resolved with find_domain and find_account; 0 without "@".
int find_account_by_address(const str& address) REQUIRES(ctrl_run_mutex);
bool account_disabled(int account) REQUIRES(ctrl_run_mutex);
// Enabled accounts whose "users" column holds the value, ascending.
std::set<int> select_accounts(users_col column, const str& value) REQUIRES(ctrl_run_mutex);
std::set<int> select_accounts(users_col column1, const str& value1, users_col column2, const str& value2)
    REQUIRES(ctrl_run_mutex);
// The row of "extensions" of an extension account; 0 for any other.
int extension_id(int account) REQUIRES(ctrl_run_mutex);

// Whether the account's "users" type names that type table; false for 0.
bool is_extension(int account) REQUIRES(ctrl_run_mutex);
bool is_attendant(int account) REQUIRES(ctrl_run_mutex);
bool is_callingcard(int account) REQUIRES(ctrl_run_mutex);
bool is_hunt(int account) REQUIRES(ctrl_run_mutex);
bool is_hoot(int account) REQUIRES(ctrl_run_mutex);
bool is_ivrnode(int account) REQUIRES(ctrl_run_mutex);
bool is_acd(int account) REQUIRES(ctrl_run_mutex);
bool is_conference(int account) REQUIRES(ctrl_run_mutex);
bool is_orbit(int account) REQUIRES(ctrl_run_mutex);
// The eleven type table names an account may have.
bool is_account_type_name(const str& type) REQUIRES(ctrl_run_mutex);

// A column of the account's row in its type table ("users" column "type"
// names the table, column "id" the row); empty when there is none. Only the
// "extensions" and "conferences" types are read here: a hunt group's row 3
// is not extension row 3. A conference reads its own column of the same
// name.
str get_extension_value(int account, extensions_col column) REQUIRES(ctrl_run_mutex);
// A column of a conference room's own row; empty for any other account.
str get_conference_value(int account, conferences_col column) REQUIRES(ctrl_run_mutex);
// The field a name from outside (a request, a template keyword) gives: the
// extension's column of that name, or for a conference room its own column;
// empty for a name the account's table does not have.
str named_account_value(int account, const str& name) REQUIRES(ctrl_run_mutex);

// The audio language of the account's domain, else setting language_audio, else "en".
str account_domain_language(int account) REQUIRES(ctrl_run_mutex);
