// The daily mail of a queue's day report: the previous day's counters,
// averages, agents and calls rendered with the template "email_queue.htm",
// the call list inline or as an HTML or text attachment. The midnight events
// send it to the addresses of a queue account's "email_cdr". Control half,
// under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

inline constexpr const char* queue_email_template = "email_queue.htm";

// To each item of the ";"-separated recipients; form "html" or "txt" sends
// the calls as a second part of that type, any other inline.
void send_queue_email(int queue, const str& recipients, const str& form) REQUIRES(ctrl_run_mutex);
// The midnight events' call-record mail of an account: nothing for account
// 0, nothing at midnight for an account with its own report time; a queue
// gets its day report. The lists of other account types are not sent here.
void send_acd_cdr_email(int domain, int account, const str& address, bool at_midnight, const str& form)
    REQUIRES(ctrl_run_mutex);
