// The commands with which call features make the engine send REFER, answer
// a REFER it reported, re-offer media after a transfer, NOTIFY bindings and
// dialogs, send advice of charge and hand a leg's playback to another leg.
// Builders decide nothing, learn nothing of the outcome and post one
// command each. (SetListener: ctrl/media_path_commands.h.)
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// SendRefer: a REFER to the phone registered under the binding key (the
// Call-ID of its REGISTER); without a key the engine sends nothing.
void send_sip_refer(const str& leg_key, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                    const str& registration) REQUIRES(ctrl_run_mutex);
// ReferResponse to the REFER of that CSeq; a transfer that came with no
// REFER (CSeq 0) has nothing to answer, and nothing is sent.
void send_refer_response(const str& leg_key, uint32_t cseq, int code, const str& explanation) REQUIRES(ctrl_run_mutex);
void send_reinvite(const str& leg_key) REQUIRES(ctrl_run_mutex);
// SendNotify to the binding whose REGISTER or SUBSCRIBE had that Call-ID.
void send_sip_notify(const str& binding_key, const str& event, const str& content_type, const str& body);
// A NOTIFY in the leg's own dialog: "talk" answers a ringing phone, "hold"
// holds it.
void send_notify_talk(const str& leg_key, const str& event) REQUIRES(ctrl_run_mutex);
void send_notify_dialog(const str& leg_key, const str& event, const str& content_type, const str& body,
                        const str& subscription) REQUIRES(ctrl_run_mutex);
// MoveIVR: the leg taking over plays on what the leg taken over played.
void send_move_ivr(const str& taken_over_key, const str& taking_over_key) REQUIRES(ctrl_run_mutex);
void send_aoc(const str& leg_key, const str& document) REQUIRES(ctrl_run_mutex);
