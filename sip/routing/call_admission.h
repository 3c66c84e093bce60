// The two guards the request router asks before it takes a new incoming
// call: a limit on new calls per second (INVITE floods) and a limit on the
// media CPU load. Either one refusing makes the router answer 503.
// Everything here runs with srv_run_mutex held; the rate window needs it.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class rtimestamp;

// What the guards ask of the media ports. Set by their owner; a null load
// reads as no load.
struct call_admission_functions {
    // The media CPU load in percent and the active media ports, as last measured.
    void (*get_media_load)(int& load, int& ports) = nullptr;
};
extern call_admission_functions call_admission_hooks;

// Where the rate guard reads the monotonic time; tests step it by hand.
extern rtimestamp (*call_admission_clock)();

// True when the new call must be refused because more than the allowed
// number of calls per second came in (the window holds at most 254 calls
// whatever the setting). A call let through is recorded.
bool invite_rate_exceeded() REQUIRES(srv_run_mutex);
// The same limit per source address (per /64 for IPv6), for every new
// INVITE before it is authenticated: a flood from one source is refused
// there and cannot use up the calls of the others, which the global window
// above counts only once they are authenticated. A call let through is
// recorded.
bool source_invite_rate_exceeded(const str& address) REQUIRES(srv_run_mutex);
// True when the measured media load is above the limit (1 to 99 percent);
// a refusal is logged and reported to the administrator by e-mail.
bool cpu_limit_exceeded() REQUIRES(srv_run_mutex);
// Forgets every recorded call, also of the sources, as at process start;
// for tests.
void clear_invite_rate_window() REQUIRES(srv_run_mutex);
