// The billing configuration of a domain, or of the installation: invoice
// address, automatic charging, currency and per category a price, an item
// and a description text; and a domain's test billing run. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// rest/domain/<domain>/billing, and rest/system/billing with domain 0.
void rest_domain_billing(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
