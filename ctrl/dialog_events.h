// The engine's messages about call legs as the control half reads them: each
// is parsed into its input object and handed to the call logic, whose entry
// points sit above this layer and reach it through dialog_event_hooks. Three
// messages are handled here as well: DialogEND ends the call of a leg whose
// port is gone, CMC hands a client matter code to the leg's call object, and
// UpdateCID gives a leg the control half started the engine's key. All run
// on the control timer thread with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

// DialogResponse: a response the far end of an outgoing leg sent.
struct dialog_response_input : dialog_response_message {
    // Set only by call logic that makes a response up itself.
    bool internal = false;
};

// GetDialogPolicy and GetDialogState: a new incoming dialog.
struct get_dialog_state_input {
    str call_id;  // the engine's key of the port
    str sip_id;   // the SIP Call-ID (GetDialogState only)
    sip_uri uri;
    from_to_spec from;
    from_to_spec to;
    str trunk;
    str replaces;
    str codec;
    str identity;
    str pai;
    str rpi;
    str registration_id;
    str transport;
    bool privacy = false;
    str alert_info;  // "true" when the call is to be answered at once
    int max_forwards = 70;  // the INVITE's (GetDialogState only)
};

// The other messages about a leg as the link's table reads them (structs of
// their own, so that the call logic can declare them ahead).
struct dialog_hangup_input : dialog_hangup_message {};
struct dialog_refer_input : dialog_refer_message {};
struct dialog_hold_input : dialog_hold_message {};
struct dialog_eof_input : dialog_eof_message {};
struct dialog_dtmf_input : dialog_dtmf_message {};
struct dialog_codec_input : rtp_send_codec_message {};

// The call logic's entry points; the start-up wiring installs them once the
// call objects and routing exist. While one is missing, the handler does the
// safe thing alone: a new dialog is refused (its policy question answered
// "not found", its state question with 480), a call whose port is gone has
// its legs hung up here, and a message about a leg is logged and dropped,
// since without call logic no leg can exist to take it.
struct dialog_event_duties {
    void (*on_dialog_policy)(const get_dialog_state_input* input) = nullptr;
    void (*on_incoming_call)(const get_dialog_state_input* input) = nullptr;
    void (*on_dialog_response)(const dialog_response_input* input) = nullptr;
    void (*on_dialog_hangup)(const dialog_hangup_input* input) = nullptr;
    void (*on_dialog_eof)(const dialog_eof_input* input) = nullptr;
    void (*on_dialog_dtmf)(const dialog_dtmf_input* input) = nullptr;
    void (*on_dialog_hold)(const dialog_hold_input* input) = nullptr;
    void (*on_dialog_refer)(const dialog_refer_input* input) = nullptr;
    void (*on_rtp_send_codec)(const dialog_codec_input* input) = nullptr;
    void (*on_dialog_rec)(const str& call_id, const str& state) = nullptr;
    // Hangs up every leg of the call object and finishes it.
    void (*cobj_hangup)(int call_object, int code, const str& reason) = nullptr;
    void (*cobj_set_cmc)(int call_object, const str& code) = nullptr;
    // A provisional answer sent to a leg's dialog changed its state
    // (ringing back to a caller): the CTI monitors and the busy lamps of its
    // extension hear it.
    void (*leg_state_changed)(int leg) = nullptr;
};
extern dialog_event_duties dialog_event_hooks;

// The leg row whose id (the engine's key) is the text exactly, else the
// leg still without one whose Call-ID it is (the key this half gave the
// engine before the engine named a port); 0 for none.
int find_leg_by_key(const str& key) REQUIRES(ctrl_run_mutex);

// Every leg of the call object not yet "terminated" gets SetDialogState with
// the code and reason and is marked "terminated"; what the call logic does
// when it has no hang-up of its own installed.
void hang_up_call_legs(int call_object, int code, const str& reason) REQUIRES(ctrl_run_mutex);

// Handlers of the engine's messages; each takes its message as the engine
// posted it (ctrl/engine_link.h reads a text into it).
void soap_get_dialog_policy(const get_dialog_policy_message& message) REQUIRES(ctrl_run_mutex);
void soap_get_dialog_state(const get_dialog_state_message& message) REQUIRES(ctrl_run_mutex);
// A message about a leg that goes to the call logic as it is read
// (DialogResponse, DialogHangup, DialogEOF, DialogDTMF, DialogHold,
// DialogRefer, RtpSendCodec): entry names the call logic's entry point in
// dialog_event_hooks, whose argument is the message's input. While that
// entry point is missing the message is logged and dropped.
template <typename entry_type>
struct leg_entry_input;
template <typename input_type>
struct leg_entry_input<void (*dialog_event_duties::*)(const input_type*)> {
    using type = input_type;
};
template <auto entry>
using leg_message_of = typename leg_entry_input<decltype(entry)>::type::link_type;

template <auto entry>
void soap_leg_message(const leg_message_of<entry>& message) REQUIRES(ctrl_run_mutex);
void soap_dialog_rec(const dialog_rec_message& message) REQUIRES(ctrl_run_mutex);
// DialogEND: the port is free; a live leg on it ends its whole call with 486.
void soap_dialog_end(const dialog_end_message& message) REQUIRES(ctrl_run_mutex);
void soap_cmc(const cmc_message& message) REQUIRES(ctrl_run_mutex);
// UpdateCID: the leg whose SIP Call-ID is Old takes New as its key.
void soap_update_cid(const update_cid_message& message) REQUIRES(ctrl_run_mutex);

// The domain of the call whose leg the engine's key (or Call-ID) names; 0
// for none.
int leg_key_domain(const str& key) REQUIRES(ctrl_run_mutex);

// The log line of a message about a leg that no call logic takes.
void log_no_call_logic(const char* message, const str& call_id);

// Hands a message about a leg to the call logic's entry point, as the input
// that entry point takes.
template <typename input_type>
void hand_to_call_logic(const typename input_type::link_type& message, void (*handle)(const input_type*))
    REQUIRES(ctrl_run_mutex)
{
    // The call logic's work on the leg, logged or not, is about its call's
    // domain.
    const log_domain_scope call_domain(leg_key_domain(message.call_id));
    if (!handle) return log_no_call_logic(input_type::element, message.call_id);
    input_type input;
    static_cast<typename input_type::link_type&>(input) = message;
    handle(&input);
}

template <auto entry>
void soap_leg_message(const leg_message_of<entry>& message)
{
    ctrl_run_mutex.must_own("soap_leg_message", 0);
    hand_to_call_logic(message, dialog_event_hooks.*entry);
}
