// The stage sequence of a hunt group worked out from its "hunts" row: which
// columns a stage move reads, how long a stage rings, which members start
// and which stop, and whether a member leg still rings. Used by the hunt
// call's view in the control half; the functions that read rows need
// ctrl_run_mutex.
#pragma once
#include <optional>
#include <set>

#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

// One move of the sequence: the columns of the stage it enters and the
// state the call then has. The previous list column is null for the first
// stage.
struct hunt_stage_move {
    const char* from_state;
    hunts_col duration_column;
    hunts_col miss_column;
    hunts_col list_column;
    std::optional<hunts_col> previous_column;
    const char* next_state;
};

// The move out of the state ("stage0", "stage1", "stage2"); null for any
// other state (the last stage and unknown states are the caller's).
const hunt_stage_move* hunt_stage_after(const str& state);

// The stage timer in seconds as text: an integer column as written, empty
// for an empty column (no timer), "10" for anything else.
str hunt_stage_duration(const str& column);

// Members to ring and to stop at a stage move: names separated by runs of
// blanks, duplicates once, ordered byte by byte.
struct hunt_stage_change {
    std::set<str> join;
    std::set<str> leave;
};
hunt_stage_change hunt_stage_members(const str& stage_list, const str& previous_list);

// Legs of a member that a new stage drops: 487 "Request Terminated" when the
// stage's miss flag is set, else ended as completed elsewhere.
int hunt_leave_code(bool miss);

// Whether the call object still has a member leg that rings or talks: a
// leg other than the caller's and other than the one named as failing,
// whose state is not "terminated". Ended legs whose rows remain do not count.
bool hunt_member_leg_alive(int call_object, int caller_leg, int failing_leg) REQUIRES(ctrl_run_mutex);

// Whether a member extension may be rung: not on do-not-disturb and without
// an unconditional forward in force (an empty forward schedule is in force)
// to a target the member's dial plan reaches.
bool hunt_member_available(int domain, int member) REQUIRES(ctrl_run_mutex);

// The night destination of a group, in the domain's number form: the first
// pair of a condition (word of "flag") and a destination (word of "night")
// whose condition holds, "#t" in any case always when the group's dial plan
// reaches its destination, else a service flag account of the domain that
// is on. A condition naming no service flag, and a "#t" whose destination
// the plan no longer reaches, are logged and passed over; empty when no
// pair applies.
str hunt_night_destination(int group, const str& flags, const str& nights) REQUIRES(ctrl_run_mutex);
