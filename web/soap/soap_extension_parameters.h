// One extension changed over SOAP through the account logic:
// SetExtensionParameterRequest sets a special parameter (dial plan,
// location, a phone re-sync, a credit top-up) or a column of the account,
// ResetExtensionParameterRequest empties the extension, keeping its
// credentials on request. Administrators only. Control half,
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

void soap_api_set_extension_parameter(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_reset_extension_parameter(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
