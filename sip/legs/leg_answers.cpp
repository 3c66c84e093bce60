// Answers of a call leg to its peer: INVITE responses with the options the
// system supports and, for a peer that asks, reliable provisional responses;
// answers to other requests; CANCEL; and the leg's BYE.
#include "sip/legs/leg_answers.h"

#include "media/ports/call_port.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

const char* const leg_supported = "100rel, replaces, norefersub";
const char* const leg_allow = "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE";

namespace {

void add_identity_headers(const call_port& port, sip_message& response) REQUIRES(srv_run_mutex)
{
    const str agent = get_user_agent();
    if (!agent.empty()) response.add_other_header(str("User-Agent"), agent);
    if (!port.pai.empty()) response.add_other_header(str("P-Asserted-Identity"), port.pai);
}

void send_invite_answer(call_port& port, int status, const str& reason, const sdp* description)
    REQUIRES(srv_run_mutex)
{
    if (port.is_repeated_final(status)) return;
    const sip_message& invite = port.received_invite;
    sip_message response(status, reason, invite);
    if (description != nullptr) {
        response.content_type = "application/sdp";
        response.sdps.push_back(*description);
    }
    port.set_response_contact(response, invite);
    if (description == nullptr) report_authenticated_source(invite);
    response.add_other_header(str("Supported"), str(leg_supported));
    response.add_other_header(str("Allow-Events"), str("refer"));
    response.add_other_header(str("Allow"), str(leg_allow));
    response.add_other_header(str("Accept"), str("application/sdp"));
    add_identity_headers(port, response);
    // The answer that makes the dialog shows the phone whom it reached.
    if (status >= 200 && status < 300) port.pai_shown = port.pai;
    if (status > 100 && status < 200 && reliable_provisional_allowed(port)) {
        // Each reliable provisional response of the call takes the next
        // number (RFC 3262 3), counted from the random start of the call.
        port.rseq++;
        response.add_other_header(str("Require"), str("100rel"));
        response.add_other_header(str("RSeq"), str::sprintf("%u", str::make_arg(unsigned(port.rseq))));
    }
    if (!port.picture.empty()) {
        response.add_other_header(str("Call-Info"),
                                  str::sprintf("<%s>;purpose=icon", str::make_arg(port.picture)));
    }
    // The transaction layer repeats the answer as long as the INVITE may
    // ring, and reports a missing ACK of an answer with SDP to the leg.
    response.timeout_seconds = uint32_t(port.invite_timeout > 0 ? port.invite_timeout : 0);
    if (description != nullptr) {
        response.port_slot = port.index;
        response.domain_id = port.domain;
    }
    send_packet(response);
}

}  // namespace

bool reliable_provisional_allowed(const call_port& port)
{
    if (!port.peer_supports[2]) return false;
    if (port.trunk_name.empty()) return true;
    srv_run_mutex.must_own("reliable_provisional_allowed", 0);
    const trunk* line = find_srvtrunk(port.trunk_name);
    return line == nullptr || line->prack;
}

void report_authenticated_source(const sip_message& request)
{
    const int kind = request.transport.is_udp() ? bw_transport::sip_udp : bw_transport::sip_stream;
    authentication_result(rtimestamp::now(), request.source, 0, kind, empty_str);
}

void call_port::send_invite_response(int status, const str& reason)
{
    send_invite_answer(*this, status, reason, nullptr);
}

void call_port::send_invite_response(int status, const str& reason, const sdp& description)
{
    send_invite_answer(*this, status, reason, &description);
}

bool call_port::is_repeated_final(int status)
{
    if (status > 199 && status == last_final_code && received_invite.cseq == uint32_t(last_final_cseq)) return true;
    last_final_code = status;
    last_final_cseq = int(received_invite.cseq);
    return false;
}

void call_port::set_response_contact(sip_message& response, const sip_message&)
{
    // A user with a host part is an address, not a name the peer could call
    // back: the To user stands in for it.
    // The account an incoming caller authenticates as, or the user an
    // outgoing leg answers challenges with.
    const str& name = incoming ? username : auth_user;
    const int at = name.find("@");
    const bool address = at >= 0 && at + 1 < name.length();
    const str user = name.empty() || address ? response.to.addr_spec().get_user() : name;
    set_request_contact(response, user);
}

void call_port::respond(int status, const str& reason, uint32_t cseq, const str& method, const str& header_name,
                        const str& header_value)
{
    const sip_message& request = received_request;
    if (request.empty() || request.cseq != cseq || request.cseq_method != method) return;
    sip_message response(status, reason, request);
    set_response_contact(response, request);
    add_identity_headers(*this, response);
    if (!header_name.empty()) response.add_other_header(header_name, header_value);
    send_packet(response);
    if (status < 200) return;
    const sip_message answered = request;
    received_request.clear();
    if (status < 300) report_authenticated_source(answered);
}

void call_port::answer_refer(int status, uint32_t cseq, const str& reason)
{
    respond(status, reason, cseq, str("REFER"));
}

void call_port::handle_cancel(const sip_message& cancel)
{
    if (connect_time.empty()) {
        respond(200, str("Ok"), cancel.cseq, cancel.cseq_method);
        send_invite_response(487, str("Request Terminated"));
        state_code = 487;
    } else {
        respond(200, str("Ok"), cancel.cseq, cancel.cseq_method);
        send_bye(to.tag());
    }
    post_dialog_hangup(index, str("cancel"), get_hangup_report());
}

void call_port::send_bye(const str& remote_tag)
{
    to.set_tag(remote_tag);
    sip_message bye(str("BYE"), from, to, call_id, str("BYE"));
    if (!reason_header.empty()) bye.add_other_header(str("Reason"), reason_header);
    response_time = rtimestamp::now();
    send_request(bye);
}
