// The response router: hands each response that passed the repetition check
// (and each local 408 of a timed-out request) to whoever sent the request,
// and ends the call leg when the response closes its dialog.

#include "sip/transaction/response_router.h"

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "sip/message/sdp.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/leg_slot.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_thread.h"
#include "sip/transport/call_leg_slots.h"

response_router_functions response_router_hooks;
VANTREL_BOUNDARY(response_router_hooks, find_from_index, trunk_register_response, next_lync_client,
                 lync_register_response, lync_fault, port_domain_id, handle_response, provisional_answer,
                 set_browser_links,
                 get_ice_credentials, set_ice_credentials, answered, note_response_delay, get_vq_report,
                 get_disconnect_reason, erase_call_port)

namespace {


bool enabled_anywhere(int level, int domain)
{
    return log_enabled(log_category::SIP, level) ||
           (domain > 0 && log_enabled_for_domain(log_category::SIP, level, domain));
}

// A line for the system log and, when it asks for it, the leg's domain log.
void log_for_domain(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::SIP, level, domain, text);
}

str port_report(int slot)
{
    return response_router_hooks.get_vq_report ? response_router_hooks.get_vq_report(slot) : str();
}

str port_disconnect_reason(int slot)
{
    return response_router_hooks.get_disconnect_reason ? response_router_hooks.get_disconnect_reason(slot) : str();
}

void end_port(int slot, const str& reason)
{
    const response_router_functions& hooks = response_router_hooks;
    post_dialog_hangup(slot, reason, port_report(slot));
    if (hooks.erase_call_port) hooks.erase_call_port(slot);
}

// Hands the response to every Lync client whose REGISTER (or presence
// SERVICE) uses its Call-ID.
void hand_to_lync_clients(sip_message& response, bool service)
{
    const response_router_functions& hooks = response_router_hooks;
    if (hooks.next_lync_client == nullptr) return;
    void (*take)(const str&, sip_message&) = service ? hooks.lync_fault : hooks.lync_register_response;
    str key;
    str register_call_id;
    str service_call_id;
    while (hooks.next_lync_client(key, register_call_id, service_call_id)) {
        const str& call_id = service ? service_call_id : register_call_id;
        // The key is copied: the client may go away while it handles the answer.
        if (call_id == response.call_id && take != nullptr) take(str(key), response);
    }
}

void hand_to_port(sip_message& response, bool control_half)
{
    const response_router_functions& hooks = response_router_hooks;
    const int slot = response.port_slot;
    const int domain = hooks.port_domain_id ? hooks.port_domain_id(slot) : 0;
    response.domain_id = domain;
    // Before the leg handles the answer: what it sends at once (the PRACK
    // of a reliable 180, the ACK of a 200) must go up the browser's socket,
    // and the ICE texts below belong to that link.
    if (control_half && hooks.set_browser_links) hooks.set_browser_links(slot);
    if (hooks.handle_response) hooks.handle_response(slot, response);
    if (!response.sdps.empty() && hooks.get_ice_credentials && hooks.set_ice_credentials) {
        port_ice_credentials ice;
        hooks.get_ice_credentials(slot, ice);
        apply_ice_rule(response, ice);
        hooks.set_ice_credentials(slot, ice);
    }

    const str& method = response.cseq_method;
    if (method == "INVITE" && response.status >= 300 && !(hooks.answered && hooks.answered(slot))) {
        if (enabled_anywhere(5, domain)) {
            log_for_domain(5, domain,
                           str::sprintf("INVITE Response %d %s: Terminate %s", str::make_arg(response.status),
                                        str::make_arg(response.reason), str::make_arg(response.call_id)));
        }
        end_port(slot, port_disconnect_reason(slot));
    } else if (method == "CANCEL" && response.status >= 300 && response.local_response) {
        // Our CANCEL went unanswered: the far end is gone, not just busy.
        if (enabled_anywhere(5, domain)) {
            log_for_domain(5, domain, str::sprintf("CANCEL Response: Terminate %s", str::make_arg(response.call_id)));
        }
        end_port(slot, str("timeout"));
    } else if (method == "BYE" && response.status >= 200) {
        // Whatever the far end says to a BYE (a 481 or a local 408 included),
        // the dialog is over.
        if (enabled_anywhere(5, domain)) {
            log_for_domain(5, domain, str::sprintf("BYE Response: Terminate %s", str::make_arg(response.call_id)));
        }
        if (hooks.note_response_delay) hooks.note_response_delay(slot);
        end_port(slot, port_disconnect_reason(slot));
    }
}

}  // namespace

void apply_ice_rule(const sip_message& message, port_ice_credentials& port)
{
    if (message.sdps.empty()) return;
    const str local_ufrag = message.get_other_header(str("Local-Ice-Ufrag"), empty_str);
    const str local_pwd = message.get_other_header(str("Local-Ice-Pwd"), empty_str);
    const str ufrag_name("ice-ufrag");
    const str pwd_name("ice-pwd");
    auto take = [&](const str& ufrag, const str& pwd) {
        if (!ufrag.empty()) {
            port.remote_ufrag = ufrag;
            port.local_ufrag = local_ufrag;
        }
        if (!pwd.empty()) {
            port.remote_pwd = pwd;
            port.local_pwd = local_pwd;
        }
    };
    const sdp& body = message.sdps.front();
    // A later media section overrides an earlier one.
    for (const m_line& media : body.m_lines) take(media.get_attribute(ufrag_name), media.get_attribute(pwd_name));
    if (port.local_pwd.empty()) take(body.get_attribute(ufrag_name), body.get_attribute(pwd_name));
}

void travel_backward(sip_message& response, bool control_half)
{
    if (response.vias.empty()) return;
    const response_router_functions& hooks = response_router_hooks;
    if (response.status == 100) {
        if (response.cseq_method == "INVITE" && response.port_slot >= 0 && response.port_slot < call_leg_slots &&
            proven_leg_slot(response, leg_message::answer_to_sent) >= 0 && hooks.provisional_answer)
            hooks.provisional_answer(response.port_slot);
        return;
    }
    const str& method = response.cseq_method;

    if (method == "REGISTER") {
        srv_run_mutex.must_own();
        str trunk = hooks.find_from_index ? hooks.find_from_index(response.call_id) : str();
        if (!trunk.empty()) {
            if (hooks.trunk_register_response) hooks.trunk_register_response(trunk, response);
            return;
        }
        hand_to_lync_clients(response, false);
    } else if (method == "MESSAGE") {
        // The control half waits for any answer, failures included.
        post_message_receipt(response.call_id);
        return;
    } else if (method == "SERVICE") {
        srv_run_mutex.must_own();
        hand_to_lync_clients(response, true);
    }

    if (response.port_slot < 0 || response.port_slot >= call_leg_slots) return;
    // A local answer (a time-out, a refusal) is made from the record of a
    // request the leg sent, and may come after the leg has gone: then it
    // ends nothing, whoever holds the slot by now.
    if (proven_leg_slot(response, leg_message::answer_to_sent) < 0) {
        if (log_enabled(log_category::SIP, 6)) {
            log_add_message(log_category::SIP, 6, 0,
                            str::sprintf("%d %s to %s of %s: its call leg has gone", str::make_arg(response.status),
                                         str::make_arg(response.reason), str::make_arg(response.cseq_method),
                                         str::make_arg(response.call_id)),
                            empty_str);
        }
        return;
    }
    hand_to_port(response, control_half);
}
