// Notices that go to a domain's administrators as HTML e-mails rendered from
// the web files' templates. ctrl_run_mutex held.
#pragma once
#include "clients/email_address.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Tells the domain's call-record address ("email_cdr") that a call from the
// number was dropped by the domain's black list, unless the domain turned
// the notice off ("email_dom_black_call" is "false"). The call object is
// not read.
void send_domain_blacklist_email(int call_object, const str& number, int domain) REQUIRES(ctrl_run_mutex);

// The e-mail body of a rendered notice: the HTML with every multi-byte
// character written as a character reference, in Base64 lines of 72
// characters. Sets the content headers and, unless the template set one
// itself, the subject from the HTML's title.
str notice_email_body(const str& html, email_headers& headers);
