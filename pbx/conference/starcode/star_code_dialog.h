// The star-code call: the dialled text runs through starcode_execute and its
// result word becomes the dialog state. Each state plays its prompt list one
// file at a time; at the end of the list a waiting state is replayed for up
// to twenty seconds after it was entered, a chained state moves on to its
// follow-up, the recording player goes on to the next recording (one heard
// to its end is marked heard), and any other state ends the call. Keys
// typed meanwhile reach starcode_dtmf, which dispatches them by state and
// key: PINs, forward targets, wake-up times, clean-up, prompt recording,
// hot desking and redirection (hot_desking), intercom, park and retrieve by
// number (star_code_number_entry). Keys of the call-management menu
// ("cm", "cmd", "cmt", "cblist": call_management_dialog) and of the
// recording player ("rec_play1" to "rec_play3": recording_review) go to
// those units, and the state they name is entered here. The outbound list
// code ("code_ob") asks for key 1; the barge, teach and listen codes join
// another extension's call. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// Wrong PINs allowed per call, in the PIN entry and in hot desking; the
// next one ends the call.
constexpr int starcode_pin_tries = 3;
// A state that waits for keys is given this long after it was entered.
constexpr int starcode_entry_seconds = 20;
// The longest prompt recording of a domain that sets no longest message: a
// prompt is a matter of seconds, and a phone left recording must not fill
// the disk; five minutes, as a caller's message ends in the mailbox.
constexpr int starcode_default_prompt_seconds = 300;
// A longer longest message counts as this for a prompt.
constexpr int starcode_longest_prompt_seconds = 24 * 3600;
// Keys kept of one entry: no name, number or PIN is longer, and a caller
// who keeps typing cannot grow the row.
constexpr int starcode_entry_limit = 64;

// Runs the code on a call object whose owner is already "starcode".
void starcode_start(int call_object, const str& code, bool trusted) REQUIRES(ctrl_run_mutex);
// What follows a code's result word: the mailbox takes the call for the
// three mailbox words, any other word becomes the state and its prompts
// play. Also used once a PIN let a waiting code run.
void starcode_enter_result(starcode& view, const str& word) REQUIRES(ctrl_run_mutex);
// Enters a state: accounting phase, time stamp (kept when the word is the
// current one), recording start or stop, prompt list.
void starcode_set_state(starcode& view, const str& word) REQUIRES(ctrl_run_mutex);
// Plays the first file of the remaining list; false when it is empty.
bool starcode_play_prompt(starcode& view) REQUIRES(ctrl_run_mutex);
// Stops whatever the leg is playing.
void starcode_stop_prompt(const starcode& view) REQUIRES(ctrl_run_mutex);
// Hangs the call up with 486 "Busy Here".
void starcode_end(starcode& view) REQUIRES(ctrl_run_mutex);
// The time limits of a target entry (from now) and of a prompt recording
// (the domain's longest message, or the default one without it).
void starcode_arm_entry_limit(const starcode& view) REQUIRES(ctrl_run_mutex);
void starcode_arm_record_limit(const starcode& view) REQUIRES(ctrl_run_mutex);
// Whether the call may still wait in its state: entered at most the entry
// time ago.
bool starcode_within_entry_time(const starcode& view) REQUIRES(ctrl_run_mutex);
// The extension-log line for the account, with the caller's address.
void starcode_extlog(const starcode& view, int account, const str& text) REQUIRES(ctrl_run_mutex);
// A wrong PIN of the account (the caller's own, or the one hot-desked):
// counted for the call and across calls. False when the call was ended.
bool starcode_wrong_pin(starcode& view, int account) REQUIRES(ctrl_run_mutex);
// True (logged, call ended) when PIN entry for the account or from the
// caller's source is locked by earlier wrong PINs.
bool starcode_pin_locked(starcode& view, int account) REQUIRES(ctrl_run_mutex);

// The barge, teach and listen codes followed by an extension: the caller's
// leg joins that extension's first connected call when the caller's list of
// the code permits it. False (logged) when none can act; nothing changed.
bool starcode_intercept(int call_object, const str& dialled) REQUIRES(ctrl_run_mutex);

// The entries of the "starcode" call type.
void starcode_dtmf(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex);
void starcode_eof(int call_object) REQUIRES(ctrl_run_mutex);
void starcode_hangup(int call_object, int leg, int primary) REQUIRES(ctrl_run_mutex);
// Always true: the standard hold treatment applies, for hold and resume.
bool starcode_hold(int call_object, bool primary_holds) REQUIRES(ctrl_run_mutex);
// The entry limit of a forward or redirection target and the longest prompt
// recording.
void starcode_timeout(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);

// Fills the "starcode" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_starcode_call_type();
