// travel_backward: where every received response (and every local 408 of a
// timed-out request) goes: to the trunk or Lync client that registered, to
// the call leg of its dialog, or up to the control half. srv_run_mutex held.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;

// control_half: the response came from the control half's own request.
void travel_backward(sip_message& response, bool control_half) REQUIRES(srv_run_mutex);

// The four ICE texts of a call leg.
struct port_ice_credentials {
    str remote_ufrag;
    str local_ufrag;
    str remote_pwd;
    str local_pwd;
};
// Takes the peer's ICE credentials from the message's first SDP body (media
// sections first, the session level only while no local password is known)
// and ours from its "Local-Ice-Ufrag" and "Local-Ice-Pwd" headers. A message
// without SDP changes nothing.
void apply_ice_rule(const sip_message& message, port_ice_credentials& port);

// What the router hands responses to. Each is set by the part that owns it;
// a null lookup finds nothing and a null action does nothing. Port actions
// take the call-leg slot (0 to 511).
struct response_router_functions {
    // The trunk whose REGISTER uses the Call-ID; empty for none.
    str (*find_from_index)(const str& call_id) = nullptr;
    void (*trunk_register_response)(const str& trunk, sip_message& response) = nullptr;
    // The Lync clients in key order: advances key to the client after it (the
    // first for an empty key) and gives its REGISTER and presence SERVICE
    // Call-IDs; false after the last.
    bool (*next_lync_client)(str& key, str& register_call_id, str& service_call_id) = nullptr;
    void (*lync_register_response)(const str& client, sip_message& response) = nullptr;
    void (*lync_fault)(const str& client, sip_message& response) = nullptr;

    int (*port_domain_id)(int slot) = nullptr;
    void (*handle_response)(int slot, sip_message& response) = nullptr;
    // A 100 to the leg's INVITE: it goes no further, but a CANCEL the leg
    // holds back may go now.
    void (*provisional_answer)(int slot) = nullptr;
    // Marks the leg as talking to a browser through the control half (both
    // browser-link flags).
    void (*set_browser_links)(int slot) = nullptr;
    void (*get_ice_credentials)(int slot, port_ice_credentials& ice) = nullptr;
    void (*set_ice_credentials)(int slot, const port_ice_credentials& ice) = nullptr;
    // True once the call was answered.
    bool (*answered)(int slot) = nullptr;
    void (*note_response_delay)(int slot) = nullptr;
    str (*get_vq_report)(int slot) = nullptr;
    str (*get_disconnect_reason)(int slot) = nullptr;
    void (*erase_call_port)(int slot) = nullptr;
};
extern response_router_functions response_router_hooks;
