// The statistics document of a set of queues of one domain for the current
// day, as the REST interface sends it: per queue the counts and durations of
// the day's calls, per agent its answered calls, do-not-disturb and periods
// of unavailability, the agents logged in, the calls now in the queues and
// the day's calls. A document is given again from the domain's statistics
// cache until a queue event empties it or 10 seconds pass. Control half,
// under ctrl_run_mutex.
#pragma once
#include <cstdint>
#include <set>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// The counters of one queue over the records of a day.
struct queue_information {
    int32_t redirect_waiting = 0;    // result "rw"
    int32_t redirect_ringing = 0;    // "rr"
    int32_t redirect_anonymous = 0;  // "ra"
    int32_t hangup_waiting = 0;      // "hw"
    int32_t hangup_ringing = 0;      // "hr"
    int32_t user_interaction = 0;    // "user"
    int32_t reason_soap = 0;         // "soap"
    int32_t reason_other = 0;        // any other result of an unanswered record
    // Seconds summed over answered records.
    int32_t total_ivr = 0;
    int32_t total_ring = 0;
    int32_t total_talk = 0;
    int32_t total_hold = 0;
    int32_t total_idle = 0;
    int32_t total_calls = 0;  // every record of the day
    // The divisors of the averages: the answered records.
    int32_t answered_ivr = 0;
    int32_t answered_ring = 0;
    int32_t answered_talk = 0;
    int32_t answered_hold = 0;
    int32_t answered_idle = 0;
};

// The counters of one agent: answered records and their seconds.
struct agent_status {
    int32_t calls = 0;
    int32_t talk = 0;
    int32_t hold = 0;
    int32_t idle = 0;
};

// The most entries the document's list of the day's calls holds; the
// newest are kept, every record is still counted.
inline constexpr int max_history_entries = 1000;

// The document for the queues (ids that are no queues add nothing) between
// day_start and day_start + 24 hours; cached per domain.
str acd_statistics_json(int domain, const std::set<int>& queues, const atimestamp& now, const atimestamp& day_start)
    REQUIRES(ctrl_run_mutex);
