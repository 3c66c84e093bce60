// A trunk's handling of its registrar's answers: the granted interval and
// refresh delay, the retry after a failure, the sequence check, the flow and
// the keep-alive chosen after a success, the TrunkStatus reports with their
// metrics. Responses are handed in as the response router would; the timers
// are read, not run.
#include "sip/registration/trunk_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_addresses.h"
#include "sip/registration/sip_thread_duties.h"
#include "sip/registration/trunk_keep_alive.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transport/sip_thread.h"
#include "sip/transport/stun.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct status_report {
    std::string trunk, message, minor, report;
};
// The TrunkStatus messages posted for the control half, oldest first.
std::vector<status_report> reports()
{
    std::vector<status_report> found;
    for (const trunk_status_message& m : posted_messages<trunk_status_message>())
        found.push_back({text_of(m.trunk), text_of(m.message), text_of(m.minor), text_of(m.report)});
    return found;
}

class trunk_registration_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_engine_setting(setting::max_ring_duration, str("60"));
        clear_ctrl_queue();
        mutex_guard engine(srv_run_mutex);
        clear();
    }
    void TearDown() override
    {
        clear_ctrl_queue();
        set_engine_setting(setting::max_ring_duration, str());
        mutex_guard engine(srv_run_mutex);
        clear();
    }
    static void clear() REQUIRES(srv_run_mutex)
    {
        while (!srvtrunks.empty()) delete_trunk(str(srvtrunks.begin()->first));
    }
    // A registering trunk set up from the elements, with its registration
    // identity made (as the first attempt makes it).
    static trunk& provider(const std::string& extra = "") REQUIRES(srv_run_mutex)
    {
        setup_trunk(read_link_command<trunk_setup_command>(value_of("<Name>5</Name><TrunkName>Carrier</TrunkName><Account>4711</Account>"
                                         "<Registrar>provider.example</Registrar>" + extra)));
        trunk& record = *find_srvtrunk(str("5"));
        record.init_registration_ids();
        return record;
    }
    // The registrar's answer to the trunk's latest REGISTER (older: to an
    // earlier one), over the transport, with the header lines given.
    static sip_message answer(const trunk& record, const std::string& status_line, const std::string& headers,
                              const std::string& transport = "udp", int older = 0) REQUIRES(srv_run_mutex)
    {
        const uint32_t cseq = get_dialog_cseq(str("REGISTER"), record.call_id, record.from_tag) - 1 - older;
        sip_message response(value_of("SIP/2.0 " + status_line + "\r\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\r\n"
                                      "From: <sip:4711@provider.example>;tag=" + text_of(record.from_tag) + "\r\n"
                                      "To: <sip:4711@provider.example>;tag=r\r\nCall-ID: " +
                                      text_of(record.call_id) + "\r\nCSeq: " + std::to_string(cseq) +
                                      " REGISTER\r\n" + headers + "Content-Length: 0\r\n\r\n"));
        response.transport = transport_type(value_of(transport));
        response.source = ip_port(str("\xc0\x00\x02\x0a", 4), 5060);
        response.socket_name = value_of(transport + "-flow");
        return response;
    }
};

TEST_F(trunk_registration_test, a_success_refreshes_after_the_share_of_the_granted_interval)
{
    struct grant_case {
        const char* name;
        std::string setup;    // more SetupTrunk elements
        std::string headers;  // {line} stands for the trunk's line id
        const char* minor;
        int refresh_seconds;
    };
    const grant_case cases[] = {
        {"our line among two Contacts", "",
         "Contact: <sip:4711@192.0.2.7;line=00000000>;expires=3600, <sip:4711@192.0.2.8;line={line}>;expires=1800\r\n",
         "900 s", 900},
        {"foreign Contacts: the shortest, an absent expiry resetting the running value", "",
         "Contact: <sip:a@h1>;expires=3600, <sip:b@h2>, <sip:c@h3>;expires=1800\r\n", "900 s", 900},
        {"foreign Contacts ending without expiry: no interval", "",
         "Contact: <sip:a@h1>;expires=3600, <sip:b@h2>;expires=1800, <sip:c@h3>\r\n", "No refresh interval", 60},
        {"one Contact without expiry: the Expires header", "", "Contact: <sip:4711@h>\r\nExpires: 600\r\n", "300 s",
         300},
        {"a short grant is raised to the minimum", "", "Contact: <sip:4711@h>;expires=14\r\n", "10 s", 10},
        {"no fraction: half, whatever the minimum", "<Fraction></Fraction><Minimum>5000</Minimum>",
         "Contact: <sip:4711@h>;expires=3600\r\n", "1800 s", 1800},
        {"a keep-alive interval without kind shortens the refresh", "<Keepalive>30</Keepalive>",
         "Contact: <sip:4711@h>;expires=3600\r\n", "30 s", 30},
        {"no expiry named at all keeps the one we asked for", "<Expires>200</Expires>", "Contact: <sip:4711@h>\r\n",
         "100 s", 100},
        {"no Contact and no Expires keeps the one we asked for", "", "", "1800 s", 1800},
    };
    mutex_guard engine(srv_run_mutex);
    for (const grant_case& c : cases) {
        clear_ctrl_queue();
        trunk& record = provider(c.setup);
        std::string headers = c.headers;
        const size_t at = headers.find("{line}");
        if (at != std::string::npos) headers.replace(at, 6, text_of(record.line_id));
        handle_register_response(record, answer(record, "200 OK", headers));
        ASSERT_EQ(reports().size(), 1u) << c.name;
        EXPECT_EQ(reports()[0].trunk, "5") << c.name;
        EXPECT_EQ(reports()[0].message, "200 OK") << c.name;
        EXPECT_EQ(reports()[0].minor, c.minor) << c.name;
        EXPECT_EQ(record.registered, c.refresh_seconds != 60) << c.name;
        EXPECT_EQ(record.refresh_timer.remaining_seconds(), c.refresh_seconds) << c.name;
        delete_trunk(str("5"));
    }
}

TEST_F(trunk_registration_test, a_failure_retries_after_a_minute_and_forgets_the_flow)
{
    mutex_guard engine(srv_run_mutex);
    trunk& record = provider();
    handle_register_response(record, answer(record, "200 OK", "Contact: <sip:4711@h>;expires=3600\r\n", "tcp"));
    ASSERT_TRUE(record.registered);
    EXPECT_EQ(text_of(record.flow_transport.serialize()), "tcp");
    EXPECT_EQ(text_of(record.flow_socket), "tcp-flow");
    // A stream flow without configuration gets CRLF every 30 s.
    EXPECT_EQ(record.keepalive_kind, keepalive_crlf);
    EXPECT_EQ(record.keepalive_timer.remaining_seconds(), 30);

    // An answer to an older REGISTER is only logged.
    clear_ctrl_queue();
    handle_register_response(record, answer(record, "403 Forbidden", "", "tcp", 1));
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(record.registered);
    // A provisional answer changes nothing either.
    handle_register_response(record, answer(record, "100 Trying", "", "tcp"));
    EXPECT_TRUE(reports().empty());

    handle_register_response(record, answer(record, "403 Forbidden", "", "tcp"));
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0].message, "403 Forbidden");
    EXPECT_EQ(reports()[0].minor, "Registration failed, retry after 60 seconds");
    EXPECT_FALSE(record.registered);
    EXPECT_FALSE(record.flow_transport.valid());
    EXPECT_TRUE(record.flow_socket.empty());
    EXPECT_FALSE(record.keepalive_timer.pending());
    EXPECT_EQ(record.refresh_timer.remaining_seconds(), 60);
}

TEST_F(trunk_registration_test, the_keep_alive_follows_the_outbound_proxy_the_flow_and_the_registrar)
{
    struct keep_case {
        const char* name;
        std::string setup, headers, transport;
        int kind, interval;
        bool timer;
    };
    const keep_case cases[] = {
        {"CRLF named in capitals with an interval", "<OutboundProxy>sip:192.0.2.1;keepalive=CRLF;interval=25"
                                                    "</OutboundProxy>", "", "udp", keepalive_crlf, 25, true},
        {"STUN over UDP", "<OutboundProxy>sip:192.0.2.1;keepalive=stun</OutboundProxy>", "", "udp", keepalive_stun,
         20, true},
        {"STUN over TCP", "<OutboundProxy>sip:192.0.2.1;keepalive=stun</OutboundProxy>", "", "tcp", keepalive_stun,
         60, true},
        {"nothing configured over TLS", "", "", "tls", keepalive_crlf, 30, true},
        {"nothing configured over UDP", "", "", "udp", keepalive_none, 0, false},
        {"an interval alone over UDP: packets none", "<Keepalive>45</Keepalive>", "", "udp", keepalive_none, 45,
         false},
        {"a Nortel firewall", "", "Supported: path, com.nortelnetworks.firewall\r\n", "udp", keepalive_crlf, 10,
         true},
    };
    mutex_guard engine(srv_run_mutex);
    for (const keep_case& c : cases) {
        trunk& record = provider(c.setup);
        handle_register_response(record,
                                 answer(record, "200 OK", "Contact: <sip:4711@h>;expires=3600\r\n" + c.headers,
                                        c.transport));
        EXPECT_EQ(record.keepalive_kind, c.kind) << c.name;
        EXPECT_EQ(record.keepalive_interval, c.interval) << c.name;
        EXPECT_EQ(record.keepalive_timer.pending(), c.timer) << c.name;
        if (c.timer) {
            EXPECT_EQ(record.keepalive_timer.remaining_seconds(), c.interval) << c.name;
        }
        delete_trunk(str("5"));
    }

    // A refresh's success leaves a pending keep-alive where it is.
    trunk& record = provider();
    record.keepalive_timer.callback(sip_thread_queue, int64_t(7) * 1000000000,
                                    callback_argument(send_keep_alive, record.name));
    handle_register_response(record, answer(record, "200 OK", "Contact: <sip:4711@h>;expires=3600\r\n", "tcp"));
    EXPECT_EQ(record.keepalive_timer.remaining_seconds(), 7);
}

TEST_F(trunk_registration_test, status_reports_carry_the_registration_metrics_when_due)
{
    mutex_guard engine(srv_run_mutex);
    trunk& record = provider();
    registration_metrics& metrics = record.metrics;

    // A grant of report_period or more: the full form each time.
    metrics.start(str("provider.example"));
    handle_register_response(record, answer(record, "200 OK", "Contact: <sip:4711@h>;expires=3600\r\n"));
    ASSERT_EQ(reports().size(), 1u);
    const std::string full = reports()[0].report;
    EXPECT_EQ(full.rfind("x-RegData: RPN=provider.example\r\nx-RegMetrics: RRD=", 0), 0u) << full;
    EXPECT_NE(full.find(" RRS=200\r\n"), std::string::npos) << full;

    // Short grants: the first only starts the period; once it has passed,
    // the interim form sums up what happened since.
    clear_ctrl_queue();
    metrics.last_report.clear();
    metrics.start(str("provider.example"));
    handle_register_response(record, answer(record, "200 OK", "Contact: <sip:4711@h>;expires=60\r\n"));
    metrics.start(str("provider.example"));
    handle_register_response(record, answer(record, "408 Request Timeout", ""));
    metrics.start(str("provider.example"));
    handle_register_response(record, answer(record, "401 Unauthorized", ""));
    ASSERT_EQ(reports().size(), 3u);
    for (const status_report& r : reports()) EXPECT_EQ(r.report, "") << r.message;
    metrics.last_report += -int64_t(301) * 1000000000;
    metrics.start(str("provider.example"));
    handle_register_response(record, answer(record, "200 OK", "Contact: <sip:4711@h>;expires=60\r\n"));
    ASSERT_EQ(reports().size(), 4u);
    const std::string interim = reports()[3].report;
    EXPECT_EQ(interim.rfind("x-RegData: RPN=provider.example\r\nx-RegIntMetrics: RMD=", 0), 0u) << interim;
    EXPECT_NE(interim.find(" RSC=2 RFC=2 RFT=1 RFU=1 RDU=0\r\n"), std::string::npos) << interim;
    EXPECT_EQ(metrics.success_count, 0);
    EXPECT_EQ(metrics.failure_count, 0);

    // No attempt in progress: nothing to report.
    EXPECT_EQ(text_of(metrics.finish(200, 3600)), "");
}

TEST_F(trunk_registration_test, discovery_switches_in_the_collected_lists_whole)
{
    mutex_guard engine(srv_run_mutex);
    // Without account the trunk only discovers.
    setup_trunk(read_link_command<trunk_setup_command>(str("<Name>9</Name><Address>gw.example</Address>")));
    trunk& record = *find_srvtrunk(str("9"));
    record.flow_transport = transport_type(str("udp"));
    record.flow_socket = str("udp-1");
    add_to_trusted(str("9"), transport_type(str("udp")), ip_port(str("\xc0\x00\x02\x01", 4), 5060));
    add_to_trusted(str("9"), transport_type(str("udp")), ip_port(str("\xc0\x00\x02\x01", 4), 5060));
    add_to_inbound(str("9"), str("192.0.2.2"));
    EXPECT_TRUE(record.trusted_addresses.empty()) << "nothing is in force before the end";
    finish_trusted_address(str("9"));
    EXPECT_EQ(record.trusted_addresses, std::set<str>{str("udp:192.0.2.1:5060")});
    EXPECT_EQ(record.inbound_addresses, std::set<str>{str("192.0.2.2")});
    EXPECT_FALSE(record.flow_transport.valid());
    EXPECT_TRUE(record.flow_socket.empty());

    // The next discovery replaces both lists.
    record.pending_trusted_addresses.clear();
    record.pending_inbound_addresses.clear();
    add_to_inbound(str("9"), str("192.0.2.3:5070"));
    finish_trusted_address(str("9"));
    EXPECT_TRUE(record.trusted_addresses.empty());
    EXPECT_EQ(record.inbound_addresses, std::set<str>{str("192.0.2.3:5070")});

    // Fail counts: per trunk, never for loopback calls or unknown names.
    increase_service_access_fail_count(str("9"));
    increase_service_access_fail_count(str("9"));
    increase_service_access_fail_count(str("lo"));
    increase_service_access_fail_count(str("nobody"));
    EXPECT_EQ(get_service_access_fail_count(str("9")), 2);
    EXPECT_EQ(get_service_access_fail_count(str("lo")), 0);
    EXPECT_EQ(get_service_access_fail_count(str("nobody")), 0);
    reset_service_access_fail_count(str("9"));
    EXPECT_EQ(get_service_access_fail_count(str("9")), 0);
    // Unknown names are ignored by the list operations too.
    add_to_trusted(str("nobody"), transport_type(str("udp")), ip_port());
    finish_trusted_address(str("nobody"));
}

}  // namespace

namespace {

// The control half's periodic nudge restarts only the trunks whose discovery
// timed out and that should be registered; the restart of a trunk without
// anything to discover goes straight on to its REGISTER.
TEST_F(trunk_registration_test, the_nudge_restarts_trunks_whose_discovery_timed_out)
{
    mutex_guard engine(srv_run_mutex);
    const char* const names[] = {"a", "b", "c", "d", "e"};
    for (const char* name : names) {
        setup_trunk(read_link_command<trunk_setup_command>(value_of(std::string("<Name>") + name +
                                         "</Name><Account>4711</Account><Registrar>127.0.0.1:9</Registrar>")));
        find_srvtrunk(str(name))->init_registration_ids();
        ASSERT_TRUE(set_trunk_state(str(name), 4));
    }
    find_srvtrunk(str("b"))->registered = true;
    find_srvtrunk(str("c"))->disabled = true;
    find_srvtrunk(str("d"))->state = 3;
    find_srvtrunk(str("e"))->account = str();
    EXPECT_FALSE(set_trunk_state(str("none"), 4));

    refresh_trunk_registration();
    EXPECT_EQ(find_srvtrunk(str("a"))->state, 5) << "registering again";
    EXPECT_EQ(text_of(find_srvtrunk(str("a"))->register_request.method), "REGISTER");
    EXPECT_EQ(find_srvtrunk(str("b"))->state, 4);
    EXPECT_EQ(find_srvtrunk(str("c"))->state, 4);
    EXPECT_EQ(find_srvtrunk(str("d"))->state, 3);
    EXPECT_EQ(find_srvtrunk(str("e"))->state, 4);

    // Timers of a trunk that is gone find nothing and do nothing; a
    // keep-alive without a known flow sends nothing but keeps its rhythm.
    refresh_procedure(str("gone"));
    send_keep_alive(str("gone"));
    trunk& b = *find_srvtrunk(str("b"));
    b.keepalive_kind = keepalive_crlf;
    b.keepalive_interval = 12;
    send_keep_alive(str("b"));
    EXPECT_EQ(b.keepalive_timer.remaining_seconds(), 12);
}

// The keep-alive's STUN request is kept; the binding response that the SIP
// thread hands over (by the registration of the registrar's duties) gives
// the trunk whose request it answers its public address, and only that one.
TEST_F(trunk_registration_test, a_stun_answer_to_the_keep_alive_gives_the_trunk_its_public_address)
{
    register_sip_thread_duties();
    mutex_guard engine(srv_run_mutex);
    trunk& record = provider("<OutboundProxy>sip:192.0.2.1;keepalive=stun</OutboundProxy>");
    record.keepalive_kind = keepalive_stun;
    record.flow_transport = transport_type::udp;
    record.flow_destination = ip_port(str("\xc0\x00\x02\x01", 4), 3478);
    record.flow_socket = str("udp-flow");
    send_keep_alive(record.name);
    ASSERT_GE(record.stun_request.length(), 20);
    const stun_packet request(record.stun_request, false);
    EXPECT_EQ(request.type, 1);

    setup_trunk(read_link_command<trunk_setup_command>(value_of("<Name>6</Name><Account>4712</Account><Registrar>other.example</Registrar>")));
    trunk& other = *find_srvtrunk(str("6"));
    other.stun_request = stun_packet(1, str(), false).serialize();

    stun_packet stranger(0x0101, str(), false);
    stranger.mapped_address = stun_address_value(1, str("\xcb\x00\x71\x09", 4), 1);
    sip_thread_hooks.stun_response(stranger.serialize());
    EXPECT_TRUE(record.public_address.empty());

    stun_packet answer(0x0101, request.transaction_id, false);
    answer.mapped_address = stun_address_value(1, str("\xcb\x00\x71\x05", 4), 40000);
    sip_thread_hooks.stun_response(answer.serialize());
    EXPECT_EQ(record.public_address, str("\xcb\x00\x71\x05", 4));
    EXPECT_EQ(record.public_port, 40000);
    EXPECT_TRUE(other.public_address.empty());
    EXPECT_EQ(other.public_port, 0);
    sip_thread_hooks = sip_thread_functions();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
