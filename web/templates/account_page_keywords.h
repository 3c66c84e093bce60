// The keywords that serve single account and trunk pages: the trunk being
// edited ("trunk_domain", "trunk_name", "trunk_line"), the address phones
// are to use ("pbx_addr"), the account a page is about ("account_title",
// "account_name", and a service flag's value "srvflag_now")
// and the deletion of an alias a page asks for
// ("delete_user_alias"). Entries of the keyword index in ssi_frame.cpp; each
// returns 0. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The trunk is the session's variable "trunk"; each writes only for a
// trunk of the request's own (existing) domain.
int ssi_trunk_domain(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_trunk_name(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// The first 8 hex digits of the MD5 of the trunk's "uuid".
int ssi_trunk_line(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);

// The host phones provisioned for the domain are to reach: the domain's
// name when setting provision_domain_name is "true" (the host of setting
// provredirect for a domain that does not exist); otherwise the local
// address toward the probe address (the first address not on loopback
// when there is no route to it), in the form the IP representation list
// gives it. Empty when there is no such address.
str get_prov_address(int domain, const str& probe) REQUIRES(ctrl_run_mutex);
int ssi_pbx_addr(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);

// The heading of an account's page: the account's number and, when it has
// one besides the number, its display name, both escaped:
// "<span class=\"number\">40</span> <span class=\"display\">Ann Lee</span>".
// Empty for an id that names no account.
str account_title_html(int account) REQUIRES(ctrl_run_mutex);
// "account_title [VAR]": account_title_html of the account in the session
// variable VAR ("id" when no word follows), for a session that may read
// that account's row; nothing otherwise.
int ssi_account_title(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);

// "account_name [VAR]": the primary name of the same account, escaped for
// an attribute or text (the value a form names the account by), under the
// same condition; nothing otherwise.
int ssi_account_name(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "account_names [VAR]": all names and numbers of the same account as
// typed, the primary first, joined by blanks and escaped for an attribute
// (the value the account's names field edits), under the same condition;
// nothing otherwise.
int ssi_account_names(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "srvflag_now VAR TARGET": sets the session variable TARGET to the value
// the service flag in VAR has now ("true" or "false", as the features that
// consult it read it: a flag that follows the clock answers its schedule),
// for a session that may read the flag's row; TARGET is emptied otherwise.
// "srvflag_now VAR TARGET PIN_TARGET" sets PIN_TARGET to "true" when the
// flag has a PIN, else empties it; the PIN itself is never shown.
int ssi_srvflag_now(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);

// Deletes the "user_alias" row of the parameter "delalias" (the account
// goes with its last alias), but only for a POST that carries the session's
// anti-forgery token, from a session that administers both the alias's
// domain and its account's: a link or a page of another site must not
// delete accounts. Writes nothing.
int ssi_delete_user_alias(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
