// Recording calls and client matter codes. Automatic recordings are named
// from the installation's template and run under the engine's recording id
// "tape"; recordings on demand go into a message of the extension under
// "record". A leg lists its recordings in rec and recu, so its call
// record names them. A code not known yet is "%cmc%" in a name until the
// call gets one. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// Which calls a recording is asked for: each has a column of the domain and
// one of the account types that record it (extensions for the calls of a
// person, hunt groups and call queues their "rec").
enum class recording_case { internal, extension, emergency, external, hunt_group, call_queue };
// The account's column ("true" or "false" decides) for extensions, call
// queues and hunt groups, else the domain's column.
bool recording_wanted(int account, recording_case what, int domain) REQUIRES(ctrl_run_mutex);
// Automatic recording of the leg, direction "i" into the account or "o"
// from it; extra names the agent for hunt groups and queues.
void start_recording(int call_object, int leg, int account, const str& direction, const str& extra)
    REQUIRES(ctrl_run_mutex);
// On-demand recording switched "on" or "off" for the leg with that key.
void on_dialog_rec(const str& call_id, const str& state) REQUIRES(ctrl_run_mutex);
// "$a/bi_recording.wav" when the domain plays the recording notice.
str recording_notice_prompt(int domain) REQUIRES(ctrl_run_mutex);

// What a name template is expanded with. Values that come from outside
// (parties, Call-ID, code, extra) are reduced to safe file name characters.
struct recording_name_values {
    str account;
    str domain;
    str direction;
    str calling;
    str called;
    str customer_id;
    str site_id;
    str time_zone;
    str cmc;
    str call_id;
    str extra;
};
// The template expanded at the time given; working leaves out the customer
// and site ids. Empty when the result would leave the working folder (an
// absolute name or a ".." step).
str recording_file_name(const str& pattern, const recording_name_values& values, const atimestamp& when,
                        bool working);
// Adds the file (and the account, "0" for none) to the leg's recordings;
// false when the leg lists it already.
bool leg_add_recording(int leg, int account, const str& file) REQUIRES(ctrl_run_mutex);

// Generates a code by the mode ("R" and a count of random digits, "A" and a
// width of the domain's next sequential number) and sets it on the call.
str assign_cmc(int call_object, int domain, const str& mode) REQUIRES(ctrl_run_mutex);
// Stores the call's code and gives waiting recordings their final names.
void cobj_set_cmc(int call_object, const str& code) REQUIRES(ctrl_run_mutex);

// Sets an empty text to the local time of now in the zone, blank-separated
// as format_local_time writes it; a text already set keeps its value, so a
// recording's several names share the moment it started.
void recording_local_time(str& text, const str& zone);

// The caller of the call object as an entry of the address book of the
// domain (user 0) or of one account: the entry whose number or mobile is the
// caller's number in global form, added when there is none, expiring after
// the days (never for 0). Only callers whose From carries user=phone are
// numbers; others give 0, as does a From without a user part.
int adrbook_add_caller(int call_object, int user, int domain, int days) REQUIRES(ctrl_run_mutex);
