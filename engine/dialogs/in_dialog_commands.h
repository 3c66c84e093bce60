// The control half's commands that make the engine speak on the SIP side
// where it would not by itself: a REFER to a registered phone, the answer
// to a REFER a leg received, NOTIFY to a binding or inside a leg's dialog,
// advice of charge by INFO, and the port relations of monitoring and of a
// leg taking over another's playback. Each handler is given the raw inner
// text of its command's element and runs on the engine timer thread with
// srv_run_mutex held; nothing is answered to the control half.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// SendRefer: a REFER outside any dialog to the binding named by
// Registration, From as both From and To, To as Refer-To. Sent only when
// CallID names a port and the binding exists; each REFER gets a Call-ID of
// its own.
void soap_send_refer(const str& inner_text) REQUIRES(srv_run_mutex);
// ReferResponse: Code (200 when absent) and Explanation to the REFER of
// that CSeq waiting on the port.
void soap_refer_response(const str& inner_text) REQUIRES(srv_run_mutex);
// SetListener: every Add slot starts, then every Sub slot stops, hearing
// the port of CallID.
void soap_set_listener(const str& inner_text) REQUIRES(srv_run_mutex);
// SendNotify: CallID names a binding (the Call-ID of its REGISTER or
// SUBSCRIBE), not a port.
void soap_send_notify(const str& inner_text) REQUIRES(srv_run_mutex);
void soap_send_notify_talk(const str& inner_text) REQUIRES(srv_run_mutex);
void soap_send_notify_dialog(const str& inner_text) REQUIRES(srv_run_mutex);
// MoveIVR: the port in slot To takes over the playback of slot From.
void soap_move_ivr(const str& inner_text) REQUIRES(srv_run_mutex);
void soap_send_aoc(const str& inner_text) REQUIRES(srv_run_mutex);
