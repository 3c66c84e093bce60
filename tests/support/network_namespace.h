// Tests against real peers (socat, tshark, dnsmasq, dig, openssl, the server
// itself): a network namespace of the test's own with only loopback up, the
// calling thread moved into it and back, peer programs started and always
// stopped, bounded waits, free ports and port probes, and the rule that a
// missing peer skips locally but fails in CI.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// CI installs every peer, so there a missing one is a failure, not a skip.
inline bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// The sbin folders count even when PATH lacks them: ip and dnsmasq live there.
inline bool on_path(const std::string& program)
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

// The first of the programs that is not installed; empty when all are.
inline std::string missing_program(std::initializer_list<const char*> programs)
{
    for (const char* program : programs) {
        if (!on_path(program)) return program;
    }
    return std::string();
}

// A shell command with its output thrown away; true when it exits with 0.
inline bool run_quietly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command writes to its standard output.
inline std::string command_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Stops the running test for want of a peer or of the rights to build its
// namespace. Only in a function that returns nothing (a test body, SetUp).
#define PEER_MISSING(message)          \
    do {                               \
        if (in_ci()) FAIL() << message; \
        GTEST_SKIP() << message;       \
    } while (0)

// Stops the running test unless every program named is installed.
#define REQUIRE_PROGRAMS(...)                                                                          \
    do {                                                                                               \
        const std::string missing_program_ = missing_program({__VA_ARGS__});                           \
        if (!missing_program_.empty())                                                                 \
            PEER_MISSING(missing_program_ << " is not installed; the CI run installs it through scripts/test"); \
    } while (0)

// The bound of a wait for what follows at once on an idle machine (a peer
// listening, a phone registered, a call answered, a row written): beside a
// parallel run at a load of 30 to 40 on eight cores, a Python peer took
// over 10 s to listen and a sipp phone's answer as long. Such a wait ends as
// soon as its condition holds, so the bound costs nothing unless the
// condition never comes.
constexpr std::chrono::seconds busy_machine_bound{90};

// Asks until the condition holds or the bound has passed; false when it never held.
template <class condition>
bool wait_until(condition&& holds, std::chrono::milliseconds bound,
                std::chrono::milliseconds step = std::chrono::milliseconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(step);
    }
}

// Loopback of a fresh namespace: up, and carrying IPv4 multicast, so that a
// server inside can join its SIP multicast group as it would on a host.
inline std::string loopback_up_command(const std::string& name)
{
    const std::string in = "ip -n " + name + " ";
    return in + "link set lo up && " + in + "link set lo multicast on && " + in + "route add 224.0.0.0/4 dev lo";
}

// Test namespaces are named vantrel-<tag>-<pid>, the pid that of the test
// process that removes the namespace at its end. The pid a name ends in, or
// -1 for a name of another form.
inline int namespace_owner(const std::string& name)
{
    const std::string prefix = "vantrel-";
    const size_t dash = name.rfind('-');
    if (name.compare(0, prefix.size(), prefix) != 0 || dash == std::string::npos || dash <= prefix.size() ||
        dash + 1 == name.size() || name.size() - dash > 10)
        return -1;
    int pid = 0;
    for (size_t i = dash + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

// A test killed on its time-out never removes its namespace. Each new one
// first removes those whose process is gone; a namespace whose process lives
// belongs to a test running now and stays.
inline void remove_stale_namespaces(const std::filesystem::path& folder = "/var/run/netns")
{
    std::error_code failed;
    std::vector<std::string> stale;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failed)) {
        const std::string name = entry.path().filename().string();
        const int pid = namespace_owner(name);
        if (pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(pid))) stale.push_back(name);
    }
    for (const std::string& name : stale) run_quietly("ip netns delete " + name);
}

// A namespace with only loopback up: nothing a test sends there can leave the
// machine. The name holds the tag, a count and the process id, so parallel
// test programs never share one; a leftover of the same name (from a killed
// run) goes first, and the namespace is deleted however the test ends. ready
// is false when it could not be made (that needs root).
struct test_namespace {
    std::string name;
    bool ready = false;

    explicit test_namespace(const std::string& tag)
        : name("vantrel-" + tag + "-" + std::to_string(next_number()) + "-" + std::to_string(getpid()))
    {
        remove_stale_namespaces();
        run_quietly("ip netns delete " + name);
        ready = run_quietly("ip netns add " + name) && run_quietly(loopback_up_command(name));
    }
    ~test_namespace() { run_quietly("ip netns delete " + name); }
    test_namespace(const test_namespace&) = delete;
    test_namespace& operator=(const test_namespace&) = delete;

    // The command as run inside the namespace.
    std::string exec(const std::string& command) const { return "ip netns exec " + name + " " + command; }

private:
    static int next_number()
    {
        static std::atomic<int> made{0};
        return ++made;
    }
};

// Puts the calling thread into the named namespace while it lives; sockets
// the thread opens meanwhile stay there afterwards.
struct inside_namespace {
    int home = -1;
    bool entered = false;

    explicit inside_namespace(const std::string& name)
    {
        home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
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
    inside_namespace(const inside_namespace&) = delete;
    inside_namespace& operator=(const inside_namespace&) = delete;
};

// Starts arguments[0], looked up on PATH, with the file actions given (which
// it then destroys) in a process group of its own, so that killing the group
// also ends what the program started. The child's id, or -1.
inline pid_t spawn_in_own_group(const std::vector<std::string>& arguments, posix_spawn_file_actions_t& files)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return failed == 0 ? pid : -1;
}

// The port a sipp command line binds for its signalling ("-p", and "-t"
// for the transport: TCP and TLS listen, UDP is bound); 0 where the line
// runs no sipp or names no port.
struct peer_sip_port {
    int number = 0;
    bool stream = false;
};
inline peer_sip_port sipp_port_of(const std::vector<std::string>& arguments)
{
    peer_sip_port port;
    // Only where sipp itself is the process started (directly, or by "ip
    // netns exec", which runs it in its own place): behind another program
    // such as timeout the process never becomes sipp.
    size_t first = 0;
    if (arguments.size() > 4 && arguments[0] == "ip" && arguments[1] == "netns" && arguments[2] == "exec") first = 4;
    if (arguments.size() <= first || arguments[first] != "sipp") return port;
    for (size_t i = first + 1; i + 1 < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "-p") port.number = std::atoi(arguments[i + 1].c_str());
        if (a == "-t" && !arguments[i + 1].empty())
            port.stream = arguments[i + 1][0] == 't' || arguments[i + 1][0] == 'l';
    }
    return port;
}

// Whether the process, once it runs the named program, holds the port in
// its own network namespace: /proc/<pid>/net shows the sockets of the
// namespace the process is in, which "ip netns exec" enters before it runs
// the program.
inline bool process_holds_port(pid_t pid, const std::string& program, peer_sip_port port)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream comm(proc + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != program) return false;
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, ":%04X", port.number);
    for (const char* table : port.stream ? std::initializer_list<const char*>{"/net/tcp", "/net/tcp6"}
                                         : std::initializer_list<const char*>{"/net/udp", "/net/udp6"}) {
        std::ifstream lines(proc + table);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const bool ends_with_port = local.size() > 5 && local.compare(local.size() - 5, 5, hex_port) == 0;
            // A listening stream socket has state 0A; a bound datagram one, 07.
            if (ends_with_port && (!port.stream || state == "0A")) return true;
        }
    }
    return false;
}

// A peer program in a process group of its own, reading nothing. stop() sends
// the signal to the program and, should it not end within the bound, kills
// the whole group; going out of scope stops it too.
struct peer_process {
    pid_t pid = -1;
    // The read end of the peer's standard output when it goes to a pipe.
    int output = -1;

    peer_process() = default;
    peer_process(const peer_process&) = delete;
    peer_process& operator=(const peer_process&) = delete;
    ~peer_process() { stop(); }

    // Standard output goes to stdout_path, or to the pipe output reads when
    // that is empty; standard error goes to stderr_path, or stays the test's
    // own when that is empty.
    bool start(const std::vector<std::string>& arguments, const std::string& stdout_path,
               const std::string& stderr_path)
    {
        int pipe_ends[2] = {-1, -1};
        if (stdout_path.empty() && pipe2(pipe_ends, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        if (stdout_path.empty())
            posix_spawn_file_actions_adddup2(&files, pipe_ends[1], 1);
        else
            posix_spawn_file_actions_addopen(&files, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!stderr_path.empty())
            posix_spawn_file_actions_addopen(&files, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid = spawn_in_own_group(arguments, files);
        if (pipe_ends[1] >= 0) close(pipe_ends[1]);
        output = pipe_ends[0];
        if (pid <= 0) return false;
        // A sipp phone started in the background is ready once it holds its
        // SIP port: the server ends at once what it sends to a port that
        // refuses it, so a call placed before the bind would fail instead of
        // being resent. The wait also ends when the peer has ended, which
        // its own test then reports.
        if (const peer_sip_port port = sipp_port_of(arguments); port.number > 0)
            wait_until([&] { return ended() || process_holds_port(pid, "sipp", port); }, busy_machine_bound,
                       std::chrono::milliseconds(20));
        return true;
    }

    // Whether the program has ended, leaving it to be collected by running()
    // or exit_code(), so that its exit status is still there to read.
    bool ended() const
    {
        siginfo_t info{};
        return pid <= 0 || (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid);
    }

    bool running()
    {
        if (pid <= 0) return false;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        return true;
    }

    // The program's exit status once it ended within the bound; -1 when it
    // is still running then, ended by a signal or was never started.
    int exit_code(std::chrono::milliseconds bound)
    {
        if (pid <= 0) return -1;
        int status = -1;
        const bool ended = wait_until(
            [&] {
                if (waitpid(pid, &status, WNOHANG) != pid) return false;
                pid = -1;
                return true;
            },
            bound);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop(int signal = SIGTERM, std::chrono::milliseconds bound = std::chrono::seconds(10))
    {
        if (pid > 0) {
            kill(pid, signal);
            wait_until([&] { return !running(); }, bound);
            if (pid > 0) {
                kill(-pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                pid = -1;
            }
        }
        if (output >= 0) close(output);
        output = -1;
    }
};

// Whether ::1 can be bound with a socket of the type: IPv6 may be off on the
// host or in a namespace.
inline bool ipv6_loopback_usable(int type = SOCK_DGRAM)
{
    const int fd = socket(AF_INET6, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_addr = in6addr_loopback;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return bound;
}

// True once something holds the UDP port on the family's loopback address
// in the calling thread's namespace: a receiver started there is up.
inline bool udp_port_in_use(int family, int port)
{
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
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
    const int error = errno;
    close(fd);
    return bound != 0 && error == EADDRINUSE;
}

// The name the server tests use for run_quietly.
inline bool command_succeeds(const std::string& command)
{
    return run_quietly(command);
}

// A missing peer program skips the test, except in CI where it fails it.
#define REQUIRE_PEER(program)                                                              \
    do {                                                                                   \
        if (!command_succeeds(std::string("command -v ") + (program))) {                   \
            if (in_ci()) FAIL() << "peer " << (program) << " is not installed";            \
            GTEST_SKIP() << "peer " << (program) << " is not installed";                   \
        }                                                                                  \
    } while (0)

// A namespace with only loopback up that a fixture keeps for its lifetime
// and enters and leaves as it likes (server tests start threads inside it).
class network_namespace {
public:
    explicit network_namespace(const std::string& tag) : name("vantrel-" + tag + "-" + std::to_string(getpid()))
    {
        remove_stale_namespaces();
        command_succeeds("ip netns delete " + name);
        ready = command_succeeds("ip netns add " + name) && command_succeeds(loopback_up_command(name));
    }
    ~network_namespace()
    {
        leave();
        command_succeeds("ip netns delete " + name);
    }
    network_namespace(const network_namespace&) = delete;
    network_namespace& operator=(const network_namespace&) = delete;

    // Moves the calling thread into the namespace; threads it creates later
    // start there too.
    bool enter()
    {
        if (!ready || home_fd >= 0) return home_fd >= 0;
        home_fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = home_fd >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) close(target);
        if (!entered && home_fd >= 0) {
            close(home_fd);
            home_fd = -1;
        }
        return entered;
    }
    void leave()
    {
        if (home_fd < 0) return;
        setns(home_fd, CLONE_NEWNET);
        close(home_fd);
        home_fd = -1;
    }

    // The command as run inside the namespace.
    std::string inside(const std::string& command) const { return "ip netns exec " + name + " " + command; }
    std::string run(const std::string& command) const { return command_output(inside(command)); }

    const std::string name;
    bool ready = false;

private:
    int home_fd = -1;
};

// The fixture's way to stop when namespaces cannot be made: a failure in CI
// or as root, a skip otherwise.
#define REQUIRE_NAMESPACE(ns)                                                                          \
    do {                                                                                               \
        if (!(ns).ready) {                                                                             \
            if (in_ci() || geteuid() == 0) FAIL() << "network namespace " << (ns).name << " not made"; \
            GTEST_SKIP() << "network namespaces cannot be created here (needs root)";                  \
        }                                                                                              \
    } while (0)

// The base of a suite whose tests share one namespace, made once for the
// suite and named by the suite's public `namespace_tag`; every test stops at
// once when it could not be made.
template <class Suite>
class namespace_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace(Suite::namespace_tag); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }

    static inline network_namespace* ns = nullptr;
};

// A TCP port nothing listens on at the moment, in the calling thread's
// namespace.
inline int free_tcp_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A peer run to its end while the caller keeps serving (serve is called
// between looks at the peer); the peer is killed when the bound passes.
struct peer_result {
    int status = -1;
    std::string output;
};

inline peer_result run_peer_while(const std::string& command, const std::function<void()>& serve,
                                  std::chrono::milliseconds bound = std::chrono::milliseconds(15000))
{
    peer_result result;
    char path[] = "/tmp/vantrel-peer-XXXXXX";
    const int out = mkstemp(path);
    if (out < 0) return result;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out, 1);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    // exec: the peer itself gets the pid, so that a kill reaches it.
    std::string shell_command = "exec " + command;
    char shell[] = "/bin/sh";
    char dash_c[] = "-c";
    char* argv[] = {shell, dash_c, shell_command.data(), nullptr};
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, "/bin/sh", &files, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&files);
    close(out);
    if (started) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            serve();
        }
    }
    result.output = command_output(std::string("cat ") + path);
    unlink(path);
    return result;
}

// A namespace a whole test suite runs in: made and entered by the thread
// that runs the suite (SetUpTestSuite calls open; threads the tests start
// live there too), left and removed by close in TearDownTestSuite.
struct suite_namespace {
    network_namespace* ns = nullptr;
    bool entered = false;

    void open(const std::string& tag)
    {
        ns = new network_namespace(tag);
        entered = ns->enter();
    }
    void close()
    {
        delete ns;
        ns = nullptr;
        entered = false;
    }
    network_namespace* operator->() const { return ns; }
};

// SetUp's check that the suite's namespace was made and entered: a failure
// or a skip as REQUIRE_NAMESPACE decides.
#define REQUIRE_SUITE_NAMESPACE(suite)  \
    do {                                \
        REQUIRE_NAMESPACE(*(suite).ns); \
        ASSERT_TRUE((suite).entered);   \
    } while (0)
