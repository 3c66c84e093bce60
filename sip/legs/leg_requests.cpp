// The requests a call leg sends: send_request finishes every one of them
// (identity headers, route set, Contact, outbound proxy, credentials, the
// leg's slot) and hands it to the transport; the small senders of mid-call
// information (DTMF, advice of charge and text by INFO, NOTIFY, the caller
// id) build theirs here. srv_run_mutex held.
#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/legs/caller_id_refusals.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/trunk.h"
#include "sip/transaction/send_packet.h"

namespace {

const str blanks(" \t");

// A request of the leg's dialog; send_request completes it.
sip_message dialog_request(const call_port& port, const char* method)
{
    return sip_message(str(method), port.from, port.to, port.call_id, str(method));
}

}  // namespace

void call_port::send_request(sip_message& request)
{
    srv_run_mutex.must_own();
    // Every request of the leg carries the identity it was given, ACK and
    // CANCEL included: proxies check each one on its own.
    const struct {
        const char* name;
        const str& value;
    } identity[] = {{"P-Asserted-Identity", pai},
                    {"P-Preferred-Identity", ppi},
                    {"Remote-Party-ID", rpi},
                    {"Privacy", privacy},
                    {"P-Charging-Vector", pcv}};
    for (const auto& header : identity)
        if (!header.value.empty()) request.add_other_header(str(header.name), header.value);
    if (!user_headers.empty()) {
        const int colon = user_headers.find(":");
        const str name = (colon < 0 ? user_headers : user_headers.leftstr(colon)).trim(blanks);
        // A line without a name is no header at all.
        if (!name.empty()) request.add_other_header(name, colon < 0 ? str() : user_headers.midstr(colon + 1).trim(blanks));
    }

    if (!apply_route_set(request)) return;
    // A phone shows the identity of a request that offers it the session or
    // updates the caller id (the INFO without a body); an ACK, BYE or NOTIFY
    // carries it but shows the phone nothing.
    if (request.method == "INVITE" || request.method == "UPDATE" ||
        (request.method == "INFO" && request.bodies.empty()))
        pai_shown = pai;

    // The account an incoming caller authenticated as, or the user an
    // outgoing leg answers challenges with. A user with a host part is an
    // account of some registrar, not a user of ours; the From user then
    // names the Contact.
    const str& user = incoming ? username : auth_user;
    const int at = user.find("@");
    const bool qualified = user.empty() || (at >= 0 && at + 1 < user.length());
    set_request_contact(request, qualified ? request.from.addr_spec().get_user() : user);

    request.socket_name = connection_key;
    request.auth_user = user;
    request.auth_password = incoming ? password : auth_password;
    request.port_slot = index;
    request.domain_id = domain;
    request.trunk_key = trunk_name;

    // A challenge of qop "auth" answered earlier lets every later request
    // carry credentials at once, the nonce counted up, instead of being
    // refused and sent again.
    if (!auth_header.empty()) {
        digest_answer_state state;
        state.qop = auth_qop;
        state.nc = auth_nc;
        state.realm = auth_realm;
        state.nonce = auth_nonce;
        state.user = user;
        state.password = request.auth_password;
        state.opaque = auth_opaque;
        sip_uri target = request.request_uri;
        const str value = digest_authorization(state, request.method, target.serialize());
        auth_nc = state.nc;
        if (!value.empty()) request.add_other_header(auth_header, value);
    }

    if (request.method == "INVITE") {
        if (!invite_request.empty()) log_port(*this, log_category::SIP, 5, str("Last INVITE request not finished"));
        invite_request = request;
    } else if (request.method != "ACK") {
        if (!other_request.empty()) {
            log_port(*this, log_category::SIP, 5,
                     str::sprintf("Sending %s before the last request %s is finished", str::make_arg(request.method),
                                  str::make_arg(other_request.method)));
        }
        other_request = request;
    }
    send_packet(request);
}

void call_port::set_request_contact(sip_message& request, const str& user)
{
    contact_uri.set_user(user);
    request.contacts.clear();
    // A CANCEL belongs to the INVITE's transaction and asks for no dialog.
    if (request.method != "CANCEL") request.contacts.insert(request.contacts.begin(), from_to_spec(contact_uri));
}

void call_port::send_info_dtmf(char digit)
{
    // A keypad character or the event number itself (RFC 4733: 10 is *, 11
    // is #, 12 to 15 are A to D).
    const int value = digit >= '0' && digit <= '9' ? digit - '0' : static_cast<unsigned char>(digit);
    char signal = 'F';
    if (value >= 0 && value <= 9) signal = char('0' + value);
    else if (value == 10) signal = '*';
    else if (value == 11) signal = '#';
    else if (value >= 12 && value <= 15) signal = char('A' + value - 12);

    sip_message info = dialog_request(*this, "INFO");
    info.content_type = "application/dtmf-relay";
    info.bodies.push_back(str::sprintf("Signal= %c\r\nDuration= 160", str::make_arg(signal)));
    send_request(info);
}

void call_port::send_info_aoc(const str& body)
{
    sip_message info = dialog_request(*this, "INFO");
    info.content_type = "application/vnd.etsi.aoc+xml";
    info.bodies.push_back(body);
    send_request(info);
}

void call_port::send_info_text(const str& body)
{
    sip_message info = dialog_request(*this, "INFO");
    info.content_type = "text/plain";
    info.bodies.push_back(body);
    send_request(info);
}

void call_port::notify_talk(const str& event)
{
    sip_message notify = dialog_request(*this, "NOTIFY");
    notify.add_other_header(str("Event"), event);
    send_request(notify);
}

void call_port::notify_dialog(const str& event, const str& type, const str& body, const str& subscription)
{
    sip_message notify = dialog_request(*this, "NOTIFY");
    notify.content_type = type;
    notify.bodies.push_back(body);
    notify.add_other_header(str("Subscription-State"),
                            subscription.empty() ? str("terminated;reason=noresource") : subscription);
    notify.add_other_header(str("Event"), event);
    send_request(notify);
}

void call_port::send_cid(const str& caller_id)
{
    srv_run_mutex.must_own();
    // A trunk takes caller-id updates only when it was set up for them.
    if (!trunk_name.empty()) {
        const trunk* line = find_srvtrunk(trunk_name);
        if (line != nullptr && line->cid_update.empty()) return;
    }
    pai = caller_id;
    // Sent in the confirmed dialog, to the peer's tag: a To made from the
    // caller id would find no route set on an incoming leg, and an INFO
    // outside the dialog is refused by the peer (RFC 6086 4.2). Phones also
    // refuse it in the early dialog (481, 491) while they ring; the new
    // identity reaches them meanwhile in the P-Asserted-Identity of our
    // provisional responses.
    if (!peer_holds_dialog) {
        cid_waiting = true;
        return;
    }
    cid_waiting = false;
    // The peer already shows this identity: our 2xx answer carried it (an
    // update that waited through the ringing mostly did), or our INVITE, or
    // an earlier update.
    if (pai == pai_shown) {
        log_port(*this, log_category::SIP, 8, str("Caller-id update not sent: the peer was shown this identity"));
        return;
    }
    // Why the peer takes no INFO for it, if it does not.
    const char* no_info = nullptr;
    // A peer whose Allow leaves INFO out would refuse it.
    if (peer_allow_known && !peer_allows_info) no_info = "the peer does not allow INFO";
    // A peer that refused one update refuses the next as well: asking again
    // only repeats the refusal for as long as the call lasts.
    else if (cid_refused) no_info = "the peer refused an earlier one";
    // A phone of a kind that takes no such INFO at all refused it in an
    // earlier call.
    else if (refuses_caller_id_updates(domain, remote_user_agent)) no_info = "phones of this user agent refuse it";
    if (no_info == nullptr) {
        log_port(*this, log_category::SIP, 8, str("Caller-id update sent by INFO"));
        sip_message info = dialog_request(*this, "INFO");
        send_request(info);
        return;
    }
    // Such a peer may still show the identity of an UPDATE (RFC 4916): one
    // without a body changes nothing of the session, and goes only to a peer
    // whose Allow lists UPDATE, where the installation lets us send UPDATE
    // (setting support_update). While an INVITE of ours is open it would
    // cross that offer, which carries the identity itself; a peer that
    // refused one UPDATE is not asked again. Otherwise the identity waits
    // for our next answer or request.
    if (!peer_supports[3] || cid_update_refused || invite_pending || !invite_request.empty()) {
        log_port(*this, log_category::SIP, 8,
                 str::sprintf("Caller-id update not sent: %s", str::make_arg(str(no_info))));
        return;
    }
    log_port(*this, log_category::SIP, 8,
             str::sprintf("Caller-id update sent by UPDATE: %s", str::make_arg(str(no_info))));
    sip_message update = dialog_request(*this, "UPDATE");
    send_request(update);
}

void call_port::dialog_held_by_peer()
{
    peer_holds_dialog = true;
    if (cid_waiting && !disconnected) send_cid(str(pai));
}
