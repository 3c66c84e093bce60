// The recording leg: a call's audio handed to an outside SIP recorder. The
// engine calls the recorder as a new outgoing leg of its own and makes that
// leg a listener of the recorded port, so that it sends the recorder what
// the port hears and says. SetRecording starts it; runs under srv_run_mutex.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class call_port;

// A recording target whose scheme (the text before the first colon,
// leading colons skipped) is "sip" or "sips" names a SIP recorder, not a
// file.
bool names_sip_recorder(const str& target);

// Calls the recorder at target (a name-address) for the recorded port; the
// new leg ends after duration seconds (0: no limit), with its own dialog,
// or when the recorded port is erased. The slot of the new leg; -1 when no
// port was free (logged).
int start_recording_leg(call_port& recorded, const str& target, int duration) REQUIRES(srv_run_mutex);
