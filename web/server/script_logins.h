// Logins of scripts that have no browser session: Basic credentials with
// the parameter "auth" (a user's session for that one request) and the super
// administrator's credentials in a POST to "post.htm" (an administrator's
// session for that one request). Each session lives only while the router
// handles the request. ctrl_run_mutex held.
#pragma once

#include "runtime/sync/half_mutexes.h"

class http_request;
struct routed_request;

// "auth=basic": the page for the account the credentials name (with the
// parameters "name"/"value" setting one of its fields and "rec" switching
// its call's recording), or the Basic challenge.
void basic_auth_request(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
// "post.htm": the form handler acts on the parameter "file" with the super
// administrator's rights, or the error page.
void post_login(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
