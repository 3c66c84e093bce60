// Creating accounts from the page for new accounts and the REST interface:
// one extension with its first settings, accounts of another type by name,
// or a CSV list of new accounts or of changes to existing ones. Everything
// is made in one domain with the rights of the one who asks.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct account_requester;

// The values of one request to create or change accounts, named as the
// form fields and JSON members that carry them.
struct account_request {
    // Names of the new extension, "/"-separated, the primary first.
    str account_ext;
    // Other types: blank-separated accounts, each "/"-separated names.
    str account;
    // An account type name; empty for a CSV import, "modify" for an update.
    str type;
    str first_name;
    str last_name;
    str password;
    str web_pass;
    str mb_pin;
    str cell;
    str email;
    str mac;
    // "temp" or "perm": a new extension without a MAC may be claimed by the
    // first phone ("?") or by any phone ("*").
    str pnp;
    str dialplan;
    str location;
    str csv;
    str csv1;
    // The trunk whose lines new accounts of type "colines" are.
    str trunk;
};

// "addacc": the form's values, an empty SIP password replaced by a random
// one; a new extension without a web password gets a drawn one told to
// nobody (set_untold_web_password).
void add_account_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Creates or changes accounts in the domain. The requester's rights decide
// (account set-up refuses a domain it does not administer); its "id" and
// "domain" variables are replaced. A CSV import (new accounts: a header of
// column names, "type", "alias" and columns of "users" or of the type's
// table, then one account per record) or update (changes to the accounts
// each record names by alias; a record whose type is not the account's own
// changes nothing) runs as a long job of the domain (long_job.h): the
// session given, if any, shows its progress and learns the number of
// accounts created or changed as "accounts_listed", or "import_refused"
// ("busy") when another list of the domain is still running. False only
// for such a refused list. A value the column rules refuse (another
// domain's dial plan or location, a column beyond the requester's rights)
// writes nothing of the request, a list included: the requester's
// "write_refused_column" and "write_refused" tell which and why.
bool add_or_modify_account(int domain, const account_request& request, account_requester& requester,
                           const str& session_id = str()) REQUIRES(ctrl_run_mutex);
