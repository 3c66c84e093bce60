// For server tests that open real sockets: a network namespace made for the
// test with only loopback up, which the calling thread can enter (sockets it
// and the threads it then starts open live there), the peers run inside it,
// and the check that a real peer program is installed.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

inline bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

// Runs a shell command, returning what it wrote to standard output.
inline std::string command_output(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    size_t count;
    while ((count = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), count);
    pclose(pipe);
    return output;
}

inline bool command_succeeds(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A missing peer program skips the test, except in CI where it fails it.
#define REQUIRE_PEER(program)                                                              \
    do {                                                                                   \
        if (!command_succeeds(std::string("command -v ") + (program))) {                   \
            if (in_ci()) FAIL() << "peer " << (program) << " is not installed";            \
            GTEST_SKIP() << "peer " << (program) << " is not installed";                   \
        }                                                                                  \
    } while (0)

class network_namespace {
public:
    explicit network_namespace(const std::string& tag) : name("vantrel-" + tag + "-" + std::to_string(getpid()))
    {
        command_succeeds("ip netns delete " + name);
        ready = command_succeeds("ip netns add " + name) && command_succeeds("ip -n " + name + " link set lo up");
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
