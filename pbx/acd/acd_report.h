// A queue's day report from its call records ("cdri"): counts by result,
// sums and averages of waiting, ringing, talk, hold and idle time, the
// day's call rows (text or HTML) and the agent table with each agent's
// periods of unavailability; and the table of the queue's most recent calls.
// The pages, the agents snapshot and the daily queue mail show them.
// Control half, under ctrl_run_mutex; read-only.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Empty for 0; "mm:ss" below an hour; "h:mm:ss" from an hour on.
str acd_duration_text(int seconds);
// "09:05" on the 24-hour clock; "9:05A", "12:30P" on the twelve-hour one.
str acd_clock_time(bool twelve_hour, int hour, int minute);

// Fills the report's keys (other keys stay): the day is today in the queue's
// domain, or the day that was current 30 minutes ago with previous_day. With
// with_calls also "calls": tab-separated rows for format "txt", HTML rows
// for any other.
void acd_cdr_report(int acd, std::map<str, str>& report, bool previous_day, bool with_calls, const str& format)
    REQUIRES(ctrl_run_mutex);

// HTML rows of the queue's count newest records, newest first; empty for a
// count of 0 or below.
str acd_recent_calls_table(int acd, int count) REQUIRES(ctrl_run_mutex);
