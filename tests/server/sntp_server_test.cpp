// The SNTP server: the reply's bytes at fixed moments, the requests that get
// no reply, the port setting, and real answers on loopback inside a network
// namespace (where port 123 is free): raw requests over IPv4 and IPv6, and
// the ntpdig client, which takes the time only from a reply it can pair with
// its request.
#include "server/sntp_server.h"

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

atimestamp at_ms(uint64_t ms)
{
    atimestamp t(static_cast<unsigned int>(ms / 1000));
    t.add_ms(int(ms % 1000));
    return t;
}

uint32_t be32(const str& bytes, int at)
{
    const unsigned char* b = bytes.get_bytes() + at;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// A client request: first byte as given, a recognisable transmit timestamp.
str request_with(unsigned char first, int length = 48)
{
    str request((unsigned char)0, length);
    request.set_at(0, char(first));
    for (int i = 40; i < 48 && i < length; i++) request.set_at(i, char(0xA0 + i - 40));
    return request;
}

TEST(sntp_timestamp, seconds_from_1900_and_millisecond_fractions)
{
    const struct {
        uint64_t ms;
        uint32_t seconds;
        uint32_t fraction;
    } cases[] = {
        {0, 0x83AA7E80u, 0},
        {500, 0x83AA7E80u, 2147483500u},
        {999, 0x83AA7E80u, 4290672033u},
        {1700000000123ull, uint32_t(1700000000ull + 2208988800ull), 123u * 4294967u},
        // 2036-02-07 06:28:16 UTC: the NTP era rolls over to 0.
        {(4294967296ull - 2208988800ull) * 1000, 0, 0},
    };
    for (const auto& c : cases) {
        const str stamp = sntp_timestamp(at_ms(c.ms));
        ASSERT_EQ(stamp.length(), 8);
        EXPECT_EQ(be32(stamp, 0), c.seconds) << c.ms;
        EXPECT_EQ(be32(stamp, 4), c.fraction) << c.ms;
    }
}

TEST(sntp_reply, carries_the_fixed_header_the_clock_and_the_request_transmit_time)
{
    const str reference = parse_ip_address(str("192.168.1.10"));
    const atimestamp now = at_ms(1700000000500ull);
    for (int length : {48, 68}) {  // 68: a request with a MAC after it
        const str request = request_with(0x23, length);
        const str reply = sntp_reply(request, now, reference);
        ASSERT_EQ(reply.length(), 48);
        EXPECT_EQ(text_of(reply.leftstr(4)), std::string("\x1C\x02\x00\xEE", 4));
        EXPECT_EQ(reply.midstr(4, 8), str((unsigned char)0, 8));  // root delay and dispersion
        EXPECT_EQ(reply.midstr(12, 4), reference);
        EXPECT_EQ(reply.midstr(16, 8), str((unsigned char)0, 8));  // reference timestamp
        EXPECT_EQ(reply.midstr(24, 8), request.midstr(40, 8));     // originate = client's transmit
        EXPECT_EQ(reply.midstr(32, 8), sntp_timestamp(now));
        EXPECT_EQ(reply.midstr(40, 8), reply.midstr(32, 8));
    }
}

TEST(sntp_reply, answers_only_client_requests_of_full_size)
{
    const atimestamp now = at_ms(1000);
    const struct {
        unsigned char first;
        int length;
        bool answered;
    } cases[] = {
        {0x23, 48, true},  {0x1B, 48, true},   // versions 4 and 3, mode 3
        {0x23, 47, false}, {0x21, 48, false},  // short; mode 1 (symmetric active)
        {0x24, 48, false}, {0x25, 48, false},  // mode 4 (server), mode 5 (broadcast)
        {0x00, 48, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(!sntp_reply(request_with(c.first, c.length), now, str("IPv6")).empty(), c.answered)
            << int(c.first) << "/" << c.length;
}

class sntp_on_loopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("sntp"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        REQUIRE_SUITE_NAMESPACE(ns);
        init_registry();
        ipv4_enabled = true;
        ipv6_enabled = true;
        sntp_clock = [] { return atimestamp::now(); };
    }
    void TearDown() override
    {
        sntp_socket4.close();
        sntp_socket6.close();
        init_registry();
    }

    // Serves both sockets for a while, as the control loop does.
    static void serve(int ms) REQUIRES(ctrl_run_mutex)
    {
        pollfd fds[2] = {{sntp_socket4.get_socket(), POLLIN, 0}, {sntp_socket6.get_socket(), POLLIN, 0}};
        if (poll(fds, 2, ms) <= 0) return;
        udp* sockets[2] = {&sntp_socket4, &sntp_socket6};
        for (int i = 0; i < 2; i++) {
            if (!(fds[i].revents & POLLIN)) continue;
            str data;
            ip_port source;
            sockets[i]->recv(data, source);
            if (!data.empty()) sntp_input(data, source);
        }
    }

    // Sends a request from a fresh socket on the address and reads what
    // comes back within a bound.
    static str ask(const char* address, const str& request, int bound_ms = 2000) REQUIRES(ctrl_run_mutex)
    {
        const str bytes = parse_ip_address(str(address));
        udp client;
        if (!client.bind(0, bytes, true)) return str();
        client.set(ip_port(bytes, 123));
        client.send(request);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            serve(20);
            str reply;
            ip_port from;
            client.recv(reply, from);
            if (!reply.empty()) return reply;
        }
        return str();
    }

    inline static suite_namespace ns;
};

TEST_F(sntp_on_loopback, only_a_port_number_in_the_setting_opens_the_server)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* setting;
        bool opened;
    } cases[] = {{"", false},  {"abc", false},   {"12a", false},    {"0", false},
                 {"-5", false}, {"70000", false}, {"99999999999999", false}, {" 12345 ", true}};
    for (const auto& c : cases) {
        ctrl_write_setting(setting::ip_ntp_port, str(c.setting));
        open_sntp_ports();
        EXPECT_EQ(sntp_socket4.open(), c.opened) << c.setting;
        EXPECT_EQ(sntp_socket6.open(), c.opened) << c.setting;
        if (c.opened) {
            EXPECT_EQ(sntp_socket4.get_port(), 12345);
            EXPECT_EQ(sntp_socket6.get_port(), 12345);
        }
        sntp_socket4.close();
        sntp_socket6.close();
    }
    // An address family switched off gets no socket.
    ipv6_enabled = false;
    ctrl_write_setting(setting::ip_ntp_port, str("12345"));
    open_sntp_ports();
    EXPECT_TRUE(sntp_socket4.open());
    EXPECT_FALSE(sntp_socket6.open());
}

TEST_F(sntp_on_loopback, each_family_is_answered_through_its_own_socket)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::ip_ntp_port, str("123"));
    open_sntp_ports();
    ASSERT_TRUE(sntp_socket4.open());
    ASSERT_TRUE(sntp_socket6.open());
    const str request = request_with(0x23);

    const uint64_t before = atimestamp::now().get_time();
    const str v4 = ask("127.0.0.1", request);
    ASSERT_EQ(v4.length(), 48);
    EXPECT_EQ(v4.midstr(12, 4), parse_ip_address(str("127.0.0.1")));
    EXPECT_EQ(v4.midstr(24, 8), request.midstr(40, 8));
    const uint64_t sent = be32(v4, 40) - 2208988800ull;
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, before + 3);

    const str v6 = ask("::1", request);
    ASSERT_EQ(v6.length(), 48);
    EXPECT_EQ(text_of(v6.midstr(12, 4)), "IPv6");

    // Requests that are not a client's get nothing back.
    EXPECT_TRUE(ask("127.0.0.1", request_with(0x24), 300).empty());
    EXPECT_TRUE(ask("127.0.0.1", request.leftstr(47), 300).empty());
}

TEST_F(sntp_on_loopback, ntpdig_takes_the_time_from_the_server)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("ntpdig");
    ctrl_write_setting(setting::ip_ntp_port, str("123"));
    open_sntp_ports();
    ASSERT_TRUE(sntp_socket4.open());
    ASSERT_TRUE(sntp_socket6.open());
    for (const char* server : {"127.0.0.1", "::1"}) {
        // ntpdig drops a reply whose originate time is not its request's.
        const peer_result result = run_peer_while(ns->inside(std::string("ntpdig -j -t 3 ") + server),
                                                  []() REQUIRES(ctrl_run_mutex) { serve(20); });
        ASSERT_EQ(result.status, 0) << server << ": " << result.output;
        EXPECT_NE(result.output.find("\"stratum\":2"), std::string::npos) << result.output;
        const size_t at = result.output.find("\"offset\":");
        ASSERT_NE(at, std::string::npos) << result.output;
        const double offset = std::stod(result.output.substr(at + 9));
        EXPECT_LT(offset < 0 ? -offset : offset, 1.0) << result.output;
    }
}

TEST(unix_time, reads_the_system_clock)
{
    const int64_t before = int64_t(time(nullptr));
    const int64_t now = unix_time();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
