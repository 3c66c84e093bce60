// The names of an account as other features show or address it: its primary
// name, domain, address, SIP URI, display name and From value, the accounts
// an extension's redirection leads to and from, and display texts of aliases
// and address book entries. Reads tables; the one write is account_domain's
// repair of a "users" row without a domain.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"
#include "db/column_rules.h"

// The name of the account's primary alias; empty without a "users" row.
str account_name(int account) REQUIRES(ctrl_run_mutex);
// The account's "domain"; when that is 0, the domain of its primary alias,
// written back. 0 for account 0.
int account_domain(int account) REQUIRES(ctrl_run_mutex);
// The domain's name; empty when the id names no domain.
str domain_name(int domain) REQUIRES(ctrl_run_mutex);
// Whether the super administrator has hidden the domain (its `visible` is
// "false"): it is then out of the other system administrators' sight and
// reach, on every face.
bool domain_hidden(int domain) REQUIRES(ctrl_run_mutex);
// Whether the domain is out of the role's reach because the super
// administrator hid it (domain_reader, which decides it).
bool domain_hidden_from(writer_role role, int domain) REQUIRES(ctrl_run_mutex);
// domain_hidden_from for the account's domain: a face that finds an account
// by its address or id (call control, records) leaves it alone as missing.
bool account_hidden_from(writer_role role, int account) REQUIRES(ctrl_run_mutex);
// Primary alias name, "@", and the name of that alias's own domain.
str account_address(int account) REQUIRES(ctrl_run_mutex);
// "sip:" URI of the alias (0: the primary one) in the alias's domain, the
// user part escaped as URIs require.
str account_sip_uri(int account, int alias) REQUIRES(ctrl_run_mutex);
// "<sip:user@domain-name>" for a user part in a domain.
str sip_name_addr(int domain, const str& user) REQUIRES(ctrl_run_mutex);
// The name shown for the account, by its type.
str account_display_name(int account) REQUIRES(ctrl_run_mutex);
// The given text when it is not empty and the domain's "canon" is "false";
// else the account's name-address with its display name.
str account_from(int account, const str& text) REQUIRES(ctrl_run_mutex);
// Whom a number dialled in the domain reaches, as a party is shown it: the
// account's name-address with its display name, else the number in the
// domain.
str party_dialled(int domain, const str& number) REQUIRES(ctrl_run_mutex);
// The "display" texts of the account's aliases, the primary one first; all
// joined with blanks, or only the first.
str account_alias_displays(int account, bool first_only) REQUIRES(ctrl_run_mutex);
// The extension its "cfr" names in its domain, else the account itself.
int redirect_target(int account) REQUIRES(ctrl_run_mutex);
// The lowest extension of the domain whose "cfr" is exactly the name.
int find_redirecting_account(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// First name and name of an "adrbook" entry, a blank between when both.
str adrbook_display_name(int entry) REQUIRES(ctrl_run_mutex);
// A user part as a SIP URI carries it: characters outside RFC 3261's
// unreserved and user-unreserved sets as %XX.
str escape_uri_user(const str& user);
