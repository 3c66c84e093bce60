// SipRequest and SipResponse toward browsers. The SIP text arrives escaped
// like every text of the link. The SDP is cut from the raw text by its
// Content-Length; the start line and headers come from the SIP parser.
#include "ctrl/browser_relay.h"

#include "core/string/xml_escape.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"

browser_connection_duties browser_connections;
VANTREL_BOUNDARY(browser_connections, connections, send_text, answer_request)

namespace {

std::vector<browser_connection*> all_connections()
{
    return browser_connections.connections ? browser_connections.connections() : std::vector<browser_connection*>();
}

void send(const browser_connection& connection, const str& json)
{
    if (browser_connections.send_text) browser_connections.send_text(connection.id, json);
}

const char* const hang_up = "{\"bye\":\"true\"}";
const char* const cancel = "{\"cancel\":\"true\"}";
const char* const cancel_confirmed = "{\"cancelresponse\":\"true\"}";

bool is_direction(const str& name)
{
    return name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive";
}

// Requests of the far end inside the call that the browser answers on its
// own: a page has nothing to ask its user about them.
bool answered_without_page(const str& method)
{
    return method == "INVITE" || method == "UPDATE" || method == "PRACK" || method == "REFER";
}

// Keeps what the browser's answer to the request carries back and has it
// answered; a new offer's direction reaches the page, which stops or
// resumes sending its microphone by it.
void answer_in_browsers_name(browser_connection& connection, const sip_message& message, const str& text)
{
    connection.dialog_via = sip_text_via_lines(text);
    connection.dialog_from = sip_text_header(text, "From");
    connection.dialog_to = sip_text_header(text, "To");
    connection.dialog_cseq = sip_text_header(text, "CSeq");
    const str sdp = sdp_of_sip_text(text);
    const bool offer = (message.method == "INVITE" || message.method == "UPDATE") && !sdp.empty();
    // Kept apart: the answer forgets the request and its fields.
    const str direction = offer ? answering_direction(sdp_direction(sdp)) : str();
    connection.answer_direction = direction;
    connection.dialog_offer = offer ? sdp : str();
    if (browser_connections.answer_request) browser_connections.answer_request(connection.id);
    if (offer) send(connection, str::sprintf("{\"direction\":%j}", str::make_arg(direction)));
}

}  // namespace

str browser_media_address(const browser_connection& connection)
{
    if (!get_explicit_route(browser_leg_destination()).empty()) return str();
    return connection.local_address;
}

str sdp_direction(const str& sdp)
{
    str session;
    bool in_media = false;
    int start = 0;
    const int length = sdp.length();
    while (start < length) {
        int end = start;
        while (end < length && sdp[end] != '\r' && sdp[end] != '\n') end++;
        const str line = sdp.midstr(start, end - start);
        start = end + 1;
        if (line.leftstr(2) == "m=") {
            // Past the first media section nothing changes the answer.
            if (in_media) break;
            in_media = true;
            continue;
        }
        if (line.leftstr(2) != "a=" || !is_direction(line.midstr(2))) continue;
        if (in_media) return line.midstr(2);
        session = line.midstr(2);
    }
    return session.empty() ? str("sendrecv") : session;
}

str answering_direction(const str& offered)
{
    if (offered == "sendonly") return str("recvonly");
    if (offered == "recvonly") return str("sendonly");
    if (offered == "inactive") return str("inactive");
    return str("sendrecv");
}

str sip_text_via_lines(const str& text)
{
    str lines;
    int at = 0;
    const int length = text.length();
    // The start line is no header.
    int end = text.find("\r\n");
    if (end < 0) return lines;
    at = end + 2;
    while (at < length) {
        end = text.midstr(at).find("\r\n");
        const str line = end < 0 ? text.midstr(at) : text.midstr(at, end);
        if (line.empty()) break;
        const str name = line.field(0, ':').trim(str(" \t")).to_lower();
        if (name == "via" || name == "v") lines += line + "\r\n";
        if (end < 0) break;
        at += end + 2;
    }
    return lines;
}

void soap_sip_request(const sip_request_message& message)
{
    ctrl_run_mutex.must_own("soap_sip_request", 0);
    const str& text = message.text;
    const sip_message request(text);
    if (!request.is_request || request.method != "INVITE") return;
    const str line = request.request_uri.get_parameter(str("line"));
    // Only a page that registered holds a line; an INVITE naming none must
    // not fall to every page that has not, of whatever domain.
    if (line.empty()) return;
    const std::vector<browser_connection*> connections = all_connections();
    str fingerprint;
    str address;
    for (const browser_connection* connection : connections)
        if (connection->state == "idle" && connection->line == line) {
            fingerprint = connection->fingerprint;
            address = browser_media_address(*connection);
        }
    const ice_credentials ice = make_ice_credentials();
    const webrtc_sdp offer = rewrite_webrtc_sdp(sdp_of_sip_text(text), true, ice, fingerprint, address);
    if (offer.sdp.empty()) return;
    for (browser_connection* connection : connections) {
        if (connection->state != "idle" || connection->line != line) continue;
        connection->state = str("seized");
        connection->call_id = request.call_id;
        connection->from = request.from.name_addr();
        connection->to = request.to.name_addr();
        connection->ice = ice;
        connection->invite_via = sip_text_via_lines(text);
        connection->invite_cseq = sip_text_header(text, "CSeq");
        send(*connection, offer_message(offer.sdp, connection->from, connection->to));
        send(*connection, offer_candidate_message(offer.address, offer.port));
        return;
    }
}

void soap_sip_response(const sip_response_message& response)
{
    ctrl_run_mutex.must_own("soap_sip_response", 0);
    const str& text = response.text;
    const sip_message message(text);
    std::vector<browser_connection*> matching;
    for (browser_connection* connection : all_connections())
        if (connection->call_id == message.call_id) matching.push_back(connection);

    ice_credentials ice;
    str fingerprint;
    str address;
    for (browser_connection* connection : matching) {
        if (message.is_request && (message.method == "BYE" || message.method == "CANCEL")) {
            connection->from = message.from.name_addr();
            connection->to = message.to.name_addr();
            connection->request_via = sip_text_via_lines(text);
            connection->request_cseq = sip_text_header(text, "CSeq");
            send(*connection, str(message.method == "BYE" ? hang_up : cancel));
            return;
        }
        if (message.is_request && answered_without_page(message.method)) {
            answer_in_browsers_name(*connection, message, text);
            return;
        }
        ice = connection->ice;
        fingerprint = connection->fingerprint;
        address = browser_media_address(*connection);
    }
    if (message.is_request) return;
    const webrtc_sdp answer = rewrite_webrtc_sdp(sdp_of_sip_text(text), false, ice, fingerprint, address);
    const int status = message.status;
    if (status == 183 || status == 200) {
        if (answer.sdp.empty()) {
            if (message.cseq_method != "CANCEL") return;
            for (browser_connection* connection : matching) {
                send(*connection, str(cancel_confirmed));
                connection->state = str("idle");
            }
            return;
        }
        // Whom the browser reaches: the identity the far end's side asserts,
        // else the To of its call.
        str far_end = sip_text_header(text, "P-Asserted-Identity");
        if (far_end.empty()) far_end = sip_text_header(text, "To");
        const str json = answer_message(answer.sdp, far_end);
        for (browser_connection* connection : matching) {
            connection->state = str("connected");
            connection->from = sip_text_header(text, "From");
            connection->to = sip_text_header(text, "To");
            send(*connection, json);
            send(*connection, answer_candidate_message(answer.address, answer.port));
        }
    } else if (status >= 400 && message.cseq_method == "INVITE") {
        // The status tells the page that no BYE waits for its answer: the
        // call failed, and nothing is there to confirm. A refused request
        // inside the call (an INFO, an UPDATE) leaves the call as it is.
        const str failed = str::sprintf("{\"bye\":\"true\", \"status\":%d}", str::make_arg(status));
        for (browser_connection* connection : matching) {
            connection->from = message.to.name_addr();
            connection->to = message.from.name_addr();
            send(*connection, failed);
            connection->state = str("idle");
        }
    }
}
