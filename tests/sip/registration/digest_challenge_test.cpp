// The Digest check of received requests: the RFC answers checked against
// the system's credentials, the rules an answer must follow (uri, algorithm,
// qop) with digests computed apart from the system, the outcomes of one
// check and of repeated answers (nonce counts, failed passwords and their
// score), the decoy check that answers for missing accounts, the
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

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace registration_test;

const std::string uri = "sip:pbx.example.org";
const std::string realm = "pbx.example.org";
const std::string issued = "0123456789abcdef0123456789abcdef";

std::string plain(const std::string& nonce)
{
    return plain_answer(nonce, "REGISTER", uri, realm, "alice", "secret", "alice");
}

// The text with its first "from" replaced by "to".
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

std::string counted(const std::string& nonce, const std::string& nc, const std::string& cnonce = "c1",
                    const std::string& qop = "auth", const std::string& password = "secret")
{
    return counted_answer(nonce, "REGISTER", uri, realm, "alice", password, qop, nc, cnonce);
}

// The right answer with the username parameter replaced.
std::string counted_as(const std::string& nonce, const std::string& username)
{
    return replaced(counted(nonce, "00000001"), "username=\"alice\"", "username=\"" + username + "\"");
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
    std::string check(const std::vector<std::string>& authorizations, transport_type over = transport_type::tcp,
                      digest_check kind = digest_check::account, const std::string& password = "secret",
                      const std::string& user = "alice") REQUIRES(srv_run_mutex)
    {
        std::string extra;
        for (const std::string& value : authorizations) extra += "Authorization: " + value + "\r\n";
        sip_message request = arrive("REGISTER", uri, extra, over);
        const uint64_t sent = sip_transmit;
        if (!digest_challenge(request, nonces, value_of(realm), value_of(user), value_of(password), kind)) {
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
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/dir/index.html"), str(c.realm),
                                      str("Mufasa"), str(c.password), set),
                  authorization_result::passed);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set.begin()->second, 1u);
        // The same answer again is a replay: the nonce is retired.
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/dir/index.html"), str(c.realm),
                                      str("Mufasa"), str(c.password), set),
                  authorization_result::replayed);
        EXPECT_TRUE(set.empty());
        // Another password does not give the RFC's answer.
        nonce_set fresh{{str(c.nonce), 0}};
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/dir/index.html"), str(c.realm),
                                      str("Mufasa"), str("circle of life"), fresh),
                  authorization_result::failed);
        // Nor does it prove anything for another resource.
        nonce_set other{{str(c.nonce), 0}};
        EXPECT_EQ(check_authorization(str(c.header), str("GET"), str("/other"), str(c.realm), str("Mufasa"),
                                      str(c.password), other),
                  authorization_result::failed);
        EXPECT_TRUE(other.empty());
    }
}

// ---- what an answer must follow --------------------------------------------------------

// Extension 41 answers a challenge for an INVITE to 914155550123. The
// responses were computed with Python's hashlib from RFC 7616 3.4.1 (HA1 =
// MD5(41:pbx.example.test:secret41-Zw), HA2 = MD5(INVITE:uri), response =
// MD5(HA1:nonce:00000001:0a4f113b:auth:HA2), or MD5(HA1:nonce:HA2) without
// qop), not with the system's code.
TEST(digest_answer_rules, uri_algorithm_and_qop_follow_the_challenge)
{
    const str request_uri("sip:914155550123@pbx.example.test");
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    const auto header = [&](const std::string& uri_parameter, const std::string& tail, const std::string& response) {
        return "Digest username=\"41\", realm=\"pbx.example.test\", nonce=\"" + nonce + "\"" + uri_parameter +
               tail + ", response=\"" + response + "\"";
    };
    const std::string dialled = ", uri=\"sip:914155550123@pbx.example.test\"";
    const std::string counted_tail = ", qop=auth, nc=00000001, cnonce=\"0a4f113b\"";
    const std::string right = "9110c5e2db486a55497b872aeb32ad1f";
    struct rule_case {
        const char* name;
        std::string header;
        authorization_result expected;
    };
    const rule_case cases[] = {
        {"the right answer", header(dialled, counted_tail, right), authorization_result::passed},
        {"algorithm MD5", header(dialled, counted_tail + ", algorithm=MD5", right), authorization_result::passed},
        {"algorithm md5, quoted", header(dialled, counted_tail + ", algorithm=\"md5\"", right),
         authorization_result::passed},
        {"the host in other case",
         header(", uri=\"sip:914155550123@PBX.Example.Test\"", counted_tail, "2d692aabddc67b13ed61694fc660e81a"),
         authorization_result::passed},
        {"the user escaped",
         header(", uri=\"sip:%39%314155550123@pbx.example.test\"", counted_tail, "80b00bd52c7850f59b0a0c0570798e99"),
         authorization_result::passed},
        {"credentials made for sip:41",
         header(", uri=\"sip:41@pbx.example.test\"", counted_tail, "185016e60fb3dce3d4c12adc06f4f19f"),
         authorization_result::failed},
        {"a uri with user=phone the request lacks",
         header(", uri=\"sip:914155550123@pbx.example.test;user=phone\"", counted_tail,
                "4d45315b7b614e813fbebdbfe9db10cb"),
         authorization_result::failed},
        {"no uri", header("", counted_tail, right), authorization_result::failed},
        {"algorithm SHA-256 with an MD5 response", header(dialled, counted_tail + ", algorithm=SHA-256", right),
         authorization_result::failed},
        {"algorithm MD5-sess", header(dialled, counted_tail + ", algorithm=MD5-sess", right),
         authorization_result::failed},
        {"algorithm FOO", header(dialled, counted_tail + ", algorithm=FOO", right), authorization_result::failed},
        {"no qop where auth was offered", header(dialled, "", "cd7d695ac2cd92eb4e77dec199135b70"),
         authorization_result::failed},
        {"qop auth-int", header(dialled, ", qop=auth-int, nc=00000001, cnonce=\"0a4f113b\"",
                                "220958d9ae8d7de6bcd17f495790d678"),
         authorization_result::failed},
        {"qop without a client nonce", header(dialled, ", qop=auth, nc=00000001", right),
         authorization_result::failed},
        {"a nonce count of one digit", header(dialled, ", qop=auth, nc=1, cnonce=\"0a4f113b\"", right),
         authorization_result::failed},
        {"a password in other case", header(dialled, counted_tail, "63b730bccbf97f57c0c5dbd3c49ee549"),
         authorization_result::failed},
        // Not an answer to this challenge at all: a fresh challenge follows.
        {"another user", replaced(header(dialled, counted_tail, right), "\"41\"", "\"40\""),
         authorization_result::unknown},
        {"a nonce never issued", replaced(header(dialled, counted_tail, right), "\"0123", "\"ffff"),
         authorization_result::unknown},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        nonce_set set{{value_of(nonce), 0}};
        EXPECT_EQ(check_authorization(value_of(c.header), str("INVITE"), request_uri, str("pbx.example.test"),
                                      str("41"), str("secret41-Zw"), set),
                  c.expected);
        // A wrong answer retires the nonce; anything else leaves it.
        EXPECT_EQ(set.size(), c.expected == authorization_result::failed ? 0u : 1u);
    }
}

TEST(digest_answer_rules, the_uri_names_the_request_uri)
{
    struct uri_case {
        const char* digest_uri;
        const char* request_uri;
        bool same;
    };
    const uri_case cases[] = {
        {"sip:41@pbx.example.test", "sip:41@pbx.example.test", true},
        {"sip:41@PBX.example.test:5060", "sip:41@pbx.example.test:5060", true},
        {"sips:41@pbx.example.test", "sips:41@pbx.example.test;transport=tls", true},
        {"tel:+14155550123", "tel:+14155550123", true},
        {"/dir/index.html", "/dir/index.html", true},
        {"sip:41@pbx.example.test", "sip:914155550123@pbx.example.test", false},
        {"sip:41@pbx.example.test", "sip:41@pbx.example.test:5060", false},
        {"sip:41@pbx.example.test", "sips:41@pbx.example.test", false},
        {"sip:41@pbx.example.test", "sip:41@other.example.test", false},
        {"sip:41@pbx.example.test;maddr=192.0.2.1", "sip:41@pbx.example.test", false},
        {"/dir/index.html", "/other", false},
        {"", "", false},
        {"", "sip:41@pbx.example.test", false},
    };
    for (const uri_case& c : cases) {
        SCOPED_TRACE(std::string(c.digest_uri) + " / " + c.request_uri);
        EXPECT_EQ(names_request_uri(str(c.digest_uri), str(c.request_uri)), c.same);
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
    std::string upper = counted(issued, "00000001");
    for (size_t at = upper.find("response=\"") + 10; upper[at] != '"'; at++) upper[at] = char(toupper(upper[at]));

    const std::string challenge = "401 Authentication Required";
    const std::string forbidden = "403 Forbidden";
    const check_case cases[] = {
        {"no Authorization", {{{}, challenge}}, 0, 0},
        {"another user", {{{counted_as(issued, "mallory")}, challenge}}, 0, 0},
        {"a nonce never issued", {{{counted(other_nonce, "00000001")}, challenge}}, 0, 0},
        {"not Digest", {{{"Basic YWxpY2U6c2VjcmV0"}, challenge}}, 0, 0},
        {"an empty username stands for the expected user", {{{counted_as(issued, "")}, "pass"}}, 1, 0},
        // qop "auth" was offered: an answer without it is a wrong answer,
        // even with the right password.
        {"answer without qop", {{{plain(issued)}, forbidden}}, -1, 1},
        {"qop answer with growing counts",
         {{{counted(issued, "00000001")}, "pass"}, {{counted(issued, "00000002", "c2")}, "pass"}}, 2, 0},
        // A right answer whose count does not grow is refused and retires
        // the nonce, but no password was wrong: nothing is counted, so that
        // a phone's repeats under load, or a replayed capture, hold nobody.
        {"qop answer reused with the same count",
         {{{counted(issued, "00000001")}, "pass"}, {{counted(issued, "00000001")}, forbidden}}, -1, 0},
        {"qop answer with a lower count",
         {{{counted(issued, "0000000a")}, "pass"}, {{counted(issued, "00000009")}, forbidden}}, -1, 0},
        {"a first count of zero does not grow", {{{counted(issued, "00000000")}, forbidden}}, -1, 0},
        {"wrong password", {{{counted(issued, "00000001", "c1", "auth", "guess")}, forbidden}}, -1, 1},
        {"upper-case hex response", {{{upper}, forbidden}}, -1, 1},
        {"qop other than auth", {{{counted(issued, "00000001", "c1", "auth-int")}, forbidden}}, -1, 1},
        {"qop answer without cnonce", {{{counted(issued, "00000001", "")}, forbidden}}, -1, 1},
        {"qop answer with a short count", {{{counted(issued, "1")}, forbidden}}, -1, 1},
        {"a header for another user, then the right answer",
         {{{counted_as(issued, "mallory"), counted(issued, "00000001")}, "pass"}}, 1, 0},
        // One request tests one password, however many headers it carries.
        {"a wrong password ends the check before a right answer",
         {{{counted(issued, "00000001", "c1", "auth", "guess"), counted(issued, "00000001")}, forbidden}}, -1, 1},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        nonces = {{value_of(issued), 0}};
        bw_clear_all();
        clear_login_guesses();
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
    set_registry_value(setting::blacklist_attempts, str("2"));
    set_registry_value(setting::blacklist_period, str("60000"));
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
        clear_login_guesses();
        for (int attempt = 0; attempt < 2; attempt++) {
            EXPECT_EQ(bw_lookup(source, c.listed), 0);
            nonces = {{value_of(issued), 0}};
            EXPECT_EQ(check({counted(issued, "00000001", "c1", "auth", "guess")}, c.over), "403 Forbidden");
        }
        EXPECT_EQ(bw_lookup(source, c.listed), -1);
        EXPECT_EQ(bw_lookup(source, c.other), 0);
    }

    // A passed check leaves the failure record alone: the registrar reports
    // success when it answers.
    bw_clear_all();
    clear_login_guesses();
    nonces = {{value_of(issued), 0}};
    EXPECT_EQ(check({counted(issued, "00000001", "c1", "auth", "guess")}), "403 Forbidden");
    nonces = {{value_of(issued), 0}};
    EXPECT_EQ(check({counted(issued, "00000001")}), "pass");
    EXPECT_EQ(authentication_failures_size(), 1);
    set_registry_value(setting::blacklist_attempts, str());
    set_registry_value(setting::blacklist_period, str());
}

// ---- the challenge -------------------------------------------------------------------

TEST_F(digest_challenge_test, the_challenge_quotes_realm_nonce_and_domain_and_offers_qop_auth)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::app_ua, str("Test\"PBX"));
    sip_message request = arrive("REGISTER", "sip:pbx.example.org;transport=tcp", "");
    ASSERT_TRUE(digest_challenge(request, nonces, str("a\"b\\c"), str("alice"), str("secret")));
    const sip_message answer = next_answer();
    EXPECT_EQ(status_line(answer), "401 Authentication Required");
    // The scripted source gives the bytes 0 to 7; the MAC follows them.
    ASSERT_EQ(nonces.size(), 1u);
    const std::string nonce = text_of(nonces.begin()->first);
    EXPECT_EQ(nonce.substr(0, 16), "0001020304050607");
    EXPECT_EQ(text_of(answer.get_other_header("WWW-Authenticate", "")),
              "Digest realm=\"a\\\"b\\\\c\",nonce=\"" + nonce + "\","
              "domain=\"sip:pbx.example.org;transport=tcp\",algorithm=MD5,qop=\"auth\"");
    EXPECT_EQ(text_of(answer.get_other_header("User-Agent", "")), "Test\"PBX/5.4.0a");
    EXPECT_EQ(text_of(answer.call_id), text_of(request.call_id));
    EXPECT_EQ(nonces.begin()->second, 0u);
    set_engine_setting(setting::app_ua, str());
}

TEST_F(digest_challenge_test, nonces_are_32_hex_digits_from_the_random_source)
{
    // Sixteen digits of random bytes, then sixteen of their MAC, which tells
    // this process's nonces from made-up ones.
    const str scripted = make_nonce();
    EXPECT_EQ(text_of(scripted.leftstr(16)), "0001020304050607");
    EXPECT_TRUE(issued_nonce(scripted));
    str forged = scripted;
    forged = forged.leftstr(31) + (scripted[31] == '0' ? "1" : "0");
    EXPECT_FALSE(issued_nonce(forged));
    EXPECT_FALSE(issued_nonce(str("000102030405060708090a0b0c0d0e0f")));
    EXPECT_FALSE(issued_nonce(scripted.leftstr(16)));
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
    EXPECT_EQ(text_of(nonces.begin()->first).substr(0, 16), "0001020304050607");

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
        bool passes;
    };
    for (const empty_case& c : {empty_case{"true", true}, empty_case{"false", false}, empty_case{"", false},
                                empty_case{"True", false}}) {
        SCOPED_TRACE(c.setting);
        set_engine_setting(setting::allow_empty_passwords, str(c.setting));
        nonces.clear();
        bw_clear_all();
        clear_login_guesses();
        if (c.passes) {
            const uint64_t sent = sip_transmit;
            EXPECT_EQ(check({}, transport_type::tcp, digest_check::account, ""), "pass");
            EXPECT_EQ(sip_transmit, sent);
            EXPECT_TRUE(nonces.empty());
            continue;
        }
        // Otherwise it is challenged and refused as a wrong password is, also
        // for the answer a client with an empty password computes.
        EXPECT_EQ(check({}, transport_type::tcp, digest_check::account, ""), "401 Authentication Required");
        const std::string nonce = nonce_of_challenge(last);
        const std::string empty_answer = counted_answer(nonce, "REGISTER", uri, realm, "alice", "", "auth",
                                                        "00000001", "c1");
        EXPECT_EQ(check({empty_answer}, transport_type::tcp, digest_check::account, ""), "403 Forbidden");
        EXPECT_EQ(text_of(last.get_other_header("User-Agent", "")), text_of(get_user_agent()));
        EXPECT_TRUE(nonces.empty());
        EXPECT_EQ(authentication_failures_size(), 1);
    }
}

// A decoy answers step by step as a real account with a wrong password does:
// the same challenge, the same refusal of any checked answer, the same
// failure fed to the score, and a nonce that serves no second answer. It
// never passes, not even with the holder's right password (a source outside
// the address list).
TEST_F(digest_challenge_test, a_decoy_answers_as_a_wrong_password_and_never_passes)
{
    mutex_guard engine(srv_run_mutex);
    struct run_case {
        const char* name;
        digest_check kind;
        std::string password;  // the holder's
        std::string answered;  // the client's
        std::string user = "alice";  // the holder's
    };
    const run_case cases[] = {
        {"an account, wrong password", digest_check::account, "secret", "guess"},
        {"a missing account", digest_check::decoy, "", "guess"},
        {"a missing account, empty password answered", digest_check::decoy, "", ""},
        // The From's user (alice) stands in: the answer is checked, not
        // challenged again.
        {"a missing account without a user", digest_check::decoy, "", "guess", ""},
        {"a source outside the list, right password", digest_check::decoy, "secret", "secret"},
        {"a source outside the list, wrong password", digest_check::decoy, "secret", "guess"},
    };
    // Two full attempts black-list a source: the second round's refusal
    // lists it when each refusal weighs one.
    set_registry_value(setting::blacklist_attempts, str("2"));
    set_registry_value(setting::blacklist_period, str("60000"));
    const ip_port source(str(127, 0, 0, 1), 5062);
    std::vector<std::string> challenges;
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.name);
        nonces.clear();
        bw_clear_all();
        clear_login_guesses();
        for (int round = 1; round <= 2; round++) {
            ASSERT_EQ(check({}, transport_type::tcp, c.kind, c.password, c.user), "401 Authentication Required");
            const std::string nonce = nonce_of_challenge(last);
            // The challenge reads the same but for its nonce.
            challenges.push_back(replaced(text_of(last.get_other_header("WWW-Authenticate", "")), nonce, "N"));
            const std::string answer =
                counted_answer(nonce, "REGISTER", uri, realm, "alice", c.answered, "auth", "00000001", "c1");
            // A nonce that is not ours gets a fresh challenge, as for an account.
            EXPECT_EQ(check({counted("ffffffffffffffffffffffffffffffff", "00000001")}, transport_type::tcp, c.kind,
                            c.password, c.user),
                      "401 Authentication Required");
            EXPECT_EQ(bw_lookup(source, bw_transport::sip_stream), 0);
            EXPECT_EQ(check({answer}, transport_type::tcp, c.kind, c.password, c.user), "403 Forbidden");
            EXPECT_TRUE(last.get_other_header("WWW-Authenticate", "").empty());
            EXPECT_EQ(authentication_failures_size(), 1);
            EXPECT_EQ(bw_lookup(source, bw_transport::sip_stream), round == 2 ? -1 : 0);
            EXPECT_EQ(nonces.count(value_of(nonce)), 0u);
            // The same answer again finds no nonce: a fresh challenge.
            EXPECT_EQ(check({answer}, transport_type::tcp, c.kind, c.password, c.user),
                      "401 Authentication Required");
        }
    }
    for (const std::string& challenge : challenges) EXPECT_EQ(challenge, challenges.front());
    set_registry_value(setting::blacklist_attempts, str());
    set_registry_value(setting::blacklist_period, str());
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

// ---- stale nonces and the login guard ---------------------------------------------------

TEST_F(digest_challenge_test, an_answer_to_a_nonce_that_went_is_stale_when_right_and_a_guess_when_wrong)
{
    mutex_guard engine(srv_run_mutex);
    const std::string challenge = "401 Authentication Required";
    struct stale_case {
        const char* name;
        bool ours;           // the nonce was made by this process
        const char* password;
        std::string outcome;
        bool stale;          // the challenge says stale=true
        int failures;        // failure records fed
    };
    const stale_case cases[] = {
        {"right answer, evicted nonce of ours", true, "secret", challenge, true, 0},
        {"wrong answer, evicted nonce of ours", true, "guess", challenge, false, 0},
        {"right answer, made-up nonce", false, "secret", challenge, false, 0},
        {"wrong answer, made-up nonce", false, "guess", challenge, false, 0},
    };
    for (const stale_case& c : cases) {
        SCOPED_TRACE(c.name);
        bw_clear_all();
        clear_login_guesses();
        nonces.clear();
        const std::string gone = c.ours ? text_of(make_nonce()) : "0123456789abcdef0123456789abcdef";
        EXPECT_EQ(check({counted(gone, "00000001", "c1", "auth", c.password)}), c.outcome);
        const std::string offered = text_of(last.get_other_header("WWW-Authenticate", ""));
        EXPECT_EQ(offered.find("stale=true") != std::string::npos, c.stale) << offered;
        EXPECT_EQ(authentication_failures_size(), c.failures);
        if (c.stale) {
            // The client repeats the request with the fresh nonce and passes.
            EXPECT_EQ(check({counted(nonce_of_challenge(last), "00000001")}), "pass");
        }
    }
}

TEST_F(digest_challenge_test, wrong_answers_to_nonces_that_went_count_with_the_guard)
{
    mutex_guard engine(srv_run_mutex);
    const str account = login_account_key(str("alice"), value_of(realm));
    for (int n = 1; n <= 5; n++) {
        nonces.clear();
        EXPECT_EQ(login_hold_seconds_left(account, ip_port()), 0) << n;
        const std::string gone = text_of(make_nonce());
        // Two headers with such answers are still one guess.
        EXPECT_EQ(check({counted(gone, "00000001", "c1", "auth", "guess"),
                         counted(gone, "00000001", "c2", "auth", "guess")}),
                  "401 Authentication Required");
    }
    EXPECT_GT(login_hold_seconds_left(account, ip_port()), 0);
    // The right answer to a nonce that went is then not called stale.
    nonces.clear();
    EXPECT_EQ(check({counted(text_of(make_nonce()), "00000001")}), "403 Forbidden");
}

TEST_F(digest_challenge_test, a_held_account_refuses_the_right_answer_and_says_nothing_stale)
{
    mutex_guard engine(srv_run_mutex);
    // Five wrong answers, each to a nonce of the set, hold alice.
    for (int n = 0; n < 5; n++) {
        nonces = {{value_of(issued), 0}};
        EXPECT_EQ(check({counted(issued, "00000001", "c1", "auth", "guess")}), "403 Forbidden");
    }
    EXPECT_GT(login_hold_seconds_left(login_account_key(str("alice"), value_of(realm)), ip_port()), 0);
    const int failures = authentication_failures_size();
    // The right answer now gets the failure's answer and is not counted
    // against the source; an answer to a nonce that went gets no stale=true.
    nonces = {{value_of(issued), 0}};
    EXPECT_EQ(check({counted(issued, "00000001")}), "403 Forbidden");
    EXPECT_EQ(check({counted(text_of(make_nonce()), "00000001")}), "403 Forbidden");
    // Neither refusal fed the source's failure record.
    EXPECT_EQ(authentication_failures_size(), failures);
    // Another account of the realm is not held.
    nonces = {{value_of(issued), 0}};
    EXPECT_EQ(check({counted_answer(issued, "REGISTER", uri, realm, "bob", "pw", "auth", "00000001", "c1")},
                    transport_type::tcp, digest_check::account, "pw", "bob"),
              "pass");
}

}  // namespace VANTREL_TEST_FILE_ID
