// The mailbox call's state machine without keys: entering a state (its
// prompts, its recording, its timers), playing the prompt list, the end of
// a prompt, the call's timers ("inactive", "stop", "comment", "nopin"), the
// hang-up, and turning a caller's recording into a finished message that is
// copied to the mailboxes sharing the owner's and delivered. Control half,
// under ctrl_run_mutex; every step works on the view of one event.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

void mailbox_set_state(mailbox& view, const str& state) REQUIRES(ctrl_run_mutex);
// False when there was nothing to play.
bool mailbox_play_prompts(mailbox& view) REQUIRES(ctrl_run_mutex);
void mailbox_eof(mailbox& view) REQUIRES(ctrl_run_mutex);
void mailbox_timeout(mailbox& view, const str& name, const str& data) REQUIRES(ctrl_run_mutex);
// The call ends: the message is finished or the owner told of the missed
// call; legs are left to the caller of this.
void mailbox_hangup(mailbox& view) REQUIRES(ctrl_run_mutex);
// Stops the caller's recording; with a minimum above 0 a shorter message is
// discarded, else it becomes a "vmail" message with its duration.
void mailbox_finish_message(mailbox& view, int minimum_seconds) REQUIRES(ctrl_run_mutex);
void mailbox_message_complete(mailbox& view, int message) REQUIRES(ctrl_run_mutex);
void mailbox_next_message(mailbox& view, bool advance) REQUIRES(ctrl_run_mutex);
// The call's one "inactive" timer, (extra + 300) s from now; arming it
// replaces the pending one, so a recording lasts as long as the domain lets
// a message last and every key puts the end off.
void mailbox_arm_inactivity(mailbox& view, int extra_seconds) REQUIRES(ctrl_run_mutex);
// The call's one "nopin" timer; arming it replaces the pending one, so a
// PIN is judged from its last key.
void mailbox_arm_nopin(mailbox& view, int delay_ms) REQUIRES(ctrl_run_mutex);
str comment_recording_file(int message);
// The owner domain's longest message in seconds (below 1: no limit), at
// most a day: the timers it arms count milliseconds in an int.
int mailbox_max_duration(const mailbox& view) REQUIRES(ctrl_run_mutex);
constexpr int mailbox_longest_message_seconds = 24 * 3600;
// Receives the caller's T.38 fax into the call's fax message ("fax", a PDF
// file), added on the first start only.
void mailbox_receive_fax(mailbox& view) REQUIRES(ctrl_run_mutex);
// Stops whatever plays and ends the caller's dialog with 487.
void mailbox_end_call(mailbox& view) REQUIRES(ctrl_run_mutex);
