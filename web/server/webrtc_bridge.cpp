// The browser's SIP texts and their post to the engine. Random values come
// from the system's generator (random_string over getrandom).
#include "web/server/webrtc_bridge.h"

#include "core/text/random.h"
#include "ctrl/dtls_relay.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"
#include "web/server/connection.h"

namespace {

const char* const user_agent = "User-Agent: vantrel WebRTC 1.0\r\n";
const char* const allow =
    "Allow: INVITE, ACK, CANCEL, BYE, REFER, OPTIONS, NOTIFY, SUBSCRIBE, PRACK, MESSAGE, INFO, UPDATE\r\n"
    "Allow-Events: talk, hold, refer, call-info\r\n";

str new_branch()
{
    return random_string(10);
}

// The browser's own Via, for its requests and for an answer that has no
// request to answer.
str own_via(const browser_peer& peer, const char* transport, const str& branch)
{
    return str::sprintf("Via: SIP/2.0/%S %s:%s;branch=z9hG4bK-%s;rport;WRTC\r\n", str::make_arg(transport),
                        str::make_arg(peer.address), str::make_arg(peer.port), str::make_arg(branch));
}

// Via lines of the request being answered, or the browser's own Via when
// none was kept.
str answer_via(const str& kept, const browser_peer& peer)
{
    return kept.empty() ? own_via(peer, "TLS", new_branch()) : kept;
}

str answer_cseq(const str& kept, const char* method)
{
    return kept.empty() ? str("1 ") + method : kept;
}

str plain_contact(const browser_peer& peer)
{
    return str::sprintf("Contact: <sip:%s:%s>\r\n", str::make_arg(peer.address), str::make_arg(peer.port));
}

str line_contact(const browser_connection& browser, const browser_peer& peer, const str& user_name)
{
    return str::sprintf("Contact: <sip:%s@%s:%s;transport=tls;line=%s>\r\n", str::make_arg(user_name),
                        str::make_arg(peer.address), str::make_arg(peer.port), str::make_arg(browser.line));
}

// The To of the offered call gets our tag once; a repeated ringing or the
// answer keeps it.
void ensure_to_tag(browser_connection& browser)
{
    if (!from_to_spec(browser.to).tag().empty()) return;
    browser.to += str(";tag=") + random_string(16);
}

// A final refusal of the INVITE offered to the browser, with that INVITE's
// Via lines and CSeq.
str refusal_text(browser_connection& browser, const browser_peer& peer, const char* status_line)
{
    ensure_to_tag(browser);
    return str(status_line) + answer_via(browser.invite_via, peer) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n", str::make_arg(browser.from),
                        str::make_arg(browser.to), str::make_arg(browser.call_id),
                        str::make_arg(answer_cseq(browser.invite_cseq, "INVITE"))) +
           plain_contact(peer) + "Content-Length: 0\r\n\r\n";
}

// A target stored as a header value (display name, brackets, tag) is
// reduced to its URI for a request line.
str request_uri_of(const str& target)
{
    if (!target.contains('<')) return target;
    return from_to_spec(target).addr_spec().serialize();
}

void post_to_engine(const str& text) REQUIRES(ctrl_run_mutex)
{
    if (!text.empty()) link_send(browser_invite_command{.text = text});
}

str peer_domain_name(int domain) REQUIRES(ctrl_run_mutex)
{
    return domain > 0 ? domain_name(domain) : str();
}

// The browser's SDP names the certificate its DTLS handshake will show.
void open_call_media_security(const browser_connection& browser, const str& sdp) REQUIRES(ctrl_run_mutex)
{
    if (browser.call_id.empty()) return;
    // The browser is the DTLS client in every call of ours: it answers our
    // actpass offer as active, and our answers to its offers are passive.
    open_dtls_relay(browser.call_id, browser.domain, peer_domain_name(browser.domain), sdp_fingerprint(sdp), true);
}

}  // namespace

browser_peer browser_peer_of(const ip_port& peer)
{
    return browser_peer{ip_to_text(peer.address, true), str(peer.port, 1)};
}

bool browser_text_fits_header(const str& text)
{
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

bool browser_sdp_is_clean(const str& sdp)
{
    const int length = sdp.length();
    for (int i = 0; i < length; i++) {
        const char c = sdp[i];
        if (c == '\0') return false;
        if (c == '\r' && (i + 1 >= length || sdp[i + 1] != '\n')) return false;
        if (c == '\n' && (i == 0 || sdp[i - 1] != '\r')) return false;
    }
    return true;
}

str sdp_fingerprint(const str& sdp)
{
    const str name("a=fingerprint:");
    int start = 0;
    const int length = sdp.length();
    while (start < length) {
        int end = start;
        while (end < length && sdp[end] != '\r' && sdp[end] != '\n') end++;
        const str line = sdp.midstr(start, end - start);
        if (line.leftstr(name.length()).to_lower() == name) return line.midstr(name.length()).trim(' ');
        start = end + 1;
    }
    return str();
}

str browser_register_text(browser_connection& browser, const browser_peer& peer, int domain, const str& user_name,
                          const str& domain_name, const str& from, const str& to)
{
    if (!browser_text_fits_header(user_name) || !browser_text_fits_header(from) || !browser_text_fits_header(to))
        return str();
    browser.line = random_string(8);
    // Random per registration: tabs of one account sharing a Call-ID would
    // end each other's registration.
    browser.reg_call_id =
        str::sprintf("%d-%s-%s", str::make_arg(domain), str::make_arg(user_name), str::make_arg(random_string(16)));
    const str tag = random_string(16);
    return str::sprintf("REGISTER sip:%s SIP/2.0\r\n", str::make_arg(domain_name)) +
           own_via(peer, "TLS", new_branch()) +
           str::sprintf("From: %s;tag=%s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 REGISTER\r\nMax-Forwards: 70\r\n"
                        "Contact: <sip:%s@%s:%s;transport=tls;line=%s;wrtc=true>\r\n",
                        str::make_arg(from), str::make_arg(tag), str::make_arg(to), str::make_arg(browser.reg_call_id),
                        str::make_arg(user_name), str::make_arg(peer.address), str::make_arg(peer.port),
                        str::make_arg(browser.line)) +
           user_agent +
           "Allow-Events: dialog\r\nProxy-Require: buttons-kvir870\r\nExpires: 3600\r\nContent-Length: 0\r\n\r\n";
}

str browser_invite_text(browser_connection& browser, const browser_peer& peer, const str& sdp, const str& from,
                        const str& target, const str& to, const str& line)
{
    if (!browser_text_fits_header(from) || !browser_text_fits_header(target) || !browser_text_fits_header(to) ||
        !browser_text_fits_header(line) || !browser_sdp_is_clean(sdp))
        return str();
    const str line_suffix = line.empty() ? str() : str(";line=") + line;
    const str tag = random_string(16);
    browser.call_id = make_call_id();
    browser.ice = make_ice_credentials();
    browser.branch = new_branch();
    browser.target = target + line_suffix;
    browser.from = from + ";tag=" + tag;
    browser.to = to;
    browser.sdp = sdp;
    browser.invite_via.clear();
    browser.invite_cseq.clear();
    return str::sprintf("INVITE %s SIP/2.0\r\n", str::make_arg(browser.target)) +
           own_via(peer, "UDP", browser.branch) +
           str::sprintf("Call-Type: WRTC\r\nFrom: %s\r\nTo: %s\r\nCall-ID: %s\r\nLocal-Ice-Ufrag: %s\r\n"
                        "Local-Ice-Pwd: %s\r\nCSeq: 1 INVITE\r\nMax-Forwards: 70\r\n",
                        str::make_arg(browser.from), str::make_arg(to), str::make_arg(browser.call_id),
                        str::make_arg(browser.ice.ufrag), str::make_arg(browser.ice.pwd)) +
           user_agent + plain_contact(peer) +
           str::sprintf("Accept: application/sdp\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n",
                        str::make_arg(sdp.length())) +
           sdp;
}

str browser_ringing_text(browser_connection& browser, const browser_peer& peer, const str& user_name)
{
    if (!browser_text_fits_header(user_name)) return str();
    ensure_to_tag(browser);
    return str("SIP/2.0 180 Ringing\r\n") + answer_via(browser.invite_via, peer) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n", str::make_arg(browser.from),
                        str::make_arg(browser.to), str::make_arg(browser.call_id),
                        str::make_arg(answer_cseq(browser.invite_cseq, "INVITE"))) +
           line_contact(browser, peer, user_name) + "Require: 100rel\r\nRSeq: 1\r\n" + allow +
           "Content-Length: 0\r\n\r\n";
}

str browser_answer_text(browser_connection& browser, const browser_peer& peer, const str& user_name,
                        const str& sdp)
{
    if (!browser_text_fits_header(user_name) || !browser_sdp_is_clean(sdp)) return str();
    ensure_to_tag(browser);
    browser.sdp = sdp;
    return str("SIP/2.0 200 Ok\r\n") + answer_via(browser.invite_via, peer) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nLocal-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\nCSeq: %s\r\n",
                        str::make_arg(browser.from), str::make_arg(browser.to), str::make_arg(browser.call_id),
                        str::make_arg(browser.ice.ufrag), str::make_arg(browser.ice.pwd),
                        str::make_arg(answer_cseq(browser.invite_cseq, "INVITE"))) +
           line_contact(browser, peer, user_name) + user_agent + allow +
           str::sprintf("Supported: timer, 100rel, replaces, from-change\r\nContent-Type: application/sdp\r\n"
                        "Content-Length: %d\r\n\r\n",
                        str::make_arg(sdp.length())) +
           sdp;
}

str browser_busy_text(browser_connection& browser, const browser_peer& peer)
{
    return refusal_text(browser, peer, "SIP/2.0 486 Busy Here\r\n");
}

str browser_unavailable_text(browser_connection& browser, const browser_peer& peer)
{
    return refusal_text(browser, peer, "SIP/2.0 480 Temporarily Unavailable\r\n");
}

str browser_cancel_text(const browser_connection& browser, const browser_peer& peer)
{
    const str target = browser.target.empty() ? request_uri_of(browser.to) : browser.target;
    const str branch = browser.branch.empty() ? new_branch() : browser.branch;
    return str::sprintf("CANCEL %s SIP/2.0\r\n", str::make_arg(target)) + own_via(peer, "TLS", branch) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 1 CANCEL\r\n", str::make_arg(browser.from),
                        str::make_arg(browser.to), str::make_arg(browser.call_id)) +
           plain_contact(peer) +
           "Max-Forwards: 70\r\nReason: SIP;cause=200;text=\"Call completed elsewhere\"\r\nContent-Length: 0\r\n\r\n";
}

str browser_cancel_ok_text(browser_connection& browser, const browser_peer& peer)
{
    return str("SIP/2.0 200 Ok\r\n") + answer_via(browser.request_via, peer) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n", str::make_arg(browser.from),
                        str::make_arg(browser.to), str::make_arg(browser.call_id),
                        str::make_arg(answer_cseq(browser.request_cseq, "CANCEL"))) +
           plain_contact(peer) + user_agent + "Content-Length: 0\r\n\r\n";
}

str browser_request_terminated_text(browser_connection& browser, const browser_peer& peer)
{
    ensure_to_tag(browser);
    return str("SIP/2.0 487 Request Terminated\r\n") + answer_via(browser.invite_via, peer) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n", str::make_arg(browser.from),
                        str::make_arg(browser.to), str::make_arg(browser.call_id),
                        str::make_arg(answer_cseq(browser.invite_cseq, "INVITE"))) +
           plain_contact(peer) + user_agent + "Content-Length: 0\r\n\r\n";
}

str browser_bye_text(const browser_connection& browser, const browser_peer& peer, const str& target, const str& line,
                     bool caller)
{
    if (!browser_text_fits_header(target) || !browser_text_fits_header(line)) return str();
    const str& from = caller ? browser.from : browser.to;
    const str& to = caller ? browser.to : browser.from;
    return str::sprintf("BYE %s;line=%s SIP/2.0\r\n", str::make_arg(request_uri_of(target)), str::make_arg(line)) +
           own_via(peer, "UDP", new_branch()) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 4 BYE\r\nMax-Forwards: 70\r\n",
                        str::make_arg(from), str::make_arg(to), str::make_arg(browser.call_id)) +
           user_agent + plain_contact(peer) + "Content-Length: 0\r\n\r\n";
}

str browser_bye_ok_text(const browser_connection& browser, const browser_peer& peer)
{
    return str("SIP/2.0 200 Ok\r\n") + answer_via(browser.request_via, peer) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n", str::make_arg(browser.from),
                        str::make_arg(browser.to), str::make_arg(browser.call_id),
                        str::make_arg(answer_cseq(browser.request_cseq, "BYE"))) +
           plain_contact(peer) + user_agent + "Content-Length: 0\r\n\r\n";
}

str browser_info_text(const browser_connection& browser, const browser_peer& peer, const str& target,
                      const str& line, const str& dtmf)
{
    if (!browser_text_fits_header(target) || !browser_text_fits_header(line) || !browser_text_fits_header(dtmf))
        return str();
    const str body = str::sprintf("Signal= %s\r\nDuration= 160\r\n", str::make_arg(dtmf));
    return str::sprintf("INFO %s;line=%s SIP/2.0\r\n", str::make_arg(request_uri_of(target)), str::make_arg(line)) +
           own_via(peer, "UDP", new_branch()) +
           str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: 6 INFO\r\nMax-Forwards: 70\r\n",
                        str::make_arg(browser.from), str::make_arg(browser.to), str::make_arg(browser.call_id)) +
           user_agent + plain_contact(peer) +
           str::sprintf("Content-Type: application/dtmf-relay\r\nContent-Length: %d\r\n\r\n",
                        str::make_arg(body.length())) +
           body;
}

namespace {

// The SDP's lines, without their ends.
std::vector<str> sdp_lines(const str& sdp)
{
    std::vector<str> lines;
    int start = 0;
    const int length = sdp.length();
    while (start < length) {
        int end = start;
        while (end < length && sdp[end] != '\r' && sdp[end] != '\n') end++;
        if (end > start) lines.push_back(sdp.midstr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool is_direction_line(const str& line)
{
    return line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive";
}

// The origin line with its session version raised by one (the third field).
str next_origin_version(const str& line)
{
    const str version = line.word(2, str(" "));
    // A version too long to count up here stays: the engine does not read it.
    if (!version.is_number() || version.length() > 9) return line;
    str raised;
    for (int field = 0; !line.word(field, str(" ")).empty(); field++) {
        if (field > 0) raised += " ";
        raised += field == 2 ? str(static_cast<unsigned int>(version.to_int() + 1), 1) : line.word(field, str(" "));
    }
    return raised;
}

}  // namespace

str browser_session_with_direction(const str& sdp, const str& direction)
{
    std::vector<str> lines = sdp_lines(sdp);
    bool has_direction = false;
    for (str& line : lines) {
        if (is_direction_line(line)) {
            has_direction = true;
            if (!direction.empty()) line = str("a=") + direction;
        } else if (line == "a=setup:actpass") {
            // The browser's offer let us choose; we chose to wait for its
            // handshake, and an answer names the role it keeps.
            line = str("a=setup:active");
        }
    }
    if (!has_direction && !direction.empty()) lines.push_back(str("a=") + direction);
    str text;
    for (const str& line : lines) text += line + "\r\n";
    if (text == sdp) return text;
    text.clear();
    for (const str& line : lines) text += (line.leftstr(2) == "o=" ? next_origin_version(line) : line) + "\r\n";
    return text;
}

str browser_session_for_offer(const str& session, const str& offer)
{
    size_t own = 0;
    for (const str& line : sdp_lines(session))
        if (line.leftstr(2) == "m=") own++;
    str text = session;
    size_t index = 0;
    for (const str& line : sdp_lines(offer)) {
        if (line.leftstr(2) != "m=") continue;
        if (index++ < own) continue;
        const str fields = line.midstr(2);
        text += str::sprintf("m=%s 0 %s %s\r\n", str::make_arg(fields.word(0, str(" "))),
                             str::make_arg(fields.word(2, str(" "))), str::make_arg(fields.word(3, str(" "))));
    }
    return text;
}

str browser_dialog_answer_text(browser_connection& browser, const browser_peer& peer)
{
    const str method = browser.dialog_cseq.word(1, str(" "));
    if (method.empty() || browser.dialog_via.empty()) return str();
    const str head = browser.dialog_via +
                     str::sprintf("From: %s\r\nTo: %s\r\nCall-ID: %s\r\nCSeq: %s\r\n",
                                  str::make_arg(browser.dialog_from), str::make_arg(browser.dialog_to),
                                  str::make_arg(browser.call_id), str::make_arg(browser.dialog_cseq)) +
                     plain_contact(peer) + user_agent;
    if (method == "REFER") return str("SIP/2.0 603 Decline\r\n") + head + "Content-Length: 0\r\n\r\n";
    const bool offer = !browser.answer_direction.empty();
    if (method == "PRACK" || (method == "UPDATE" && !offer))
        return str("SIP/2.0 200 Ok\r\n") + head + "Content-Length: 0\r\n\r\n";
    if (method != "INVITE" && method != "UPDATE") return str();
    // A call without a session of the browser's has nothing to offer or
    // answer with.
    if (browser.sdp.empty()) {
        return str("SIP/2.0 488 Not Acceptable Here\r\n") + head + "Content-Length: 0\r\n\r\n";
    }
    browser.sdp = browser_session_with_direction(browser_session_for_offer(browser.sdp, browser.dialog_offer),
                                                 browser.answer_direction);
    // Our ICE texts stay those of the call: the engine takes them again
    // with every description.
    return str("SIP/2.0 200 Ok\r\n") + head +
           str::sprintf("Local-Ice-Ufrag: %s\r\nLocal-Ice-Pwd: %s\r\n", str::make_arg(browser.ice.ufrag),
                        str::make_arg(browser.ice.pwd)) +
           allow +
           str::sprintf("Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n",
                        str::make_arg(browser.sdp.length())) +
           browser.sdp;
}

namespace {

// The line a BYE of the call names: the registration's, or, for a public
// page, which holds none, the trunk's line code its INVITE carried.
str call_line(const browser_connection& browser)
{
    if (!browser.line.empty()) return browser.line;
    return sip_uri(browser.target).get_parameter(str("line"));
}

}  // namespace

std::vector<str> browser_leaving_texts(browser_connection& browser, const browser_peer& peer)
{
    std::vector<str> texts;
    if (browser.call_id.empty()) return texts;
    // The far end ended the call and waits for the page's confirmation.
    const str pending = browser.request_cseq.word(1, str(" "));
    if (pending == "BYE") {
        texts.push_back(browser_bye_ok_text(browser, peer));
        return texts;
    }
    if (pending == "CANCEL") {
        texts.push_back(browser_cancel_ok_text(browser, peer));
        texts.push_back(browser_request_terminated_text(browser, peer));
        return texts;
    }
    // The browser's own INVITE left its target; one offered to it left its
    // Via lines, or, when the relay could not read them, no target.
    const bool offered = !browser.invite_via.empty() || browser.target.empty();
    if (browser.state == "connected") {
        // Addressed to the far end: the caller of an offered call, the
        // called party of the browser's own.
        const str& far_end = offered ? browser.from : browser.to;
        texts.push_back(browser_bye_text(browser, peer, far_end, call_line(browser), !offered));
    } else if (browser.state == "seized" || browser.state == "ringback") {
        texts.push_back(offered ? browser_unavailable_text(browser, peer) : browser_cancel_text(browser, peer));
    }
    // An empty text is one whose stored parts were refused: nothing goes.
    std::erase_if(texts, [](const str& text) { return text.empty(); });
    return texts;
}

namespace {

browser_peer peer_of(const http_request& connection)
{
    return browser_peer_of(connection.conn.get_peer());
}

}  // namespace

void wrtc_send_register(http_request& connection, const str& user_name, const str& domain_name, const str& from,
                        const str& to)
{
    post_to_engine(browser_register_text(connection.browser(), peer_of(connection), connection.domain, user_name,
                                         domain_name, from, to));
}

void wrtc_send_invite(http_request& connection, const str& sdp, const str& from, const str& target, const str& to,
                      const str& line)
{
    // A call before this one on the connection leaves no DTLS session.
    if (!connection.browser().call_id.empty()) close_dtls_relay(connection.browser().call_id);
    const str text = browser_invite_text(connection.browser(), peer_of(connection), sdp, from, target, to, line);
    if (text.empty()) return;
    open_call_media_security(connection.browser(), sdp);
    post_to_engine(text);
}

void wrtc_send_ringing(http_request& connection, const str& user_name)
{
    post_to_engine(browser_ringing_text(connection.browser(), peer_of(connection), user_name));
}

bool wrtc_send_answer(http_request& connection, const str& user_name, const str& sdp)
{
    const str text = browser_answer_text(connection.browser(), peer_of(connection), user_name, sdp);
    if (text.empty()) return false;
    open_call_media_security(connection.browser(), sdp);
    post_to_engine(text);
    return true;
}

void wrtc_send_busy(http_request& connection)
{
    post_to_engine(browser_busy_text(connection.browser(), peer_of(connection)));
}

void wrtc_send_cancel(http_request& connection)
{
    post_to_engine(browser_cancel_text(connection.browser(), peer_of(connection)));
}

void wrtc_send_cancel_ok(http_request& connection)
{
    const browser_peer peer = peer_of(connection);
    // In this order: the engine handles its queue in posting order, so the
    // CANCEL is answered before its INVITE.
    post_to_engine(browser_cancel_ok_text(connection.browser(), peer));
    post_to_engine(browser_request_terminated_text(connection.browser(), peer));
}

void wrtc_send_bye(http_request& connection, const str& target, const str& line, bool caller)
{
    post_to_engine(browser_bye_text(connection.browser(), peer_of(connection), target, line, caller));
}

void wrtc_send_bye_ok(http_request& connection)
{
    post_to_engine(browser_bye_ok_text(connection.browser(), peer_of(connection)));
}

void wrtc_send_info(http_request& connection, const str& target, const str& line, const str& dtmf)
{
    post_to_engine(browser_info_text(connection.browser(), peer_of(connection), target, line, dtmf));
}

void wrtc_answer_request(http_request& connection)
{
    browser_connection* browser = connection.browser_if_made();
    if (!browser) return;
    const str text = browser_dialog_answer_text(*browser, peer_of(connection));
    browser->dialog_via.clear();
    browser->dialog_from.clear();
    browser->dialog_to.clear();
    browser->dialog_cseq.clear();
    browser->answer_direction.clear();
    browser->dialog_offer.clear();
    if (!text.empty()) post_to_engine(text);
}

void wrtc_end_call_of_leaving(http_request& connection)
{
    browser_connection* browser = connection.browser_if_made();
    if (!browser) return;
    for (const str& text : browser_leaving_texts(*browser, peer_of(connection))) {
        log_web(6, connection.domain,
                str::sprintf("Websocket %d went in its browser's call %s: %s", str::make_arg(int(connection.id)),
                             str::make_arg(browser->call_id), str::make_arg(text.get_line(0))));
        post_to_engine(text);
    }
    if (!browser->call_id.empty() && dtls_relay_open(browser->call_id)) close_dtls_relay(browser->call_id);
}
