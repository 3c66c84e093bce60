// The syslog client against a real receiver (socat in a network namespace the
// test creates): exact records, the 1,024-byte cut, the setting forms, the log
// writer's forwarding; the PRI and time texts; and the host's own system log.
#include "runtime/log/syslog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

extern char** environ;

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

std::string text_of(const str& value)
{
    return std::string(value.get_chars(), size_t(value.length()));
}

str str_of(const std::string& text)
{
    return str(text.data(), int(text.size()));
}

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

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    std::stringstream split(dirs);
    std::string dir;
    while (std::getline(split, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

bool run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network namespace with only loopback up, removed when the test ends.
struct test_namespace {
    std::string name;
    bool ready = false;
    test_namespace()
    {
        name = "vantrel-syslog-" + std::to_string(getpid());
        run_quietly("ip netns delete " + name);
        ready = run_quietly("ip netns add " + name) && run_quietly("ip -n " + name + " link set lo up");
    }
    ~test_namespace() { run_quietly("ip netns delete " + name); }
};

// Puts the calling thread into the namespace while it lives; sockets opened
// meanwhile stay there.
struct inside_namespace {
    int home = -1;
    bool entered = false;
    explicit inside_namespace(const std::string& name)
    {
        home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered = home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) close(target);
    }
    ~inside_namespace()
    {
        if (entered) {
            EXPECT_EQ(setns(home, CLONE_NEWNET), 0);
        }
        if (home >= 0) close(home);
    }
};

// True once something holds the UDP port on the address: the receiver is up.
// Only meaningful on a thread inside the receiver's namespace.
bool port_taken(int family, int port)
{
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int bound;
    if (family == AF_INET6) {
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_port = htons(uint16_t(port));
        where.sin6_addr = in6addr_loopback;
        bound = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(uint16_t(port));
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    int error = errno;
    close(fd);
    return bound != 0 && error == EADDRINUSE;
}

bool ipv6_loopback_usable()
{
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return ok;
}

// socat -u UDP-RECV:<port> - (or UDP6-RECV) inside the namespace; what it
// prints is every datagram's bytes, one after the other.
struct syslog_receiver {
    pid_t pid = -1;
    int output = -1;
    std::string received;

    bool start(const std::string& ns, const std::string& address_kind, int port)
    {
        int pipe_ends[2];
        if (pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, pipe_ends[1], 1);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<std::string> arguments = {"ip",    "netns", "exec",
                                              ns,      "socat", "-u",
                                              address_kind + ":" + std::to_string(port), "-"};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        int failed = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        close(pipe_ends[1]);
        output = pipe_ends[0];
        if (failed != 0) pid = -1;
        return pid > 0;
    }

    // Reads until at least count bytes have arrived or the bound has passed.
    const std::string& wait_for(size_t count, milliseconds bound = milliseconds(5000))
    {
        auto deadline = steady_clock::now() + bound;
        while (received.size() < count) {
            auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, int(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(output, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
        }
        return received;
    }

    void stop()
    {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            auto deadline = steady_clock::now() + seconds(5);
            int status;
            while (waitpid(pid, &status, WNOHANG) == 0 && steady_clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds(20));
            }
            if (waitpid(pid, &status, WNOHANG) == 0) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            pid = -1;
        }
        if (output >= 0) close(output);
        output = -1;
    }

    ~syslog_receiver() { stop(); }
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
        for (const char* tool : {"ip", "socat"}) {
            if (!on_path(tool)) {
                if (in_ci()) FAIL() << tool << " is missing; the CI run installs it through scripts/test";
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        ns = std::make_unique<test_namespace>();
        if (!ns->ready) {
            if (in_ci()) FAIL() << "could not create the network namespace " << ns->name;
            GTEST_SKIP() << "network namespaces cannot be created here (needs root)";
        }
        {
            inside_namespace inside(ns->name);
            ASSERT_TRUE(inside.entered);
            ipv6_on = ipv6_loopback_usable();
        }
        if (!ipv6_on) std::cout << "note: IPv6 is off on this host; the IPv6 server form is not checked\n";
        ASSERT_TRUE(default_port.start(ns->name, "UDP-RECV", 514));
        ASSERT_TRUE(other_port.start(ns->name, "UDP-RECV", 1514));
        if (ipv6_on) {
            ASSERT_TRUE(ipv6_port.start(ns->name, "UDP6-RECV", 1515));
        }

        inside_namespace inside(ns->name);
        ASSERT_TRUE(inside.entered);
        auto deadline = steady_clock::now() + seconds(10);
        auto all_up = [&] {
            return port_taken(AF_INET, 514) && port_taken(AF_INET, 1514) &&
                   (!ipv6_on || port_taken(AF_INET6, 1515));
        };
        while (!all_up() && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
        ASSERT_TRUE(all_up()) << "socat did not start listening";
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
    EXPECT_EQ(syslog_server_client.get_host_name(), str_of(host));

    tm feb5 = broken_down(2016, 2, 5, 9, 3, 7);
    std::string long_text(2000, 'x');
    for (size_t i = 0; i < long_text.size(); i++) long_text[i] = char('a' + i % 26);
    std::string sip = "INVITE sip:41@example.org SIP/2.0\r\nCSeq: 1 INVITE\r\n";
    syslog_server_client.send(5, str("Starting threads"), str(), feb5);
    syslog_server_client.send(8, str("Received 412 bytes"), str_of(sip), feb5);
    syslog_server_client.send(0, str("Out of memory"), str(), feb5);
    syslog_server_client.send(3, str_of(long_text), str("tag"), feb5);
    syslog_server_client.send(7, str("after the long one"), str(), feb5);

    std::string full_long = record("<131>", "Feb 05 09:03:07", long_text, "tag");
    std::string expected = record("<133>", "Feb 05 09:03:07", "Starting threads", "") +
                           record("<135>", "Feb 05 09:03:07", "Received 412 bytes", sip) +
                           record("<128>", "Feb 05 09:03:07", "Out of memory", "") + full_long.substr(0, 1024) +
                           record("<134>", "Feb 05 09:03:07", "after the long one", "");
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
