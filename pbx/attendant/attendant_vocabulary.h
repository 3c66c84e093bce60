// The words the "attendant" call type shares with the rest of the system:
// the state names stored in the call object's "is" column, the names of its
// call-object timers, the prompt files and pauses it plays, the keywords of
// its settings and the one-letter result codes of its digit handling. One
// copy, built at start-up; every comparison with them is exact and
// case-sensitive. Read-only after start-up, so any thread may read them.
#pragma once
#include "core/string/str.h"

namespace attendant_state {
extern const str wait, welcome, ask_extension, wait_digits, special, say_ip, say_ver, say_name;
extern const str search_name, select_name, name_not_existing, not_existing, busy, no_answer, blocked, pdenied;
extern const str noise, ringing, redirecting, ask1, ask2, ask3, ask4, ring_regirect;
extern const str ask_cb, ask_cb2, callback_active, callback_added;
extern const str action_pin, action_wrong_pin, action_thanks, action_failed, connected;
}  // namespace attendant_state

// Timer names travel only with their timers, so "wait" may name a state and
// a timer without the two meeting.
namespace attendant_timer {
extern const str press, timeout, loopout, operator_call, wait, extension, mailbox, noanswer, cell, blind;
// Clears keys collected while connected; and the longest allowed call,
// armed by the call's answer for every call type.
extern const str dtmf_idle, max_call_duration;
// The end of an anonymous caller's name recording; other keys leave it.
extern const str name_limit;
}  // namespace attendant_timer
// A caller's name is said in seconds: one who never presses "#" is rung
// through after this long, and his recording stays short.
constexpr int attendant_name_seconds = 10;

namespace attendant_prompt {
// Pauses of 0.5, 1, 2 and 5 seconds.
extern const str &space5, &space10, &space20, &space50;
// The folder of the call's language, resolved when the list is played.
extern const str language_folder;
extern const str &noise, &beep;
extern const str welcome_auto, enter_extension, enter_extension_pound, dial_name_hint, general_assistance;
extern const str your_ip_is, say_extension, enter_first_name, for_match, not_existing;
extern const str busy_callback, no_answer, no_anonymous, try_valid, code_unavailable;
extern const str& hold_redirect;
extern const str say_name, hold, redirect_destination;
extern const str receive_callback, leave_message, offer_cellphone, callback_active, callback_added;
extern const str enter_access_code, wrong_pin_try_again, thanks;
// What a user calling from his cell phone hears before he is called back.
extern const str hang_up_for_callback, callback_number;
// The called party's screening announcement and its key offers.
extern const str incoming_anonymous, trying_to_reach, connect_call, reject_call, voicemail_call, redirect_call;
extern const str park_call, add_callback, send_operator;
// Played from the offered language's own folder ("audio_" + language + "/").
extern const str for_language;
}  // namespace attendant_prompt

namespace attendant_keyword {
// Values of the attendant's settings "completion", "name_trigger" and of a
// menu entry's prompt.
extern const str pound, start, lang;
// The folder prefix of an explicitly named language.
extern const str audio_prefix;
// The keys that open the service-code state.
extern const str service_keys;
// The termination reason of a call to an extension that ended unanswered.
extern const str missed;
// The attendant's "action" for the chosen extension.
extern const str hotdesk, mailbox_action, callreview;
}  // namespace attendant_keyword

// What the digit classification and the name search tell the digit handler;
// the empty text asks for more digits.
namespace attendant_result {
extern const str connect, name_search, several_names, mailbox, route, language;
}  // namespace attendant_result
