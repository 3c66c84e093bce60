// The keys of one button list: /rest/domain/<d>/edit_buttonlist/<list>
// [/<account>] (also under /account/<a>/). Administrators of the domain name
// the list; the user of an extension names himself and reaches his own
// list. Saving goes through the button form's own save. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the list element and the account element.
void rest_domain_edit_buttonlist(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
