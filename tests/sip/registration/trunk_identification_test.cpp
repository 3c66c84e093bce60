// Which trunk a request came from: the line id confirmed by the source, the
// order of precedence among the kinds of match, address lists with and
// without ports and transports, the domain-only match the intake may not
// use, and the look-ups through the indexes.
#include "sip/registration/trunk_identification.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_identification_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        clear();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        clear();
    }
    static void clear() REQUIRES(srv_run_mutex)
    {
        while (!srvtrunks.empty()) delete_trunk(str(srvtrunks.begin()->first));
    }
    static trunk& add(const char* name) REQUIRES(srv_run_mutex)
    {
        trunk& record = srvtrunks[str(name)];
        record.name = str(name);
        return record;
    }
    // A request to uri from "from", arriving from address:port over the
    // transport.
    static sip_message arriving(const std::string& uri, const std::string& from, const std::string& transport,
                                const std::string& address, int port)
    {
        sip_message request(value_of("INVITE " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK-1\r\n"
                                     "From: <" + from + ">;tag=1\r\nTo: <" + uri + ">\r\nCall-ID: c\r\n"
                                     "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"));
        request.transport = transport_type(value_of(transport));
        request.source = ip_port(parse_ip_address(value_of(address)), port);
        return request;
    }
};

// The packet log's question: whose carrier sends from an address. A port
// the trusted entry names must match; an address two domains' trunks share
// is nobody's, and a discovered trunk counts by its inbound addresses.
TEST_F(trunk_identification_test, the_domain_at_an_address_is_that_of_its_trunks)
{
    mutex_guard engine(srv_run_mutex);
    trunk& hidden = add("1");
    hidden.domain = 2;
    hidden.trusted_addresses = {str("udp:192.0.2.10:5080")};
    trunk& shared_a = add("2");
    shared_a.domain = 1;
    shared_a.trusted_addresses = {str("udp:192.0.2.20:0")};
    trunk& shared_b = add("3");
    shared_b.domain = 2;
    shared_b.trusted_addresses = {str("tcp:192.0.2.20:5060")};
    trunk& discovered = add("4");
    discovered.domain = 3;
    discovered.discover_list = str("carrier.example");
    discovered.inbound_addresses = {str("192.0.2.30")};
    const struct {
        const char* address;
        int port;
        int domain;
    } cases[] = {{"192.0.2.10", 5080, 2}, {"192.0.2.10", 5081, 0}, {"192.0.2.20", 5060, 0},
                 {"192.0.2.30", 7000, 3}, {"192.0.2.99", 5060, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(trunk_domain_at(ip_port(parse_ip_address(str(c.address)), c.port)), c.domain)
            << c.address << ":" << c.port;
}

TEST_F(trunk_identification_test, a_line_id_counts_only_from_the_trunks_own_addresses)
{
    mutex_guard engine(srv_run_mutex);
    trunk& provider = add("1");
    provider.account = str("4711");
    provider.registrar = str("provider.example");
    provider.direction = str("o");  // the line match does not look at the direction
    provider.init_registration_ids();
    provider.trusted_addresses = {str("udp:192.0.2.10:5060")};
    const std::string line = text_of(provider.line_id);
    const std::string uri = "sip:4711@198.51.100.1;line=" + line;

    EXPECT_EQ(text_of(find_trunk(arriving(uri, "sip:a@b", "udp", "192.0.2.10", 5060), false)), "1");
    // Anyone can compute the line id from the trunk's name: from a foreign
    // source it proves nothing, and the scan (where an outbound-only trunk
    // takes no part) finds nothing.
    EXPECT_EQ(text_of(find_trunk(arriving(uri, "sip:a@b", "udp", "203.0.113.66", 5060), false)), "");

    // Once registered, the registrar's flow is the trunk's too.
    provider.flow_transport = transport_type(str("tcp"));
    provider.flow_destination = ip_port(parse_ip_address(str("203.0.113.5")), 5061);
    provider.flow_socket = str("tcp-1");
    EXPECT_EQ(text_of(find_trunk(arriving(uri, "sip:a@b", "tcp", "203.0.113.5", 40000), false)), "1");

    // A disabled trunk's line leads to the scan, which never gives it.
    provider.disabled = true;
    trunk& other = add("2");
    other.trusted_addresses = {str("udp:192.0.2.10:0")};
    EXPECT_EQ(text_of(find_trunk(arriving(uri, "sip:a@b", "udp", "192.0.2.10", 5060), false)), "2");
}

TEST_F(trunk_identification_test, the_scan_ranks_the_kinds_of_match)
{
    mutex_guard engine(srv_run_mutex);
    // a: address with DID; b: address with From; c: address/port; d, e:
    // address only (the later name wins); f: domain only.
    trunk& a = add("a");
    a.trusted_addresses = {str("udp:192.0.2.1:5060")};
    a.dids = {str("+19785550100")};
    a.country_code = str("1");
    a.area_code = str("978");
    trunk& b = add("b");
    b.trusted_addresses = {str("udp:192.0.2.2:0")};
    b.account = str("acct");
    b.registrar = str("sip.b.example");
    trunk& c = add("c");
    c.discover_list = str("gw.c.example");
    c.inbound_addresses = {str("192.0.2.3:5070"), str("192.0.2.4")};
    trunk& d = add("d");
    d.trusted_addresses = {str("udp:[2001:db8::5]:5060")};
    trunk& e = add("e");
    e.trusted_addresses = {str("udp:[2001:db8::5]:5080")};
    trunk& f = add("f");
    f.domains = {str("pbx.f.example")};
    f.username = str("f-user");
    f.password = str("f-secret");

    struct scan_case {
        const char* name;
        std::string uri, from, transport, address;
        int port;
        bool no_domain_only;
        const char* expected;
    };
    const scan_case cases[] = {
        {"address and DID beat everything", "sip:5550100@x", "sip:acct@sip.b.example", "udp", "192.0.2.1", 5060, false,
         "a"},
        {"a DID without the address identifies nothing", "sip:5550100@x", "sip:z@z", "udp", "192.0.2.99", 5060,
         false, ""},
        {"address and From", "sip:9@x", "sip:acct@sip.b.example", "udp", "192.0.2.2", 1234, false, "b"},
        {"trusted entry on another transport", "sip:9@x", "sip:z@z", "tcp", "192.0.2.1", 5060, false, ""},
        {"inbound address with its port", "sip:9@x", "sip:z@z", "udp", "192.0.2.3", 5070, false, "c"},
        {"inbound address on any transport", "sip:9@x", "sip:z@z", "tls", "192.0.2.3", 5070, false, "c"},
        {"inbound address with another port", "sip:9@x", "sip:z@z", "udp", "192.0.2.3", 5071, false, ""},
        {"inbound address without port", "sip:9@x", "sip:z@z", "udp", "192.0.2.4", 9, false, "c"},
        {"an IPv6 source against bracketed entries: port beats name", "sip:9@x", "sip:z@z", "udp", "2001:db8::5",
         5060, false, "d"},
        {"an IPv6 source: the greater name among address matches", "sip:9@x", "sip:z@z", "udp", "2001:db8::5", 7,
         false, "e"},
        {"the domain alone when allowed", "sip:9@pbx.f.example", "sip:z@z", "udp", "198.51.100.7", 5060, false,
         "f"},
        {"the domain alone when not allowed", "sip:9@pbx.f.example", "sip:z@z", "udp", "198.51.100.7", 5060, true,
         ""},
    };
    for (const scan_case& c : cases) {
        bool proven = true;
        EXPECT_EQ(text_of(find_trunk(arriving(c.uri, c.from, c.transport, c.address, c.port), c.no_domain_only,
                                     &proven)),
                  c.expected)
            << c.name;
        // Only the domain-only match leaves the trunk to be proven.
        EXPECT_EQ(proven, std::string(c.expected) != "" && std::string(c.expected) != "f") << c.name;
    }

    // "localhost" is no wildcard: it matches only a request-URI host of
    // that name.
    f.domains = {str("localhost")};
    EXPECT_EQ(text_of(find_trunk(arriving("sip:9@anything", "sip:z@z", "udp", "198.51.100.7", 1), false)), "");
    EXPECT_EQ(text_of(find_trunk(arriving("sip:9@localhost", "sip:z@z", "udp", "198.51.100.7", 1), false)), "f");
    // A trunk without credentials could never prove a domain-only claim, so
    // its domain alone names nobody.
    f.password = str();
    EXPECT_EQ(text_of(find_trunk(arriving("sip:9@localhost", "sip:z@z", "udp", "198.51.100.7", 1), false)), "");
    // A registrar with a port never matches a From host.
    b.registrar = str("sip.b.example:5060");
    EXPECT_EQ(text_of(find_trunk(arriving("sip:9@x", "sip:acct@sip.b.example", "udp", "192.0.2.2", 1), false)),
              "b")
        << "still by address";
}

TEST_F(trunk_identification_test, indexes_lead_to_live_trunks_only)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_EQ(text_of(find_trunk(arriving("sip:9@x", "sip:z@z", "udp", "192.0.2.1", 1), false)), "");
    trunk& t = add("t");
    t.init_registration_ids();
    const str call_id = t.call_id;
    const str line = t.line_id;
    ASSERT_NE(find_from_index(trunk_callid_index, call_id), nullptr);
    EXPECT_EQ(find_from_index(trunk_line_index, line), find_srvtrunk(str("t")));
    EXPECT_EQ(find_from_index(trunk_callid_index, str("unknown@pbx")), nullptr);
    // An index entry whose trunk is gone leads nowhere.
    trunk_line_index[str("deadbeef")] = str("gone");
    EXPECT_EQ(find_from_index(trunk_line_index, str("deadbeef")), nullptr);
    delete_trunk(str("t"));
    EXPECT_EQ(find_from_index(trunk_callid_index, call_id), nullptr);
    EXPECT_EQ(trunk_line_index.count(line), 0u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
