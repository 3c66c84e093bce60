// The control half's commands that make the engine speak on the SIP side
// where it would not by itself: a REFER to a registered phone, the answer
// to a REFER a leg received, NOTIFY to a binding or inside a leg's dialog,
// advice of charge by INFO, and the port relations of monitoring and of a
// leg taking over another's playback. Each handler takes its command read by
// the link's table and runs on the engine timer thread with
// srv_run_mutex held; nothing is answered to the control half.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// SendRefer: a REFER outside any dialog to the binding named by
// Registration, From as both From and To, To as Refer-To. Sent only when
// CallID names a port and the binding exists; each REFER gets a Call-ID of
// its own.
void soap_send_refer(const send_refer_command& command) REQUIRES(srv_run_mutex);
// ReferResponse: Code (200 when absent) and Explanation to the REFER of
// that CSeq waiting on the port.
void soap_refer_response(const refer_response_command& command) REQUIRES(srv_run_mutex);
// SetListener: every Add slot starts, then every Sub slot stops, hearing
// the port of CallID.
void soap_set_listener(const set_listener_command& command) REQUIRES(srv_run_mutex);
// SendNotify: CallID names a binding (the Call-ID of its REGISTER or
// SUBSCRIBE), not a port.
void soap_send_notify(const send_notify_command& command) REQUIRES(srv_run_mutex);
void soap_send_notify_talk(const send_notify_talk_command& command) REQUIRES(srv_run_mutex);
void soap_send_notify_dialog(const send_notify_dialog_command& command) REQUIRES(srv_run_mutex);
// MoveIVR: the port in slot To takes over the playback of slot From.
void soap_move_ivr(const move_ivr_command& command) REQUIRES(srv_run_mutex);
void soap_send_aoc(const send_aoc_command& command) REQUIRES(srv_run_mutex);
