// The Lync presence client against a canned Lync server on a loopback
// stream connection: REGISTER, 401 with the NTLM offer, 401 with the
// MS-NLMP example CHALLENGE, 200; the server checks the AUTHENTICATE
// message and every signature with the keys it derives itself. Then the
// client's publications, version faults, failures and its timer.
#include "sip/registration/lync_client.h"

#include <gtest/gtest.h>

#include <string>

#include "core/pattern/quoted_string.h"
#include "sip/registration/ntlm_authorization.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_intake.h"
#include "tests/sip/registration/ntlm_test_util.h"
#include "tests/sip/registration/registration_test_util.h"
#include "tests/support/log_capture.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace registration_test;

const std::string lync_user = "alice@lync.example";
const std::string realm = "SIP Communications Service";
const std::string target = "lync01.lync.example";

str example_random(int n)
{
    return n == 8 ? str(static_cast<char>(0xaa), 8) : str(static_cast<char>(0x55), n);
}

// The parameters of an "NTLM ..." Authorization value.
str ntlm_parameter(const str& authorization, const char* name)
{
    return get_list_parameter(authorization.fields_from(1, ' '), str(name), ',');
}

class lync_client_test : public registration_fixture {
protected:
    void SetUp() override
    {
        registration_fixture::SetUp();
        saved_send = send_packet_hooks;
        saved_router = response_router_hooks;
        saved_repetition = message_repetition_hooks;
        saved_intake = sip_intake;
        join_sip_layers();
        // Call-IDs and tags must differ as they do in service.
        random_source = system_random;
        ntlm_random_source = example_random;
    }
    void TearDown() override
    {
        lync_clients.clear();
        ntlm_random_source = random_string;
        send_packet_hooks = saved_send;
        response_router_hooks = saved_router;
        message_repetition_hooks = saved_repetition;
        sip_intake = saved_intake;
        registration_fixture::TearDown();
    }

    // A client whose requests leave over the test's connection.
    lync_client& update(int calls) REQUIRES(srv_run_mutex)
    {
        lync_client& client = lync_client_for(value_of(lync_user));
        client.register_request.socket_name = value_of(connection_key);
        update_lync_client(client, 0, str("Alice"), value_of(lync_user), str("Domain\\User"), str("Password"),
                           str("lync.example"), str("0c1b2a39-1111-2222-3333-444455556666"), calls);
        return client;
    }

    // The next whole message from the client, body included.
    sip_message next_request(int limit_ms = 2000)
    {
        const auto deadline = steady_clock::now() + milliseconds(limit_ms);
        for (;;) {
            const size_t end = wire.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t at = wire.find("\r\nContent-Length:");
                const size_t length = at < end ? size_t(std::stoul(wire.substr(at + 17))) : 0;
                if (wire.size() >= end + 4 + length) {
                    const std::string text = wire.substr(0, end + 4 + length);
                    wire.erase(0, end + 4 + length);
                    return sip_message(value_of(text));
                }
            }
            if (steady_clock::now() >= deadline) return sip_message();
            wire += pair.client_read(50, 1);
        }
    }

    // The server's answer to the request, as it arrives at the intake.
    void answer(const sip_message& request, const std::string& status, const std::string& headers,
                const std::string& body = "") REQUIRES(srv_run_mutex)
    {
        std::string text = "SIP/2.0 " + status + "\r\n";
        for (const str& via : request.vias) text += "Via: " + text_of(via) + "\r\n";
        text += "From: " + text_of(request.get_header("From")) + "\r\n";
        text += "To: " + text_of(request.get_header("To")) + ";tag=srv1\r\n";
        text += "Call-ID: " + text_of(request.call_id) + "\r\n";
        text += "CSeq: " + std::to_string(request.cseq) + " " + text_of(request.cseq_method) + "\r\n";
        text += headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        handle_sip_packet(value_of(connection_key), value_of(text), ip_port(str(127, 0, 0, 1), 5062), str("tcp"),
                          false);
    }

    // What the server signs for a request: the fields as it received them.
    static str signed_text(const sip_message& request, const str& authorization)
    {
        return str("<NTLM><") + ntlm_parameter(authorization, "crand") + "><" + ntlm_parameter(authorization, "cnum") +
               "><" + value_of(realm) + "><" + value_of(target) + "><" + request.call_id + "><" +
               str(unsigned(request.cseq), 1) + "><" + request.cseq_method + "><" +
               sip_uri(request.from.addr_spec()).serialize() + "><" + request.from.tag() + "><" +
               sip_uri(request.to.addr_spec()).serialize() + "><" + request.to.tag() + "><><><" + request.expires +
               ">";
    }

    // A client registered without NTLM (the server asked for none), its
    // first publication read off the wire.
    lync_client& registered(int calls) REQUIRES(srv_run_mutex)
    {
        lync_client& client = update(calls);
        answer(next_request(), "200 OK", our_contact(7200));
        last_service = next_request();
        EXPECT_EQ(text_of(last_service.method), "SERVICE");
        return client;
    }
    static std::string our_contact(int expires)
    {
        return "Contact: <sip:alice@127.0.0.1:5062;transport=tcp>;expires=" + std::to_string(expires) +
               ";+sip.instance=\"<urn:uuid:0c1b2a39-1111-2222-3333-444455556666>\";gruu=\"sip:alice@lync.example;gr\"\r\n";
    }

    sip_message last_service;
    send_packet_functions saved_send;
    response_router_functions saved_router;
    message_repetition_functions saved_repetition;
    sip_intake_functions saved_intake;
};

TEST_F(lync_client_test, registers_through_the_ntlm_exchange_and_publishes_signed)
{
    lync_client& client = update(1);
    const sip_message first = next_request();
    ASSERT_EQ(text_of(first.method), "REGISTER");
    EXPECT_TRUE(first.get_other_header("Authorization", "").empty());
    EXPECT_EQ(text_of(first.get_other_header("Supported", "")), "path, gruu-10");
    EXPECT_EQ(text_of(first.get_other_header("ms-keep-alive", "")), "UAC;hop-hop=yes");
    ASSERT_EQ(first.contacts.size(), 1u);
    EXPECT_EQ(text_of(first.contacts[0].get_parameter(str("proxy"))), "replace");
    EXPECT_EQ(text_of(first.contacts[0].get_parameter(str("+sip.instance"))),
              "<urn:uuid:0c1b2a39-1111-2222-3333-444455556666>");
    EXPECT_EQ(client.state, int(lync_client::state_registering));

    // The offer: no NTLM data yet.
    answer(first, "401 Unauthorized",
           "WWW-Authenticate: NTLM realm=\"" + realm + "\", targetname=\"" + target + "\", version=4\r\n"
           "WWW-Authenticate: Kerberos realm=\"" + realm + "\", targetname=\"sip/" + target + "\", version=4\r\n");
    const sip_message second = next_request();
    ASSERT_EQ(text_of(second.method), "REGISTER");
    EXPECT_EQ(second.call_id, first.call_id);
    const str offer = second.get_other_header("Authorization", "");
    EXPECT_EQ(text_of(offer), "NTLM qop=\"auth\", realm=\"" + realm + "\", targetname=\"" + target +
                                  "\", gssapi-data=\"\", version=4");

    // The CHALLENGE of the MS-NLMP example, carried in gssapi-data.
    const str challenge = challenge_base64(challenge_spec());
    answer(second, "401 Unauthorized",
           "WWW-Authenticate: NTLM realm=\"" + realm + "\", targetname=\"" + target + "\", version=4, gssapi-data=\"" +
               text_of(challenge) + "\"\r\n");
    const sip_message third = next_request();
    ASSERT_EQ(text_of(third.method), "REGISTER");
    const str authenticate = third.get_other_header("Authorization", "");
    const authenticate_fields f = read_authenticate(ntlm_parameter(authenticate, "gssapi-data"));
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(f.lm.empty());
    EXPECT_EQ(f.domain, wide("Domain"));
    EXPECT_EQ(f.user, wide("User"));
    // The server checks NTProofStr over its challenge and the client's blob.
    const str v2_hash = unhex_text("0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(f.nt.leftstr(16), hmac_md5(v2_hash, unhex_text("0123456789abcdef") + f.nt.midstr(16)));
    EXPECT_EQ(f.nt.midstr(32, 8), str(static_cast<char>(0xaa), 8));
    const str session_key = server_session_key(v2_hash, f);
    EXPECT_EQ(hex_of(session_key), "55555555555555555555555555555555");
    EXPECT_EQ(text_of(ntlm_parameter(authenticate, "cnum")), "1");
    EXPECT_TRUE(server_verifies(ntlm_parameter(authenticate, "response"), signed_text(third, authenticate),
                                session_key, true));

    answer(third, "200 OK",
           "Contact: <sip:alice@127.0.0.1:5062;transport=tcp>;expires=7200;+sip.instance=\"<urn:uuid:"
           "0c1b2a39-1111-2222-3333-444455556666>\";gruu=\"sip:alice@lync.example;opaque=user:epid:x;gruu\"\r\n");
    EXPECT_EQ(client.state, int(lync_client::state_registered));
    EXPECT_EQ(client.timer.remaining_seconds(), 3600);

    // The first publication follows at once, signed with the next cnum.
    const sip_message service = next_request();
    ASSERT_EQ(text_of(service.method), "SERVICE");
    EXPECT_EQ(text_of(sip_uri(service.request_uri).serialize()), "sip:alice@lync.example");
    ASSERT_EQ(service.contacts.size(), 1u);
    EXPECT_EQ(text_of(service.contacts[0].addr_spec().get_parameter(str("opaque"))), "user:epid:x");
    EXPECT_EQ(text_of(service.content_type), "application/msrtc-category-publish+xml");
    ASSERT_EQ(service.bodies.size(), 1u);
    EXPECT_NE(text_of(service.bodies[0]).find("version=\"0\""), std::string::npos);
    EXPECT_NE(text_of(service.bodies[0]).find("token=\"on-the-phone\""), std::string::npos);
    const str signed_service = service.get_other_header("Authorization", "");
    EXPECT_EQ(ntlm_parameter(signed_service, "gssapi-data"), str());
    EXPECT_EQ(text_of(ntlm_parameter(signed_service, "cnum")), "2");
    EXPECT_TRUE(server_verifies(ntlm_parameter(signed_service, "response"), signed_text(service, signed_service),
                                session_key, true));
    EXPECT_FALSE(server_verifies(ntlm_parameter(signed_service, "response"), signed_text(third, authenticate),
                                 session_key, true));
}

TEST_F(lync_client_test, publications_follow_the_calls)
{
    lync_client& client = registered(0);
    EXPECT_EQ(client.version, 1);
    EXPECT_FALSE(client.changed);

    update(1);
    const sip_message busy = next_request();
    ASSERT_EQ(busy.bodies.size(), 1u);
    const std::string instance = std::to_string(client.instance);
    EXPECT_GE(client.instance, 1u << 28);
    EXPECT_LT(client.instance, 1u << 29);
    const std::string state =
        "<state xmlns=\"http://schemas.microsoft.com/2006/09/sip/state\" manual=\"false\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"phoneState\">\r\n"
        "<availability>6500</availability>\r\n"
        "<activity token=\"on-the-phone\" minAvailability=\"6500\" maxAvailability=\"8999\" /></state>\r\n";
    auto document = [&](int version, const std::string& inner) {
        std::string d = "<publish xmlns=\"http://schemas.microsoft.com/2006/09/sip/rich-presence\">\r\n"
                        "<publications uri=\"sip:alice@lync.example\">\r\n";
        for (const char* container : {"2", "3"}) {
            d += "<publication categoryName=\"state\" instance=\"" + instance + "\" container=\"" + container +
                 "\" version=\"" + std::to_string(version) + "\" expireType=\"endpoint\" >\r\n" + inner +
                 "</publication>\r\n";
        }
        return d + "</publications>\r\n</publish>\r\n";
    };
    EXPECT_EQ(text_of(busy.bodies[0]), document(1, state));

    update(0);
    const sip_message idle = next_request();
    ASSERT_EQ(idle.bodies.size(), 1u);
    EXPECT_EQ(text_of(idle.bodies[0]), document(2, ""));
    EXPECT_NE(idle.call_id, busy.call_id);

    // The same values again: nothing to publish, but the client was seen.
    client.seen = false;
    update(0);
    EXPECT_TRUE(next_request(200).empty());
    EXPECT_TRUE(client.seen);
}

TEST_F(lync_client_test, a_version_conflict_publishes_again_with_the_servers_version)
{
    lync_client& client = registered(1);
    const std::string fault =
        "<?xml version=\"1.0\"?>\r\n<Fault><Faultcode>Client.BadCall.WrongDelta</Faultcode>"
        "<details><operation index=\"1\" curVersion=\"5\"/></details></Fault>";
    const std::string fault_type = "Content-Type: application/msrtc-fault+xml\r\n";
    const sip_message last = last_service;
    answer(last, "500 Server Error", fault_type, fault);
    EXPECT_TRUE(next_request(200).empty());
    answer(last, "409 Conflict", "Content-Type: text/plain\r\n", fault);
    EXPECT_TRUE(next_request(200).empty());
    answer(last, "409 Conflict", fault_type, fault);
    const sip_message again = next_request();
    ASSERT_EQ(again.bodies.size(), 1u);
    EXPECT_NE(text_of(again.bodies[0]).find("version=\"5\""), std::string::npos);
    EXPECT_EQ(client.version, 6);
}

TEST_F(lync_client_test, failures_retries_and_removal)
{
    system_log_capture log({log_category::LYNC});
    lync_client& client = update(0);
    answer(next_request(), "403 Forbidden", "");
    EXPECT_EQ(client.state, int(lync_client::state_failed));
    EXPECT_EQ(client.timer.remaining_seconds(), 600);
    EXPECT_TRUE(log.has("Registration for alice@lync.example failed with response 403 Forbidden"));

    // Seen since: the timer registers again.
    lync_client_timer(value_of(lync_user));
    EXPECT_EQ(text_of(next_request().method), "REGISTER");
    EXPECT_FALSE(client.seen);
    // Not seen since: the client goes without a word to the server.
    lync_client_timer(value_of(lync_user));
    EXPECT_TRUE(lync_clients.empty());
    EXPECT_TRUE(next_request(200).empty());
    EXPECT_TRUE(log.has("Remove presence for 0c1b2a39-1111-2222-3333-444455556666"));
}

TEST_F(lync_client_test, a_success_without_our_contact_says_that_nothing_refreshes)
{
    system_log_capture log({log_category::LYNC});
    lync_client& client = update(0);
    answer(next_request(), "200 OK", "Contact: <sip:someone@127.0.0.1>;expires=3600\r\n");
    EXPECT_EQ(client.state, int(lync_client::state_registered));
    EXPECT_FALSE(client.timer.pending());
    EXPECT_TRUE(log.has("Registration for alice@lync.example answered without our Contact, no refresh follows"));
    EXPECT_EQ(text_of(next_request().method), "SERVICE");
    // An odd lifetime is halved downwards.
    client.state = lync_client::state_new;
    update(0);
    answer(next_request(), "200 OK", our_contact(7));
    EXPECT_EQ(client.timer.remaining_seconds(), 3);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
