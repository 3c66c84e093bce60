// The request guards: failure weights by host, the trusted SOAP and CSTA
// peers, and If-Modified-Since in each of HTTP's date forms.
#include "web/server/request_guards.h"

#include <gtest/gtest.h>

#include "core/text/encoding.h"
#include "runtime/net/access_list.h"
#include "runtime/net/login_guard.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class request_guards : public accounts_fixture {
protected:
    void TearDown() override
    {
        bw_clear_all();
        accounts_fixture::TearDown();
    }
};

ip_port peer_at(const char* address)
{
    return ip_port(parse_ip_address(str(address)), 40000);
}

str basic(const char* credentials)
{
    return str("Basic ") + base64_encode(str(credentials), 2147483647);
}

TEST_F(request_guards, a_failure_weighs_four_against_a_tenant_domain_and_sixteen_otherwise)
{
    make_domain("tenant.example");
    EXPECT_EQ(get_dos_score(str("tenant.example")), 4);
    EXPECT_EQ(get_dos_score(str("TENANT.example")), 4);
    EXPECT_EQ(get_dos_score(str("unknown.example")), 16);
    EXPECT_EQ(get_dos_score(str("192.0.2.1")), 16);
    EXPECT_EQ(get_dos_score(str("")), 16);
    // The default domain (the one carrying "localhost") counts as unknown, and
    // so does every name that falls back to it.
    create_domain(names_of({"main.example", "localhost"}));
    EXPECT_EQ(get_dos_score(str("main.example")), 16);
    EXPECT_EQ(get_dos_score(str("elsewhere.example")), 16);
    EXPECT_EQ(get_dos_score(str("tenant.example")), 4);
}

TEST_F(request_guards, soap_peers_are_trusted_by_address_entries_or_by_credentials_never_by_a_mix)
{
    set_registry_value(setting::soap_trusted_ip, str(" 127.0.0.2 10.0.0.0/8\tapi:secret "));
    const struct {
        const char* peer;
        std::string authorization;
        bool trusted;
    } cases[] = {
        // Address entries: the peer alone decides.
        {"127.0.0.2", "", true},
        {"10.1.2.3", "", true},
        {"10.1.2.3", text_of(basic("nobody:wrong")), true},
        {"127.0.0.3", "", false},
        // A Basic value equal to an address entry trusts nobody.
        {"127.0.0.3", text_of(basic("127.0.0.2")), false},
        {"127.0.0.3", text_of(basic("10.0.0.0/8")), false},
        // The credential entry, whatever the scheme word's case.
        {"127.0.0.3", text_of(basic("api:secret")), true},
        {"127.0.0.3", "bAsIc " + text_of(base64_encode(str("api:secret"), 2147483647)), true},
        {"192.0.2.9", text_of(basic("api:secret")), true},
        {"127.0.0.3", text_of(basic("api:secret2")), false},
        {"127.0.0.3", text_of(basic("api")), false},
        {"127.0.0.3", "Bearer " + text_of(base64_encode(str("api:secret"), 2147483647)), false},
        {"127.0.0.3", "Basic", false},
        // IPv6 peers only by their credentials.
        {"::1", "", false},
        {"::1", text_of(basic("api:secret")), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_trusted_soap_client(peer_at(c.peer), str(c.authorization.c_str()), str("pbx.example")),
                  c.trusted)
            << c.peer << " " << c.authorization;
    }
    // "localhost" is the loopback address.
    set_registry_value(setting::soap_trusted_ip, str("localhost"));
    EXPECT_TRUE(is_trusted_soap_client(peer_at("127.0.0.1"), str(), str()));
    EXPECT_FALSE(is_trusted_soap_client(peer_at("127.0.0.2"), str(), str()));
}

TEST_F(request_guards, a_wrong_soap_secret_counts_as_a_failed_login_of_the_peer)
{
    set_registry_value(setting::soap_trusted_ip, str("127.0.0.2 api:secret"));
    set_registry_value(setting::blacklist_attempts, str("2"));
    make_domain("tenant.example");
    const ip_port guesser = peer_at("127.0.0.4");
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_FALSE(is_trusted_soap_client(guesser, basic("api:guess1"), str("tenant.example")));
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_TRUE(bw_valid_source(guesser, bw_transport::control));
    // Against a tenant domain a failure weighs a quarter of an attempt: the
    // address is listed at two attempts' weight, after eight failures.
    for (int i = 2; i <= 7; i++) EXPECT_FALSE(is_trusted_soap_client(guesser, basic("api:guess"), str("tenant.example")));
    EXPECT_TRUE(bw_valid_source(guesser, bw_transport::control));
    EXPECT_FALSE(is_trusted_soap_client(guesser, basic("api:guess8"), str("tenant.example")));
    EXPECT_FALSE(bw_valid_source(guesser, bw_transport::control));
    // The wrong secrets also held the entry's name with the login guard:
    // the right one is refused from any address until the hold ends.
    EXPECT_FALSE(is_trusted_soap_client(peer_at("127.0.0.6"), basic("api:secret"), str("unknown.example")));
    clear_login_guesses();

    // Against an unknown host each failure is a whole attempt; the right
    // secret clears the count.
    const ip_port other = peer_at("127.0.0.5");
    EXPECT_FALSE(is_trusted_soap_client(other, basic("api:guess"), str("unknown.example")));
    EXPECT_TRUE(is_trusted_soap_client(other, basic("api:secret"), str("unknown.example")));
    EXPECT_FALSE(is_trusted_soap_client(other, basic("api:guess"), str("unknown.example")));
    EXPECT_TRUE(bw_valid_source(other, bw_transport::control));
    EXPECT_FALSE(is_trusted_soap_client(other, basic("api:guess"), str("unknown.example")));
    EXPECT_FALSE(bw_valid_source(other, bw_transport::control));

    // A trusted address without credentials is no login at all.
    const int before = authentication_failures_size();
    EXPECT_TRUE(is_trusted_soap_client(peer_at("127.0.0.2"), str(), str("unknown.example")));
    EXPECT_EQ(authentication_failures_size(), before);
}

TEST_F(request_guards, the_soap_list_is_shown_without_its_passwords)
{
    EXPECT_EQ(masked_soap_trusted_list(str(" 127.0.0.2\tapi:secret  10.0.0.0/8 ops:p:w ")),
              str("127.0.0.2 api:*** 10.0.0.0/8 ops:***"));
    EXPECT_EQ(masked_soap_trusted_list(str("")), str(""));
}

TEST_F(request_guards, a_csta_peer_is_trusted_as_the_account_of_the_entry_its_address_matches)
{
    set_registry_value(setting::csta_trusted_ip,
                       str("alice@a.example:192.168.1.20 bob@b.example:10.0.0.0/8:extra carol:172.16.0.1 bad"));
    const struct {
        const char* peer;
        bool trusted;
        const char* user;
        const char* domain;
    } cases[] = {
        {"192.168.1.20", true, "alice", "a.example"},
        {"10.9.8.7", true, "bob", "b.example"},
        {"172.16.0.1", true, "carol", ""},
        {"192.168.1.21", false, "", ""},
        {"::1", false, "", ""},
    };
    for (const auto& c : cases) {
        str user, domain;
        EXPECT_EQ(is_trusted_csta_client(peer_at(c.peer), user, domain), c.trusted) << c.peer;
        EXPECT_EQ(user, str(c.user)) << c.peer;
        EXPECT_EQ(domain, str(c.domain)) << c.peer;
    }
}

TEST_F(request_guards, the_if_modified_since_value_is_found_in_any_case_and_unfolded)
{
    const struct {
        const char* headers;
        const char* value;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: pbx\r\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
         "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"GET / HTTP/1.1\r\nif-modified-since:   Sun, 06 Nov 1994 08:49:37 GMT  \r\n", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"GET / HTTP/1.1\r\nIF-MODIFIED-SINCE: Sun, 06 Nov\r\n 1994 08:49:37 GMT\r\nHost: pbx\r\n\r\n",
         "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"GET / HTTP/1.1\nIf-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\n\n", "Sunday, 06-Nov-94 08:49:37 GMT"},
        {"GET / HTTP/1.1\r\nX-If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", ""},
        {"GET / HTTP/1.1\r\nHost: pbx\r\n\r\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(get_if_modified_since(str(c.headers)), str(c.value)) << c.headers;
}

TEST_F(request_guards, http_dates_of_all_three_forms_compare_with_the_file_date)
{
    // 784111777: Sun, 06 Nov 1994 08:49:37 GMT.
    constexpr int64_t file_time = 784111777;
    const struct {
        const char* value;
        bool parses;
        bool not_modified;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, true},
        {"Sunday, 06-Nov-94 08:49:37 GMT", true, true},
        {"Sun Nov  6 08:49:37 1994", true, true},
        {"Sun Nov 6 08:49:37 1994", true, true},
        // Another second, in each form.
        {"Sun, 06 Nov 1994 08:49:38 GMT", true, false},
        {"Saturday, 05-Nov-94 08:49:37 GMT", true, false},
        {"Sun Nov  6 08:49:36 1994", true, false},
        // Malformed: never a match.
        {"Sun, 06 Nov 1994 08:49:37", false, false},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false, false},
        {"Sun, 31 Feb 1994 08:49:37 GMT", false, false},
        {"Sun, 06 Nox 1994 08:49:37 GMT", false, false},
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, false},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", false, false},
        {"784111777", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        int64_t seconds = 0;
        EXPECT_EQ(parse_http_date(str(c.value), seconds), c.parses) << c.value;
        EXPECT_EQ(not_modified_since(str(c.value), file_time), c.not_modified) << c.value;
    }
    int64_t seconds = 0;
    ASSERT_TRUE(parse_http_date(str("Thu, 29 Feb 2024 23:59:59 GMT"), seconds));
    EXPECT_EQ(seconds, 1709251199);
    ASSERT_TRUE(parse_http_date(str("Thu, 01 Jan 1970 00:00:00 GMT"), seconds));
    EXPECT_EQ(seconds, 0);
    // A two-digit year is the coming one unless that lies more than fifty
    // years ahead; then it is the last century's.
    ASSERT_TRUE(parse_http_date(str("Friday, 31-Dec-99 23:59:59 GMT"), seconds));
    EXPECT_EQ(seconds, 946684799);
    ASSERT_TRUE(parse_http_date(str("Tuesday, 01-Jan-70 00:00:00 GMT"), seconds));
    EXPECT_EQ(seconds, 3155760000);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
