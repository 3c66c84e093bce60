// The namespaces a killed test leaves behind: the pid a test namespace's
// name ends in, and the next namespace made removing those whose process is
// gone while keeping those of processes still running.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

bool namespace_exists(const std::string& name)
{
    return std::filesystem::exists("/var/run/netns/" + name);
}

// A pid whose process has ended and been reaped.
pid_t ended_pid()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// A child that lives until stopped.
struct live_child {
    pid_t pid = fork();
    live_child()
    {
        if (pid == 0) {
            pause();
            _exit(0);
        }
    }
    ~live_child()
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Namespaces a test makes by hand, removed however it ends.
struct namespaces_made {
    std::vector<std::string> names;
    bool add(const std::string& name)
    {
        names.push_back(name);
        return command_succeeds("ip netns add " + name);
    }
    ~namespaces_made()
    {
        for (const std::string& name : names) command_succeeds("ip netns delete " + name);
    }
};

}  // namespace

TEST(stale_namespaces, the_owner_is_the_pid_a_test_name_ends_in)
{
    const struct {
        const char* name;
        int owner;
    } cases[] = {
        {"vantrel-walk-20464", 20464},
        {"vantrel-sip-3-1234", 1234},
        {"vantrel-dhcps-7", 7},
        {"vantrel-walk", -1},
        {"vantrel--12", -1},
        {"vantrel-walk-", -1},
        {"vantrel-walk-12x", -1},
        {"vantrel-walk-123456789012", -1},
        {"other-walk-20464", -1},
        {"walk-20464", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(namespace_owner(c.name), c.owner) << c.name;
}

TEST(stale_namespaces, a_new_namespace_removes_those_of_ended_tests_and_keeps_running_ones)
{
    if (geteuid() != 0 || !on_path("ip")) {
        if (in_ci()) FAIL() << "network namespaces need root and ip";
        GTEST_SKIP() << "network namespaces need root and ip";
    }
    live_child running;
    ASSERT_GT(running.pid, 0);
    const std::string kept = "vantrel-sweep-" + std::to_string(running.pid);
    // Not a test's name: nothing says whose it is, so it is left alone.
    const std::string foreign = "vantrel-sweep-foreign";
    namespaces_made made_here;
    for (const std::string& name : {kept, foreign}) ASSERT_TRUE(made_here.add(name)) << name;

    // Both kinds of test namespace clear the leftovers when they are made.
    for (int kind = 0; kind < 2; ++kind) {
        const std::string ended = "vantrel-sweep-" + std::to_string(ended_pid());
        ASSERT_TRUE(made_here.add(ended)) << ended;
        std::string made;
        if (kind == 0) {
            network_namespace next("sweep");
            ASSERT_TRUE(next.ready);
            made = next.name;
            EXPECT_TRUE(namespace_exists(made));
        } else {
            test_namespace next("sweep");
            ASSERT_TRUE(next.ready);
            made = next.name;
            EXPECT_TRUE(namespace_exists(made));
        }
        EXPECT_FALSE(namespace_exists(ended)) << kind;
        EXPECT_TRUE(namespace_exists(kept)) << kind;
        EXPECT_TRUE(namespace_exists(foreign)) << kind;
        // The test's own, named for its live pid, went at the end of its life.
        EXPECT_FALSE(namespace_exists(made)) << kind;
    }
}

}  // namespace VANTREL_TEST_FILE_ID
