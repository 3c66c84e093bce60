// Prepaid charging: a charged call pays one price per period from its
// paying account's credit while it talks, and ends when the credit cannot
// pay the next one. The charge data sit on the charged leg (cu, cp, cd,
// cc, rate); the next tick is the call object's timer "tocrg".
// Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One tick. leg: the charged leg or any leg of the call; key: the engine
// key of the leg that hears the beeps and gets the advice of charge;
// connect: a connect charge taken at the answer instead of the first
// period's price; initial: set by the call logic (at set-up and answer),
// clear for the ticks the timer runs. Only an answered call pays and arms
// the next tick; an unanswered one is only checked against its credit.
void charge_tick(int call_object, int leg, const str& key, const str& connect, bool initial, bool answered)
    REQUIRES(ctrl_run_mutex);
// The expiry of "tocrg": the next tick on the call's primary leg.
void on_charge_timer(int call_object, const str& data) REQUIRES(ctrl_run_mutex);
