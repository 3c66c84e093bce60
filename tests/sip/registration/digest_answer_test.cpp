// The Digest client: the published RFC 2617 and RFC 7616 (MD5) client
// answers with their client nonces injected, the choice among several
// challenges and headers, the realm a request's credentials are meant for,
// and the stored challenge of a trunk's REGISTER with its counted
// pre-emptive answers.
#include "sip/registration/digest_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "crypto/digest_response.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str fixed_cnonce_2617()
{
    return str("0a4f113b");
}
str fixed_cnonce_7616()
{
    return str("f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
}

class digest_answer_test : public ::testing::Test {
protected:
    void SetUp() override { cnonce_source = fixed_cnonce_2617; }
    void TearDown() override
    {
        cnonce_source = make_cnonce;
        mutex_guard engine(srv_run_mutex);
        while (!srvtrunks.empty()) delete_trunk(str(srvtrunks.begin()->first));
    }

    // A request of ours as the send path would hand it over.
    static sip_message request(const std::string& method, const std::string& uri)
    {
        sip_message message(value_of(method + " " + uri + " SIP/2.0\r\n"
                                     "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\n"
                                     "From: <sip:4711@provider.example>;tag=1\r\n"
                                     "To: <sip:4711@provider.example>\r\n"
                                     "Call-ID: reg1@pbx\r\nCSeq: 2 " + method + "\r\nContent-Length: 0\r\n\r\n"));
        return message;
    }
    static std::vector<str> list(std::initializer_list<const char*> items)
    {
        std::vector<str> result;
        for (const char* item : items) result.push_back(str(item));
        return result;
    }
};

// RFC 2617 §3.5 and RFC 7616 §3.9.1 (MD5): the client's answers, through
// the header the engine would send.
TEST_F(digest_answer_test, answers_match_the_published_client_vectors)
{
    mutex_guard engine(srv_run_mutex);
    const str rfc2617 = answer_challenge_header(
        str("Authorization"), str("c"),
        list({"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""}),
        str("ignored"), str("GET"), str("/dir/index.html"), str("Mufasa"), str("Circle Of Life"), -1);
    EXPECT_EQ(text_of(get_list_parameter(rfc2617, str("response"), ',')), "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(text_of(rfc2617),
              "Digest realm=\"testrealm@host.com\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
              "response=\"6629fae49393a05397450978507c4ef1\",username=\"Mufasa\",uri=\"/dir/index.html\","
              "qop=auth,nc=00000001,cnonce=\"0a4f113b\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\","
              "algorithm=MD5");

    cnonce_source = fixed_cnonce_7616;
    const str rfc7616 = answer_challenge_header(
        str("Authorization"), str("c"),
        list({"Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
              "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
              "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\""}),
        str(), str("GET"), str("/dir/index.html"), str("Mufasa"), str("Circle of Life"), -1);
    EXPECT_EQ(text_of(get_list_parameter(rfc7616, str("response"), ',')), "8ca523f5e9506fed4657c9700eebdbec");
    EXPECT_EQ(text_of(get_list_parameter(rfc7616, str("cnonce"), ',')),
              "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ");
}

// Which challenge is answered, in which header, and with which realm.
TEST_F(digest_answer_test, the_first_usable_digest_challenge_is_answered_in_its_own_header)
{
    struct answer_case {
        const char* name;
        std::vector<str> www, proxy;
        const char* allowed_realm;
        const char* header;  // empty: no answer
        const char* realm;
        const char* qop;
    };
    const answer_case cases[] = {
        {"auth offered beside auth-int", list({"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int,auth\""}), {}, "",
         "Authorization", "r", "auth"},
        {"only auth-int: the RFC 2069 form", list({"Digest realm=\"r\",nonce=\"n\",qop=\"auth-int\""}), {}, "",
         "Authorization", "r", ""},
        {"no realm: the From host", list({"Digest nonce=\"n\""}), {}, "", "Authorization", "provider.example", ""},
        {"Basic is skipped for the Digest after it", list({"Basic realm=\"r\"", "Digest realm=\"r\",nonce=\"n\""}),
         {}, "", "Authorization", "r", ""},
        {"WWW-Authenticate wins over Proxy-Authenticate", list({"Digest realm=\"w\",nonce=\"n\""}),
         list({"Digest realm=\"p\",nonce=\"n\""}), "", "Authorization", "w", ""},
        {"a proxy's challenge alone", {}, list({"Digest realm=\"p\",nonce=\"n\""}), "", "Proxy-Authorization", "p",
         ""},
        {"no scheme we speak", list({"NTLM realm=\"r\"", "Basic realm=\"r\""}), {}, "", "", "", ""},
        {"another realm than the credentials' is refused", list({"Digest realm=\"evil\",nonce=\"n\""}), {},
         "provider.example", "", "", ""},
        {"the credentials' realm among others", list({"Digest realm=\"evil\",nonce=\"n\"",
                                                     "Digest realm=\"provider.example\",nonce=\"n\""}),
         {}, "provider.example", "Authorization", "provider.example", ""},
    };
    mutex_guard engine(srv_run_mutex);
    for (const answer_case& c : cases) {
        sip_message invite = request("INVITE", "sip:200@provider.example");
        invite.auth_realm = str(c.allowed_realm);
        const bool answered =
            answer_challenge(sip_message(), invite, c.www, c.proxy, str("4711"), str("secret"), -1);
        const std::string header = c.header;
        EXPECT_EQ(answered, !header.empty()) << c.name;
        if (header.empty()) {
            EXPECT_TRUE(text_of(invite.get_other_header(str_view("Authorization"), str_view(""))).empty())
                << c.name;
            continue;
        }
        const char* other = header == "Authorization" ? "Proxy-Authorization" : "Authorization";
        EXPECT_TRUE(text_of(invite.get_other_header(str_view(other), str_view(""))).empty()) << c.name;
        const str header_value = invite.get_other_header(str_view(c.header), str_view(""));
        ASSERT_EQ(text_of(header_value.leftstr(7)), "Digest ") << c.name;
        const str value = header_value.midstr(7);
        const str realm = get_list_parameter(value, str("realm"), ',');
        const str qop = get_list_parameter(value, str("qop"), ',');
        EXPECT_EQ(text_of(realm), c.realm) << c.name;
        EXPECT_EQ(text_of(qop), c.qop) << c.name;
        // The realm the answer names is the one its hash was made with.
        const str expected = digest_response(str("n"), str("4711"), realm, str("secret"), str("INVITE"),
                                             str("sip:200@provider.example"), qop,
                                             get_list_parameter(value, str("nc"), ','),
                                             get_list_parameter(value, str("cnonce"), ','));
        EXPECT_EQ(text_of(get_list_parameter(value, str("response"), ',')), text_of(expected)) << c.name;
    }
}

// A REGISTER of a trunk keeps its registrar's qop=auth challenge: every
// later REGISTER carries a fresh answer with the nonce count one higher;
// a challenge without auth leaves the kept one alone.
TEST_F(digest_answer_test, a_trunk_keeps_the_registrars_challenge_and_counts_its_nonce_up)
{
    mutex_guard engine(srv_run_mutex);
    setup_trunk(read_link_command<trunk_setup_command>(str("<Name>7</Name><Account>4711</Account><Registrar>provider.example</Registrar>")));
    trunk& record = *find_srvtrunk(str("7"));
    record.init_registration_ids();

    sip_message not_ours = request("REGISTER", "sip:provider.example");
    ASSERT_TRUE(answer_challenge(sip_message(), not_ours, list({"Digest realm=\"r\",nonce=\"n0\",qop=auth"}), {},
                                 str("4711"), str("pw"), -1));
    EXPECT_TRUE(record.digest_answer.qop.empty()) << "another Call-ID's challenge is not the trunk's";

    sip_message ours = request("REGISTER", "sip:provider.example");
    ours.call_id = record.call_id;
    ASSERT_TRUE(answer_challenge(sip_message(), ours,
                                 list({"Digest realm=\"provider.example\",nonce=\"n1\",qop=\"auth\",opaque=\"o\""}),
                                 {}, str("4711"), str("pw"), -1));
    EXPECT_EQ(text_of(get_list_parameter(ours.get_other_header(str_view("Authorization"), str_view("")), str("nc"),
                                         ',')),
              "00000001");
    ASSERT_EQ(text_of(record.digest_answer.qop), "auth");
    EXPECT_EQ(text_of(record.digest_answer.auth_header_name), "Authorization");

    sip_message plain = request("REGISTER", "sip:provider.example");
    plain.call_id = record.call_id;
    ASSERT_TRUE(answer_challenge(sip_message(), plain, list({"Digest realm=\"provider.example\",nonce=\"n2\""}), {},
                                 str("4711"), str("pw"), -1));
    EXPECT_EQ(text_of(record.digest_answer.nonce), "n1") << "a challenge without auth stores nothing";

    str value;
    for (int i = 0; i < 10; i++) value = digest_authorization(record.digest_answer, str("REGISTER"), str("sip:x"));
    EXPECT_EQ(text_of(get_list_parameter(value, str("nc"), ',')), "0000000b");
    EXPECT_EQ(text_of(get_list_parameter(value, str("opaque"), ',')), "o");
    const str expected = digest_response(str("n1"), str("4711"), str("provider.example"), str("pw"),
                                         str("REGISTER"), str("sip:x"), str("auth"), str("0000000b"),
                                         str("0a4f113b"));
    EXPECT_EQ(text_of(get_list_parameter(value, str("response"), ',')), text_of(expected));

    digest_answer_state empty;
    EXPECT_TRUE(digest_authorization(empty, str("REGISTER"), str("sip:x")).empty());
    EXPECT_EQ(empty.nc, 0);
}

// The server's values travel back quoted: a line break in them cannot
// start a header of the server's choosing in our request.
TEST_F(digest_answer_test, the_servers_values_cannot_break_the_header_line)
{
    mutex_guard engine(srv_run_mutex);
    const str value = answer_challenge_header(
        str("Authorization"), str("c"),
        list({"Digest realm=\"r\r\nX-Injected: 1\", nonce=\"n\\\"\r\nVia: x\", opaque=\"o\nq\", qop=auth"}), str(),
        str("INVITE"), str("sip:a@b"), str("u"), str("p"), -1);
    const std::string text = text_of(value);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
}

TEST(make_cnonce, is_eight_lower_case_hex_digits)
{
    const std::string cnonce = text_of(make_cnonce());
    ASSERT_EQ(cnonce.size(), 8u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos) << cnonce;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
