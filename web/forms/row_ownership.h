// Who may change the rows of a domain that the forms of address books, dial
// plans, button lists, domains, conferences, messages and outbound lists
// touch: one reading of the session's rights for all of them, so that a
// domain administrator of one domain never reaches another's rows.
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;

// A system administrator, or a domain administrator of the request's domain.
bool administers_request_domain(const http_request& connection) REQUIRES(ctrl_run_mutex);
// The account the session has open (its "id") when the session may change
// it and it belongs to the request's domain; 0 otherwise.
int request_owner_account(const http_request& connection) REQUIRES(ctrl_run_mutex);
