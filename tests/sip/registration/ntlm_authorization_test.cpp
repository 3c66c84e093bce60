// The MS-SIPAE security association of a Lync client without the network:
// challenges taken into the context in each state, the headers of each
// state, what a signature covers, and the expiry of the association.
#include "sip/registration/ntlm_authorization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_answer.h"
#include "sip/registration/lync_client.h"
#include "tests/sip/registration/ntlm_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const request_text =
    "SERVICE sip:alice@lync.example SIP/2.0\r\n"
    "From: <sip:alice@lync.example>;tag=f1\r\n"
    "To: <sip:alice@lync.example>\r\n"
    "Call-ID: svc-1\r\n"
    "CSeq: 7 SERVICE\r\n"
    "Content-Length: 0\r\n\r\n";

class ntlm_authorization_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        lync_client& made = lync_client_for(str("alice@lync.example"));
        made.user_name = "alice@lync.example";
        made.register_request.call_id = "reg-1";
        made.service_request.call_id = "svc-1";
        client = &made;
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        lync_clients.clear();
        srv_run_mutex.unlock();
    }
    // The answer to the challenges of one response to the request of that
    // Call-ID; a Digest challenge follows the NTLM one.
    static str challenge(const std::string& text, const char* call_id = "svc-1", bool then_digest = false)
        NO_THREAD_SAFETY_ANALYSIS
    {
        std::vector<str> list = {value_of(text)};
        if (then_digest) list.push_back(str("Digest realm=\"r\", nonce=\"n\""));
        return answer_challenge_header(str("Authorization"), str(call_id), list, str("lync.example"),
                                       str("SERVICE"), str("sip:alice@lync.example"), str("Domain\\User"),
                                       str("Password"), -1);
    }
    str sent_authorization(sip_message& message) NO_THREAD_SAFETY_ANALYSIS
    {
        message.remove_other_header(str("Authorization"), str());
        add_ntlm_signature(*client, message);
        return message.get_other_header("Authorization", "");
    }
    lync_client* client = nullptr;
};

TEST_F(ntlm_authorization_test, challenges_in_each_state)
{
    const std::string offer = "NTLM realm=\"SIP Communications Service\", targetname=\"lync01\", version=4";
    // No client sent that Call-ID: skipped, so the Digest challenge after it
    // is the one answered.
    EXPECT_EQ(text_of(challenge(offer, "other", true)).substr(0, 7), "Digest ");

    client->gssapi_data = "stale";
    EXPECT_EQ(text_of(challenge(offer)), "NTLM alice@lync.example");
    EXPECT_TRUE(client->gssapi_data.empty());
    EXPECT_EQ(text_of(client->ntlm_realm), "SIP Communications Service");
    EXPECT_EQ(client->ntlm_version, 4);

    client->ntlm_state = 1;
    EXPECT_EQ(text_of(challenge(offer + ", gssapi-data=\"bm90IG50bG0=\"")), "NTLM alice@lync.example");
    EXPECT_TRUE(client->gssapi_data.empty()) << "undecodable data leaves the context";
    // A challenge whose timestamp pair claims 65535 bytes of a 52-byte
    // message: no AUTHENTICATE message, so no header of 87 KB either.
    const str past_end = challenge_message(challenge_spec{0xe28a8233, str(), le16(7) + le16(0xffff), true,
                                                          unhex_text("0123456789abcdef")});
    EXPECT_EQ(text_of(challenge(offer + ", gssapi-data=\"" + text_of(base64_encode(past_end, 2147483647)) + "\"")),
              "NTLM alice@lync.example");
    EXPECT_TRUE(client->gssapi_data.empty());
    EXPECT_TRUE(client->session_key.empty());
    EXPECT_EQ(text_of(challenge(offer + ", gssapi-data=\"" + text_of(challenge_base64(challenge_spec())) + "\"")),
              "NTLM alice@lync.example");
    EXPECT_TRUE(read_authenticate(client->gssapi_data).ok);
    EXPECT_TRUE(client->extended_security);
    EXPECT_EQ(client->client_signing_key, ntlm_client_signing_key(client->session_key));

    // Signing: bare NTLM data keeps the association, the three-way form
    // ends it and nothing after it is answered.
    client->ntlm_state = 2;
    EXPECT_EQ(text_of(challenge("NTLM " + text_of(challenge_base64(challenge_spec())))), "NTLM alice@lync.example");
    EXPECT_EQ(client->ntlm_state, 2);
    EXPECT_TRUE(challenge(offer, "svc-1", true).empty());
    EXPECT_EQ(client->ntlm_state, 0);
    EXPECT_TRUE(client->gssapi_data.empty());
}

TEST_F(ntlm_authorization_test, headers_of_each_state)
{
    client->ntlm_realm = "SIP Communications Service";
    client->ntlm_targetname = "lync01";
    client->ntlm_opaque = "op";
    client->session_key = unhex_text("55555555555555555555555555555555");
    sip_message request{value_of(request_text)};

    const struct {
        const char* name;
        int version;
        int state;
        const char* gssapi;
        const char* head;  // the header up to the signature fields
        bool signed_;
    } cases[] = {
        {"offer answered", 4, 0, "", "NTLM qop=\"auth\", opaque=\"op\", realm=\"SIP Communications Service\", "
                                     "targetname=\"lync01\", gssapi-data=\"\", version=4", false},
        {"authenticate sent", 4, 1, "TlRMTQ==", "NTLM qop=\"auth\", opaque=\"op\", realm=\"SIP Communications "
                                                "Service\", targetname=\"lync01\", gssapi-data=\"TlRMTQ==\", version=4",
         true},
        {"signing", 4, 2, "TlRMTQ==", "NTLM qop=\"auth\", opaque=\"op\", realm=\"SIP Communications Service\", "
                                      "targetname=\"lync01\", version=4", true},
        {"a version 3 server is never signed for", 3, 2, "", "NTLM qop=\"auth\", opaque=\"op\", realm=\"SIP "
                                                             "Communications Service\", targetname=\"lync01\", "
                                                             "version=3", false},
        {"no version: none written", 0, 1, "", "NTLM qop=\"auth\", opaque=\"op\", realm=\"SIP Communications "
                                               "Service\", targetname=\"lync01\", gssapi-data=\"\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->ntlm_version = c.version;
        client->ntlm_state = c.state;
        client->gssapi_data = c.gssapi;
        const int cnum = client->cnum;
        const std::string header = text_of(sent_authorization(request));
        EXPECT_EQ(header.substr(0, std::string(c.head).size()), c.head);
        EXPECT_EQ(header.find("crand=") != std::string::npos, c.signed_);
        EXPECT_EQ(client->cnum, cnum + (c.signed_ ? 1 : 0));
        EXPECT_EQ(client->ntlm_state, c.state == 0 ? 1 : 2);
    }

    // Two sends in state 2: new crand, cnum one up, and the plain signature
    // (no extended security here) verifies over what was signed.
    client->ntlm_version = 4;
    const str first = sent_authorization(request);
    const str second = sent_authorization(request);
    const str crand = get_list_parameter(first.fields_from(1, ' '), str("crand"), ',');
    EXPECT_NE(crand, get_list_parameter(second.fields_from(1, ' '), str("crand"), ','));
    const int cnum = get_list_parameter(first.fields_from(1, ' '), str("cnum"), ',').to_int();
    EXPECT_EQ(get_list_parameter(second.fields_from(1, ' '), str("cnum"), ',').to_int(), cnum + 1);
    const str text = str("<NTLM><") + crand + "><" + str(cnum, 1) +
                     "><SIP Communications Service><lync01><svc-1><7><SERVICE><sip:alice@lync.example><f1>"
                     "<sip:alice@lync.example><><><><>";
    EXPECT_EQ(signature_buffer(request, crand, cnum, client->ntlm_realm, client->ntlm_targetname), text);
    EXPECT_TRUE(server_verifies(get_list_parameter(first.fields_from(1, ' '), str("response"), ','), text,
                                client->session_key, false));
}

TEST_F(ntlm_authorization_test, what_a_signature_covers)
{
    const struct {
        const char* name;
        const char* extra;
        const char* tail;  // items 13 to 16
    } cases[] = {
        {"nothing asserted", "", "<><><>"},
        {"tel asserted, sip preferred", "P-Asserted-Identity: <tel:+4930123>\r\nP-Preferred-Identity: "
                                        "\"A\" <sip:a@lync.example>\r\n",
         "<sip:a@lync.example><tel:+4930123><>"},
        {"first of each kind, sips counts as sip", "P-Asserted-Identity: <sips:b@x>, <sip:c@x>\r\nExpires: 60\r\n",
         "<sips:b@x><><60>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = request_text;
        text.insert(text.find("Content-Length"), c.extra);
        const sip_message request{value_of(text)};
        const std::string buffer = text_of(signature_buffer(request, str("0a0b0c0d"), 3, str("r"), str("t")));
        EXPECT_EQ(buffer, "<NTLM><0a0b0c0d><3><r><t><svc-1><7><SERVICE><sip:alice@lync.example><f1>"
                          "<sip:alice@lync.example><>" + std::string(c.tail));
    }
    // A response adds its status code.
    const std::string headers = std::string(request_text).substr(std::string(request_text).find("From"));
    const sip_message response{value_of("SIP/2.0 200 OK\r\n" + headers)};
    const std::string buffer = text_of(signature_buffer(response, str("00"), 1, str(), str()));
    EXPECT_EQ(buffer.substr(buffer.size() - 11), "<><><><200>");
}

TEST_F(ntlm_authorization_test, an_expired_association_starts_again)
{
    client->ntlm_state = 2;
    client->ntlm_version = 4;
    client->cnum = 9;
    client->gssapi_data = "left";
    sip_message request{value_of(request_text)};
    EXPECT_FALSE(sent_authorization(request).empty());
    // The first header fixed the end of the association.
    EXPECT_FALSE(client->ntlm_expires.empty());
    client->ntlm_expires = rtimestamp::now();
    client->ntlm_expires += -rtimestamp::s2ticks(1);
    request.auth_attempts = 1;
    EXPECT_TRUE(sent_authorization(request).empty());
    EXPECT_EQ(request.auth_attempts, 0);
    EXPECT_EQ(client->ntlm_state, 0);
    EXPECT_EQ(client->cnum, 0);
    EXPECT_TRUE(client->gssapi_data.empty());
    EXPECT_TRUE(client->ntlm_expires.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
