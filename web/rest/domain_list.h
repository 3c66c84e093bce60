// The installation's domains as a whole: the list of their names, one
// domain's archive downloaded and restored, domains created and deleted, and
// the overview of their accounts and registrations. A domain whose "visible"
// is "false" is seen and handled only by the super administrator. Control
// half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// Whether the caller, who passed the system administrator check, may see
// and handle the domain.
bool domain_visible_to_caller(http_request& connection, int domain) REQUIRES(ctrl_run_mutex);

// Whether the domain element of a path ("self" aside) is a name the domain
// carries: a resource that changes a domain acts only on the one named,
// never on the "localhost" domain the look-up falls back to. An empty
// element (a path without one) names the domain.
bool names_domain_exactly(const str& element, int domain) REQUIRES(ctrl_run_mutex);

// rest/system/domains[/<names>[/import]]: args[0] the names element,
// args[1] "import" for the status of the domain's archive import. A PUT
// starts the import as a job of the domain and answers with its outcome
// (200), or with its progress (202) when it goes on in steps.
void rest_system_domains(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// rest/system/domaininfo.
void rest_system_domaininfo(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
