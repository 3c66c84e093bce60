// Tests of the address placeholders filled in when a packet is written, and
// of the IP representation list that replaces local IPv4 addresses.
#include <gtest/gtest.h>

#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

int identity_calls = 0;

// The socket "udp:1" faces peers from 10.0.0.5 (IPv4) or 2001:db8::5; the
// host's routing (no socket name) picks other addresses, so that tests see
// which of the two a placeholder used.
void fake_identity(ip_port& result, const str& socket_name, transport_type, const str& peer)
{
    identity_calls++;
    bool ipv6 = peer.length() == 16;
    if (socket_name == "udp:1") result = ip_port(parse_ip_address(str(ipv6 ? "2001:db8::5" : "10.0.0.5")), 5060);
    else result = ip_port(parse_ip_address(str(ipv6 ? "2001:db8::99" : "192.0.2.99")), 0);
}

str media_bind_v4;
str media_bind_v6;

str fake_media_bind(bool ipv6)
{
    return ipv6 ? media_bind_v6 : media_bind_v4;
}

class address_placeholders_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        saved_identity = sip_identity_source;
        saved_media = media_bind_source;
        sip_identity_source = fake_identity;
        media_bind_source = fake_media_bind;
        media_bind_v4 = media_bind_v6 = str();
        identity_calls = 0;
        use_list(str());
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        sip_identity_source = saved_identity;
        media_bind_source = saved_media;
        use_list(str());
    }
    static void use_list(const str& list) REQUIRES(srv_run_mutex)
    {
        set_engine_setting(setting::ip_replacement_list, list);
        load_ip_replacement_list();
    }
    static str expand(const str& text, const str& peer, transport_type transport = transport_type::udp,
                      int media_port = 0) REQUIRES(srv_run_mutex)
    {
        return expand_address_placeholders(text, str("udp:1"), transport, parse_ip_address(peer), media_port);
    }

    sip_identity_function saved_identity = nullptr;
    media_bind_function saved_media = nullptr;
};

TEST_F(address_placeholders_test, contact_template_for_each_family)
{
    mutex_guard engine(srv_run_mutex);
    const str contact = "sip:{x-pre-adr}:{x-pre-port}";
    EXPECT_EQ(expand(contact, str("192.0.2.1")), "sip:10.0.0.5:5060");
    EXPECT_EQ(expand(contact, str("2001:db8::1")), "sip:[2001:db8::5]:5060");
    use_list(str("10.0.0.5/203.0.113.7"));
    EXPECT_EQ(expand(contact, str("192.0.2.1")), "sip:203.0.113.7:5060");
    // IPv6 addresses are never keys of the list.
    EXPECT_EQ(expand(contact, str("2001:db8::1")), "sip:[2001:db8::5]:5060");
}

TEST_F(address_placeholders_test, media_address_and_family)
{
    mutex_guard engine(srv_run_mutex);
    const str line = "c=IN {x-pre-ipv} {x-pre-adrs}";
    // Without a configured bind address the host's routing decides, not the
    // message's socket.
    EXPECT_EQ(expand(line, str("192.0.2.1")), "c=IN IP4 192.0.2.99");
    EXPECT_EQ(expand(line, str("2001:db8::1")), "c=IN IP6 2001:db8::99");
    media_bind_v4 = parse_ip_address(str("192.0.2.50"));
    media_bind_v6 = parse_ip_address(str("2001:db8::50"));
    EXPECT_EQ(expand(line, str("192.0.2.1")), "c=IN IP4 192.0.2.50");
    EXPECT_EQ(expand(line, str("2001:db8::1")), "c=IN IP6 2001:db8::50");
    // The any-address counts as not configured.
    media_bind_v4 = parse_ip_address(str("0.0.0.0"));
    media_bind_v6 = parse_ip_address(str("::"));
    EXPECT_EQ(expand(line, str("192.0.2.1")), "c=IN IP4 192.0.2.99");
    EXPECT_EQ(expand(line, str("2001:db8::1")), "c=IN IP6 2001:db8::99");
    use_list(str("192.0.2.99/media.example.com"));
    EXPECT_EQ(expand(line, str("192.0.2.1")), "c=IN IP4 media.example.com");
}

TEST_F(address_placeholders_test, transport_and_media_port)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_EQ(expand(str("SIP/2.0/{x-pre-trans}"), str("192.0.2.1"), transport_type::tls), "SIP/2.0/tls");
    EXPECT_EQ(expand(str("SIP/2.0/{x-pre-trans}"), str("192.0.2.1"), transport_type::none), "SIP/2.0/");
    EXPECT_EQ(expand(str("m=audio {x-pre-lport} RTP/AVP 0"), str("192.0.2.1")), "m=audio 0 RTP/AVP 0");
    EXPECT_EQ(expand(str("m=audio {x-pre-lport} RTP/AVP 0"), str("192.0.2.1"), transport_type::udp, 40000),
              "m=audio 40000 RTP/AVP 0");
    // The name is the first word between the braces.
    EXPECT_EQ(expand(str("{x-pre-port with words}"), str("192.0.2.1")), "5060");
}

TEST_F(address_placeholders_test, unknown_and_unfinished_placeholders)
{
    mutex_guard engine(srv_run_mutex);
    struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"{x-pre-http} {x-pre-adr}", "{x-pre-http} {x-pre-adr}"},
        {"{x-pre-adr} {x-pre-http} {x-pre-port}", "10.0.0.5 {x-pre-http} {x-pre-port}"},
        {"sip:{x-pre-adr", "sip:{x-pre-adr"},
        {"{x-pre-ADR}", "{x-pre-ADR}"},
        {"{x-pre-}", "{x-pre-}"},
        {"{x-pre", "{x-pre"},
        {"{{x-pre-port}}", "{5060}"},
        {"no placeholders {here}", "no placeholders {here}"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(str(c.text), str("192.0.2.1")), c.expected) << c.text;
}

TEST_F(address_placeholders_test, a_value_is_never_scanned_again)
{
    mutex_guard engine(srv_run_mutex);
    // A representation that looks like a placeholder, or begins like one,
    // is written as it is: the scan goes on after it.
    use_list(str("10.0.0.5/{x-pre-adr} 192.0.2.99/{x-pre-"));
    EXPECT_EQ(expand(str("sip:{x-pre-adr}:{x-pre-port}"), str("192.0.2.1")), "sip:{x-pre-adr}:5060");
    EXPECT_EQ(expand(str("{x-pre-adrs}{x-pre-ipv}"), str("192.0.2.1")), "{x-pre-IP4");
}

TEST_F(address_placeholders_test, identity_is_looked_up_once_per_packet)
{
    mutex_guard engine(srv_run_mutex);
    placeholder_filler filler(str("udp:1"), transport_type::udp, parse_ip_address(str("192.0.2.1")), 0);
    EXPECT_EQ(filler.expand(str("{x-pre-adr}:{x-pre-port}")), "10.0.0.5:5060");
    EXPECT_EQ(filler.expand(str("<sip:{x-pre-adr}>")), "<sip:10.0.0.5>");
    EXPECT_EQ(identity_calls, 1);
}

TEST_F(address_placeholders_test, without_address_sources)
{
    mutex_guard engine(srv_run_mutex);
    sip_identity_source = nullptr;
    media_bind_source = nullptr;
    EXPECT_EQ(expand(str("{x-pre-adr}:{x-pre-port} {x-pre-adrs}"), str("192.0.2.1")), "0.0.0.0:0 0.0.0.0");
}

TEST_F(address_placeholders_test, representation_list)
{
    mutex_guard engine(srv_run_mutex);
    use_list(str("  10.0.0.5/pbx.example.com 2001:db8::5/v6.example.com\t10.0.0.6/ 10.0.0.256/big "));
    EXPECT_EQ(get_ip_representation(str("10.0.0.5")), "pbx.example.com");
    EXPECT_EQ(get_ip_representation(str("2001:db8::5")), "2001:db8::5");
    EXPECT_EQ(get_ip_representation(str("10.0.0.6")), "10.0.0.6");
    EXPECT_EQ(get_ip_representation(str("10.0.0.256")), "10.0.0.256");
    EXPECT_EQ(get_ip_representation(str("10.0.0.7")), "10.0.0.7");

    // A later item for the same address wins; blanks around the halves go.
    use_list(str("10.0.0.5/first 10.0.0.5/second\r\n10.0.0.8 / eight"));
    EXPECT_EQ(get_ip_representation(str("10.0.0.5")), "second");
    // Items are blank-separated, so "10.0.0.8", "/" and "eight" are three
    // items and none of them maps.
    EXPECT_EQ(get_ip_representation(str("10.0.0.8")), "10.0.0.8");
    // The list is read on load only.
    set_engine_setting(setting::ip_replacement_list, str("10.0.0.5/third"));
    EXPECT_EQ(get_ip_representation(str("10.0.0.5")), "second");
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
