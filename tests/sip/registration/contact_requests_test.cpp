// Requests to registered contacts as send_packet takes them and as they are
// written: the dialogs of NOTIFY requests, their subscription state, the
// route along the Path entries, the flow's outbound proxy, the credentials
// and their realm, MESSAGE tags and headers; and the registration a received
// request came from.
#include "sip/registration/contact_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "sip/message/sip_message.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transport/sip_connection.h"
#include "tests/sip/registration/binding_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace binding_test;
using transport_test::log_capture;
using transport_test::stream_pair;

const char* const phone_aor = "<sip:alice@example.org>;tag=phone-tag";
const char* const phone_contact = "<sip:alice@127.0.0.1:5062>";

std::vector<std::string> names_of(const std::vector<from_to_spec>& list)
{
    std::vector<std::string> result;
    for (const from_to_spec& entry : list) result.push_back(text_of(entry.name_addr()));
    return result;
}

// The header names of a written message, in order.
std::vector<std::string> written_header_names(const std::string& text)
{
    std::vector<std::string> names;
    size_t at = text.find("\r\n");
    while (at != std::string::npos) {
        at += 2;
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos || end == at) break;
        names.push_back(text.substr(at, text.find(':', at) - at));
        at = end;
    }
    return names;
}

std::string header_of(const sip_message& message, const char* name)
{
    return text_of(message.get_other_header(name, ""));
}

// Every binding reaches its phone over one loopback stream connection, so
// each request is written at once and its record keeps what was sent.
class contact_requests_test : public registrar_test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        registrar_test::SetUp();
        connection_key = open_lasting_connection(pair);
    }
    reg_in& binding(const std::string& key, const std::string& event, const std::vector<std::string>& route_set)
        REQUIRES(srv_run_mutex)
    {
        reg_in& made = add_binding(key, phone_aor, transport_type::tcp, pair.server_end.get_peer(), connection_key);
        made.event = value_of(event);
        for (const std::string& entry : route_set) made.route_set.push_back(from_to_spec(value_of(entry)));
        made.answered = true;
        return made;
    }
    // The request of the newest record, as it went out.
    const sip_message& sent() REQUIRES(srv_run_mutex) { return pending_packets.begin()->second.message; }

    stream_pair pair;
    std::string connection_key;
};

TEST_F(contact_requests_test, a_notify_of_the_subscribed_event_stays_in_the_subscription_dialog)
{
    mutex_guard engine(srv_run_mutex);
    reg_in& subscription = binding("subscribe-1", "dialog", {phone_contact});
    // Granted 300 seconds: the timer waits the grace past them, the NOTIFY
    // counts down what the 200 said.
    arm_binding_timer(subscription, 300 + binding_grace_seconds);
    advance_ms(10400);

    subscription.send_notify(str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    ASSERT_EQ(pending_packets.size(), 1u);
    const sip_message first = sent();
    EXPECT_EQ(text_of(first.method), "NOTIFY");
    EXPECT_EQ(text_of(first.call_id), "subscribe-1");
    EXPECT_EQ(text_of(first.cseq_method), "NOTIFY");
    EXPECT_EQ(text_of(first.from.tag()), "registrar-tag");
    EXPECT_EQ(text_of(first.to.tag()), "phone-tag");
    EXPECT_EQ(header_of(first, "Subscription-State"), "active;expires=290");
    EXPECT_EQ(header_of(first, "Event"), "dialog");
    EXPECT_EQ(header_of(first, "MIME-Version"), "");
    ASSERT_EQ(first.contacts.size(), 1u);
    EXPECT_EQ(text_of(first.contacts[0].name_addr()), "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");

    // As written: the headers in the serializer's order, the placeholders
    // filled for the connection, the body unchanged.
    const std::string wire = pair.client_read(2000, 200);
    EXPECT_EQ(wire.rfind("NOTIFY sip:alice@127.0.0.1:5062 SIP/2.0\r\n", 0), 0u) << wire;
    EXPECT_EQ(written_header_names(wire),
              (std::vector<std::string>{"Via", "From", "To", "Call-ID", "CSeq", "Max-Forwards", "Contact", "Event",
                                        "Subscription-State", "Content-Type", "Content-Length"}));
    const ip_port local = pair.server_end.get_local();
    EXPECT_NE(wire.find("\r\nContact: <sip:127.0.0.1:" + std::to_string(local.port) + ";transport=tcp>\r\n"),
              std::string::npos)
        << wire;
    ASSERT_GT(wire.size(), 14u);
    EXPECT_EQ(wire.substr(wire.size() - 14), "<dialog-info/>");

    // Without a pending timer the subscription is over: the NOTIFY says so,
    // outside the dialog, with the next number of the same counter.
    subscription.timer.clear();
    subscription.send_notify(str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    ASSERT_EQ(pending_packets.size(), 2u);
    const sip_message& last = sent();
    EXPECT_EQ(text_of(last.call_id), "subscribe-1");
    EXPECT_EQ(header_of(last, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(text_of(last.to.tag()), "");
    EXPECT_EQ(text_of(last.to.addr_spec().get_user()), "alice");
    EXPECT_EQ(last.cseq, first.cseq + 1);
}

TEST_F(contact_requests_test, the_last_notify_of_a_subscription_ends_it_in_its_own_dialog)
{
    mutex_guard engine(srv_run_mutex);
    reg_in& subscription = binding("subscribe-2", "message-summary", {phone_contact});
    subscription.event_params = value_of("id=7");
    subscription.send_notify(str("message-summary"), str("application/simple-message-summary"),
                             str("Messages-Waiting: no\r\n"));
    ASSERT_EQ(pending_packets.size(), 1u);
    const uint32_t first_cseq = sent().cseq;

    subscription.send_final_notify();
    ASSERT_EQ(pending_packets.size(), 2u);
    const sip_message& last = sent();
    EXPECT_EQ(text_of(last.method), "NOTIFY");
    EXPECT_EQ(text_of(last.call_id), "subscribe-2");
    EXPECT_EQ(text_of(last.from.tag()), "registrar-tag");
    EXPECT_EQ(text_of(last.to.tag()), "phone-tag");
    EXPECT_EQ(last.cseq, first_cseq + 1);
    EXPECT_EQ(header_of(last, "Event"), "message-summary;id=7");
    EXPECT_EQ(header_of(last, "Subscription-State"), "terminated;reason=timeout");
    EXPECT_TRUE(last.bodies.empty() || last.bodies.front().empty());
}

TEST_F(contact_requests_test, other_events_get_one_dialog_each_which_ends_with_the_binding)
{
    mutex_guard engine(srv_run_mutex);
    reg_in& registration = binding("register-1", "", {phone_contact});
    arm_binding_timer(registration, 3600);

    registration.send_notify(str("message-summary"), str("application/simple-message-summary"), str("Messages-Waiting: yes"));
    const sip_message first = sent();
    registration.send_notify(str("message-summary"), str("application/simple-message-summary"), str("Messages-Waiting: no"));
    const sip_message second = sent();
    registration.send_notify(str("presence"), str("application/pidf+xml"), str("<presence/>"));
    const sip_message third = sent();

    const std::regex notify_call_id("[0-9a-z]{8}@pbx");
    EXPECT_TRUE(std::regex_match(text_of(first.call_id), notify_call_id)) << text_of(first.call_id);
    EXPECT_TRUE(std::regex_match(text_of(third.call_id), notify_call_id)) << text_of(third.call_id);
    EXPECT_EQ(second.call_id, first.call_id);
    EXPECT_EQ(second.cseq, first.cseq + 1);
    EXPECT_NE(third.call_id, first.call_id);
    EXPECT_EQ(registration.notify_contexts().size(), 2u);
    // A registration is no subscription to these events, even while it lasts.
    for (const sip_message* notify : {&first, &third}) {
        EXPECT_EQ(header_of(*notify, "Subscription-State"), "terminated;reason=noresource");
        EXPECT_EQ(text_of(notify->to.tag()), "");
        EXPECT_EQ(text_of(notify->from.tag()), "registrar-tag");
    }

    // The binding's end takes the counters of its dialogs with it.
    const str summary_call_id = first.call_id;
    const str presence_call_id = third.call_id;
    posted.clear();
    reg_in_expired(str("register-1"));
    EXPECT_EQ(get_dialog_cseq(str("NOTIFY"), summary_call_id, str("registrar-tag")), 0u);
    EXPECT_EQ(get_dialog_cseq(str("NOTIFY"), presence_call_id, str("registrar-tag")), 0u);
    for (const str& call_id : {summary_call_id, presence_call_id}) {
        const std::string deleted = "<sns:CSeqDelete><CallId>" + text_of(call_id) +
                                    "</CallId><Tag>registrar-tag</Tag></sns:CSeqDelete>";
        const std::vector<std::string> mirrored = posted.cseq_posts();
        EXPECT_EQ(std::count(mirrored.begin(), mirrored.end(), deleted), 1) << deleted;
    }
}

TEST_F(contact_requests_test, a_multipart_mixed_body_announces_its_mime_version)
{
    mutex_guard engine(srv_run_mutex);
    struct type_case {
        const char* content_type;
        const char* mime_version;
    };
    const type_case cases[] = {
        {"multipart/mixed;boundary=abc", "1.0"},
        {" Multipart/MIXED ; boundary=\"b\"", "1.0"},
        {"\tmultipart/mixed\r\n", "1.0"},
        {"multipart/related;type=\"application/rlmi+xml\"", ""},
        {"text/plain", ""},
    };
    reg_in& registration = binding("register-2", "", {phone_contact});
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.content_type);
        registration.send_notify(str("dialog"), str(c.content_type), str("body"));
        EXPECT_EQ(header_of(sent(), "MIME-Version"), c.mime_version);
        EXPECT_EQ(text_of(sent().content_type), c.content_type);
    }
}

TEST_F(contact_requests_test, the_route_set_gives_request_uri_and_route_loose_or_strict)
{
    mutex_guard engine(srv_run_mutex);
    struct route_case {
        const char* name;
        std::vector<std::string> route_set;
        const char* request_uri;
        std::vector<std::string> routes;
        bool strict;
    };
    const route_case cases[] = {
        {"contact alone", {phone_contact}, "sip:alice@127.0.0.1:5062", {}, true},
        {"loose path",
         {"<sip:edge.example.net;lr>", "<sip:core.example.net;lr>", phone_contact},
         "sip:alice@127.0.0.1:5062",
         {"<sip:edge.example.net;lr>", "<sip:core.example.net;lr>"},
         false},
        {"lr in capitals", {"<sip:edge.example.net;LR>", phone_contact}, "sip:alice@127.0.0.1:5062",
         {"<sip:edge.example.net;LR>"}, false},
        {"strict first entry",
         {"<sip:edge.example.net>", "<sip:core.example.net;lr>", phone_contact},
         "sip:edge.example.net",
         {"<sip:core.example.net;lr>", "<sip:alice@127.0.0.1:5062>"},
         true},
    };
    for (const route_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bindings();
        reg_in& registration = binding("register-3", "", c.route_set);
        registration.send_notify(str("dialog"), str("text/plain"), str());
        sip_uri request_uri = sent().request_uri;
        EXPECT_EQ(text_of(request_uri.serialize()), c.request_uri);
        EXPECT_EQ(names_of(sent().routes), c.routes);
        EXPECT_EQ(sent().strict_route, c.strict);
        // The binding keeps its route set.
        EXPECT_EQ(registration.route_set.size(), c.route_set.size());
    }
}

TEST_F(contact_requests_test, a_flow_sends_back_to_the_address_and_transport_it_registered_from)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 7;
    struct flow_case {
        const char* name;
        bool flow;
        transport_type transport;
        ip_port source;
        const char* proxy;
    };
    const flow_case cases[] = {
        {"tcp flow", true, transport_type::tcp, ip_port(str(192, 0, 2, 7), 5066), "sip:192.0.2.7:5066;transport=tcp"},
        {"udp flow over IPv6", true, transport_type::udp, ip_port(str(v6, 16), 5066),
         "sip:[2001:db8::7]:5066;transport=udp"},
        {"tls flow", true, transport_type::tls, ip_port(str(192, 0, 2, 8), 5061), "sip:192.0.2.8:5061;transport=tls"},
        {"no flow", false, transport_type::udp, ip_port(str(192, 0, 2, 7), 5066), ""},
    };
    for (const flow_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_bindings();
        reg_in& registration = binding("register-4", "", {phone_contact});
        registration.flow = c.flow;
        registration.transport = c.transport;
        registration.source = c.source;
        registration.send_notify(str("dialog"), str("text/plain"), str());
        EXPECT_EQ(text_of(sent().outbound_proxy), c.proxy);
        // Whatever the proxy, the request leaves by the binding's connection.
        EXPECT_EQ(text_of(sent().socket_name), connection_key);
        const std::string line = std::string("Using outbound proxy ") + c.proxy + " because of flow-label";
        EXPECT_EQ(log.level_of(line), c.flow ? 9 : -1);
    }
}

TEST_F(contact_requests_test, requests_answer_challenges_with_the_bindings_credentials_for_its_realm_only)
{
    mutex_guard engine(srv_run_mutex);
    reg_in& registration = binding("register-5", "", {phone_contact});
    registration.user = "alice-auth";
    registration.password = "secret";
    registration.realm = "example.org";
    struct sender_case {
        const char* method;
        void (*send)(reg_in& binding);
    };
    const sender_case cases[] = {
        {"NOTIFY", [](reg_in& b) REQUIRES(srv_run_mutex) { b.send_notify(str("dialog"), str("text/plain"), str()); }},
        {"MESSAGE",
         [](reg_in& b) REQUIRES(srv_run_mutex) {
             b.send_request(str("MESSAGE"), str("<sip:alice@example.org>"), str("<sip:bob@example.org>"),
                            str("message-5"), str("text/plain"), str("hi"), {});
         }},
        {"REFER",
         [](reg_in& b) REQUIRES(srv_run_mutex) {
             sip_message refer(str("REFER"), from_to_spec(str("<sip:pbx@example.org>;tag=1")), b.from,
                               str("refer-5"), str());
             refer.add_other_header(str("Refer-To"), str("<sip:bob@example.org>"));
             b.set_request_route(refer);
         }},
    };
    for (const sender_case& c : cases) {
        SCOPED_TRACE(c.method);
        c.send(registration);
        EXPECT_EQ(text_of(sent().method), c.method);
        EXPECT_EQ(text_of(sent().auth_user), "alice-auth");
        EXPECT_EQ(text_of(sent().auth_password), "secret");
        EXPECT_EQ(text_of(sent().auth_realm), "example.org");
        EXPECT_EQ(sent().auth_attempts, 0);
    }
}

TEST_F(contact_requests_test, a_message_keeps_a_from_tag_or_gets_a_drawn_one_and_its_headers_in_name_order)
{
    mutex_guard engine(srv_run_mutex);
    reg_in& registration = binding("register-6", "", {phone_contact});
    const std::map<str, str> headers = {{str("X-Second"), str("2")},
                                        {str("Subject"), str("Lunch")},
                                        {str("A-First"), str("1")}};

    registration.send_request(str("MESSAGE"), str("<sip:alice@example.org>"), str("\"Bob\" <sip:bob@example.org>;tag=bob-1"),
                              str("message-6"), str("text/plain"), str("Lunch at noon?"), headers);
    const sip_message tagged = sent();
    EXPECT_EQ(text_of(tagged.method), "MESSAGE");
    EXPECT_EQ(text_of(tagged.cseq_method), "MESSAGE");
    EXPECT_EQ(text_of(tagged.call_id), "message-6");
    EXPECT_EQ(text_of(tagged.from.tag()), "bob-1");
    EXPECT_EQ(text_of(tagged.from.display_name()), "Bob");
    EXPECT_EQ(text_of(tagged.to.tag()), "");
    ASSERT_EQ(tagged.contacts.size(), 1u);
    EXPECT_EQ(text_of(tagged.contacts[0].name_addr()), "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
    std::vector<std::string> names;
    for (const header& entry : tagged.other_headers) names.push_back(text_of(entry.name));
    EXPECT_EQ(names, (std::vector<std::string>{"A-First", "Subject", "X-Second"}));
    EXPECT_EQ(text_of(tagged.content_type), "text/plain");
    ASSERT_EQ(tagged.bodies.size(), 1u);
    EXPECT_EQ(text_of(tagged.bodies[0]), "Lunch at noon?");

    registration.send_request(str("MESSAGE"), str("<sip:alice@example.org>"), str("<sip:bob@example.org>"),
                              str("message-6"), str("text/plain"), str("Or later?"), {});
    const std::string tag = text_of(sent().from.tag());
    EXPECT_TRUE(std::regex_match(tag, std::regex("[0-9a-z]{16}"))) << tag;
}

TEST_F(contact_requests_test, a_binding_without_route_set_sends_nothing)
{
    mutex_guard engine(srv_run_mutex);
    reg_in& registration = binding("register-7", "", {});
    {
        log_capture log;
        registration.send_notify(str("dialog"), str("text/plain"), str());
        EXPECT_EQ(log.level_of("Empty Route set, not sending NOTIFY"), 5);
    }
    {
        // The same words whatever the method.
        log_capture log;
        registration.send_request(str("MESSAGE"), str("<sip:alice@example.org>"), str("<sip:bob@example.org>"),
                                  str("message-7"), str("text/plain"), str("hi"), {});
        EXPECT_EQ(log.level_of("Empty Route set, not sending NOTIFY"), 5);
    }
    EXPECT_EQ(pending_record_count(), 0u);
}

TEST_F(contact_requests_test, the_source_of_a_request_names_the_registration_of_its_user)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    const ip_port desk(str(127, 0, 0, 1), 5070);
    const ip_port other(str(127, 0, 0, 1), 5072);
    // Two registrations of alice from one address and port (the key added
    // last sorts first, so the order of adding shows), one of bob, and a
    // subscription of carol from another port.
    add_binding("z-alice-first", "<sip:alice@example.org>;tag=1", transport_type::udp, desk, engine_socket);
    add_binding("a-alice-second", "<sip:alice@example.org>;tag=2", transport_type::udp, desk, engine_socket);
    add_binding("bob", "<sip:bob@example.org>;tag=3", transport_type::udp, desk, engine_socket);
    add_binding("carol-subscription", "<sip:carol@example.org>;tag=4", transport_type::udp, other, engine_socket)
        .event = "presence";
    // A key left in the index without binding is passed over.
    ipadr2regs.emplace(binding_source_text(transport_type::udp, desk), str("gone"));

    struct source_case {
        const char* name;
        const char* from;
        transport_type transport;
        ip_port source;
        const char* key;
        bool ambiguous;
    };
    const source_case cases[] = {
        {"two of alice", "<sip:alice@example.org>;tag=x", transport_type::udp, desk, "a-alice-second", true},
        {"bob alone", "\"Bob\" <sip:bob@example.org:5070>;tag=x", transport_type::udp, desk, "bob", false},
        {"user compared byte for byte", "<sip:Bob@example.org>;tag=x", transport_type::udp, desk, "", false},
        {"another transport", "<sip:bob@example.org>;tag=x", transport_type::tcp, desk, "", false},
        {"another port", "<sip:bob@example.org>;tag=x", transport_type::udp, ip_port(str(127, 0, 0, 1), 5071), "",
         false},
        {"a subscription is no registration", "<sip:carol@example.org>;tag=x", transport_type::udp, other, "",
         false},
    };
    for (const source_case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        sip_message request(str("MESSAGE"), from_to_spec(str(c.from)), from_to_spec(str("<sip:pbx@example.org>")),
                            str("incoming"), str());
        request.transport = c.transport;
        request.source = c.source;
        EXPECT_EQ(text_of(find_registration_by_source(request)), c.key);
        EXPECT_EQ(log.level_of("Cannot determine from what registration the request was sent"),
                  c.ambiguous ? 5 : -1);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
