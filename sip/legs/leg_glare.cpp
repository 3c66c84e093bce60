// Crossing offers on a call leg's dialog: the 491 both ways and the one
// retry of our re-INVITE.
#include "sip/legs/leg_glare.h"

#include "core/text/random.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/send_packet.h"

namespace {

// An UPDATE of ours that carries an offer and has no final response yet.
bool own_update_offer_open(const call_port& port)
{
    return !port.other_request.empty() && port.other_request.method == "UPDATE" && !port.other_request.sdps.empty();
}

}  // namespace

bool crosses_own_offer(const call_port& port, const sip_message& request)
{
    // A re-INVITE names the dialog by its To tag; the initial INVITE has none.
    if (request.method == "INVITE")
        return !request.to.tag().empty() && (!port.invite_request.empty() || own_update_offer_open(port));
    if (request.method == "UPDATE")
        return !request.sdps.empty() && (port.own_reinvite_open || own_update_offer_open(port));
    return false;
}

void refuse_crossing_offer(call_port& port, const sip_message& request)
{
    log_port(port, log_category::SIP, 6,
             str::sprintf("%s crosses our own offer: 491", str::make_arg(request.method)));
    sip_message response(491, str("Request Pending"), request);
    port.set_response_contact(response, request);
    send_packet(response);
}

void note_own_reinvite(call_port& port, int offer_state)
{
    port.own_reinvite_open = true;
    port.offer_state_before_reinvite = offer_state;
}

bool take_reinvite_refusal(call_port& port, const sip_message& response)
{
    if (!port.own_reinvite_open || response.status < 200) return false;
    port.own_reinvite_open = false;
    if (response.status != 491) {
        port.glare_retried = false;
        return false;
    }
    port.invite_request.clear();
    port.invite_pending = false;
    if (!response.local_response) port.send_error_ack(response.to.tag());
    // The session stays as it was before our offer (RFC 3261 14.1).
    port.offer_state = port.offer_state_before_reinvite;
    if (port.glare_retried || port.disconnected) {
        port.glare_retried = false;
        port.glare_timer.clear();
        log_port(port, log_category::SIP, 5, str("Re-INVITE refused 491 again: the session stays as it was"));
        return true;
    }
    port.glare_retried = true;
    const int delay = glare_retry_delay_ms(!port.incoming);
    log_port(port, log_category::SIP, 6,
             str::sprintf("Re-INVITE refused 491: sent again in %d ms", str::make_arg(delay)));
    port.glare_timer.callback(sip_thread_queue, rtimestamp::ms2ticks(delay),
                              callback_argument(glare_retry_due, port.index));
    return true;
}

int glare_retry_delay_ms(bool owns_call_id)
{
    return int(owns_call_id ? random_range(210, 401) : random_range(0, 201)) * 10;
}

void glare_retry_due(int32_t slot) NO_THREAD_SAFETY_ANALYSIS
{
    // The timer runs with the engine's mutex held; a port cleared for
    // another call disarmed it.
    call_port* port = port_in_use(slot);
    if (port == nullptr || port->disconnected || !port->glare_retried) return;
    // An INVITE of ours went out meanwhile and carries the description; or
    // the peer's own re-INVITE came first, and our answer to it carried the
    // description.
    if (!port->invite_request.empty() || !port->received_invite.empty()) return;
    port->send_codec_update();
    // The description went by some other way (or not at all): no retry of
    // ours is open, and a later refusal starts afresh.
    if (!port->own_reinvite_open) port->glare_retried = false;
}
