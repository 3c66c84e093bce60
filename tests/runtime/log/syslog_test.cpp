// The syslog client against a real receiver (socat in a network namespace the
// test creates): exact records, the 1,024-byte cut, the setting forms, the log
// writer's forwarding; the PRI and time texts; and the host's own system log.
#include "runtime/log/syslog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

tm broken_down(int year, int month, int day, int hour, int minute, int second)
{
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// ---- PRI and time texts ---------------------------------------------------

TEST(syslog_texts, priority_maps_log_levels_to_severities)
{
    struct {
        int facility, level;
        const char* expected;
    } cases[] = {
        {16, 0, "<128>"}, {16, 1, "<129>"}, {16, 2, "<130>"}, {16, 3, "<131>"}, {16, 4, "<132>"},
        {16, 5, "<133>"}, {16, 6, "<133>"}, {16, 7, "<134>"}, {16, 8, "<135>"}, {16, 9, "<135>"},
        {16, 42, "<135>"},
        // Three digits with leading zeros, except that a PRI of 0 is "<0>".
        {0, 0, "<0>"}, {0, 3, "<003>"}, {1, 5, "<013>"},
        // A negative level is the most important severity, never a PRI below
        // the facility's range.
        {16, -3, "<128>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(syslog_client::priority(c.facility, c.level), str(c.expected))
            << "facility " << c.facility << ", level " << c.level;
    }
}

TEST(syslog_texts, timestamp_has_zero_filled_fields)
{
    struct {
        tm local;
        const char* expected;
    } cases[] = {
        {broken_down(2016, 2, 5, 9, 3, 7), "Feb 05 09:03:07"},
        {broken_down(2016, 12, 31, 23, 59, 59), "Dec 31 23:59:59"},
        {broken_down(2016, 1, 1, 0, 0, 0), "Jan 01 00:00:00"},
        {broken_down(2016, 13, 10, 1, 2, 3), "Jan 10 01:02:03"},
        {broken_down(2016, 0, 10, 1, 2, 3), "Jan 10 01:02:03"},
    };
    for (const auto& c : cases) EXPECT_EQ(syslog_client::timestamp(c.local), str(c.expected));
}

// ---- Real peers -------------------------------------------------------------

// socat -u UDP-RECV:<port> - (or UDP6-RECV) inside the namespace; what it
// prints is every datagram's bytes, one after the other.
struct syslog_receiver {
    peer_process socat;
    std::string received;

    bool start(const test_namespace& ns, const std::string& address_kind, int port)
    {
        // Its errors go to the test's own output, where a failed start shows why.
        return socat.start({"ip", "netns", "exec", ns.name, "socat", "-u",
                            address_kind + ":" + std::to_string(port), "-"},
                           "", "");
    }

    // Reads until at least count bytes have arrived or the bound has passed.
    const std::string& wait_for(size_t count, milliseconds bound = milliseconds(5000))
    {
        auto deadline = steady_clock::now() + bound;
        while (received.size() < count) {
            auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{socat.output, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(socat.output, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
        }
        return received;
    }

    void stop() { socat.stop(SIGTERM, seconds(5)); }
};

std::string own_host_name()
{
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The fixed clock of the log lines forwarded in these tests.
constexpr unsigned int forwarded_line_time = 1456481513;

atimestamp forwarding_clock()
{
    return atimestamp(forwarded_line_time);
}

// A receiver on 514 (the default port), one on 1514 and, where the host has
// IPv6 on, one on [::1]:1515, all in a namespace of the test's own.
class syslog_forwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PROGRAMS("ip", "socat");
        ns = std::make_unique<test_namespace>("syslog");
        if (!ns->ready) PEER_MISSING("could not create the network namespace " << ns->name << " (needs root)");
        {
            inside_namespace inside(ns->name);
            ASSERT_TRUE(inside.entered);
            ipv6_on = ipv6_loopback_usable();
        }
        if (!ipv6_on) std::cout << "note: IPv6 is off on this host; the IPv6 server form is not checked\n";
        ASSERT_TRUE(default_port.start(*ns, "UDP-RECV", 514));
        ASSERT_TRUE(other_port.start(*ns, "UDP-RECV", 1514));
        if (ipv6_on) {
            ASSERT_TRUE(ipv6_port.start(*ns, "UDP6-RECV", 1515));
        }

        inside_namespace inside(ns->name);
        ASSERT_TRUE(inside.entered);
        auto all_up = [&] {
            return udp_port_in_use(AF_INET, 514) && udp_port_in_use(AF_INET, 1514) &&
                   (!ipv6_on || udp_port_in_use(AF_INET6, 1515));
        };
        ASSERT_TRUE(wait_until(all_up, seconds(10))) << "socat did not start listening";
    }

    void TearDown() override
    {
        set_syslog_server(str());
        default_port.stop();
        other_port.stop();
        ipv6_port.stop();
        ns.reset();
    }

    // Applies the setting on a thread inside the namespace, so that the
    // client's socket is opened there.
    void apply(const char* setting)
    {
        inside_namespace inside(ns->name);
        ASSERT_TRUE(inside.entered);
        set_syslog_server(str(setting));
    }

    std::string record(const char* pri, const std::string& time, const std::string& text, const std::string& tag)
    {
        return std::string(pri) + time + " " + host + " " + text + " " + tag;
    }

    std::unique_ptr<test_namespace> ns;
    bool ipv6_on = false;
    syslog_receiver default_port, other_port, ipv6_port;
    std::string host = own_host_name();
};

TEST_F(syslog_forwarding, receiver_shows_exact_records_and_the_1024_byte_cut)
{
    apply("127.0.0.1");
    ASSERT_TRUE(syslog_server_client.is_running());
    EXPECT_EQ(syslog_server_client.get_host_name(), value_of(host));

    tm feb5 = broken_down(2016, 2, 5, 9, 3, 7);
    std::string long_text(2000, 'x');
    for (size_t i = 0; i < long_text.size(); i++) long_text[i] = char('a' + i % 26);
    std::string sip = "INVITE sip:41@example.org SIP/2.0\r\nCSeq: 1 INVITE\r\n";
    syslog_server_client.send(5, str("Starting threads"), str(), feb5);
    syslog_server_client.send(8, str("Received 412 bytes"), value_of(sip), feb5);
    syslog_server_client.send(0, str("Out of memory"), str(), feb5);
    syslog_server_client.send(3, value_of(long_text), str("tag"), feb5);
    syslog_server_client.send(7, str("after the long one"), str(), feb5);
    syslog_server_client.send(7, str("agent \x1b[2J\nforged"), str(), feb5);

    std::string full_long = record("<131>", "Feb 05 09:03:07", long_text, "tag");
    std::string expected = record("<133>", "Feb 05 09:03:07", "Starting threads", "") +
                           // Outside text goes out escaped as in the file: one
                           // record stays one line, with no control byte.
                           record("<135>", "Feb 05 09:03:07", "Received 412 bytes",
                                  "INVITE sip:41@example.org SIP/2.0\\x0D\\x0ACSeq: 1 INVITE\\x0D\\x0A") +
                           record("<128>", "Feb 05 09:03:07", "Out of memory", "") + full_long.substr(0, 1024) +
                           record("<134>", "Feb 05 09:03:07", "after the long one", "") +
                           record("<134>", "Feb 05 09:03:07", "agent \\x1B[2J\\x0Aforged", "");
    EXPECT_EQ(default_port.wait_for(expected.size()), expected);
    EXPECT_EQ(other_port.wait_for(1, milliseconds(100)), "");
}

// The whole road: a system line goes through the log's queue and writer
// thread (started by this test program's log environment) to the receiver;
// a domain line goes nowhere but its domain's memory.
TEST_F(syslog_forwarding, log_writer_forwards_system_lines_only)
{
    // Ends any repeat an earlier test left, before syslog runs, so that its
    // summary line cannot reach the receiver.
    log_add_message(log_category::GENERAL, 9, 0, str("syslog forwarding test starts"), str());
    apply("127.0.0.1:1514");
    ASSERT_NE(syslog_running, nullptr);
    ASSERT_NE(syslog_sender, nullptr);
    EXPECT_TRUE(syslog_running());

    atimestamp (*saved_clock)() = log_clock;
    bool saved_active = logging_active;
    log_clock = &forwarding_clock;
    logging_active = true;
    // No log file is set: the line reaches the writer only because syslog runs.
    set_log_file(str());
    log_add_message(log_category::SIP, 9, 0, str("Received 412 bytes from 127.0.0.1"), str("INVITE sip:41@x SIP/2.0"));
    log_add_message(log_category::GENERAL, 2, 77, str("only for domain 77"), str());
    log_add_message(log_category::GENERAL, 4, 0, str("Writer marker"), str());

    time_t when = forwarded_line_time;
    tm local{};
    localtime_r(&when, &local);
    std::string time = text_of(syslog_client::timestamp(local));
    std::string expected = record("<135>", time, "Received 412 bytes from 127.0.0.1", "INVITE sip:41@x SIP/2.0") +
                           record("<132>", time, "Writer marker", "");
    EXPECT_EQ(other_port.wait_for(expected.size()), expected)
        << "(the writer thread is started by the log tests' environment of this program)";
    log_clock = saved_clock;
    logging_active = saved_active;
}

TEST_F(syslog_forwarding, setting_forms_choose_family_port_or_nothing)
{
    tm t = broken_down(2016, 2, 26, 11, 11, 53);
    auto send = [&](const char* text) { syslog_server_client.send(5, str(text), str(), t); };

    apply("127.0.0.1:1514");
    send("to 1514");
    if (ipv6_on) {
        apply("[::1]:1515");
        send("over IPv6");
    }
    // Host names are not resolved, and a port that does not fit is not
    // wrapped round to another one: the client runs, nothing is sent.
    for (const char* unusable : {"localhost:1514", "127.0.0.1:66050", "127.0.0.1:4294967810", "[::1"}) {
        apply(unusable);
        EXPECT_TRUE(syslog_server_client.is_running()) << unusable;
        send("never sent");
    }
    // Clearing stops the forwarding and tells the log writer so.
    apply("");
    EXPECT_FALSE(syslog_server_client.is_running());
    EXPECT_FALSE(syslog_running());
    send("not while cleared");
    apply(" 127.0.0.1:0 ");
    send("port 0 means 514");
    apply("127.0.0.1:1514");
    send("1514 again");

    std::string at_1514 = record("<133>", "Feb 26 11:11:53", "to 1514", "") +
                          record("<133>", "Feb 26 11:11:53", "1514 again", "");
    std::string at_514 = record("<133>", "Feb 26 11:11:53", "port 0 means 514", "");
    EXPECT_EQ(other_port.wait_for(at_1514.size()), at_1514);
    EXPECT_EQ(default_port.wait_for(at_514.size()), at_514);
    if (ipv6_on) {
        std::string at_v6 = record("<133>", "Feb 26 11:11:53", "over IPv6", "");
        EXPECT_EQ(ipv6_port.wait_for(at_v6.size()), at_v6);
    }
}

// With an empty host name (a new UTS namespace of this thread) the records
// carry "unknown-pbx"; applying the setting again reads the name again.
TEST_F(syslog_forwarding, unknown_host_name_and_reread_on_every_setting)
{
    int home = open("/proc/thread-self/ns/uts", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    bool unshared = unshare(CLONE_NEWUTS) == 0 && sethostname("", 0) == 0;
    if (unshared) apply("127.0.0.1:1514");
    EXPECT_EQ(setns(home, CLONE_NEWUTS), 0);
    close(home);
    ASSERT_TRUE(unshared) << "could not make a UTS namespace without a host name";
    EXPECT_EQ(syslog_server_client.get_host_name(), str("unknown-pbx"));

    tm t = broken_down(2016, 2, 26, 11, 11, 53);
    syslog_server_client.send(4, str("nameless"), str(), t);
    apply("127.0.0.1:1514");
    syslog_server_client.send(4, str("named"), str(), t);
    std::string expected = "<132>Feb 26 11:11:53 unknown-pbx nameless " + record("<132>", "Feb 26 11:11:53", "named", "");
    EXPECT_EQ(other_port.wait_for(expected.size()), expected);
}

// ---- The host's own system log ---------------------------------------------

// In a child with a mount namespace of its own, /dev is an empty tmpfs whose
// /dev/log the child itself listens on; the child passes back the record that
// open_syslog and write_syslog produced.
TEST(host_syslog, records_carry_identity_pid_and_notice_severity)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    str text("Starting up");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_ends[0]);
        int status = 1;
        if (unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0) {
            int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            std::strcpy(where.sun_path, "/dev/log");
            if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
                open_syslog();
                write_syslog(text);
                pollfd p{listener, POLLIN, 0};
                char record[2048];
                if (poll(&p, 1, 5000) == 1) {
                    ssize_t n = recv(listener, record, sizeof record, 0);
                    if (n > 0 && write(pipe_ends[1], record, size_t(n)) == n) status = 0;
                }
            }
        }
        _exit(status);
    }
    close(pipe_ends[1]);
    std::string record;
    auto deadline = steady_clock::now() + seconds(10);
    int status = 0;
    bool ended = false;
    while (steady_clock::now() < deadline) {
        pollfd p{pipe_ends[0], POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            char buffer[2048];
            ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
            if (n > 0) record.append(buffer, size_t(n));
        }
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    char rest[2048];
    ssize_t n;
    while ((n = read(pipe_ends[0], rest, sizeof rest)) > 0) record.append(rest, size_t(n));
    close(pipe_ends[0]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!in_ci() && record.empty() && geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
        FAIL() << "the child got no record (ended " << ended << ", status " << status << ")";
    }
    // daemon (3) * 8 + notice (5) = 29.
    EXPECT_EQ(record.substr(0, 4), "<29>") << record;
    std::string tail = " PBX[" + std::to_string(child) + "]: PBX: Starting up";
    ASSERT_GE(record.size(), tail.size());
    EXPECT_EQ(record.substr(record.size() - tail.size()), tail) << record;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
