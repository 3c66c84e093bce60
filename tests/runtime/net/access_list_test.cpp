// The black and white lists (prefixes per family, transport entries) and the
// failure scoring that black-lists a source, with time driven by a test clock
// and the reports caught at the engine seam.
#include "runtime/net/access_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

rtimestamp clock_now;

rtimestamp test_clock()
{
    return clock_now;
}

void advance_ms(int ms)
{
    clock_now += rtimestamp::ms2ticks(ms);
}

struct report {
    std::string address;
    bool state;
    std::string reason;
    std::string body;
};

std::vector<report> reports;

void record_report(const str& address, bool state, const str& reason, const str& body)
{
    reports.push_back({text_of(address), state, text_of(reason), text_of(body)});
}

ip_port source(const char* address, int port)
{
    return ip_port(parse_ip_address(str(address)), port);
}

// A failure or success as the SIP stack or the web server reports it.
void result(const ip_port& from, int weight, int transport, const char* body = "")
{
    authentication_result(rtimestamp::now(), from, weight, transport, str(body));
}

class access_list : public ::testing::Test {
protected:
    void SetUp() override
    {
        bw_clear_all();
        reports.clear();
        clock_now = rtimestamp();
        advance_ms(1000000);
        rtimestamp_source = &test_clock;
        access_list_reports.black_list_adr = &record_report;
    }
    void TearDown() override
    {
        mutex_guard control_half(ctrl_run_mutex);
        rtimestamp_source = &monotonic_clock;
        access_list_reports.black_list_adr = nullptr;
        ctrl_write_setting(setting::blacklist_attempts, str());
        ctrl_write_setting(setting::blacklist_period, str());
        bw_clear_all();
    }
};

struct entry {
    const char* address;
    int port;
    int prefix;
    bool white;
    int transport;
};

struct probe {
    const char* address;
    int port;
    int transport;
    int expected;
};

struct list_scenario {
    const char* name;
    std::vector<entry> entries;
    std::vector<probe> probes;
};

const int udp = bw_transport::sip_udp;
const int stream = bw_transport::sip_stream;
const int control = bw_transport::control;

const list_scenario list_scenarios[] = {
    {"longer prefix decides: black /32 under white /24",
     {{"10.0.0.0", 0, 24, true, 0}, {"10.0.0.5", 0, 32, false, 0}},
     {{"10.0.0.5", 5060, 0, -1}, {"10.0.0.6", 5060, 0, 1}, {"10.0.1.5", 5060, 0, 0}}},
    {"longer prefix decides: white /32 under black /24 and /8",
     {{"10.0.0.0", 0, 24, false, 0}, {"10.0.0.0", 0, 8, false, 0}, {"10.0.0.5", 0, 32, true, 0}},
     {{"10.0.0.5", 1, udp, 1}, {"10.0.0.6", 1, udp, -1}, {"10.9.9.9", 1, 0, -1}, {"11.0.0.1", 1, 0, 0}}},
    {"odd prefix lengths the family keeps",
     {{"192.168.1.0", 0, 30, false, 0}, {"172.16.0.0", 0, 20, true, 0}},
     {{"192.168.1.3", 9, 0, -1}, {"192.168.1.4", 9, 0, 0}, {"172.16.15.255", 9, 0, 1}, {"172.16.16.0", 9, 0, 0}}},
    {"lengths the family cannot store are ignored",
     {{"10.0.0.0", 0, 31, false, 0}, {"10.0.0.1", 5060, 48, false, 0}, {"10.0.0.0", 0, 12, false, 0}},
     {{"10.0.0.0", 5060, 0, 0}, {"10.0.0.1", 0, 0, 0}, {"10.0.0.1", 5060, udp, 0}}},
    {"a transport entry is one address and port on one transport",
     {{"10.0.0.5", 5060, 24, false, udp}},
     {{"10.0.0.5", 5060, udp, -1}, {"10.0.0.5", 5060, stream, 0}, {"10.0.0.5", 5062, udp, 0},
      {"10.0.0.5", 5060, 0, 0}, {"10.0.0.6", 5060, udp, 0}}},
    {"prefix entries beat transport entries",
     {{"10.0.0.5", 443, 0, true, control}, {"10.0.0.0", 0, 16, false, 0}},
     {{"10.0.0.5", 443, control, -1}, {"10.1.0.5", 443, control, 0}}},
    {"a transport entry decides when no prefix covers the source",
     {{"10.0.0.5", 443, 0, true, control}, {"10.0.0.6", 443, 0, false, control}, {"10.1.0.0", 0, 16, false, 0}},
     {{"10.0.0.5", 443, control, 1}, {"10.0.0.6", 443, control, -1}, {"10.0.0.6", 443, stream, 0}}},
    {"IPv6 prefixes",
     {{"2001:db8::", 0, 64, false, 0}, {"2001:db8::1", 0, 128, true, 0}, {"2001:db9::", 0, 96, false, 0}},
     {{"2001:db8::1", 5060, 0, 1},
      {"2001:db8::1:0:0:2", 5060, 0, -1},
      {"2001:db8:0:1::2", 5060, 0, 0},
      {"2001:db9::ffff:ffff", 5060, 0, -1},
      {"2001:db9::1:0:0", 5060, 0, 0}}},
    {"families are kept apart",
     {{"::", 0, 0, false, 0}, {"32.1.13.184", 0, 32, true, 0}},
     {{"2001:db8::1", 5060, 0, -1}, {"10.0.0.1", 5060, 0, 0}, {"32.1.13.184", 1, 0, 1}}},
    {"an IPv4 /0 covers every IPv4 source and no IPv6 source",
     {{"0.0.0.0", 0, 0, false, 0}, {"::1", 5060, 0, true, udp}},
     {{"203.0.113.9", 5060, udp, -1}, {"::1", 5060, udp, 1}, {"::1", 5061, udp, 0}}},
};

TEST_F(access_list, lookup_by_prefix_and_transport)
{
    for (const auto& scenario : list_scenarios) {
        SCOPED_TRACE(scenario.name);
        bw_clear_all();
        for (const auto& e : scenario.entries)
            bw_add_source(source(e.address, e.port), e.prefix, e.white, e.transport);
        for (const auto& p : scenario.probes) {
            SCOPED_TRACE(std::string(p.address) + " port " + std::to_string(p.port) + " transport " +
                         std::to_string(p.transport));
            ip_port from = source(p.address, p.port);
            EXPECT_EQ(bw_lookup(from, p.transport), p.expected);
            EXPECT_EQ(bw_valid_source(from, p.transport), p.expected != -1);
        }
    }
}

TEST_F(access_list, adding_again_replaces_the_flag)
{
    ip_port from = source("10.0.0.5", 5060);
    bw_add_source(from, 48, false, udp);
    EXPECT_EQ(bw_lookup(from, udp), -1);
    bw_add_source(from, 48, true, udp);
    EXPECT_EQ(bw_lookup(from, udp), 1);
    bw_add_source(from, 24, true, 0);
    bw_add_source(from, 24, false, 0);
    EXPECT_EQ(bw_lookup(from, udp), -1);
}

TEST_F(access_list, removing_entries)
{
    ip_port from = source("10.0.0.5", 5060);
    for (int transport : {udp, stream, control}) bw_add_source(from, 0, false, transport);
    bw_add_source(from, 24, false, 0);

    // A length the family cannot store still removes the transport entries.
    bw_sub_source(from, 31);
    EXPECT_EQ(bw_lookup(source("10.0.0.9", 1), 0), -1);
    bw_sub_source(source("10.0.0.200", 7), 24);
    EXPECT_EQ(bw_lookup(from, 0), 0);
    for (int transport : {udp, stream, control}) EXPECT_EQ(bw_lookup(from, transport), 0);

    // Removing what is not there changes nothing.
    bw_sub_source(from, 24);
    bw_sub_source(source("2001:db8::1", 1), 64);
    EXPECT_EQ(bw_lookup(from, udp), 0);
}

struct scoring_case {
    const char* name;
    const char* attempts;  // setting blacklist_attempts; "" for its default
    const char* period;    // setting blacklist_period; "" for its default
    int weight;
    int spacing_ms;
    int failures;
    int first_black_list;  // 1-based failure that black-lists; 0 for none
    int reports;           // every failure at or above the threshold reports
};

const scoring_case scoring_cases[] = {
    {"defaults, full weight", "", "", 16, 0, 30, 10, 21},
    {"defaults, quarter weight", "", "", 4, 0, 60, 40, 21},
    {"three attempts", "3", "", 16, 0, 10, 3, 8},
    // The tenth failure comes at 900 ms; the eleventh (1000 ms) still counts
    // before the sweep ends the record, the twelfth starts a fresh one.
    {"ten failures within the period", "", "", 16, 100, 20, 10, 2},
    // A record then spans at most eight failures: 128 of 160.
    {"failures too far apart for the default period", "", "", 16, 150, 40, 0, 0},
    {"a longer period keeps them in one record", "", "2000", 16, 150, 20, 10, 6},
    {"weight above one attempt", "", "", 40, 0, 10, 4, 7},
};

TEST_F(access_list, failure_scoring_to_black_listing)
{
    mutex_guard control_half(ctrl_run_mutex);
    for (const auto& c : scoring_cases) {
        SCOPED_TRACE(c.name);
        bw_clear_all();
        reports.clear();
        ctrl_write_setting(setting::blacklist_attempts, str(c.attempts));
        ctrl_write_setting(setting::blacklist_period, str(c.period));
        ip_port from = source("198.51.100.7", 5060);

        int first_black_list = 0;
        for (int n = 1; n <= c.failures; n++) {
            result(from, c.weight, udp);
            if (first_black_list == 0 && !bw_valid_source(from, udp)) first_black_list = n;
            advance_ms(c.spacing_ms);
        }
        EXPECT_EQ(first_black_list, c.first_black_list);
        EXPECT_EQ(int(reports.size()), c.reports);
        for (const auto& r : reports) EXPECT_TRUE(r.state);
        if (c.first_black_list == 0) continue;
        // Black-listed on that transport with that port only.
        EXPECT_TRUE(bw_valid_source(from, stream));
        EXPECT_TRUE(bw_valid_source(source("198.51.100.7", 5062), udp));
    }
}

TEST_F(access_list, reports)
{
    mutex_guard control_half(ctrl_run_mutex);
    const struct {
        const char* address;
        int port;
        int transport;
        const char* body;
        const char* expected_address;
        const char* expected_reason;
    } cases[] = {
        {"198.51.100.7", 5060, udp, "REGISTER sip:example.com SIP/2.0", "198.51.100.7:5060", "1"},
        {"2001:db8::7", 5061, stream, "", "[2001:db8::7]:5061", "2"},
        {"203.0.113.1", 443, control, "", "203.0.113.1:443", "3"},
    };
    ctrl_write_setting(setting::blacklist_attempts, str("2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_address);
        reports.clear();
        ip_port from = source(c.address, c.port);
        result(from, 16, c.transport, c.body);
        EXPECT_TRUE(reports.empty());
        result(from, 16, c.transport, c.body);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].address, c.expected_address);
        EXPECT_TRUE(reports[0].state);
        EXPECT_EQ(reports[0].reason, c.expected_reason);
        EXPECT_EQ(reports[0].body, c.body);
        EXPECT_FALSE(bw_valid_source(from, c.transport));
    }
}

TEST_F(access_list, success_ends_the_senders_record)
{
    ip_port from = source("198.51.100.7", 5060);
    // A success without a record reports nothing.
    result(from, 0, udp);
    EXPECT_TRUE(reports.empty());

    // Over UDP the success ends the end point's record and takes its score
    // off the address's; a neighbour on another port keeps its own.
    ip_port neighbour = source("198.51.100.7", 5070);
    for (int n = 0; n < 9; n++) result(from, 16, udp);
    for (int n = 0; n < 9; n++) result(neighbour, 16, udp);
    EXPECT_EQ(authentication_failures_size(), 3);
    result(from, 0, udp, "registered");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].state);
    EXPECT_EQ(reports[0].reason, "1");
    EXPECT_EQ(reports[0].address, "198.51.100.7:5060");
    EXPECT_EQ(reports[0].body, "registered");
    EXPECT_EQ(authentication_failures_size(), 2);
    result(neighbour, 16, udp);
    EXPECT_FALSE(bw_valid_source(neighbour, udp));
    EXPECT_TRUE(bw_valid_source(from, udp));

    // Counting starts again for the sender.
    for (int n = 0; n < 9; n++) result(from, 16, udp);
    EXPECT_TRUE(bw_valid_source(from, udp));
    result(from, 16, udp);
    EXPECT_FALSE(bw_valid_source(from, udp));

    // Over streams the record is the address's, and so is the success.
    bw_clear_all();
    reports.clear();
    ip_port client = source("203.0.113.5", 40001);
    for (int n = 0; n < 9; n++) result(source("203.0.113.5", 40000 + n), 16, stream);
    EXPECT_EQ(authentication_failures_size(), 1);
    result(client, 0, stream, "login ok");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_FALSE(reports[0].state);
    EXPECT_EQ(reports[0].reason, "2");
    EXPECT_EQ(authentication_failures_size(), 0);
}

// Which end points a run of failures lists: over UDP the end point that
// failed, and the whole address only once four times the attempts came from
// its ports; over streams the whole address at once.
TEST_F(access_list, what_failures_list)
{
    struct hop_case {
        const char* name;
        int transport;
        std::vector<std::string> senders;  // "address port", used in turn
        int failures;
        std::vector<std::string> refused;
        std::vector<std::string> admitted;
        std::vector<std::string> reported;
    };
    const hop_case cases[] = {
        {"one UDP end point lists itself only",
         udp, {"198.51.100.7 5060"}, 10,
         {"198.51.100.7 5060"}, {"198.51.100.7 5062", "198.51.100.8 5060"},
         {"198.51.100.7:5060"}},
        {"five UDP ports, 36 failures between them: no port reaches its limit, the address not yet",
         udp, {"198.51.100.7 40001", "198.51.100.7 40002", "198.51.100.7 40003", "198.51.100.7 40004",
               "198.51.100.7 40005"}, 36,
         {}, {"198.51.100.7 40001", "198.51.100.7 5060"}, {}},
        {"a UDP peer hopping ports is stopped at four times the attempts",
         udp, {"198.51.100.7 40001", "198.51.100.7 40002", "198.51.100.7 40003", "198.51.100.7 40004",
               "198.51.100.7 40005"}, 40,
         {"198.51.100.7 40001", "198.51.100.7 5060", "198.51.100.7 1"}, {"198.51.100.8 5060"},
         {"198.51.100.7"}},
        {"an IPv6 peer hopping addresses in its /64",
         udp, {"2001:db8:0:7::1 5060", "2001:db8:0:7::2 5061", "2001:db8:0:7::3 5062", "2001:db8:0:7::4 5063",
               "2001:db8:0:7::5 5064"}, 40,
         {"2001:db8:0:7::99 5060"}, {"2001:db8:0:8::1 5060"}, {"[2001:db8:0:7::5]"}},
        {"IPv6 peers in different /64s never share",
         udp, {"2001:db8:0:1::1 5060", "2001:db8:0:2::1 5060", "2001:db8:0:3::1 5060", "2001:db8:0:4::1 5060",
               "2001:db8:0:5::1 5060"}, 40,
         {}, {"2001:db8:0:1::1 5060"}, {}},
        {"a stream peer that reconnects from new ports",
         stream, {"203.0.113.5 40001", "203.0.113.5 40002", "203.0.113.5 40003"}, 10,
         {"203.0.113.5 40004", "203.0.113.5 40001"}, {"203.0.113.6 40004"}, {"203.0.113.5:40001"}},
        {"IPv4 and IPv6 addresses with the same leading bytes never share",
         stream, {"32.1.13.184 5060", "2001:db8::1 5060"}, 10, {}, {"32.1.13.184 5060", "2001:db8::1 5060"}, {}},
    };
    const auto end_point = [](const std::string& text) {
        const auto blank = text.find(' ');
        return source(text.substr(0, blank).c_str(), std::stoi(text.substr(blank + 1)));
    };
    for (const hop_case& c : cases) {
        SCOPED_TRACE(c.name);
        bw_clear_all();
        reports.clear();
        for (int n = 0; n < c.failures; n++) result(end_point(c.senders[n % c.senders.size()]), 16, c.transport);
        for (const std::string& refused : c.refused) EXPECT_FALSE(bw_valid_source(end_point(refused), c.transport)) << refused;
        for (const std::string& admitted : c.admitted)
            EXPECT_TRUE(bw_valid_source(end_point(admitted), c.transport)) << admitted;
        std::vector<std::string> reported;
        for (const auto& r : reports) reported.push_back(r.address);
        EXPECT_EQ(reported, c.reported);
        // Only the failing transport is touched.
        for (const std::string& refused : c.refused) EXPECT_TRUE(bw_valid_source(end_point(refused), control));
    }
}

// The registrar protects the end point of a live authenticated
// registration: forged failures from it or its neighbours never lock it
// out, though the neighbours are listed; a listing for a proven misdeed
// holds all the same.
TEST_F(access_list, a_registered_end_point_keeps_working)
{
    mutex_guard control_half(ctrl_run_mutex);
    const ip_port phone = source("198.51.100.7", 5060);
    const ip_port neighbour = source("198.51.100.7", 5062);

    // Forged from the phone's own end point: nothing is counted.
    bw_protect_source(phone);
    for (int n = 0; n < 40; n++) result(phone, 16, udp);
    EXPECT_TRUE(bw_valid_source(phone, udp));
    EXPECT_EQ(authentication_failures_size(), 0);
    EXPECT_TRUE(reports.empty());

    // Forged from every other port of the address: the address is listed,
    // the phone still passes.
    for (int n = 0; n < 40; n++) result(source("198.51.100.7", 40000 + n), 16, udp);
    EXPECT_FALSE(bw_valid_source(neighbour, udp));
    EXPECT_TRUE(bw_valid_source(phone, udp));
    // Two devices registered from one end point: one ending leaves it
    // protected, and only the first start and the last end are changes.
    EXPECT_FALSE(bw_protect_source(phone));
    EXPECT_FALSE(bw_unprotect_source(phone));
    EXPECT_TRUE(bw_is_protected(phone));
    EXPECT_TRUE(bw_valid_source(phone, udp));
    // Once its registration ends, the address's listing holds for it too.
    EXPECT_TRUE(bw_unprotect_source(phone));
    EXPECT_FALSE(bw_is_protected(phone));
    EXPECT_FALSE(bw_valid_source(phone, udp));
    EXPECT_FALSE(bw_unprotect_source(phone));
    EXPECT_FALSE(bw_is_protected(phone));
    EXPECT_TRUE(bw_protect_source(phone));
    EXPECT_TRUE(bw_unprotect_source(phone));

    // A permanent entry the administrator made, and a listing for a proven
    // misdeed, hold against a protected end point.
    bw_clear_all();
    bw_protect_source(phone);
    bw_add_source(phone, 0, false, udp);
    EXPECT_FALSE(bw_valid_source(phone, udp));
    bw_sub_source(phone, 48);
    EXPECT_TRUE(bw_valid_source(phone, udp));
    bw_black_list_source(clock_now, phone, udp, str("wrong PINs"));
    EXPECT_FALSE(bw_valid_source(phone, udp));
    EXPECT_TRUE(bw_valid_source(neighbour, udp));
}

// Every listing ends blacklist_expires seconds after it was made, in the
// lookups themselves; an entry made for good stays.
TEST_F(access_list, listings_end_at_their_time)
{
    mutex_guard control_half(ctrl_run_mutex);
    const struct {
        const char* expires;
        int transport;
        int seconds;
    } cases[] = {{"30", udp, 30}, {"", udp, 3600}, {"1", stream, 1}, {"0", control, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expires) + " on " + std::to_string(c.transport));
        bw_clear_all();
        ctrl_write_setting(setting::blacklist_expires, str(c.expires));
        const ip_port from = source("198.51.100.7", 5060);
        for (int n = 0; n < 10; n++) result(from, 16, c.transport);
        const rtimestamp listed = clock_now;
        if (c.seconds > 0) {
            clock_now = listed;
            clock_now += rtimestamp::s2ticks(c.seconds) - 1;
            EXPECT_FALSE(bw_valid_source(from, c.transport));
        }
        clock_now = listed;
        clock_now += rtimestamp::s2ticks(c.seconds);
        EXPECT_TRUE(bw_valid_source(from, c.transport));
        // Counting starts afresh once a sweep has taken the old record.
        advance_ms(2000);
        result(source("198.51.100.99", 5060), 1, c.transport);
        result(from, 16, c.transport);
        EXPECT_TRUE(bw_valid_source(from, c.transport));
    }
    ctrl_write_setting(setting::blacklist_expires, str("30"));

    // Listed again while listed: the later end wins.
    bw_clear_all();
    const ip_port from = source("198.51.100.9", 5060);
    bw_black_list_source(clock_now, from, udp, str());
    advance_ms(20000);
    bw_black_list_source(clock_now, from, udp, str());
    advance_ms(20000);
    EXPECT_FALSE(bw_valid_source(from, udp));
    advance_ms(10000);
    EXPECT_TRUE(bw_valid_source(from, udp));

    // For good: an administrator's entry, even on the same end point.
    bw_add_source(from, 0, false, udp);
    bw_black_list_source(clock_now, from, udp, str());
    advance_ms(3600 * 1000);
    EXPECT_FALSE(bw_valid_source(from, udp));
    ctrl_write_setting(setting::blacklist_expires, str());
}

TEST_F(access_list, listing_a_proven_source)
{
    mutex_guard control_half(ctrl_run_mutex);
    const struct {
        const char* address;
        int port;
        int transport;
        const char* reported;
        const char* also_refused;  // another port of the address
        bool other_port_refused;
    } cases[] = {
        {"198.51.100.7", 5060, udp, "198.51.100.7:5060", "198.51.100.7", false},
        {"198.51.100.7", 40001, stream, "198.51.100.7", "198.51.100.7", true},
        {"2001:db8::7", 40001, stream, "[2001:db8::7]", "2001:db8::8", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        bw_clear_all();
        reports.clear();
        bw_black_list_source(clock_now, source(c.address, c.port), c.transport, str("PIN"));
        EXPECT_FALSE(bw_valid_source(source(c.address, c.port), c.transport));
        EXPECT_EQ(!bw_valid_source(source(c.also_refused, c.port + 1), c.transport), c.other_port_refused);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].address, c.reported);
        EXPECT_TRUE(reports[0].state);
        EXPECT_EQ(reports[0].reason, std::to_string(c.transport));
        EXPECT_EQ(reports[0].body, "PIN");
    }
    // A white-listed source, or no list of a transport: nothing.
    bw_clear_all();
    reports.clear();
    const ip_port trusted = source("192.0.2.10", 5060);
    bw_add_source(trusted, 32, true, 0);
    bw_black_list_source(clock_now, trusted, udp, str());
    bw_black_list_source(clock_now, source("192.0.2.11", 5060), 0, str());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(bw_lookup(trusted, udp), 1);
    EXPECT_EQ(bw_lookup(source("192.0.2.11", 5060), udp), 0);
}

// An allowed prefix spares its sources the address list, never the failure
// guard: a guesser inside an allowed /8 (or /32) is counted and listed like
// any other, and a source of the prefix that did not guess stays allowed.
TEST_F(access_list, allowed_sources_are_counted_and_listed_like_any_other)
{
    for (const int bits : {8, 32}) {
        SCOPED_TRACE(bits);
        bw_clear_all();
        reports.clear();
        const ip_port from = source("192.0.2.10", 5060);
        bw_add_source(from, bits, true, 0);
        for (int n = 0; n < 40 && bw_lookup(from, udp) != -1; n++) result(from, 16, udp);
        EXPECT_EQ(bw_lookup(from, udp), -1);
        EXPECT_FALSE(reports.empty());
        EXPECT_FALSE(bw_valid_source(from, udp));
        if (bits == 8) {
            EXPECT_EQ(bw_lookup(source("192.0.2.99", 5060), udp), 1);
        }
    }
    EXPECT_TRUE(bw_prefix_length_kept(false, 8));
    EXPECT_TRUE(bw_prefix_length_kept(false, 24));
    EXPECT_FALSE(bw_prefix_length_kept(false, 1));
    EXPECT_FALSE(bw_prefix_length_kept(false, 17));
    EXPECT_TRUE(bw_prefix_length_kept(true, 64));
    EXPECT_FALSE(bw_prefix_length_kept(true, 48));
}

TEST_F(access_list, transport_zero_reports_but_stores_nothing)
{
    ip_port from = source("192.0.2.10", 5060);
    for (int n = 0; n < 10; n++) result(from, 16, 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].reason, "0");
    for (int transport : {0, udp, stream, control}) EXPECT_TRUE(bw_valid_source(from, transport));
}

TEST_F(access_list, sizes_and_the_sweep)
{
    // The control listeners' records: one per address, one time entry per failure.
    ip_port from = source("192.0.2.10", 5060);
    for (int n = 0; n < 5; n++) {
        result(from, 1, control);
        advance_ms(100);
    }
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_EQ(authentication_list_size(), 5);

    // The record outlives its period until a sweep runs; then the sweep
    // takes the record and every entry old enough.
    advance_ms(600);  // 1100 ms after the first failure
    result(source("192.0.2.11", 5060), 1, control);
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_EQ(authentication_list_size(), 4);

    // A later failure of the same source starts a fresh record.
    result(from, 1, control);
    EXPECT_EQ(authentication_failures_size(), 2);
    advance_ms(5000);
    result(source("192.0.2.12", 5060), 1, control);
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_EQ(authentication_list_size(), 1);
}

TEST_F(access_list, no_engine_hook_drops_reports)
{
    access_list_reports.black_list_adr = nullptr;
    ip_port from = source("192.0.2.10", 5060);
    for (int n = 0; n < 10; n++) result(from, 16, udp);
    EXPECT_FALSE(bw_valid_source(from, udp));
}

TEST_F(access_list, threads_of_both_halves_share_the_lists)
{
    {
        mutex_guard control_half(ctrl_run_mutex);
        // Nobody reaches the threshold, so no report runs on these threads.
        ctrl_write_setting(setting::blacklist_attempts, str("1000000"));
        ctrl_write_setting(setting::blacklist_period, str("100000000"));
    }
    single_threaded = false;
    constexpr int thread_count = 4;
    constexpr int per_thread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++) {
        threads.emplace_back([t] {
            std::string address = "10.0.0." + std::to_string(t + 1);
            ip_port from = source(address.c_str(), 5060);
            for (int n = 0; n < per_thread; n++) {
                authentication_result(clock_now, from, 1, stream, str());
                bw_add_source(source("10.1.0.0", 0), 16, n % 2 == 0, 0);
                bw_valid_source(from, udp);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    single_threaded = true;
    EXPECT_EQ(authentication_failures_size(), thread_count);
    EXPECT_EQ(authentication_list_size(), thread_count * per_thread);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
