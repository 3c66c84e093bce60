// Old call records go once there are too many or once they are too old:
// after each finished call the oldest "cdr" rows are removed with the leg
// and segment records of their calls and, when so set, their recordings,
// found by the record's link ("rl"), never by a Call-ID that another call
// may have used too.
// A little at a time, so that the end of a call stays cheap. ctrl_run_mutex
// held.
//
// The number of records (max_cdr_num) bounds the installation, and its
// room is shared among the domains: past it, the records that go are the
// oldest of the domain that holds the most. A domain's calls thus never
// erase the records of a domain that holds fewer, and no domain is cut
// below an equal share of the bound while another holds more; room a quiet
// domain leaves is the busy ones' to use.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// A duration such as "7d", "36h", "90" in seconds: a last letter s, m, h, d
// or w multiplies the number before it; anything else is read as seconds.
int parse_duration_text(const str& text);

// One domain's records as the count bound sees them: how many it holds and
// the row of its oldest.
struct record_group {
    int count = 0;
    int oldest = 0;
};
// The group whose oldest record goes when there are too many: the one that
// holds the most, of those holding as many the one whose oldest record is
// the oldest; -1 when no group holds a record.
int fullest_record_group(const std::vector<record_group>& groups);

// Removes at most this many expired records per call.
constexpr int expired_records_per_run = 10;
void expire_cdrs(const atimestamp& now) REQUIRES(ctrl_run_mutex);
