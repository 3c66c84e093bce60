// Crash safety of the row files. The file system calls of the write path
// (open, write, fsync, close, rename, unlink) pass through the stand-ins
// below, which this test binary puts in front of the C library's. A test
// can make the n-th call fail, or end the process right before it (in a
// forked child), and then check that the row file holds the old row or the
// new one, never neither, and that a failed write is reported and retried.
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class fault { none, fail, crash };

fault fault_mode = fault::none;
int fault_step = 0;
int steps_seen = 0;
constexpr int crash_status = 86;

// Counts the call; true when it is to fail (errno set). In crash mode the
// process ends here, as if killed right before the call.
bool take_step()
{
    if (fault_mode == fault::none) return false;
    if (++steps_seen != fault_step) return false;
    if (fault_mode == fault::crash) _exit(crash_status);
    errno = EIO;
    return true;
}

void arm(fault mode, int step)
{
    fault_mode = mode;
    fault_step = step;
    steps_seen = 0;
}

void disarm()
{
    fault_mode = fault::none;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (take_step()) return -1;
    return openat(AT_FDCWD, path, flags, mode);
}

ssize_t write(int fd, const void* bytes, size_t n)
{
    if (take_step()) return -1;
    return syscall(SYS_write, fd, bytes, n);
}

int fsync(int fd)
{
    if (take_step()) return -1;
    return int(syscall(SYS_fsync, fd));
}

int close(int fd)
{
    if (take_step()) return -1;
    return int(syscall(SYS_close, fd));
}

int rename(const char* from, const char* to) noexcept
{
    if (take_step()) return -1;
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

int unlink(const char* path) noexcept
{
    if (take_step()) return -1;
    return unlinkat(AT_FDCWD, path, 0);
}

}  // extern "C"

namespace {

const str domain("domain");
const str name("name");
const str password("password");

class table_crash : public table_folder {
protected:
    void TearDown() override
    {
        disarm();
        table_folder::TearDown();
    }

    static void declare(table& t)
    {
        t.add_column(domain, true, false);
        t.add_column(name, false, false);
        t.add_column(password, false, true);
    }

    // The row as a fresh start would see it: "" when there is no row.
    static std::string reloaded_row(int id, bool& exists) REQUIRES(ctrl_run_mutex)
    {
        table t(true);
        declare(t);
        t.read(str("t"));
        exists = t.exists(id);
        return text_of(t.get(id, domain)) + "|" + text_of(t.get(id, name)) + "|" + text_of(t.get(id, password));
    }

    // A row 7 on disk holding the old values, changed in memory to new ones.
    void prepare(table& t, bool binary) REQUIRES(ctrl_run_mutex)
    {
        set_registry_value(102, str(test_random_setting));
        declare(t);
        if (binary) t.use_binary();
        t.read(str("t"));
        t.set(7, domain, str("old.example"), false);
        t.set(7, name, str("old"), false);
        t.set(7, password, str("old secret"), false);
        ASSERT_TRUE(t.write_row(7, false));
        t.set(7, domain, str("new.example"), false);
        t.set(7, name, str("a much longer new name, so that the file grows"), false);
        t.set(7, password, str("new secret"), false);
    }

    const std::string old_row = "old.example|old|old secret";
    const std::string new_row = "new.example|a much longer new name, so that the file grows|new secret";
};

TEST_F(table_crash, a_write_cut_short_at_any_step_leaves_old_or_new)
{
    mutex_guard control(ctrl_run_mutex);
    for (bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        std::filesystem::remove_all("t");
        table t(true);
        prepare(t, binary);
        int crashes = 0;
        bool finished = false;
        for (int step = 1; step <= 64 && !finished; step++) {
            SCOPED_TRACE("stopped before call " + std::to_string(step));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                arm(fault::crash, step);
                const bool ok = t.write_row(7, false);
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            bool exists = false;
            const std::string row = reloaded_row(7, exists);
            ASSERT_TRUE(exists);
            if (WEXITSTATUS(status) == crash_status) {
                crashes++;
                EXPECT_TRUE(row == old_row || row == new_row) << row;
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(row, new_row);
                finished = true;
            }
        }
        EXPECT_TRUE(finished);
        // open, write, fsync, close and rename of the file, then the folder's sync.
        EXPECT_GE(crashes, 5);
        // Temporary files a crash left behind are no rows.
        bool exists = false;
        reloaded_row(7, exists);
        table listed(true);
        declare(listed);
        listed.read(str("t"));
        EXPECT_EQ(listed.select(), std::set<int>{7});
    }
}

TEST_F(table_crash, a_failed_write_keeps_the_old_file_and_is_retried)
{
    mutex_guard control(ctrl_run_mutex);
    int failures = 0;
    bool finished = false;
    for (int step = 1; step <= 64 && !finished; step++) {
        SCOPED_TRACE("failed call " + std::to_string(step));
        std::filesystem::remove_all("t");
        table t(true);
        prepare(t, false);
        // A line of its own first, so that a failure line equal to the last
        // round's is not swallowed as a repeat.
        log_add_message(log_category::GENERAL, 1, 0, str::sprintf("round %d", str::make_arg(step)), empty_str);
        clear_log();
        arm(fault::fail, step);
        const bool ok = t.write_row(7, false);
        const bool failing_call_reached = steps_seen >= step;
        disarm();
        bool exists = false;
        const std::string row = reloaded_row(7, exists);
        ASSERT_TRUE(exists);
        if (ok) {
            // Either the failing call was never reached, or it was the
            // folder's sync after the rename.
            EXPECT_EQ(row, new_row);
            EXPECT_FALSE(t.get_row(7).changed);
            finished = !failing_call_reached;
            continue;
        }
        failures++;
        EXPECT_EQ(row, old_row);
        EXPECT_TRUE(t.get_row(7).changed);
        const std::vector<std::string> lines = log_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0] == "Could not write t/7.xml" || lines[0] == "Could not open t/7.xml for writing")
            << lines[0];
        // The mark was kept: the next write stores the row.
        EXPECT_TRUE(t.write_row(7, false));
        EXPECT_FALSE(t.get_row(7).changed);
        EXPECT_EQ(reloaded_row(7, exists), new_row);
        EXPECT_EQ(entries("t"), (std::set<std::string>{"7.xml", "index.txt"}));
    }
    EXPECT_TRUE(finished);
    // open, write, fsync, close and rename of the temporary file.
    EXPECT_GE(failures, 5);
}

TEST_F(table_crash, failed_removal_and_counter_writes_are_reported)
{
    mutex_guard control(ctrl_run_mutex);
    table t(true);
    prepare(t, false);
    ASSERT_TRUE(t.write_row(7, false));

    // The row file cannot be deleted: the failure is reported, since the file
    // would bring the row back at the next start.
    arm(fault::fail, 1);
    EXPECT_FALSE(t.remove(7));
    disarm();
    EXPECT_TRUE(present("t/7.xml"));
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cannot remove file t/7.xml"), lines.end());
    EXPECT_TRUE(t.write_row(7, false));
    EXPECT_FALSE(present("t/7.xml"));

    // A counter that could not be written is written at the next chance.
    arm(fault::fail, 1);
    EXPECT_NE(t.add(false), 0);
    disarm();
    EXPECT_EQ(file("t/index.txt"), "8");
    EXPECT_TRUE(t.write_index());
    EXPECT_EQ(file("t/index.txt"), "9");
}

}  // namespace
