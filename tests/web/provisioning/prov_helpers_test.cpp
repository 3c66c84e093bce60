// What provisioning files say about this system: the listener a phone
// reaches per transport (an explicit address before a wildcard of the
// phone's family), the outbound proxy a domain gives a network, and the
// multicast paging groups counted across the domain.
#include "web/provisioning/prov_helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/table.h"
#include "runtime/net/local_interfaces.h"
#include "tests/support/account_rows.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str loopback(static_cast<unsigned char>(127), static_cast<unsigned char>(0), static_cast<unsigned char>(0),
                   static_cast<unsigned char>(1));

class prov_helpers_test : public locked_tables_fixture {
protected:
    void SetUp() override
    {
        locked_tables_fixture::SetUp();
        // Table writes land in a folder of the test's own.
        previous = std::filesystem::current_path();
        work = std::filesystem::temp_directory_path() / ("prov_helpers_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(work);
        std::filesystem::current_path(work);
    }
    void TearDown() override
    {
        domains.clear();
        hoots.clear();
        clear_accounts();
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(work);
        ipv4_enabled = true;
        ipv6_enabled = true;
        locked_tables_fixture::TearDown();
    }
    std::filesystem::path previous;
    std::filesystem::path work;
    static std::string end_point(const ip_port& where)
    {
        return where.address.empty() ? std::string("none") : std::to_string(where.address.length()) + "/" +
                                                                std::to_string(where.port);
    }
};

TEST_F(prov_helpers_test, listeners_a_phone_reaches)
{
    const struct {
        const char* udp;
        bool ipv4;
        const char* expected;
    } cases[] = {
        {"5060", true, "4/5060"},
        {"127.0.0.1:5062 5060", true, "4/5062"},
        {"10.9.9.9:5062 5064", true, "4/5064"},  // another local address: the wildcard
        {"5060", false, "none"},                 // no IPv4 wildcard for an IPv4 phone
        {"[::1]:5070", true, "none"},
        {"", true, "none"},
    };
    for (const auto& c : cases) {
        set_registry_value(setting::ip_sip_udp_port, str(c.udp));
        ipv4_enabled = c.ipv4;
        EXPECT_EQ(end_point(get_sip_listen_address(str("udp"), loopback)), c.expected) << c.udp;
    }
    ipv4_enabled = true;
    set_registry_value(setting::ip_sip_tls_port, str("5061"));
    set_registry_value(setting::ip_sip_tcp_port, str("5063"));
    EXPECT_EQ(end_point(get_sip_listen_address(str("tls"), loopback)), "4/5061");
    EXPECT_EQ(end_point(get_sip_listen_address(str("tcp"), loopback)), "4/5063");
    EXPECT_EQ(end_point(get_sip_listen_address(str("TLS"), loopback)), "none");  // udp, emptied above
    EXPECT_EQ(text_of(get_sip_listen_address(str("tls"), loopback).address), text_of(loopback));
}

TEST_F(prov_helpers_test, outbound_proxy_of_the_phones_network)
{
    const int domain = domains.add(false);
    domains.set(domain, domains_col::prov_proxy,
                str(" 10.0.0.0/8/10.9.9.9  127.0.0.0/8/proxy.example.com:5080/TLS 0.0.0.0/0/any\t"), false);
    str host("unchanged");
    str port("unchanged");
    str transport("unchanged");
    ASSERT_TRUE(get_prov_proxy(domain, loopback, host, port, transport));
    EXPECT_EQ(text_of(host), "proxy.example.com");
    EXPECT_EQ(text_of(port), "5080");
    EXPECT_EQ(text_of(transport), "tls");
    const str ten(static_cast<unsigned char>(10), static_cast<unsigned char>(1), static_cast<unsigned char>(2),
                  static_cast<unsigned char>(3));
    ASSERT_TRUE(get_prov_proxy(domain, ten, host, port, transport));
    EXPECT_EQ(text_of(host), "10.9.9.9");
    EXPECT_EQ(text_of(port), "");
    EXPECT_EQ(text_of(transport), "");
    domains.set(domain, domains_col::prov_proxy, str("10.0.0.0/8/10.9.9.9"), false);
    EXPECT_FALSE(get_prov_proxy(domain, loopback, host, port, transport));
    EXPECT_EQ(text_of(host), "10.9.9.9");
    EXPECT_FALSE(get_prov_proxy(domain + 1, ten, host, port, transport));
}

TEST_F(prov_helpers_test, multicast_groups_count_across_the_domain)
{
    const int domain = domains.add(false);
    const int phone = users.add(false);
    set_account_domain(phone, domain);
    set_account_type(phone, str("extensions"));
    // Groups A (everybody), a group paging by calls, B (others only), C.
    const char* groups[][4] = {{"multicast", "", "239.0.0.1:5000", "A"},
                               {"calls", "", "239.0.0.9:5000", "N"},
                               {"multicast", "9999", "239.0.0.2:5002", "B"},
                               {"multicast", "", "239.0.0.3", "C"}};
    for (const auto& group : groups) {
        const int account = users.add(false);
        const int row = hoots.add(false);
        users.set(account, users_col::type, str("hoots"), false);
        users.set(account, users_col::id, str(row, 1), false);
        set_account_domain(account, domain);
        hoots.set(row, hoots_col::mode, str(group[0]), false);
        hoots.set(row, hoots_col::ext, str(group[1]), false);
        hoots.set(row, hoots_col::ip, str(group[2]), false);
        hoots.set(row, hoots_col::display, str(group[3]), false);
    }
    set_registry_value(setting::packet_size, str("20"));
    const struct {
        int index;
        int kind;
        const char* value;
    } cases[] = {
        {0, 0, "239.0.0.1"}, {0, 1, "5000"}, {0, 2, "239.0.0.1:5000"}, {0, 3, "20"}, {0, 4, "A"}, {0, 5, ""},
        {1, 4, ""},  // B names its members and the phone is not one
        {2, 0, "239.0.0.3"}, {2, 1, ""}, {3, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(get_hoot_multicast_value(phone, c.index, c.kind)), c.value) << c.index << " " << c.kind;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
