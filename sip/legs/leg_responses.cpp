// Responses to the requests a call leg sent: the setup metrics, the open
// request slots, the peer's SDP and options, PRACK for reliable provisional
// responses (RFC 3262), ACK for final ones, connecting the leg, following a
// redirect, and the DialogResponse report to the control half. The
// response router hands each response over with srv_run_mutex held.
#include <vector>

#include "core/pattern/quoted_string.h"
#include "core/string/str.h"
#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/rtp_destinations.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/legs/caller_id_refusals.h"
#include "sip/legs/leg_glare.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"

namespace {

const str blanks(" \t");

// A response with the Require option tag "100rel" is sent reliably and
// waits for our PRACK (RFC 3262 4).
bool requires_100rel(const sip_message& response)
{
    for (const str& tag : response.get_other_headers(str("Require"), str(), true, ','))
        if (tag.trim(blanks) == "100rel") return true;
    return false;
}

// The leg's latest INVITE as it went out (its Via and CSeq number are the
// transport's, and the response router needs the Via), else the copy the
// leg kept.
const sip_message& sent_invite(const call_port& port) REQUIRES(srv_run_mutex)
{
    const sip_message* latest = &port.invite_request;
    auto range = pending_packets_by_callid.equal_range(port.call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        auto packet = pending_packets.find(entry->second);
        if (packet == pending_packets.end()) continue;
        const sip_message& message = packet->second.message;
        if (message.is_request && message.method == "INVITE" && message.port_slot == port.index) latest = &message;
    }
    return *latest;
}

}  // namespace

void call_port::handle_response(sip_message& response)
{
    srv_run_mutex.must_own();
    // An answer to our own request (its branch was drawn for it) comes from
    // the peer the dialog answers.
    if (!response.local_response) note_peer(response);
    // An early provisional answer makes no dialog and tells the call logic
    // nothing; it only shows that the INVITE arrived, which frees a CANCEL.
    if (response.cseq_method == "INVITE" && response.status < 180) {
        note_provisional_answer();
        return;
    }
    if (response.cseq_method == "INVITE" && take_reinvite_refusal(*this, response)) return;
    if (response.status >= 180 && response.status <= 299 && request_method == "NR") {
        request_delay = rtimestamp::now().ms_since(request_time);
        request_method = "RG";
        if (!trunk_name.empty() && trunk_name != "0") {
            if (trunk* line = find_srvtrunk(trunk_name)) {
                fail_count = line->service_access_fail_count;
                line->service_access_fail_count = 0;
            }
        }
    }

    if (response.status == 408 && response.local_response && response.cseq_method == "INVITE") {
        // The transaction timed out; the peer may still be ringing. A
        // transport error (a local 503: the destination refused the INVITE)
        // reached nobody, and a CANCEL would only meet the same refusal.
        log_port(*this, log_category::SIP, 7, str("Send CANCEL because of internally generated response"));
        send_cancel(true);
    }

    // A refused caller-id INFO is followed by its UPDATE once the response
    // has freed the request slot.
    bool try_update = false;
    if (response.status >= 200) {
        if (!other_request.empty() && response.cseq_method == other_request.cseq_method) {
            // A caller-id update is the INFO or UPDATE without a body.
            const bool cid_update = other_request.bodies.empty() &&
                                    (other_request.method == "INFO" || other_request.method == "UPDATE");
            if (response.status >= 300 && cid_update) {
                if (other_request.method == "INFO") {
                    cid_refused = true;
                    note_caller_id_refusal(domain, remote_user_agent, response.status);
                    // The peer does not show what it refused: the identity
                    // may still reach it by UPDATE.
                    pai_shown.clear();
                    try_update = !disconnected;
                } else {
                    cid_update_refused = true;
                }
                log_port(*this, log_category::SIP, 7,
                         str::sprintf("The peer refused the caller-id update by %s with %d",
                                      str::make_arg(other_request.method), str::make_arg(response.status)));
            }
            log_port(*this, log_category::SIP, 7, str("Clear last request"));
            other_request.clear();
            if (response.status >= 400 && response.local_response && response.cseq_method == "CANCEL" &&
                !invite_request.empty()) {
                // Our CANCEL went unanswered, so the INVITE will not be
                // answered either: end it as if it had timed out.
                give_up_invite();
                // That answer ended the leg; the router must not end it a
                // second time for the CANCEL (two DialogHangup reports, and
                // an erase of a slot that may already serve another call).
                response.local_response = false;
                return;
            }
        } else if (!invite_request.empty() && response.cseq_method == invite_request.cseq_method) {
            log_port(*this, log_category::SIP, 7, str("Clear last INVITE"));
            invite_request.clear();
        } else {
            log_port(*this, log_category::SIP, 8, str("Response does not correspond to open request"));
        }
    }

    take_message_sdp(response);
    learn_peer_options(response);

    const str info = response.get_other_header(str("Authentication-Info"), str());
    if (!info.empty()) {
        const str next_nonce = get_list_parameter(info, str("nextnonce"), ',');
        if (!next_nonce.empty()) auth_nonce = next_nonce;
    }

    if (response.cseq_method == "INVITE") handle_invite_response(response);
    else clear_open_request();
    if (try_update) send_cid(str(pai));
}

void call_port::give_up_invite()
{
    srv_run_mutex.must_own();
    sip_message timed_out(408, str("Request Timeout"), sent_invite(*this));
    timed_out.local_response = true;
    timed_out.port_slot = index;
    travel_backward(timed_out, false);
}

void call_port::handle_invite_response(sip_message& response)
{
    srv_run_mutex.must_own();
    learn_route_set(response);
    const str tag = response.to.tag();
    if (response.status < 200) note_provisional_answer();
    else cancel_waiting = false;

    if (requires_100rel(response)) {
        const str rack = str::sprintf("%s %u %s", str::make_arg(response.get_other_header(str("RSeq"), str()).trim(blanks)),
                                      str::make_arg(response.cseq), str::make_arg(response.cseq_method));
        send_prack(tag, rack);
    }

    if (response.status >= 200 && response.status <= 299) {
        ring_timer.clear();
        if (disconnected) {
            // The leg was ended while its INVITE was out: take the call and
            // end it at once (RFC 3261 15).
            log_port(*this, log_category::MEDIA, 7, str("Call disconnected, sending BYE"));
            send_ack(tag);
            send_bye(tag);
        } else {
            connect_time = rtimestamp::now();
            to.set_tag(tag);
            send_ack(tag);
            dialog_held_by_peer();
            if (secure && srtp_rx_key.empty()) {
                send_bye(tag);
                log_port(*this, log_category::MEDIA, 5,
                         str("Did not receive a SRTP key, sending 415 Unsupported Media Type"));
                post_dialog_response(index, 415, str("Unsupported Media Type"), response.cseq,
                                     response.cseq_method, str(), str(), false);
            }
            log_port(*this, log_category::MEDIA, 7, str("Determine pass-through mode after receiving response"));
            determine_pt_mode(*this);
            // A copy: a destination's mode may change this port's set.
            const std::set<int> partners = destinations;
            for (int slot : partners)
                if (call_port* partner = port_in_use(slot)) determine_pt_mode(*partner);
        }
        invite_pending = false;
    } else if (response.status >= 300) {
        if (!response.local_response) send_error_ack(tag);
        invite_pending = false;
        // A leg ended while its INVITE was out follows no redirect: the new
        // INVITE would ring a phone for a call nobody is on any more.
        if (accept_redirect && !disconnected && response.status < 400 && response.contacts.size() == 1) {
            log_port(*this, log_category::SIP, 5, str("Redirecting call"));
            // Not a failure to the response router: the leg goes on.
            response.status = 299;
            invite_pending = true;
            invite_sent = false;
            to.clear_tag();
            route_sets[str()].routes = {from_to_spec(response.contacts.front().addr_spec())};
            log_route_set(str());
            outbound_proxy.clear();
            send_invite();
            return;
        }
    }

    str redirect;
    if (response.contacts.size() == 1) {
        from_to_spec contact = response.contacts.front();
        redirect = contact.serialize();
    }
    post_dialog_response(index, response.status, response.reason, response.cseq, response.cseq_method,
                         remote_sdp.get_audio_direction(), redirect, !response.sdps.empty());
}

void call_port::send_prack(const str& tag, const str& rack)
{
    srv_run_mutex.must_own();
    sip_message prack(str("PRACK"), from, to, call_id, str("PRACK"));
    prack.to.set_tag(tag);
    prack.add_other_header(str("RAck"), rack);
    to.set_tag(tag);
    send_request(prack);
}

void call_port::send_ack(const str& tag)
{
    srv_run_mutex.must_own();
    to.set_tag(tag);
    // The ACK of a 2xx is a transaction of its own (RFC 3261 13.2.2.4).
    sip_message ack(str("ACK"), from, to, call_id, str("ACK"));
    send_request(ack);
}

void call_port::send_error_ack(const str& tag)
{
    srv_run_mutex.must_own();
    sip_message ack(str("ACK"), from, to, call_id, str("ACK"));
    // Part of the INVITE's transaction: the INVITE's branch (RFC 3261
    // 17.1.1.3).
    ack.invite_ack = true;
    if (ack.to.tag().empty()) ack.to.set_tag(tag);
    send_request(ack);
}

void call_port::note_response_delay()
{
    if (!response_time.empty()) response_delay = rtimestamp::now().ms_since(response_time);
}
