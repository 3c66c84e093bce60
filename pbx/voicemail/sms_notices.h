// Text messages through an outside SMS gateway that takes one HTTP GET per
// message, built from the domain's URL template (the trunk header template
// language: "{text}", "{to-e164}", "{if v x}" ...). The notification e-mails
// carry their SMS texts as "sms" parts of the rendered template; those go
// to the account's cell phone numbers. Control half, under ctrl_run_mutex;
// the requests run in the HTTP client and nobody waits for them.
#pragma once
#include <map>
#include "clients/email_address.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

using sms_variables = std::map<str, str>;

// The text cut to one SMS: 140 units of the GSM 7-bit alphabet (the ten
// characters of its extension table weigh 2), or, when a character lies
// outside that alphabet, 70 UTF-16 units. Characters beyond 16 bits are
// dropped.
str sms_truncate(const str& text);
// The text's characters 32-126 and 160-255 as ISO-8859-1 bytes; the rest is
// dropped.
str sms_latin1(const str& text);

// The domain's `sms_adr`, else the installation's; empty turns SMS off.
str sms_url_template(int domain) REQUIRES(ctrl_run_mutex);
// "text", "text-iso" and "text-utf" of one message.
void sms_text_variables(sms_variables& variables, const str& text);
// "to", "to-local" and "to-e164" of one number in the domain.
void sms_number_variables(int domain, const str& number, sms_variables& variables) REQUIRES(ctrl_run_mutex);

// Sends every non-empty "sms" part of the list to every cell number of the
// account ("cells" rows, ascending) as plain text (the HTML escapes of the
// rendering read back) and takes those parts off the list, so
// that the rest can serve as the mail's headers. Without a template nothing
// is sent and the list stays as it is.
void send_sms_notifications(int account, email_headers& parts) REQUIRES(ctrl_run_mutex);
// Whether send_sms_notifications would send anything for the account: a
// gateway template for its domain and at least one cell number. A notice
// that only goes out as a text need not be rendered without them.
bool sms_notices_reach(int account) REQUIRES(ctrl_run_mutex);
// Sends the text to each blank-separated number (domain 0: the
// installation's template and log).
void send_sms(int domain, const str& numbers, const str& text) REQUIRES(ctrl_run_mutex);
