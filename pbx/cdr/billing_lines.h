// The billing tables' writers: one "billcdr" line for every charged leg,
// the daily usage samples of each domain in "billdata" (whose first sample
// of a month queues the bill of the month before in "billjob"), test bills
// on request, and the "billcfg" row a domain is billed with. The monthly
// run reads what these write. ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class atimestamp;

// The daily counts of a domain's accounts by billed class.
struct domain_usage {
    int ext = 0;   // extensions
    int extm = 0;  // extensions used as mailboxes only
    int extr = 0;  // no class of extension is assigned to it: always 0
    int extc = 0;  // extensions of the classes "class" and "noreg"
    int acd = 0;   // agent queues
    int conf = 0;  // conference rooms
};

// A charged leg's line: nothing when the rate is empty (a leg without a
// rate is never billed). start is the leg's "seconds.milliseconds"; from
// and to the call's name-addresses; units the talk time in whole charge
// intervals.
void write_billing_line(int domain, const str& start, const str& from, const str& to, const str& cost,
                        const str& price, const str& rate, int units) REQUIRES(ctrl_run_mutex);
// The "billcfg" row to bill the domain with (its own, else the default
// row with an empty "domain"); 0, and a log line, when the domain has no
// billing address or no row applies.
int check_billing_config(int domain) REQUIRES(ctrl_run_mutex);
// One day's sample of a domain; a second sample of the same day changes
// nothing.
void count_domain_usage(int domain, int month, int day, int year, int ext, int extr, int extm, int extc, int acd,
                        int conf) REQUIRES(ctrl_run_mutex);
// Queues a test bill of the current month (in the domain's zone), or sets
// the month's existing job back to "init".
void queue_billing_test(int domain) REQUIRES(ctrl_run_mutex);

// The domain's accounts counted by class.
domain_usage count_domain_accounts(int domain) REQUIRES(ctrl_run_mutex);
// The usage sample of every domain for the GMT calendar date of now.
void take_usage_samples(const atimestamp& now) REQUIRES(ctrl_run_mutex);
// The same, once per GMT day: the maintenance pass calls it every quarter
// hour.
void take_daily_usage_samples(const atimestamp& now) REQUIRES(ctrl_run_mutex);

// The wall clock queue_billing_test reads; tests point it at their own.
extern atimestamp (*billing_clock)();
