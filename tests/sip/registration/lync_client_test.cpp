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
#include "wiring/wiring.h"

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
    sip_message next_request()
    {
        const auto deadline = steady_clock::now() + milliseconds(2000);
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

}  // namespace
