// The SIP packet log: which setting covers a packet, the watch list, packets
// of call legs, the domain log a packet outside a call reaches, and the
// secrets that never show in the clear.
#include "sip/transport/sip_packet_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log/log_domain.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_intake.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// ---- secrets --------------------------------------------------------------------

struct secret_case {
    const char* name;
    const char* packet;
    const char* shown;
};

std::vector<secret_case> secret_cases()
{
    return {
        {"authorization",
         "REGISTER sip:pbx SIP/2.0\r\nAuthorization: Digest username=\"41\", response=\"0123abcd\"\r\nCSeq: 2 REGISTER\r\n\r\n",
         "REGISTER sip:pbx SIP/2.0\r\nAuthorization: ***\r\nCSeq: 2 REGISTER\r\n\r\n"},
        {"proxy_authorization_any_case_and_folded",
         "INVITE sip:1@pbx SIP/2.0\r\nproxy-authorization : Digest username=\"41\",\r\n  response=\"ffee\"\r\n\t"
         "nonce=\"1\"\r\nTo: <sip:1@pbx>\r\n\r\n",
         "INVITE sip:1@pbx SIP/2.0\r\nproxy-authorization : ***\r\nTo: <sip:1@pbx>\r\n\r\n"},
        {"bare_line_feeds", "REGISTER sip:pbx SIP/2.0\nAuthorization: NTLM abcdef\nCSeq: 1 REGISTER\n\n",
         "REGISTER sip:pbx SIP/2.0\nAuthorization: ***\nCSeq: 1 REGISTER\n\n"},
        {"sdp_crypto_keys",
         "INVITE sip:1@pbx SIP/2.0\r\nContent-Length: 1\r\n\r\nv=0\r\n"
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4\r\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:4;"
         "inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20|2:4\r\n"
         "A=CRYPTO:3 AES_CM_128_HMAC_SHA1_80 INLINE:d0RmdmcmVCspeEc3QGZiNWpVLFJhQX1cfHAwJSoj\r\n",
         "INVITE sip:1@pbx SIP/2.0\r\nContent-Length: 1\r\n\r\nv=0\r\n"
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***|2^20|1:4\r\n"
         "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:***|2^20|1:4;inline:***|2^20|2:4\r\n"
         "A=CRYPTO:3 AES_CM_128_HMAC_SHA1_80 INLINE:***\r\n"},
        {"challenges_and_lookalikes_stay",
         "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"abc\"\r\nX-Authorization-Hint: none\r\n"
         "Subject: Authorization: none\r\n\r\n",
         "SIP/2.0 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"abc\"\r\nX-Authorization-Hint: none\r\n"
         "Subject: Authorization: none\r\n\r\n"},
        {"a_header_after_a_hidden_one_is_kept",
         "BYE sip:1@pbx SIP/2.0\r\nAuthorization: Digest a=1\r\nVia: SIP/2.0/UDP h\r\n\r\n",
         "BYE sip:1@pbx SIP/2.0\r\nAuthorization: ***\r\nVia: SIP/2.0/UDP h\r\n\r\n"},
        {"a_last_line_without_line_end", "MESSAGE sip:a SIP/2.0\r\nAuthorization: Digest x",
         "MESSAGE sip:a SIP/2.0\r\nAuthorization: ***"},
        // Keyed digits are PINs as often as menu choices: the digit goes,
        // the length stays, so the packet's Content-Length still fits.
        {"info_dtmf_relay_digit",
         "INFO sip:1@pbx SIP/2.0\r\nContent-Type: application/dtmf-relay\r\nContent-Length: 24\r\n\r\n"
         "Signal=5\r\nDuration=160\r\n",
         "INFO sip:1@pbx SIP/2.0\r\nContent-Type: application/dtmf-relay\r\nContent-Length: 24\r\n\r\n"
         "Signal=*\r\nDuration=160\r\n"},
        {"info_dtmf_compact_type_and_spaces",
         "INFO sip:1@pbx SIP/2.0\r\nc: Application/DTMF-Relay;x=1\r\n\r\nsignal = #\r\nDuration= 250\r\n",
         "INFO sip:1@pbx SIP/2.0\r\nc: Application/DTMF-Relay;x=1\r\n\r\nsignal = *\r\nDuration= 250\r\n"},
        {"info_plain_dtmf_body", "INFO sip:1@pbx SIP/2.0\r\nContent-Type: application/dtmf\r\n\r\n7",
         "INFO sip:1@pbx SIP/2.0\r\nContent-Type: application/dtmf\r\n\r\n*"},
        {"other_bodies_keep_their_signal_lines",
         "NOTIFY sip:1@pbx SIP/2.0\r\nContent-Type: text/plain\r\n\r\nSignal=5\r\n",
         "NOTIFY sip:1@pbx SIP/2.0\r\nContent-Type: text/plain\r\n\r\nSignal=5\r\n"},
    };
}

class secrets : public ::testing::TestWithParam<secret_case> {};

TEST_P(secrets, are_shown_as_stars)
{
    const secret_case& c = GetParam();
    EXPECT_EQ(text_of(hide_sip_secrets(str(c.packet))), c.shown);
}

INSTANTIATE_TEST_SUITE_P(packet_log, secrets, ::testing::ValuesIn(secret_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- where a packet goes --------------------------------------------------------

class packet_log_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (setting which : {setting::log_sip_register, setting::log_sip_subnot, setting::log_sip_other,
                              setting::log_sip_dialog})
            set_engine_setting(which, "false");
        set_engine_setting(setting::log_sip_watchlist, "");
    }
    void TearDown() override
    {
        for (setting which : {setting::log_sip_register, setting::log_sip_subnot, setting::log_sip_other,
                              setting::log_sip_dialog, setting::log_sip_watchlist})
            set_engine_setting(which, "");
        sip_packet_log_hooks.call_leg = nullptr;
    }
    static sip_message message_of(const char* cseq_method, int slot = -1)
    {
        sip_message message;
        message.cseq_method = cseq_method;
        message.port_slot = slot;
        return message;
    }
    // The PACKETS lines written while logging one packet.
    static std::vector<log_domain::log_entry> log_one(const sip_message& message, const char* peer,
                                                      const char* packet = "OPTIONS sip:pbx SIP/2.0\r\n\r\n")
        REQUIRES(srv_run_mutex)
    {
        log_capture log({log_category::PACKETS});
        log_sip_packet(message, str(peer), "Rx", str(packet), ip_port(str(192, 0, 2, 7), 5060),
                       ip_port(str(192, 0, 2, 1), 5060));
        std::vector<log_domain::log_entry> lines;
        for (const auto& entry : log.entries()) {
            if (entry.category == log_category::PACKETS) lines.push_back(entry);
        }
        return lines;
    }
};

TEST_F(packet_log_test, each_kind_of_transaction_has_its_setting)
{
    mutex_guard engine(srv_run_mutex);
    struct kind {
        const char* method;
        setting which;
    };
    const kind kinds[] = {
        {"REGISTER", setting::log_sip_register}, {"SUBSCRIBE", setting::log_sip_subnot},
        {"NOTIFY", setting::log_sip_subnot},     {"OPTIONS", setting::log_sip_other},
        {"MESSAGE", setting::log_sip_other},     {"register", setting::log_sip_other},
        {"INVITE", setting::log_sip_dialog},
    };
    for (const kind& k : kinds) {
        EXPECT_TRUE(log_one(message_of(k.method), "udp:192.0.2.7:5060").empty()) << k.method << " with all off";
        set_engine_setting(k.which, "true");
        auto lines = log_one(message_of(k.method), "udp:192.0.2.7:5060");
        ASSERT_EQ(lines.size(), 1u) << k.method;
        EXPECT_EQ(lines[0].level, 5);
        EXPECT_EQ(text_of(lines[0].text), "SIP Rx udp:192.0.2.7:5060:");
        set_engine_setting(k.which, "false");
    }
}

TEST_F(packet_log_test, a_response_is_classed_by_its_cseq_method_and_its_credentials_hidden)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::log_sip_register, "true");
    sip_message response = message_of("REGISTER");
    auto lines = log_one(response, "tcp:192.0.2.7:5060",
                         "REGISTER sip:pbx SIP/2.0\r\nAuthorization: Digest response=\"secret\"\r\n\r\n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(text_of(lines[0].tag), "REGISTER sip:pbx SIP/2.0\r\nAuthorization: ***\r\n\r\n");
}

TEST_F(packet_log_test, watched_peers_are_always_logged)
{
    mutex_guard engine(srv_run_mutex);
    struct watch_case {
        const char* list;
        const char* peer;
        bool logged;
    };
    const watch_case cases[] = {
        {"192.0.2.7", "udp:192.0.2.7:5060", true},
        {"198.51.100.1  192.0.2.7:5080", "tls:192.0.2.7:5061", true},
        {"192.0.2.70", "udp:192.0.2.7:5060", false},
        {"[2001:db8::7]:5060", "tls:[2001:db8::7]:5061", true},
        {"2001:db8::7", "udp:[2001:db8::7]:5060", false},
        {"[2001:DB8::7]", "udp:[2001:db8::7]:5060", false},
        {"", "udp:192.0.2.7:5060", false},
    };
    for (const watch_case& c : cases) {
        set_engine_setting(setting::log_sip_watchlist, c.list);
        EXPECT_EQ(in_sip_watchlist(str(c.peer)), c.logged) << c.list << " / " << c.peer;
        EXPECT_EQ(log_one(message_of("OPTIONS"), c.peer).size(), c.logged ? 1u : 0u) << c.list << " / " << c.peer;
    }
}

struct leg_packet {
    int slot;
    std::string packet;
    std::string direction;
    std::string peer;
    ip_port sender;
    ip_port receiver;
};
std::vector<leg_packet> leg_packets;

void record_leg_packet(int slot, const str& packet, const str& direction, const str& peer, const ip_port& sender,
                       const ip_port& receiver)
{
    leg_packets.push_back({slot, text_of(packet), text_of(direction), text_of(peer), sender, receiver});
}

TEST_F(packet_log_test, packets_of_a_call_leg_go_to_the_leg_only)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::log_sip_dialog, "true");
    sip_packet_log_hooks.call_leg = record_leg_packet;
    leg_packets.clear();
    EXPECT_TRUE(log_one(message_of("INVITE", 3), "udp:192.0.2.7:5060",
                        "INVITE sip:1@pbx SIP/2.0\r\nProxy-Authorization: Digest x\r\n\r\n")
                    .empty());
    ASSERT_EQ(leg_packets.size(), 1u);
    EXPECT_EQ(leg_packets[0].slot, 3);
    // As it came: the leg's log hides the secrets where it shows them.
    EXPECT_EQ(leg_packets[0].packet, "INVITE sip:1@pbx SIP/2.0\r\nProxy-Authorization: Digest x\r\n\r\n");
    EXPECT_EQ(leg_packets[0].direction, "Rx");
    EXPECT_EQ(leg_packets[0].peer, "udp:192.0.2.7:5060");
    EXPECT_EQ(leg_packets[0].sender, ip_port(str(192, 0, 2, 7), 5060));
    EXPECT_EQ(leg_packets[0].receiver, ip_port(str(192, 0, 2, 1), 5060));

    // Slots beyond the table are no call leg.
    EXPECT_EQ(log_one(message_of("INVITE", 512), "udp:192.0.2.7:5060").size(), 1u);
    EXPECT_EQ(leg_packets.size(), 1u);
}

// Callers skip the work of logging when nothing would record the packet; the
// question must agree with where log_sip_packet sends it.
TEST_F(packet_log_test, a_packet_counts_as_logged_exactly_where_it_is_recorded)
{
    mutex_guard engine(srv_run_mutex);
    const int saved = get_log_level(log_category::PACKETS);
    struct logged_case {
        int slot;
        bool leg_log;
        const char* level;
        bool logged;
    } cases[] = {
        {3, true, "0", true},    {3, false, "9", false}, {-1, true, "5", true},
        {-1, true, "4", false},  {512, true, "5", true}, {512, true, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        SCOPED_TRACE(c.level);
        sip_packet_log_hooks.call_leg = c.leg_log ? record_leg_packet : nullptr;
        set_log_level(log_category::PACKETS, str(c.level));
        EXPECT_EQ(sip_packet_logged(message_of("OPTIONS", c.slot)), c.logged);
    }
    set_log_level(log_category::PACKETS, str(saved, 0));
}

// ---- domain logs ----------------------------------------------------------------

// Two tenants, each keeping its lines and taking PACKETS as the system does;
// the system log is quiet so that only the domain logs answer.
class domain_packet_log_test : public packet_log_test {
protected:
    static constexpr int first = 4;
    static constexpr int second = 5;
    void SetUp() override
    {
        packet_log_test::SetUp();
        srv_domain_aliases.clear();
        srv_domain_aliases[str("a.example")] = first;
        srv_domain_aliases[str("alias.a.example")] = first;
        srv_domain_aliases[str("b.example")] = second;
        saved_packets = get_log_level(log_category::PACKETS);
        for (int domain : {first, second}) {
            set_domain_log_length(domain, -1);
            set_domain_log_level(domain, log_category::PACKETS, str("5"));
            clear_log(domain);
        }
    }
    void TearDown() override
    {
        for (int domain : {first, second}) {
            set_domain_log_length(domain, 0);
            set_domain_log_level(domain, log_category::PACKETS, str("0"));
            clear_log(domain);
        }
        set_log_level(log_category::PACKETS, str(saved_packets, 0));
        srv_domain_aliases.clear();
        packet_log_test::TearDown();
    }
    static std::vector<std::string> domain_lines(int domain)
    {
        mutex_guard guard(log_mutex);
        std::vector<std::string> lines;
        for (const auto& entry : get_domain_log(domain).entries)
            if (entry.category == log_category::PACKETS) lines.push_back(text_of(entry.tag));
        return lines;
    }
    static sip_message parsed(const std::string& text)
    {
        sip_message message;
        message.raw = str(text.c_str());
        message.parse();
        return message;
    }
    int saved_packets = 0;
};

TEST_F(domain_packet_log_test, a_packet_outside_a_call_reaches_the_log_of_its_own_domain_only)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::log_sip_register, "true");
    set_engine_setting(setting::log_sip_other, "true");
    struct domain_case {
        const char* name;
        std::string packet;
        int domain_id;
        int domain;  // 0: no domain log gets it
    } cases[] = {
        {"request_by_its_to", "REGISTER sip:A.example SIP/2.0\r\nTo: <sip:41@a.example>\r\nCSeq: 1 REGISTER\r\n\r\n",
         0, first},
        {"alias_of_a_domain", "REGISTER sip:10.0.0.1 SIP/2.0\r\nTo: <sip:41@alias.a.example>\r\nCSeq: 1 REGISTER\r\n\r\n",
         0, first},
        {"response_by_its_to",
         "SIP/2.0 401 Unauthorized\r\nTo: <sip:42@b.example>;tag=1\r\nCSeq: 1 REGISTER\r\n\r\n", 0, second},
        {"request_uri_when_to_names_none",
         "OPTIONS sip:b.example SIP/2.0\r\nTo: <sip:x@unknown.example>\r\nCSeq: 1 OPTIONS\r\n\r\n", 0, second},
        // A response's request-URI is nobody's: only its To counts.
        {"response_to_no_domain", "SIP/2.0 200 OK\r\nTo: <sip:x@unknown.example>\r\nCSeq: 1 OPTIONS\r\n\r\n", 0,
         0},
        {"sent_for_a_domain_wins",
         "OPTIONS sip:b.example SIP/2.0\r\nTo: <sip:x@b.example>\r\nCSeq: 1 OPTIONS\r\n\r\n", first, first},
    };
    for (const domain_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int domain : {first, second}) clear_log(domain);
        sip_message message = parsed(c.packet);
        message.domain_id = c.domain_id;
        set_log_level(log_category::PACKETS, str("0"));
        EXPECT_EQ(sip_packet_logged(message), c.domain != 0);
        log_sip_packet(message, str("udp:192.0.2.7:5060"), str("Rx"), message.raw, ip_port(str(192, 0, 2, 7), 5060),
                       ip_port(str(192, 0, 2, 1), 5060));
        for (int domain : {first, second}) {
            const auto lines = domain_lines(domain);
            if (domain == c.domain) {
                ASSERT_EQ(lines.size(), 1u) << "domain " << domain;
                EXPECT_EQ(lines[0], c.packet);
            } else {
                EXPECT_TRUE(lines.empty()) << "domain " << domain;
            }
        }
    }
}

TEST_F(domain_packet_log_test, the_domain_log_follows_the_switches_and_its_own_level)
{
    mutex_guard engine(srv_run_mutex);
    const std::string packet =
        "REGISTER sip:a.example SIP/2.0\r\nTo: <sip:41@a.example>\r\nAuthorization: Digest response=\"x\"\r\n"
        "CSeq: 1 REGISTER\r\n\r\n";
    const sip_message message = parsed(packet);
    // Each call from a peer of its own: the log counts an exact repeat of
    // its last line instead of writing it again.
    int peer = 0;
    const auto log_it = [&message, &peer] {
        clear_log(first);
        const str address(192, 0, 2, ++peer);
        log_sip_packet(message, str("udp:") + ip_to_text(address, true) + ":5060", str("Rx"), message.raw,
                       ip_port(address, 5060), ip_port(str(192, 0, 2, 100), 5060));
        return domain_lines(first);
    };
    // The switch of its kind is off: nothing, unless the peer is watched.
    EXPECT_TRUE(log_it().empty());
    set_engine_setting(setting::log_sip_watchlist, "192.0.2.2");
    EXPECT_EQ(log_it().size(), 1u);
    set_engine_setting(setting::log_sip_watchlist, "");
    set_engine_setting(setting::log_sip_register, "true");
    const auto lines = log_it();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("response"), std::string::npos) << "credentials reach the domain log";
    // A domain that does not take PACKETS gets nothing.
    set_domain_log_level(first, log_category::PACKETS, str("0"));
    EXPECT_TRUE(log_it().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
