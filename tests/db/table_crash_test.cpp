// Crash safety of the row files. The file system calls of the write path
// (open, write, fsync, close, rename, renameat2, unlink) pass through the stand-ins
// below, which this test binary puts in front of the C library's. A test
// can make the n-th call fail, or end the process right before it (in a
// forked child), and then check that the row file holds the old row or the
// new one, never neither, and that a failed write is reported and retried.
// The same holds for rows written one by one and for rows made durable
// together in a batch, whose calls come from the batch writer's thread.
#include "core/string/batched_writes.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

enum class fault { none, fail, crash };

// Batched writes make their calls on the writer thread.
std::atomic<fault> fault_mode{fault::none};
std::atomic<int> fault_step{0};
std::atomic<int> steps_seen{0};
std::atomic<int> renames_done{0};
// The exit status of a child ended before a call: before any rename, or
// after at least one.
constexpr int crash_status = 86;
constexpr int crash_after_rename_status = 87;

// Holds the batch writer until the whole batch is handed over, so that the
// batch is one round however slowly the rows come.
std::atomic<bool> batch_complete{true};

void wait_for_whole_batch()
{
    while (!batch_complete) std::this_thread::yield();
}

bool crashed(int status)
{
    return status == crash_status || status == crash_after_rename_status;
}

// Counts the call; true when it is to fail (errno set). In crash mode the
// process ends here, as if killed right before the call.
bool take_step()
{
    if (fault_mode == fault::none) return false;
    if (++steps_seen != fault_step) return false;
    if (fault_mode == fault::crash) _exit(renames_done > 0 ? crash_after_rename_status : crash_status);
    errno = EIO;
    return true;
}

void arm(fault mode, int step)
{
    fault_mode = mode;
    fault_step = step;
    steps_seen = 0;
    renames_done = 0;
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
    const int result = renameat(AT_FDCWD, from, AT_FDCWD, to);
    if (result == 0) renames_done++;
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept
{
    if (take_step()) return -1;
    const int result = int(syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
    if (result == 0) renames_done++;
    return result;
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
        set_registry_value(setting::random, str(test_random_setting));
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

// The write of one row, alone or in a batch: true when it is durable.
bool write_seven(table& t, bool batched) REQUIRES(ctrl_run_mutex)
{
    if (!batched) return t.write_row(7, false);
    row_write_batch batch;
    const bool queued = t.write_row(7, false);
    return batch.finish() && queued;
}

TEST_F(table_crash, a_write_cut_short_at_any_step_leaves_old_or_new)
{
    mutex_guard control(ctrl_run_mutex);
    for (const auto& [binary, batched] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(binary ? "binary" : "xml") + (batched ? ", batched" : ""));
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
                const bool ok = write_seven(t, batched);
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            bool exists = false;
            const std::string row = reloaded_row(7, exists);
            ASSERT_TRUE(exists);
            if (crashed(WEXITSTATUS(status))) {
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
    for (bool batched : {false, true}) {
    SCOPED_TRACE(batched ? "batched" : "alone");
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
            const bool ok = write_seven(t, batched);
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
            // The stand-ins fail with EIO: the line names the file and why.
            EXPECT_TRUE(lines[0] == "Could not write t/7.xml: Input/output error" ||
                        lines[0] == "Could not open t/7.xml for writing: Input/output error")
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
}

// Rows 1 to 4 on disk with old values and changed in memory, row 5 new (the
// id counter moves with it), all written in one batch: a stop before any call
// of the batch leaves every row old or new, and a stop before the first
// rename (every sync of the temporary files included) leaves all of them old.
TEST_F(table_crash, a_batch_cut_short_leaves_every_row_old_or_new)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::random, str(test_random_setting));
    constexpr int rows = 5;
    const auto old_values = [](int id) { return "old.example|old " + std::to_string(id) + "|old secret"; };
    const auto new_values = [](int id) {
        return "new.example|the new name of row " + std::to_string(id) + ", longer than before|new secret";
    };
    table t(true);
    declare(t);
    t.read(str("t"));
    for (int id = 1; id < rows; id++) {
        t.set(id, domain, str("old.example"), false);
        t.set(id, name, str(("old " + std::to_string(id)).c_str()), false);
        t.set(id, password, str("old secret"), false);
        ASSERT_TRUE(t.write_row(id, false));
    }
    ASSERT_EQ(t.add(false), rows);
    for (int id = 1; id <= rows; id++) {
        t.set(id, domain, str("new.example"), false);
        t.set(id, name, str(("the new name of row " + std::to_string(id) + ", longer than before").c_str()), false);
        t.set(id, password, str("new secret"), false);
    }

    int before_rename = 0;
    int after_rename = 0;
    bool finished = false;
    for (int step = 1; step <= 128 && !finished; step++) {
        SCOPED_TRACE("stopped before call " + std::to_string(step));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            arm(fault::crash, step);
            batch_complete = false;
            batch_round_hook = wait_for_whole_batch;
            row_write_batch batch;
            // Inside a batch the answer comes from finish below.
            for (int id = 1; id <= rows; id++) static_cast<void>(t.write_row(id, false));
            row_write_batch::hand_off_deferred();
            batch_complete = true;
            _exit(batch.finish() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int result = WEXITSTATUS(status);
        for (int id = 1; id <= rows; id++) {
            SCOPED_TRACE("row " + std::to_string(id));
            bool exists = false;
            const std::string row = reloaded_row(id, exists);
            const bool is_new = exists && row == new_values(id);
            const bool is_old = id < rows ? exists && row == old_values(id) : !exists;
            EXPECT_TRUE(is_new || is_old) << row;
            if (result == crash_status) {
                EXPECT_TRUE(is_old) << row;
            }
            if (result == 0) {
                EXPECT_TRUE(is_new) << row;
            }
        }
        if (result == crash_status) {
            before_rename++;
        } else if (result == crash_after_rename_status) {
            after_rename++;
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(file("t/index.txt"), "6");
            finished = true;
        }
    }
    EXPECT_TRUE(finished);
    // Six files (five rows and the counter): each opened and written, then
    // each synced and closed, before the first rename.
    EXPECT_GE(before_rename, 24);
    // The renames and the folder's sync.
    EXPECT_GE(after_rename, 6);
    table listed(true);
    declare(listed);
    listed.read(str("t"));
    EXPECT_EQ(listed.select(), (std::set<int>{1, 2, 3, 4, 5}));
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

}  // namespace VANTREL_TEST_FILE_ID
