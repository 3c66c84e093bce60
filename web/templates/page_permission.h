// The guard a page template puts at its top ("permission"): decides whether
// the request's session may see the page and refuses it with 403 otherwise,
// which stops the page engine before any later text. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// "domain": administrators, and a domain administrator working on no account
// or on an account of the request's domain; "user": an account of the
// request's domain, whatever the rank; anything else: administrators only.
// Refused: response_code becomes 403. Writes nothing.
void check_page_permission(http_request& request, const str& what) REQUIRES(ctrl_run_mutex);
