// The control half's commands about one call leg that has a media port:
// the answer to the policy question, the leg's state, its codecs, the
// caller shown to its peer and the credentials it answers challenges with.
// Each handler takes its command read by the link's table, runs on the
// engine timer thread with srv_run_mutex held and answers nothing;
// what follows reaches the control half as the leg's own messages.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// SetDialogPolicy: how the caller of an incoming leg is checked; the
// requests held meanwhile then run. Only "Found" equal to "true" admits:
// any other policy answers every request of the leg 403.
void soap_dialog_policy_set(const set_dialog_policy_command& command) REQUIRES(srv_run_mutex);
// SetDialogState: play list, conference, presentation and the state code.
void soap_dialog_state_set(const set_dialog_state_command& command) REQUIRES(srv_run_mutex);
// SetCodecs: the leg's codec preference, lock and DTMF mode.
void soap_set_codecs(const set_codecs_command& command) REQUIRES(srv_run_mutex);
// SetDialogCID: the caller ID shown to the leg's peer.
void soap_dialog_cid_set(const set_dialog_cid_command& command) REQUIRES(srv_run_mutex);
// SetDialogCredentials: the user and password of the leg's own requests.
void soap_set_dialog_credentials(const set_dialog_credentials_command& command) REQUIRES(srv_run_mutex);

// The default maximum call duration of SetDialogState, in seconds.
constexpr int default_state_duration = 600;
