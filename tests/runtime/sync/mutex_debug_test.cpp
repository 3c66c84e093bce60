// The mutex debug mode: depths and owner in the history ring, misuse reports
// in "mutex.txt" with their exact lines, hold-time warnings on a driven clock,
// and the lock time-out.
#include "runtime/sync/mutex.h"
#include "runtime/sync/mutex_debug.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>

#include <source_location>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

// These tests drive the mutex itself through what the lock rules forbid in
// the rest of the code (a second lock by the holder, an unlock by a thread
// that holds nothing) to see what it does and records; the analysis would
// refuse exactly that.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

struct report {
    std::string first;
    std::string name;
    std::string time;
    std::string pid;
    std::vector<std::string> history;
};

int64_t driven_now = 0;
int64_t driven_clock()
{
    return driven_now;
}

constexpr int64_t ms = 1000000;

// ThreadSanitizer reports the very misuse some tests commit on purpose
// (a release by a thread that does not hold the mutex, destroying a held one).
#if defined(__SANITIZE_THREAD__)
#define SKIP_DELIBERATE_MISUSE() GTEST_SKIP() << "deliberate mutex misuse is reported by ThreadSanitizer"
#else
#define SKIP_DELIBERATE_MISUSE() (void)0
#endif

// Each test runs in a fresh working directory, with the threads "started"
// and the seams at their defaults; everything is put back afterwards.
class mutex_debug : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        char pattern[] = "/tmp/mutex_debug_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        was_single_threaded = single_threaded;
        single_threaded = false;
    }

    void TearDown() override
    {
        single_threaded = was_single_threaded;
        mutex_clock = mutex_monotonic_clock;
        mutex_lock_limit_ms = 15000;
        ASSERT_EQ(chdir(old_cwd), 0);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    static bool report_exists()
    {
        struct stat info;
        return stat("mutex.txt", &info) == 0;
    }

    // Splits mutex.txt into its reports; every line must end in CR LF.
    static std::vector<report> read_reports()
    {
        std::ifstream in("mutex.txt", std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::string text = content.str();
        std::vector<report> reports;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find("\r\n", at);
            EXPECT_NE(end, std::string::npos) << "line without CR LF";
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            EXPECT_EQ(line.find('\n'), std::string::npos);
            at = end + 2;
            if (line.rfind("  ", 0) == 0) {
                EXPECT_FALSE(reports.empty());
                if (!reports.empty()) reports.back().history.push_back(line);
            } else if (line.rfind("Name: ", 0) == 0 && !reports.empty()) {
                reports.back().name = line.substr(6);
            } else if (line.rfind("Time: ", 0) == 0 && !reports.empty()) {
                reports.back().time = line.substr(6);
            } else if (line.rfind("PID: ", 0) == 0 && !reports.empty()) {
                reports.back().pid = line.substr(5);
            } else {
                reports.push_back(report{line, "", "", "", {}});
            }
        }
        return reports;
    }

    char old_cwd[4096];
    std::string dir;
    bool was_single_threaded = true;
};

TEST_F(mutex_debug, nested_depths_and_owner_cleared_after_last_unlock)
{
    mutex m;
    m.set_name("nested_mutex");
    m.set_debug(1);
    m.lock("nested", 1);
    m.lock("nested", 2);
    m.lock("nested", 3);
    m.must_own("nested", 4);
    m.unlock("nested", 5);
    m.unlock("nested", 6);
    m.must_own("nested", 7);
    EXPECT_FALSE(report_exists()) << "the owner stays recorded while a lock is left";
    m.unlock("nested", 8);
    m.must_own("nested", 9);

    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    const report& r = reports[0];
    EXPECT_EQ(r.first, "Must own: nested 9");
    EXPECT_EQ(r.name, "nested_mutex");
    EXPECT_EQ(r.pid, std::to_string(getpid()));
    long long reported = std::atoll(r.time.c_str());
    long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(now - reported), 5) << r.time;
    // Newest first; level 1 shows ownership checks without times.
    std::vector<std::string> expected = {"  [0] nested:8", "  [T] nested:7", "  [1] nested:6",
                                         "  [2] nested:5", "  [T] nested:4", "  [3] nested:3",
                                         "  [2] nested:2", "  [1] nested:1"};
    EXPECT_EQ(r.history, expected);

    struct stat info;
    ASSERT_EQ(stat("mutex.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(mutex_debug, misuse_by_another_thread_is_reported_and_leaves_the_record_intact)
{
    SKIP_DELIBERATE_MISUSE();
    mutex m;
    m.set_debug(1);
    m.lock("holder", 1);
    std::thread intruder([&] {
        m.must_own("intruder", 1);
        m.unlock("intruder", 2);
        m.must_not_own("intruder", 3);  // not the owner: no report
    });
    intruder.join();
    m.must_own("holder", 2);      // still the recorded owner: no report
    m.must_not_own("holder", 3);  // misuse by the owner
    m.unlock("holder", 4);

    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, "Must own: intruder 1");
    EXPECT_EQ(reports[1].first, "Unlocking the mutex failed: intruder 2");
    EXPECT_EQ(reports[2].first, "Must not own: holder 3");
    for (const report& r : reports) {
        EXPECT_EQ(r.name, "") << "an unnamed mutex has no Name line";
        EXPECT_FALSE(r.time.empty());
        EXPECT_EQ(r.pid, std::to_string(getpid()));
    }
    std::vector<std::string> held = {"  [1] holder:1"};
    EXPECT_EQ(reports[0].history, held);
    EXPECT_EQ(reports[1].history, held) << "a failed foreign unlock must not rewrite the holder's history";
    std::vector<std::string> checked = {"  [T] holder:2", "  [1] holder:1"};
    EXPECT_EQ(reports[2].history, checked);

    // The holder's unlock really released the mutex.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        m.lock("other", 1);
        taken = true;
        m.unlock("other", 2);
    });
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(mutex_debug, history_ring_keeps_the_last_128_operations)
{
    mutex m;
    m.set_debug(1);
    for (int step = 1; step <= 130; step += 2) {
        m.lock("ring", step);
        m.unlock("ring", step + 1);
    }
    std::thread([&] { m.must_own("outsider", 1); }).join();
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto& history = reports[0].history;
    ASSERT_EQ(history.size(), 128u);
    EXPECT_EQ(history.front(), "  [0] ring:130");
    EXPECT_EQ(history[1], "  [1] ring:129");
    EXPECT_EQ(history.back(), "  [1] ring:3") << "operations 1 and 2 were overwritten";
}

TEST_F(mutex_debug, hold_time_warning_at_level_2)
{
    mutex_clock = driven_clock;
    driven_now = 1000 * ms;
    mutex m;
    m.set_name("timed_mutex");
    m.set_debug(2);

    // A nested lock restarts the hold time: 400 + 400 ms is no warning.
    m.lock("timed", 1);
    driven_now += 400 * ms;
    m.lock("timed", 2);
    driven_now += 400 * ms;
    m.unlock("timed", 3);
    m.unlock("timed", 4);
    // Exactly 500 ms is not more than 500 ms.
    m.lock("timed", 5);
    driven_now += 500 * ms;
    m.unlock("timed", 6);
    EXPECT_FALSE(report_exists());

    m.lock("timed", 7);
    driven_now += 250 * ms;
    m.must_own("timed", 8);
    driven_now += 351 * ms;
    m.unlock("timed", 9);

    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Mutex was locked for more than 500 ms: timed 9");
    EXPECT_EQ(reports[0].name, "timed_mutex");
    ASSERT_GE(reports[0].history.size(), 2u);
    // The report comes before the unlock is recorded; the check shows its
    // milliseconds since the lock.
    EXPECT_EQ(reports[0].history[0], "  [T] 250 timed:8");
    EXPECT_EQ(reports[0].history[1], "  [1] timed:7");
}

TEST_F(mutex_debug, level_1_times_nothing)
{
    SKIP_DELIBERATE_MISUSE();
    mutex_clock = driven_clock;
    driven_now = 1000 * ms;
    mutex m;
    m.set_debug(1);
    m.lock("untimed", 1);
    driven_now += 2000 * ms;
    m.must_own("untimed", 2);
    m.unlock("untimed", 3);
    EXPECT_FALSE(report_exists());
    m.unlock("untimed", 4);  // nothing held: reported, with the history
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Unlocking the mutex failed: untimed 4");
    std::vector<std::string> expected = {"  [-1] untimed:4", "  [0] untimed:3", "  [T] untimed:2",
                                         "  [1] untimed:1"};
    EXPECT_EQ(reports[0].history, expected);
}

// Operations and guards without a tag are recorded under the function and
// line they were called from, so that a report names the holder's function.
std::string guarded_work(mutex& m, int& lock_line, int& check_line)
{
    const std::string name = std::source_location::current().function_name();
    lock_line = __LINE__ + 1;
    mutex_guard hold(m);
    check_line = __LINE__ + 1;
    m.must_own();
    return name;
}

TEST_F(mutex_debug, call_sites_name_the_function_and_line)
{
    mutex m;
    m.set_name("placed_mutex");
    m.set_debug(1);
    int lock_line = 0, check_line = 0;
    const std::string work = guarded_work(m, lock_line, check_line);
    // The guard has let go: a check now reports, with the guard's operations
    // in the history under the function that made it.
    const int failed_line = __LINE__ + 1;
    m.must_own();
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string here = std::source_location::current().function_name();
    EXPECT_EQ(reports[0].first, "Must own: " + here + " " + std::to_string(failed_line));
    EXPECT_EQ(reports[0].history,
              (std::vector<std::string>{"  [0] " + work + ":" + std::to_string(lock_line),
                                        "  [T] " + work + ":" + std::to_string(check_line),
                                        "  [1] " + work + ":" + std::to_string(lock_line)}));
}

TEST_F(mutex_debug, unlock_of_a_fresh_mutex)
{
    SKIP_DELIBERATE_MISUSE();
    mutex m;
    m.set_debug(1);
    m.unlock("lonely", 1);
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, "Unlocking without previous locking: lonely 1");
    EXPECT_TRUE(reports[0].history.empty());
    EXPECT_EQ(reports[1].first, "Unlocking the mutex failed: lonely 1");
    EXPECT_EQ(reports[1].history, std::vector<std::string>{"  [0] lonely:1"});
}

TEST_F(mutex_debug, level_raised_while_held_reports_must_own_until_next_lock)
{
    mutex m;
    m.lock("quiet", 1);
    m.set_debug(1);
    m.must_own("quiet", 2);
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Must own: quiet 2");
    EXPECT_TRUE(reports[0].history.empty()) << "level 0 records nothing";
    m.lock("quiet", 3);
    m.must_own("quiet", 4);
    EXPECT_EQ(read_reports().size(), 1u);
    m.unlock("quiet", 5);
    m.set_debug(0);
    m.unlock("quiet", 6);
}

TEST_F(mutex_debug, stuck_lock_is_reported_then_waited_for)
{
    mutex_lock_limit_ms = 50;
    mutex m;
    m.set_name("stuck_mutex");
    m.set_debug(1);
    m.lock("holder", 1);
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        m.lock("waiter", 1);
        taken = true;
        m.unlock("waiter", 2);
    });
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!report_exists() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken) << "after the report the lock goes on waiting";
    m.unlock("holder", 2);
    waiter.join();
    EXPECT_TRUE(taken);
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Locking the mutex timed out: waiter 1");
    EXPECT_EQ(reports[0].name, "stuck_mutex");
    EXPECT_EQ(reports[0].history, std::vector<std::string>{"  [1] holder:1"});
}

TEST_F(mutex_debug, destroyed_while_locked)
{
    SKIP_DELIBERATE_MISUSE();
    auto* m = new mutex;
    m->set_debug(1);
    m->lock("doomed", 1);
    delete m;
    auto reports = read_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "Alert: Destructor called when mutex still locked 0");
    EXPECT_EQ(reports[0].history, std::vector<std::string>{"  [1] doomed:1"});
}

TEST_F(mutex_debug, report_that_cannot_be_written_is_dropped)
{
    SKIP_DELIBERATE_MISUSE();
    ASSERT_EQ(mkdir("mutex.txt", 0700), 0);
    mutex m;
    m.set_debug(1);
    errno = 1234;
    m.unlock("nowhere", 1);
    EXPECT_EQ(errno, 1234) << "a dropped report leaves errno alone";
    struct stat info;
    ASSERT_EQ(stat("mutex.txt", &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
