// Recording calls and client matter codes. Automatic recordings are named
// from the installation's template and run under the engine's recording id
// "tape"; recordings on demand go into a message of the extension under
// "record". A leg lists its recordings in "rec" and "recu", so its call
// record names them. A code not known yet is "%cmc%" in a name until the
// call gets one. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// The account's column ("true" or "false" decides) for extensions, call
// queues and hunt groups, else the domain's column.
bool recording_wanted(int account, const str& account_column, int domain, const str& domain_column)
    REQUIRES(ctrl_run_mutex);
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
