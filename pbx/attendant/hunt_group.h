// The hunt group call type: the view of a hunt call object for one event,
// the stage sequence with its "next_hunt" timer, the members a stage rings
// and the end of the last stage. The view writes back only the fields it
// changed. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

class hunt {
public:
    // Leg 0 takes the call object's primary leg; a call without one (started
    // by a click) has no caller leg.
    hunt(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~hunt() REQUIRES(ctrl_run_mutex);
    hunt(const hunt&) = delete;
    hunt& operator=(const hunt&) = delete;

    int call_object;  // 0 once handed to another feature: nothing is written back
    int caller_leg = 0;
    str caller_key;
    int group = 0;
    int domain = 0;
    int hunt_row = 0;
    str state;
    str target;
    str carried_if;
    str carried_i1;

private:
    str read_state;
    str read_target;
    str read_if;
    str read_i1;
};

// Starts a hunt call: anonymous callers to the group's anonymous
// destination, black-listed callers refused, night service routed, else the
// first stage. The target is empty except for a click-to-hunt call.
void hunt_start(hunt& view, const str& target) REQUIRES(ctrl_run_mutex);
// Routing's start of a call delivered to a hunt group (the call object's
// owner and type already set).
void hunt_start_call(int call_object, const str& target) REQUIRES(ctrl_run_mutex);
// A hunt call without a caller: the member who answers is connected to the
// target, a number or an account name of the group's domain.
void click_to_hunt(int group, const str& target) REQUIRES(ctrl_run_mutex);
// A column of the group's "hunts" row; empty when missing.
str hunt_setting(const hunt& view, hunts_col column) REQUIRES(ctrl_run_mutex);
void hunt_next_stage(hunt& view) REQUIRES(ctrl_run_mutex);
// True when the stage started a member call or a member leg still rings.
bool hunt_ring_stage(hunt& view, const str& stage_list, const str& previous_list, const str& duration,
                     const str& melody, bool miss) REQUIRES(ctrl_run_mutex);
void hunt_timeout(hunt& view, const str& name) REQUIRES(ctrl_run_mutex);
// Ringback toward the caller, repeated; nothing without a caller leg.
void hunt_caller_progress(hunt& view, const str& prompts) REQUIRES(ctrl_run_mutex);
void hunt_busy(hunt& view) REQUIRES(ctrl_run_mutex);
