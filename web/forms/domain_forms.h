// The domain forms: the settings form of the domain a request works in
// ("editdomain"), deleting one of a domain's names ("domaindel"), and the
// two links that put an administrator to work in a domain ("gotodomain",
// "domainedit"). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

void edit_domain_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_domain_name_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void go_to_domain_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void domain_edit_form(http_request& connection) REQUIRES(ctrl_run_mutex);
