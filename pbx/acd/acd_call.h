// The queue call type: the words the queue logic writes (states, result
// codes, timer names, settings values), the view `acd` of a queue call's
// call object for one event, the queue's log prefix and the prompt player.
// Every queue unit names these and no second copy. Runs with ctrl_run_mutex
// held, one event at a time; a view lives on the stack of that event.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// States of a queue call (column "is").
namespace acd_state {
inline constexpr const char* init = "init";
inline constexpr const char* waiting = "waiting";
inline constexpr const char* next = "next";
inline constexpr const char* ringing = "ringing";
inline constexpr const char* connected = "connected";
inline constexpr const char* rejecting = "rejecting";
inline constexpr const char* outbound_dialling = "obs";
inline constexpr const char* outbound_connected = "obc";
inline constexpr const char* outbound_prompt = "obp";
}  // namespace acd_state

// Result codes (column "tr"), and the further reasons the statistics count.
namespace acd_result {
inline constexpr const char* anonymous_redirect = "ra";
inline constexpr const char* wait_redirect = "rw";
inline constexpr const char* ring_redirect = "rr";
inline constexpr const char* hangup_waiting = "hw";
inline constexpr const char* hangup_ringing = "hr";
inline constexpr const char* hangup_rejecting = "hb";
inline constexpr const char* hangup_connected = "hc";
inline constexpr const char* user = "user";  // also a menu key's redirect
inline constexpr const char* soap = "soap";
}  // namespace acd_result

// Names of the per-call timers.
namespace acd_timer {
inline constexpr const char* mute = "mute";
inline constexpr const char* prompt = "prompt";
inline constexpr const char* user = "user";
inline constexpr const char* next_stage = "next_stage";
inline constexpr const char* wait = "wait";
}  // namespace acd_timer

// Values of the queue's settings, and texts the later queue units send.
namespace acd_word {
inline constexpr const char* same = "same";  // policy
inline constexpr const char* idle = "idle";  // algorithm
inline constexpr const char* list = "list";
inline constexpr const char* always = "always";  // contyp
inline constexpr const char* ivr = "ivr";
inline constexpr const char* pickup = "pickup";
// Night-service conditions of "flag".
inline constexpr const char* night_logged_out = "#l";
inline constexpr const char* night_escalation = "#e";
inline constexpr const char* night_registered = "#r";
inline constexpr const char* night_time = "#t";
inline constexpr const char* connect_email_template = "email_acd_connect.htm";
// Agent states told to CSTA clients.
inline constexpr const char* csta_dnd = "dnd";
inline constexpr const char* csta_not_registered = "not registered";
inline constexpr const char* csta_after_call = "agentWorkingAfterCall";
inline constexpr const char* csta_busy = "agentBusy";
inline constexpr const char* csta_ready = "agentReady";
inline constexpr const char* csta_null = "agentNull";
// The header lines of the SOAP form of the welcome request.
inline constexpr const char* welcome_soap_headers = "SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n";
// Kinds of "login" history rows.
inline constexpr const char* login_event = "login";
inline constexpr const char* dnd_event = "dnd";
}  // namespace acd_word

// A queue call's call object for one event. The constructor reads the
// columns; the destructor writes back only those that changed (the row file
// once), and nothing once `call_object` is 0 (the call was handed to another
// feature) or the row is gone.
class acd {
public:
    // leg 0: the call object's primary leg.
    acd(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~acd() REQUIRES(ctrl_run_mutex);
    acd(const acd&) = delete;
    acd& operator=(const acd&) = delete;

    str engine_key;  // the leg's "id": the key of every engine command for it
    int call_object = 0;
    int leg = 0;
    int account = 0;  // the queue ("iu")
    int domain = 0;
    str state;  // "is"
    str i_f;    // "if", carried unchanged
    str i1;     // announcement progress: recording number and position
    str i2;     // the next announcement's prompt list
    str i3;     // the connected agent's account id
    int i4 = 0;  // the caller's address-book entry
    int i5 = 0;  // the outbound list row being dialled
    bool i6 = false;  // the answering agent hears an announcement first
    atimestamp i7;    // when the call entered the queue

private:
    str initial_state, initial_if, initial_i1, initial_i2, initial_i3;
    str initial_i4, initial_i5, initial_i6, initial_i7;
};

// "Call %d: [ACD %s] %s": the call object, the queue's name, the text.
str acd_log_text(const acd& view, const str& text) REQUIRES(ctrl_run_mutex);
// The prefixed line in the APP log of the installation and the view's domain.
void acd_log(const acd& view, int level, const str& text) REQUIRES(ctrl_run_mutex);
// Received digits as those lines show them: one "*" each unless the digits'
// own level is set.
str acd_logged_digits(const acd& view, const str& digits) REQUIRES(ctrl_run_mutex);

// Plays the prompt list to the view's leg and answers it when not yet
// answered; a list played once has its end reported back.
void acd_play(const acd& view, const str& prompts, bool loop) REQUIRES(ctrl_run_mutex);

// The text without bytes below 0x20 and DEL, for a caller's text placed in
// an XML document: escaping keeps them, XML 1.0 forbids them, and one
// caller's name would make the whole document unreadable.
str acd_printable(const str& text);

// The queue's row of "acds"; 0 when the account is no queue.
int acd_settings_row(int queue) REQUIRES(ctrl_run_mutex);
