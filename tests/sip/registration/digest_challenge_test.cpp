// The Digest check of received requests: the RFC answers checked against
// the system's credentials, the outcomes of one check and of repeated
// answers (nonce use, nonce counts, failed passwords and their score), the
// challenge's form, the bound on outstanding nonces, empty passwords, and
// the refusal of sources outside an address list.
#include "sip/registration/digest_challenge.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "sip/transaction/user_agent.h"
#include "tests/sip/registration/registration_test_util.h"
#include "tests/support/settings_util.h"

namespace {

using namespace registration_test;

const std::string uri = "sip:pbx.example.org";
const std::string realm = "pbx.example.org";
const std::string issued = "0123456789abcdef0123456789abcdef";

std::string plain(const std::string& nonce, const std::string& password = "secret",
                  const std::string& username = "alice")
{
    return plain_answer(nonce, "REGISTER", uri, realm, "alice", password, username);
}

std::string counted(const std::string& nonce, const std::string& nc, const std::string& cnonce = "c1",
                    const std::string& qop = "auth")
{
    return counted_answer(nonce, "REGISTER", uri, realm, "alice", "secret", qop, nc, cnonce);
}

std::string nonce_of_challenge(const sip_message& answer)
{
    return text_of(get_list_parameter(answer.get_other_header("WWW-Authenticate", "").words_from(1, str(" ")),
                                      str("nonce"), ','));
}

class digest_challenge_test : public registration_fixture {
protected:
    // One request with these Authorization headers through the whole check;
    // "pass", or the status line of what was sent.
    std::string check(const std::vector<std::string>& authorizations, transport_type over = transport_type::tcp)
        REQUIRES(srv_run_mutex)
    {
        std::string extra;
        for (const std::string& value : authorizations) extra += "Authorization: " + value + "\r\n";
        sip_message request = arrive("REGISTER", uri, extra, over);
        const uint64_t sent = sip_transmit;
        if (!digest_challenge(request, nonces, value_of(realm), str("alice"), str("secret"))) {
            EXPECT_EQ(sip_transmit, sent) << "a passed request gets no answer here";
            return "pass";
        }
        last = next_answer();
        return status_line(last);
    }

    nonce_set nonces;
    sip_message last;
};

// ---- known answers ---------------------------------------------------------------------

TEST_F(digest_challenge_test, the_rfc_answers_pass_and_count_their_nonce)
{
    struct rfc_case {
        const char* name;
        const char* header;
        const char* nonce;
        const char* realm;
        const char* password;
    };
    const rfc_case cases[] = {
        {"RFC 2617 section 3.5",
         "Digest username=\"Mufasa\",\r\n realm=\"testrealm@host.com\",\r\n"
         " nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",\r\n uri=\"/dir/index.html\",\r\n qop=auth,\r\n"
         " nc=00000001,\r\n cnonce=\"0a4f113b\",\r\n response=\"6629fae49393a05397450978507c4ef1\",\r\n"
         " opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "dcd98b7102dd2f0e8b11d0f600bfb0c093", "testrealm@host.com", "Circle Of Life"},
        {"RFC 7616 section 3.9.1, MD5",
         "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", algorithm=MD5,"
         " nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001,"
         " cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth,"
         " response=\"8ca523f5e9506fed4657c9700eebdbec\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "http-auth@example.org", "Circle of Life"},
    };
    for (const rfc_case& c : cases) {
        SCOPED_TRACE(c.name);
        nonce_set set{{str(c.nonce), 0}};
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/other"), str(c.realm), str("Mufasa"),
                                      str(c.password), set),
                  authorization_result::passed);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set.begin()->second, 1u);
        // The same answer again is a replay: the nonce is retired.
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/other"), str(c.realm), str("Mufasa"),
                                      str(c.password), set),
                  authorization_result::failed);
        EXPECT_TRUE(set.empty());
        // Another password does not give the RFC's answer.
        nonce_set fresh{{str(c.nonce), 0}};
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/other"), str(c.realm), str("Mufasa"),
                                      str("circle of life"), fresh),
                  authorization_result::failed);
    }
}

// ---- outcomes of the check -------------------------------------------------------------

struct check_step {
    std::vector<std::string> authorizations;
    std::string outcome;  // "pass" or the answer's status line
};
struct check_case {
    const char* name;
    std::vector<check_step> steps;
    int issued_count_after;  // count kept for the issued nonce; -1 when it is gone
    int failures;            // failure records fed
};

TEST_F(digest_challenge_test, outcomes_of_answers_and_of_repeated_answers)
{
    mutex_guard engine(srv_run_mutex);
    const std::string other_nonce = "ffffffffffffffffffffffffffffffff";
    std::string upper = plain(issued);
    for (size_t at = upper.find("response=\"") + 10; upper[at] != '"'; at++) upper[at] = char(toupper(upper[at]));

    const std::string challenge = "401 Authentication Required";
    const std::string forbidden = "403 Forbidden";
    const check_case cases[] = {
        {"no Authorization", {{{}, challenge}}, 0, 0},
        {"another user", {{{plain_answer(issued, "REGISTER", uri, realm, "mallory", "secret", "mallory")}, challenge}},
         0, 0},
        {"a nonce never issued", {{{plain(other_nonce)}, challenge}}, 0, 0},
        {"not Digest", {{{"Basic YWxpY2U6c2VjcmV0"}, challenge}}, 0, 0},
        {"answer without qop", {{{plain(issued)}, "pass"}}, -1, 0},
        {"an empty username stands for the expected user", {{{plain(issued, "secret", "")}, "pass"}}, -1, 0},
        {"answer without qop used twice", {{{plain(issued)}, "pass"}, {{plain(issued)}, challenge}}, -1, 0},
        {"qop answer with growing counts",
         {{{counted(issued, "00000001")}, "pass"}, {{counted(issued, "00000002", "c2")}, "pass"}}, 2, 0},
        {"qop answer reused with the same count",
         {{{counted(issued, "00000001")}, "pass"}, {{counted(issued, "00000001")}, forbidden}}, -1, 1},
        {"qop answer with a lower count",
         {{{counted(issued, "0000000a")}, "pass"}, {{counted(issued, "00000009")}, forbidden}}, -1, 1},
        {"a first count of zero does not grow", {{{counted(issued, "00000000")}, forbidden}}, -1, 1},
        {"wrong password", {{{plain(issued, "guess")}, forbidden}}, -1, 1},
        {"upper-case hex response", {{{upper}, forbidden}}, -1, 1},
        {"qop other than auth", {{{counted(issued, "00000001", "c1", "auth-int")}, challenge}}, 0, 0},
        {"qop answer without cnonce", {{{counted(issued, "00000001", "")}, challenge}}, 0, 0},
        {"qop answer with a short count", {{{counted(issued, "1")}, challenge}}, 0, 0},
        {"a header for another user, then the right answer",
         {{{plain_answer(issued, "REGISTER", uri, realm, "mallory", "x", "mallory"), plain(issued)}, "pass"}}, -1, 0},
        // One request tests one password, however many headers it carries.
        {"a wrong password ends the check before a right answer",
         {{{plain(issued, "guess"), counted(issued, "00000001")}, forbidden}}, -1, 1},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        nonces = {{value_of(issued), 0}};
        bw_clear_all();
        for (const check_step& step : c.steps) {
            const size_t before = nonces.size();
            ASSERT_EQ(check(step.authorizations), step.outcome);
            if (step.outcome == challenge) {
                // A fresh challenge, nothing said of the failure.
                const std::string fresh = nonce_of_challenge(last);
                EXPECT_EQ(fresh.size(), 32u);
                EXPECT_EQ(nonces.count(value_of(fresh)), 1u);
                EXPECT_EQ(nonces.size(), before + 1);
                EXPECT_TRUE(last.get_other_header("Warning", "").empty());
            } else if (step.outcome == forbidden) {
                EXPECT_TRUE(last.get_other_header("WWW-Authenticate", "").empty());
                EXPECT_TRUE(last.get_other_header("Warning", "").empty());
                EXPECT_EQ(text_of(last.get_other_header("User-Agent", "")), text_of(get_user_agent()));
            }
        }
        auto left = nonces.find(value_of(issued));
        EXPECT_EQ(left == nonces.end() ? -1 : int(left->second), c.issued_count_after);
        EXPECT_EQ(authentication_failures_size(), c.failures);
    }
}

TEST_F(digest_challenge_test, failed_passwords_count_a_full_attempt_on_the_transport_they_came_over)
{
    mutex_guard engine(srv_run_mutex);
    // Two full attempts black-list a source for a minute.
    set_registry_value(55, str("2"));
    set_registry_value(56, str("60000"));
    const ip_port source(str(127, 0, 0, 1), 5062);
    struct transport_case {
        transport_type over;
        int listed;
        int other;
    };
    for (const transport_case& c : {transport_case{transport_type::udp, bw_transport::sip_udp, bw_transport::sip_stream},
                                    transport_case{transport_type::tcp, bw_transport::sip_stream, bw_transport::sip_udp}}) {
        SCOPED_TRACE(text_of(c.over.serialize()));
        bw_clear_all();
        for (int attempt = 0; attempt < 2; attempt++) {
            EXPECT_EQ(bw_lookup(source, c.listed), 0);
            nonces = {{value_of(issued), 0}};
            EXPECT_EQ(check({plain(issued, "guess")}, c.over), "403 Forbidden");
        }
        EXPECT_EQ(bw_lookup(source, c.listed), -1);
        EXPECT_EQ(bw_lookup(source, c.other), 0);
    }

    // A passed check leaves the failure record alone: the registrar reports
    // success when it answers.
    bw_clear_all();
    nonces = {{value_of(issued), 0}};
    EXPECT_EQ(check({plain(issued, "guess")}), "403 Forbidden");
    nonces = {{value_of(issued), 0}};
    EXPECT_EQ(check({plain(issued)}), "pass");
    EXPECT_EQ(authentication_failures_size(), 1);
    set_registry_value(55, str());
    set_registry_value(56, str());
}

// ---- the challenge -------------------------------------------------------------------

TEST_F(digest_challenge_test, the_challenge_quotes_realm_nonce_and_domain_and_offers_qop_auth)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(202, str("Test\"PBX"));
    sip_message request = arrive("REGISTER", "sip:pbx.example.org;transport=tcp", "");
    ASSERT_TRUE(digest_challenge(request, nonces, str("a\"b\\c"), str("alice"), str("secret")));
    const sip_message answer = next_answer();
    EXPECT_EQ(status_line(answer), "401 Authentication Required");
    // The scripted source gives the bytes 0 to 15.
    EXPECT_EQ(text_of(answer.get_other_header("WWW-Authenticate", "")),
              "Digest realm=\"a\\\"b\\\\c\",nonce=\"000102030405060708090a0b0c0d0e0f\","
              "domain=\"sip:pbx.example.org;transport=tcp\",algorithm=MD5,qop=\"auth\"");
    EXPECT_EQ(text_of(answer.get_other_header("User-Agent", "")), "Test\"PBX/5.4.0a");
    EXPECT_EQ(text_of(answer.call_id), text_of(request.call_id));
    ASSERT_EQ(nonces.size(), 1u);
    EXPECT_EQ(text_of(nonces.begin()->first), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(nonces.begin()->second, 0u);
    set_engine_setting(202, str());
}

TEST_F(digest_challenge_test, nonces_are_32_hex_digits_from_the_random_source)
{
    EXPECT_EQ(text_of(make_nonce()), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(text_of(make_nonce()), "101112131415161718191a1b1c1d1e1f");
    // The kernel's generator: the form holds and draws differ.
    random_source = system_random;
    const str first = make_nonce();
    const str second = make_nonce();
    EXPECT_NE(first, second);
    for (const str& nonce : {first, second}) {
        ASSERT_EQ(nonce.length(), 32);
        for (int i = 0; i < nonce.length(); i++) EXPECT_TRUE(isdigit(nonce[i]) || (nonce[i] >= 'a' && nonce[i] <= 'f'));
    }
}

TEST_F(digest_challenge_test, the_258th_outstanding_challenge_evicts_the_bytewise_smallest_nonce)
{
    mutex_guard engine(srv_run_mutex);
    // 257 outstanding nonces "n744" to "n1000"; byte by byte "n1000", the
    // first made, is the smallest and "n744" the next.
    for (int i = 0; i < max_outstanding_nonces + 1; i++) {
        nonces.emplace(value_of("n" + std::to_string(1000 - i)), 0);
    }
    EXPECT_EQ(text_of(nonces.begin()->first), "n1000");
    EXPECT_EQ(text_of(std::next(nonces.begin())->first), "n744");
    EXPECT_EQ(check({}), "401 Authentication Required");
    EXPECT_EQ(nonces.size(), size_t(max_outstanding_nonces + 1));
    EXPECT_EQ(nonces.count(str("n1000")), 0u);
    EXPECT_EQ(nonces.count(str("n744")), 1u);
    // The new nonce sorts before all of them: eviction comes before the
    // insertion, or the challenge just sent would be void.
    EXPECT_EQ(text_of(nonces.begin()->first), "000102030405060708090a0b0c0d0e0f");

    // At the bound nothing is evicted.
    nonces.erase(nonces.begin());
    ASSERT_EQ(nonces.size(), size_t(max_outstanding_nonces));
    EXPECT_EQ(check({}), "401 Authentication Required");
    EXPECT_EQ(nonces.size(), size_t(max_outstanding_nonces + 1));
    EXPECT_EQ(nonces.count(str("n744")), 1u);
}

TEST_F(digest_challenge_test, an_empty_password_passes_only_while_allow_empty_passwords_is_true)
{
    mutex_guard engine(srv_run_mutex);
    struct empty_case {
        const char* setting;
        bool answered;
    };
    for (const empty_case& c : {empty_case{"true", false}, empty_case{"false", true}, empty_case{"", true},
                                empty_case{"True", true}}) {
        SCOPED_TRACE(c.setting);
        set_engine_setting(107, str(c.setting));
        sip_message request = arrive("INVITE", uri, "");
        const uint64_t sent = sip_transmit;
        EXPECT_EQ(digest_challenge(request, nonces, value_of(realm), str("alice"), str()), c.answered);
        if (c.answered) {
            const sip_message answer = next_answer();
            EXPECT_EQ(status_line(answer), "403 Forbidden");
            EXPECT_EQ(text_of(answer.get_other_header("User-Agent", "")), text_of(get_user_agent()));
        } else {
            EXPECT_EQ(sip_transmit, sent);
        }
        EXPECT_TRUE(nonces.empty());
    }
}

// ---- address lists -------------------------------------------------------------------

TEST_F(digest_challenge_test, sources_outside_a_non_empty_list_are_refused)
{
    mutex_guard engine(srv_run_mutex);
    struct list_case {
        const char* list;
        bool refused;
    };
    const list_case cases[] = {
        {"", false},
        {" \t\r\n", false},
        {"127.0.0.1", false},
        {" 10.0.0.0/8\r\n127.0.0.0/8 ", false},
        {"localhost", false},
        {"10.0.0.0/8 192.0.2.1", true},
        {"127.0.0.2", true},
        {"::1", true},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.list);
        sip_message request = arrive("INVITE", uri, "");
        const uint64_t sent = sip_transmit;
        EXPECT_EQ(refuse_untrusted_source(request, str(c.list)), c.refused);
        if (c.refused) {
            const sip_message answer = next_answer();
            EXPECT_EQ(status_line(answer), "403 Forbidden");
            EXPECT_EQ(text_of(answer.get_other_header("User-Agent", "")), text_of(get_user_agent()));
            EXPECT_EQ(text_of(answer.call_id), text_of(request.call_id));
        } else {
            EXPECT_EQ(sip_transmit, sent);
        }
    }
    EXPECT_EQ(authentication_failures_size(), 0);
}

}  // namespace
