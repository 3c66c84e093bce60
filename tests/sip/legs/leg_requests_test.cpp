// Requests a call leg sends: identity headers on every request, the Contact
// and its user, the leg's credentials and slot, the open request slots, the
// INFO and NOTIFY senders and the caller-id update, on legs in both
// directions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "crypto/digest_response.h"
#include "runtime/log/log.h"
#include "sip/legs/caller_id_refusals.h"
#include "sip/registration/digest_answer.h"
#include "tests/sip/legs/outgoing_leg_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace outgoing_leg_test;

class leg_requests_test : public leg_fixture {
protected:
    // A leg with a route to the callee, ready to send.
    call_port& routed(const std::string& call_id) REQUIRES(srv_run_mutex)
    {
        call_port& port = prepare(call_id);
        port.set_initial_route(name_addrs("<sip:bob@192.0.2.9>"), str(), str());
        return port;
    }
    // An incoming leg whose caller is in a confirmed dialog with it.
    call_port& incoming(const std::string& call_id) REQUIRES(srv_run_mutex)
    {
        call_port& port = prepare(call_id);
        const sip_message invite = received(
            "INVITE sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-1\n"
            "From: <sip:carol@192.0.2.3>;tag=caller\nTo: <sip:alice@pbx.test>\nCall-ID: " + call_id +
            "\nCSeq: 1 INVITE\nContact: <sip:carol@192.0.2.3:5062>\n");
        port.to = invite.from;
        port.from = invite.to;
        port.from.set_tag(str("ours"));
        port.learn_route_set(invite);
        port.incoming = true;
        return port;
    }
    static std::string header(const sip_message& message, const char* name)
    {
        return text_of(message.get_other_header(str(name), str()));
    }
};

TEST_F(leg_requests_test, every_request_carries_the_identity_headers_and_a_cancel_no_contact)
{
    mutex_guard engine(srv_run_mutex);
    call_port& port = routed("identity");
    port.pai = "<sip:+4930123@pbx.test>";
    port.ppi = "<sip:200@pbx.test>";
    port.rpi = "<sip:200@pbx.test>;party=calling";
    port.privacy = "id";
    port.pcv = "icid-value=1";
    port.user_headers = "X-Account : 4711";
    port.domain = 7;
    port.trunk_name = "none-such";
    port.connection_key = "tcp:192.0.2.9:5060";

    sip_message cancel(str("CANCEL"), port.from, port.to, port.call_id, str());
    port.send_request(cancel);
    const sip_message& sent = port.other_request;
    ASSERT_EQ(text_of(sent.method), "CANCEL");
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"P-Asserted-Identity", "<sip:+4930123@pbx.test>"},
        {"P-Preferred-Identity", "<sip:200@pbx.test>"},
        {"Remote-Party-ID", "<sip:200@pbx.test>;party=calling"},
        {"Privacy", "id"},
        {"P-Charging-Vector", "icid-value=1"},
        {"X-Account", "4711"}};
    ASSERT_EQ(sent.other_headers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(text_of(sent.other_headers[i].name), expected[i].first);
        EXPECT_EQ(text_of(sent.other_headers[i].value), expected[i].second);
    }
    EXPECT_TRUE(sent.contacts.empty());
    EXPECT_EQ(sent.port_slot, port.index);
    EXPECT_EQ(sent.domain_id, 7);
    EXPECT_EQ(text_of(sent.trunk_key), "none-such");
    EXPECT_EQ(text_of(sent.socket_name), "tcp:192.0.2.9:5060");
}

TEST_F(leg_requests_test, the_contact_user_follows_the_leg_account)
{
    mutex_guard engine(srv_run_mutex);
    struct contact_case {
        const char* account;
        bool incoming;
        const char* user;
    };
    for (const contact_case& c : {contact_case{"", false, "alice"}, contact_case{"4711@carrier.test", false, "alice"},
                                  contact_case{"4711", false, "4711"},
                                  contact_case{"41", true, "41"}}) {
        call_port& port = c.incoming ? incoming(std::string("contact-in-") + c.account)
                                     : routed(std::string("contact-") + c.account);
        (c.incoming ? port.username : port.auth_user) = c.account;
        (c.incoming ? port.password : port.auth_password) = "secret";
        sip_message info(str("INFO"), port.from, port.to, port.call_id, str());
        port.send_request(info);
        const sip_message& sent = port.other_request;
        ASSERT_EQ(sent.contacts.size(), 1u) << c.account;
        EXPECT_EQ(text_of(sent.contacts.front().addr_spec().get_user()), c.user) << c.account;
        EXPECT_EQ(text_of(sent.auth_user), c.account);
        EXPECT_EQ(text_of(sent.auth_password), "secret");
    }
    // Without a connection the Contact names the interface the request
    // leaves by.
    call_port& plain = routed("contact-placeholders");
    sip_message info(str("INFO"), plain.from, plain.to, plain.call_id, str());
    plain.send_request(info);
    sip_uri contact = plain.other_request.contacts.front().addr_spec();
    EXPECT_EQ(text_of(contact.serialize()), "sip:alice@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");
}

TEST_F(leg_requests_test, requests_without_route_are_dropped_and_overlaps_are_logged)
{
    system_log_capture log({log_category::SIP});
    mutex_guard engine(srv_run_mutex);
    call_port& lost = prepare("no-route");
    sip_message bye(str("BYE"), lost.from, lost.to, lost.call_id, str());
    lost.send_request(bye);
    EXPECT_TRUE(lost.other_request.empty());

    call_port& port = routed("overlap");
    const std::string prefix = "Port " + std::to_string(port.index) + ": ";
    port.send_info_text(str("one"));
    port.notify_talk(str("talk"));
    EXPECT_EQ(log.level_of(prefix + "Sending NOTIFY before the last request INFO is finished"), 5);
    EXPECT_EQ(text_of(port.other_request.method), "NOTIFY");
    sip_message first(str("INVITE"), port.from, port.to, port.call_id, str());
    sip_message second = first;
    port.send_request(first);
    EXPECT_FALSE(log.has(prefix + "Last INVITE request not finished"));
    port.send_request(second);
    EXPECT_EQ(log.level_of(prefix + "Last INVITE request not finished"), 5);
    // An ACK takes no slot.
    port.send_ack(str("t1"));
    EXPECT_EQ(text_of(port.other_request.method), "NOTIFY");
}

TEST_F(leg_requests_test, info_and_notify_bodies)
{
    mutex_guard engine(srv_run_mutex);
    call_port& port = routed("bodies");
    struct dtmf_case {
        char input;
        const char* body;
    };
    for (const dtmf_case& c : {dtmf_case{'0', "Signal= 0\r\nDuration= 160"}, dtmf_case{'5', "Signal= 5\r\nDuration= 160"},
                               dtmf_case{5, "Signal= 5\r\nDuration= 160"}, dtmf_case{10, "Signal= *\r\nDuration= 160"},
                               dtmf_case{11, "Signal= #\r\nDuration= 160"}, dtmf_case{12, "Signal= A\r\nDuration= 160"},
                               dtmf_case{15, "Signal= D\r\nDuration= 160"}, dtmf_case{20, "Signal= F\r\nDuration= 160"}}) {
        port.send_info_dtmf(c.input);
        ASSERT_EQ(port.other_request.bodies.size(), 1u);
        EXPECT_EQ(text_of(port.other_request.bodies.front()), c.body) << int(c.input);
        EXPECT_EQ(text_of(port.other_request.content_type), "application/dtmf-relay");
        EXPECT_EQ(text_of(port.other_request.method), "INFO");
    }
    port.send_info_aoc(str("<aoc/>"));
    EXPECT_EQ(text_of(port.other_request.content_type), "application/vnd.etsi.aoc+xml");
    EXPECT_EQ(text_of(port.other_request.bodies.front()), "<aoc/>");
    port.send_info_text(str("hello"));
    EXPECT_EQ(text_of(port.other_request.content_type), "text/plain");

    port.notify_talk(str("talk"));
    EXPECT_EQ(header(port.other_request, "Event"), "talk");
    EXPECT_TRUE(port.other_request.bodies.empty());
    port.notify_dialog(str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"), str());
    EXPECT_EQ(header(port.other_request, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(header(port.other_request, "Event"), "dialog");
    EXPECT_EQ(text_of(port.other_request.content_type), "application/dialog-info+xml");
    port.notify_dialog(str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"),
                       str("active;expires=60"));
    EXPECT_EQ(header(port.other_request, "Subscription-State"), "active;expires=60");
}

TEST_F(leg_requests_test, a_caller_id_update_follows_the_trunk_and_reaches_incoming_legs)
{
    mutex_guard engine(srv_run_mutex);
    srvtrunks[str("quiet")].name = "quiet";
    srvtrunks[str("updating")].name = "updating";
    srvtrunks[str("updating")].cid_update = "true";

    call_port& quiet = routed("cid-quiet");
    quiet.trunk_name = "quiet";
    quiet.pai = "<sip:old@pbx.test>";
    quiet.send_cid(str("<sip:new@pbx.test>"));
    EXPECT_TRUE(quiet.other_request.empty());
    EXPECT_EQ(text_of(quiet.pai), "<sip:old@pbx.test>");

    // Before the peer holds the dialog nothing is sent; the identity waits
    // in the leg (and travels in its answers) until the dialog is the
    // peer's too.
    call_port& updating = routed("cid-updating");
    updating.trunk_name = "updating";
    updating.send_cid(str("<sip:new@pbx.test>"));
    EXPECT_TRUE(updating.other_request.empty());
    EXPECT_EQ(text_of(updating.pai), "<sip:new@pbx.test>");
    updating.dialog_held_by_peer();
    EXPECT_EQ(text_of(updating.other_request.method), "INFO");
    EXPECT_EQ(header(updating.other_request, "P-Asserted-Identity"), "<sip:new@pbx.test>");

    // An incoming leg sends the update in its dialog, to the caller's tag
    // and Contact, once the dialog is confirmed, and keeps the new identity
    // for later requests.
    call_port& in = incoming("cid-incoming");
    in.send_cid(str("<sip:new@pbx.test>"));
    EXPECT_TRUE(in.other_request.empty());
    in.dialog_held_by_peer();
    ASSERT_EQ(text_of(in.other_request.method), "INFO");
    EXPECT_EQ(text_of(in.other_request.to.tag()), "caller");
    EXPECT_EQ(text_of(in.other_request.request_uri.serialize()), "sip:carol@192.0.2.3:5062");
    // A later update inside the dialog goes at once.
    in.clear_open_request();
    in.send_cid(str("<sip:newer@pbx.test>"));
    EXPECT_EQ(header(in.other_request, "P-Asserted-Identity"), "<sip:newer@pbx.test>");
    in.notify_talk(str("talk"));
    EXPECT_EQ(header(in.other_request, "P-Asserted-Identity"), "<sip:newer@pbx.test>");

    // A peer whose Allow leaves INFO out is sent none.
    call_port& no_info = incoming("cid-no-info");
    no_info.peer_allow_known = true;
    no_info.peer_allows_info = false;
    no_info.dialog_held_by_peer();
    no_info.send_cid(str("<sip:new@pbx.test>"));
    EXPECT_TRUE(no_info.other_request.empty());
    EXPECT_EQ(text_of(no_info.pai), "<sip:new@pbx.test>");
}

// Phones refuse an INFO while they ring: the update waits through our
// provisional responses (which carry the identity) and the 2xx, and goes
// with the ACK that confirms the dialog, unless the 2xx already showed the
// phone that identity. A refused update is the last one the peer is sent.
TEST_F(leg_requests_test, a_caller_id_update_waits_for_the_confirmed_dialog_and_is_not_repeated_once_refused)
{
    system_log_capture log({log_category::SIP});
    mutex_guard engine(srv_run_mutex);
    // Whether the update came before our 2xx, which then carried it, or
    // between the 2xx and the caller's ACK.
    for (const bool before_answer : {true, false}) {
        const std::string call_id = before_answer ? "cid-answered" : "cid-after-answer";
        call_port& in = incoming(call_id);
        in.received_invite = received(
            "INVITE sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-1\n"
            "From: <sip:carol@192.0.2.3>;tag=caller\nTo: <sip:alice@pbx.test>\nCall-ID: " + call_id +
            "\nCSeq: 1 INVITE\nContact: <sip:carol@192.0.2.3:5062>\n");
        in.pai = "<sip:dialled@pbx.test>";
        if (before_answer) in.send_cid(str("<sip:new@pbx.test>"));
        for (int status : {180, 183, 200}) {
            in.send_invite_response(status, str("Answer"));
            EXPECT_TRUE(in.other_request.empty()) << status;
        }
        if (!before_answer) in.send_cid(str("<sip:new@pbx.test>"));
        EXPECT_TRUE(in.other_request.empty());
        sip_message ack = received(
            "ACK sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-2\n"
            "From: <sip:carol@192.0.2.3>;tag=caller\nTo: <sip:alice@pbx.test>;tag=ours\nCall-ID: " + call_id +
            "\nCSeq: 1 ACK\n");
        in.handle_request(ack);
        if (before_answer) {
            EXPECT_TRUE(in.other_request.empty());
            EXPECT_TRUE(log.has("Port " + std::to_string(in.index) +
                                ": Caller-id update not sent: the peer was shown this identity"));
        } else {
            ASSERT_EQ(text_of(in.other_request.method), "INFO");
            EXPECT_EQ(header(in.other_request, "P-Asserted-Identity"), "<sip:new@pbx.test>");
        }
        // The same identity again tells the phone nothing it does not show.
        in.clear_open_request();
        in.send_cid(str("<sip:new@pbx.test>"));
        EXPECT_TRUE(in.other_request.empty()) << call_id;
    }

    // An outgoing leg's INVITE shows the callee the identity it carries: an
    // update to that one while the callee rings is not sent, a change is.
    for (const char* update : {"<sip:caller@pbx.test>", "<sip:transferred@pbx.test>"}) {
        call_port& out = routed(std::string("cid-out-") + update);
        out.pai = "<sip:caller@pbx.test>";
        sip_message invite(str("INVITE"), out.from, out.to, out.call_id, str("INVITE"));
        out.send_request(invite);
        out.clear_open_request();
        out.send_cid(str(update));
        out.dialog_held_by_peer();
        if (std::string(update) == "<sip:caller@pbx.test>") {
            EXPECT_TRUE(out.other_request.empty());
        } else {
            ASSERT_EQ(text_of(out.other_request.method), "INFO");
            EXPECT_EQ(header(out.other_request, "P-Asserted-Identity"), update);
        }
    }

    // Whatever the refusal, the next update stays in the leg.
    for (int status : {481, 491, 501}) {
        call_port& refusing = incoming("cid-refusing-" + std::to_string(status));
        refusing.dialog_held_by_peer();
        refusing.send_cid(str("<sip:first@pbx.test>"));
        ASSERT_EQ(text_of(refusing.other_request.method), "INFO");
        sip_message refusal(status, str("No"), refusing.other_request);
        refusing.handle_response(refusal);
        EXPECT_TRUE(refusing.other_request.empty()) << status;
        refusing.send_cid(str("<sip:second@pbx.test>"));
        EXPECT_TRUE(refusing.other_request.empty()) << status;
        EXPECT_EQ(text_of(refusing.pai), "<sip:second@pbx.test>");
    }
    // An accepted update leaves the next one free to go.
    call_port& accepting = incoming("cid-accepting");
    accepting.dialog_held_by_peer();
    accepting.send_cid(str("<sip:first@pbx.test>"));
    sip_message ok(200, str("OK"), accepting.other_request);
    accepting.handle_response(ok);
    accepting.send_cid(str("<sip:second@pbx.test>"));
    EXPECT_EQ(header(accepting.other_request, "P-Asserted-Identity"), "<sip:second@pbx.test>");
}

// A phone that answers the update "cannot take this" is of a kind that takes
// no such INFO: later calls with a phone of the same user agent are sent
// none, while a refusal a dialog's state explains, or one by a phone that
// names no user agent, is kept to its call.
TEST_F(leg_requests_test, a_user_agent_that_cannot_take_the_caller_id_update_is_sent_none_in_later_calls)
{
    mutex_guard engine(srv_run_mutex);
    forget_caller_id_refusals();
    const struct {
        const char* agent;
        int status;
        bool later_calls_sent;
    } cases[] = {
        {"Phone-A/1.0", 488, false}, {"Phone-B/2.1", 415, false}, {"Phone-C/3", 501, false},
        {"Phone-D/4", 481, true},    {"Phone-E/5", 491, true},    {"", 488, true},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.agent) + " " + std::to_string(c.status));
        call_port& first = incoming("cid-agent-" + std::to_string(++call));
        first.remote_user_agent = c.agent;
        first.dialog_held_by_peer();
        first.send_cid(str("<sip:first@pbx.test>"));
        ASSERT_EQ(text_of(first.other_request.method), "INFO");
        sip_message refusal(c.status, str("No"), first.other_request);
        first.handle_response(refusal);

        call_port& later = incoming("cid-agent-" + std::to_string(++call));
        later.remote_user_agent = c.agent;
        later.dialog_held_by_peer();
        later.send_cid(str("<sip:later@pbx.test>"));
        EXPECT_EQ(!later.other_request.empty(), c.later_calls_sent);
        EXPECT_EQ(text_of(later.pai), "<sip:later@pbx.test>");
    }
    // Another user agent, or the same one on another domain's leg, is not
    // concerned.
    const struct {
        const char* agent;
        int domain_offset;
    } others[] = {{"Phone-A/1.1", 0}, {"Phone-A/1.0", 1}};
    for (const auto& o : others) {
        SCOPED_TRACE(std::string(o.agent) + " +" + std::to_string(o.domain_offset));
        call_port& other = incoming("cid-agent-other-" + std::to_string(++call));
        other.remote_user_agent = o.agent;
        other.domain += o.domain_offset;
        other.dialog_held_by_peer();
        other.send_cid(str("<sip:other@pbx.test>"));
        EXPECT_EQ(text_of(other.other_request.method), "INFO");
    }
    forget_caller_id_refusals();
}

// A peer that takes no caller-id INFO but lists UPDATE in its Allow is
// shown the identity by an UPDATE without a body: at once when its Allow
// leaves INFO out or its kind refused the INFO before, right after its
// refusal otherwise. Never while an INVITE of ours is open, never again
// once it refused an UPDATE, and never to a peer that did not list UPDATE.
TEST_F(leg_requests_test, a_peer_that_refuses_the_caller_id_info_is_shown_the_identity_by_update)
{
    mutex_guard engine(srv_run_mutex);
    forget_caller_id_refusals();
    int call = 0;
    auto peer = [&](bool allows_info, bool allows_update) -> call_port& REQUIRES(srv_run_mutex) {
        call_port& port = incoming("cid-update-" + std::to_string(++call));
        port.remote_user_agent = "Phone-U/1";
        port.peer_allow_known = true;
        port.peer_allows_info = allows_info;
        port.peer_supports[3] = allows_update;
        port.dialog_held_by_peer();
        return port;
    };
    auto expect_update = [&](call_port& port, const char* identity) REQUIRES(srv_run_mutex) {
        ASSERT_EQ(text_of(port.other_request.method), "UPDATE");
        EXPECT_TRUE(port.other_request.bodies.empty());
        EXPECT_TRUE(port.other_request.sdps.empty());
        EXPECT_EQ(header(port.other_request, "P-Asserted-Identity"), identity);
        EXPECT_EQ(text_of(port.other_request.to.tag()), "caller");
    };

    // Allow without INFO: the UPDATE goes at once.
    call_port& no_info = peer(false, true);
    no_info.send_cid(str("<sip:first@pbx.test>"));
    expect_update(no_info, "<sip:first@pbx.test>");

    // The INFO is refused with 488: the UPDATE follows with the same
    // identity, and the next change goes by UPDATE alone.
    call_port& refusing = peer(true, true);
    refusing.send_cid(str("<sip:first@pbx.test>"));
    ASSERT_EQ(text_of(refusing.other_request.method), "INFO");
    sip_message refusal(488, str("Not Acceptable Here"), refusing.other_request);
    refusing.handle_response(refusal);
    expect_update(refusing, "<sip:first@pbx.test>");
    sip_message ok(200, str("OK"), refusing.other_request);
    refusing.handle_response(ok);
    EXPECT_TRUE(refusing.other_request.empty());
    refusing.send_cid(str("<sip:second@pbx.test>"));
    expect_update(refusing, "<sip:second@pbx.test>");
    // That refusal told of the phone's kind: a later call of it goes
    // straight to the UPDATE.
    call_port& later = peer(true, true);
    later.send_cid(str("<sip:later@pbx.test>"));
    expect_update(later, "<sip:later@pbx.test>");

    // A refused UPDATE is the last: nothing further goes to that peer.
    sip_message update_refusal(501, str("Not Implemented"), later.other_request);
    later.handle_response(update_refusal);
    EXPECT_TRUE(later.other_request.empty());
    later.send_cid(str("<sip:again@pbx.test>"));
    EXPECT_TRUE(later.other_request.empty());

    // While our INVITE is open its offer carries the identity: no UPDATE
    // crosses it.
    call_port& offering = peer(false, true);
    sip_message invite(str("INVITE"), offering.from, offering.to, offering.call_id, str("INVITE"));
    offering.send_request(invite);
    offering.send_cid(str("<sip:first@pbx.test>"));
    EXPECT_TRUE(offering.other_request.empty());

    // A peer whose Allow lists no UPDATE gets nothing after the refusal.
    forget_caller_id_refusals();
    call_port& plain = peer(true, false);
    plain.remote_user_agent = "Phone-V/1";
    plain.send_cid(str("<sip:first@pbx.test>"));
    ASSERT_EQ(text_of(plain.other_request.method), "INFO");
    sip_message plain_refusal(488, str("Not Acceptable Here"), plain.other_request);
    plain.handle_response(plain_refusal);
    EXPECT_TRUE(plain.other_request.empty());
    EXPECT_EQ(text_of(plain.pai), "<sip:first@pbx.test>");
    forget_caller_id_refusals();
}

}  // namespace

namespace {

str fixed_cnonce()
{
    return str("c0ffee00");
}

// After a challenge of qop "auth" the leg's requests carry credentials at
// once, in the header that answered it, with the nonce counted up; a leg
// without a stored challenge sends none.
TEST_F(leg_requests_test, a_stored_challenge_gives_every_request_counted_credentials)
{
    cnonce_source = fixed_cnonce;
    mutex_guard engine(srv_run_mutex);
    call_port& port = routed("counted");
    port.auth_user = "4711";
    port.auth_password = "pw";
    sip_message plain(str("INFO"), port.from, port.to, port.call_id, str());
    port.send_request(plain);
    EXPECT_EQ(header(port.other_request, "Proxy-Authorization"), "");
    port.other_request.clear();

    port.auth_qop = "auth";
    port.auth_nc = 1;
    port.auth_realm = "carrier.example";
    port.auth_nonce = "n-1";
    port.auth_opaque = "op";
    port.auth_header = "Proxy-Authorization";
    for (const char* nc : {"00000002", "00000003"}) {
        sip_message info(str("INFO"), port.from, port.to, port.call_id, str());
        port.send_request(info);
        const sip_message& sent = port.other_request;
        const str value = str(header(sent, "Proxy-Authorization").c_str()).midstr(7);
        EXPECT_EQ(text_of(get_list_parameter(value, str("nc"), ',')), nc);
        sip_uri target = sent.request_uri;
        const str expected = digest_response(str("n-1"), str("4711"), str("carrier.example"), str("pw"), str("INFO"),
                                             target.serialize(), str("auth"), str(nc), str("c0ffee00"));
        EXPECT_EQ(text_of(get_list_parameter(value, str("response"), ',')), text_of(expected)) << nc;
        EXPECT_EQ(header(sent, "Authorization"), "");
        port.other_request.clear();
    }
    cnonce_source = make_cnonce;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
