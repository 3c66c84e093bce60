// Plain-text mails about a tenant domain as a whole, from the installation's
// own sender: the daily count of its accounts and registrations for the
// operator of the installation, and the notices its administrators listed in
// e911_emails receive, such as a call to an emergency number.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// To each ";"-separated recipient: a short text and, attached, the counts.
void send_domain_status_email(int domain, const str& recipients) REQUIRES(ctrl_run_mutex);
void send_domain_status_email_at(int domain, const str& recipients, const atimestamp& now) REQUIRES(ctrl_run_mutex);
// The attached text of the status mail.
str domain_status_text(int domain, const atimestamp& now) REQUIRES(ctrl_run_mutex);
// To the domain's e911_emails; with a second part the text goes as two parts.
void send_domain_notification_email(int domain, const str& subject, const str& text, const str& second)
    REQUIRES(ctrl_run_mutex);
