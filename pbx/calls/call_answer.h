// The call-object side of an answered call and of its media: taking the
// answer of one of several ringing legs, a new dialog replacing a leg, hold
// and resume, the codec the engine sends, the ring-back sound of an account
// and the seizure of a shared line. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct dialog_hold_input;
struct dialog_codec_input;

// The other ringing legs end with 1487 (the engine cancels them as
// completed elsewhere); the answering leg is joined with the primary one.
void cobj_take_answer(int call_object, int primary, const str& primary_key, int answering, const str& answering_key)
    REQUIRES(ctrl_run_mutex);
// Leg a's call ends; when one leg of it is left, that leg is joined with n.
void replace_call_leg(int leg_a, int leg_n, bool answer) REQUIRES(ctrl_run_mutex);
// The lowest leg with that SIP Call-ID whose call is in the domain.
int find_leg_by_cid(int domain, const str& call_id) REQUIRES(ctrl_run_mutex);
void on_dialog_hold(const dialog_hold_input* input) REQUIRES(ctrl_run_mutex);
void on_rtp_send_codec(const dialog_codec_input* input) REQUIRES(ctrl_run_mutex);
// The sound a caller hears while the account rings.
str ringback_file(int account) REQUIRES(ctrl_run_mutex);
// The early status a caller's leg is given while its call rings: 180 or
// 183, by the trunk's "ring180" or, for a phone, setting ring180.
int ringback_code(int leg) REQUIRES(ctrl_run_mutex);
// "connected", "holding" and "onhold".
bool is_connected_state(const str& state);
void coline_seize(int line, int leg) REQUIRES(ctrl_run_mutex);
