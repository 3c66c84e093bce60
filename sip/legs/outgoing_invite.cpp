// A call the engine makes: the leg's binding to an engine trunk (or to
// none), its Contact, and the INVITE that starts it or follows a redirect,
// with the ring timer that ends a call nobody answers. srv_run_mutex held.
#include "sip/legs/outgoing_invite.h"

#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/legs/ring_tones.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "sip/transaction/user_agent.h"
#include "sip/transport/sip_identity.h"

namespace {

// The INVITE transaction outlives the ring limit, so that the ring timer,
// not the transaction, ends an unanswered call.
constexpr int invite_timeout_margin = 32;

int ring_limit() REQUIRES(srv_run_mutex)
{
    return srv_read_registry(setting::max_ring_duration).to_int();
}

}  // namespace

void max_ring_timeout(int32_t slot) NO_THREAD_SAFETY_ANALYSIS
{
    // The timer runs with the engine's mutex held; an erased leg disarmed it.
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    port->hangup(str("timeout"));
    // The caller gets its answer now, not once the callee has answered the
    // CANCEL or its time-out has passed (a silent far end would keep it
    // ringing for another transaction time): the leg ends as if its INVITE
    // had timed out. What is open toward the callee ends in the transaction
    // layer, which closes a late answer itself, and whose ends reach no leg
    // that has taken the slot since.
    if ((port->cancel_sent || port->cancel_waiting) && port->connect_time.empty()) port->give_up_invite();
}

void call_port::set_trunk(const str& name)
{
    srv_run_mutex.must_own();
    trunk_name = name;
    if (name.empty()) {
        make_contact();
        invite_timeout = ring_limit() + invite_timeout_margin;
        port_begin = srv_read_registry(setting::port_begin).to_int();
        port_end = srv_read_registry(setting::port_end).to_int();
        analog_trunk = false;
        trunk_dtmf = false;
        offer_rtcp_xr = true;
        const bool symmetric = srv_read_registry(setting::symmetrical_rtp).equals_nocase("true");
        if (symmetric != symmetric_rtp) {
            symmetric_rtp = symmetric;
            update_rtp_destination();
        }
        return;
    }
    // Our own INVITE that came back to us: nothing of a trunk applies.
    if (name == "lo") {
        make_contact();
        return;
    }
    const trunk* line = find_srvtrunk(name);
    if (line == nullptr) {
        // No trunk of that name (the loopback leg names trunk "0"): the
        // leg still needs the Contact its preparation cleared, or its
        // INVITE would ask the peer to answer to nowhere.
        make_contact();
        return;
    }
    if (line->rfc_rtp) symmetric_rtp = false;
    route_via_proxy = line->behind_nat;
    offer_rtcp_xr = line->rtcp_xr;
    port_begin = line->rtp_begin != 0 ? line->rtp_begin : srv_read_registry(setting::port_begin).to_int();
    port_end = line->rtp_end != 0 ? line->rtp_end : srv_read_registry(setting::port_end).to_int();
    analog_trunk = line->analog;
    trunk_dtmf = line->dtmf;
    make_contact();
}

void call_port::make_contact()
{
    srv_run_mutex.must_own();
    if (!connection_key.empty()) {
        contact_uri = sip_get_contact(connection_key);
        return;
    }
    // Filled in for the interface, transport and port the request leaves by.
    contact_uri.clear();
    contact_uri.set_scheme(str("sip"));
    contact_uri.set_host(str("{x-pre-adr}"));
    contact_uri.set_parameter(str("transport"), str("{x-pre-trans}"));
    contact_uri.set_port(str("{x-pre-port}"));
}

void call_port::send_invite()
{
    srv_run_mutex.must_own();
    sip_message invite(str("INVITE"), from, to, call_id, str("INVITE"));
    invite.max_forwards = max_forwards;

    offer_state = 3;
    set_sdp_type();
    invite.sdps.push_back(local_sdp);
    invite.content_type = "application/sdp";

    invite.add_other_header(str("Supported"), str("100rel, replaces, norefersub"));
    invite.add_other_header(str("Allow-Events"), str("refer"));
    invite.add_other_header(str("Allow"), str("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE"));
    invite.add_other_header(str("Accept"), str("application/sdp"));
    const str agent = get_user_agent();
    if (!agent.empty()) invite.add_other_header(str("User-Agent"), agent);
    invite.require_secure = secure;

    if (!alert_info.empty()) add_ring_tone_header(invite, alert_info, remote_user_agent);
    // A carrier would take a Diversion it did not ask for as a forwarded
    // call and may bill or refuse it accordingly.
    if (!diversion.empty() && (trunk_name.empty() || accept_redirect))
        invite.add_other_header(str("Diversion"), diversion);
    if (!related.empty()) invite.add_other_header(str("In-Reply-To"), related);
    if (!picture.empty())
        invite.add_other_header(str("Call-Info"), str::sprintf("<%s>;purpose=icon", str::make_arg(picture)));

    invite_pending = true;
    // Not a re-INVITE of the leg's description: its refusal is no glare.
    own_reinvite_open = false;
    // A new INVITE transaction (after a redirect) may be cancelled in turn,
    // once it is answered provisionally.
    cancel_sent = false;
    provisional_received = false;
    cancel_waiting = false;
    const int limit = ring_limit();
    if (!invite_sent && limit > 0)
        ring_timer.callback(sip_thread_queue, rtimestamp::s2ticks(limit), callback_argument(max_ring_timeout, index));
    invite.timeout_seconds = uint32_t(invite_timeout);
    invite_timeout = 0;
    invite_sent = true;
    send_request(invite);
}
