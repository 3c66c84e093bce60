// The daily mails of call records: a domain's list of the calls that ended
// on its previous local day, an extension's list of its answered calls, a
// feature account's list of its call segments, and the queue report of a
// queue account. Each goes to the ";"-separated addresses of an "email_cdr"
// column in one of three forms: "html" and "txt" put the list in a second
// part of that type, any other form carries it inline in the HTML body.
// ctrl_run_mutex held.
#pragma once
#include <set>

#include "clients/email_sending.h"
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// Local midnight starting the day before the day of now, and starting the
// day of now, in the zone.
atimestamp previous_day_start(const atimestamp& now, const str& zone);
atimestamp current_day_start(const atimestamp& now, const str& zone);
// The local time of day as "9:05" or "14:30".
str format_hour_minute(const str& zone, const atimestamp& stamp);
// "09:05" on the 24-hour clock; "12:05A", "9:05A", "12:30P", "1:15P" on the
// twelve-hour clock.
str format_clock_time(bool twelve_hour, int hour, int minute);
// A From or To header value as a report shows it: "Alice (201)", the number
// alone without a display name, user@host for a host outside the domain.
str format_report_party(int domain, const str& party) REQUIRES(ctrl_run_mutex);

// The "cdr" rows of the domain (0: every domain) whose calls ended on the
// previous local day of now, walked from the newest row back to the first
// one that ended before that day.
void select_domain_cdrs(const str& zone, const atimestamp& now, std::set<int>& ids, int domain)
    REQUIRES(ctrl_run_mutex);

// The domain's list of the previous day. The reports read the clock of the
// periodic jobs, which chose the moment to send them. What became of the
// mails: a page that sends the list tells "sent" only when they were queued.
mail_outcome send_cdr_list_email(int domain, const str& recipients, const str& form) REQUIRES(ctrl_run_mutex);
mail_outcome send_cdr_list_email_at(int domain, const str& recipients, const str& form, const atimestamp& now)
    REQUIRES(ctrl_run_mutex);
// An account's own daily mail: a queue's report, an extension's answered
// calls, another account's call segments. Nothing at midnight for an
// account that chose its own report time (cdr_time).
void send_account_cdr_email(int domain, int account, const str& recipients, bool at_midnight, const str& form)
    REQUIRES(ctrl_run_mutex);
void send_account_cdr_email_at(int domain, int account, const str& recipients, bool at_midnight, const str& form,
                               const atimestamp& now) REQUIRES(ctrl_run_mutex);
