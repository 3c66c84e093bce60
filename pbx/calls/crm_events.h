// Call segments reported to a customer-relationship system for extensions
// that have CRM settings: an outside call placed by an extension as
// "Outbound", an outside caller reaching an account as "Inbound". Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A call segment starts (duration "0", end false) or ends (the talk
// seconds, end true). type is the call object's type, second the account
// the call reached (ia).
void crm_call_event(int call_object, int domain, const str& from, const str& to, const str& type, int second,
                    const str& duration, const str& cmc, bool end) REQUIRES(ctrl_run_mutex);
// The report for one account, when it is an extension with a CRM address.
void crm_extension_event(int call_object, int domain, int account, bool outbound, const str& from, const str& to,
                         const str& duration, const str& cmc, bool end) REQUIRES(ctrl_run_mutex);
