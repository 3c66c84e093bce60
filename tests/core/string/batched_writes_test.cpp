// The batch writer against a real temporary folder: writes held back in the
// queue are what readers see, later writes of a path never land under older
// ones, removals drop queued writes, rounds larger than one batch all land,
// failures come back as records with their owner and leave the old file, a
// round's syncs do not grow with its rows, and soft writes hold nobody back.
#include "core/string/batched_writes.h"
#include "core/string/core_log.h"
#include "core/string/file_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> log_lines;

bool capture_enabled(int, int)
{
    return true;
}

void capture_add(int, int, int, const str& text, const str&)
{
    log_lines.emplace_back(text.get_chars(), size_t(text.length()));
}

// Holds the writer thread before its next round until opened.
struct gate {
    std::mutex guard;
    std::condition_variable changed;
    bool open = true;
};

gate& writer_gate()
{
    static gate g;
    return g;
}

void wait_at_gate()
{
    gate& g = writer_gate();
    std::unique_lock<std::mutex> lock(g.guard);
    g.changed.wait(lock, [&] { return g.open; });
}

void set_gate(bool open)
{
    gate& g = writer_gate();
    std::lock_guard<std::mutex> lock(g.guard);
    g.open = open;
    g.changed.notify_all();
}

std::string as_string(const str& value)
{
    return std::string(value.get_chars(), size_t(value.length()));
}

class batched_writes : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantrel-batches-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        log_lines.clear();
        core_log.enabled = capture_enabled;
        core_log.add = capture_add;
        take_failed_writes();
        batch_round_hook = wait_at_gate;
    }

    void TearDown() override
    {
        set_gate(true);
        flush_handed_off_writes();
        batch_round_hook = nullptr;
        take_failed_writes();
        core_log = core_log_hooks{};
        std::filesystem::remove_all(dir);
    }

    str path(const std::string& name) const
    {
        return str((dir + "/" + name).c_str());
    }

    std::string on_disk(const std::string& name) const
    {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::set<std::string> entries(const std::string& folder) const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir + "/" + folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string dir;
};

TEST_F(batched_writes, queued_writes_are_read_back_and_land_in_order)
{
    ASSERT_TRUE(write_whole_file(str("old"), path("a/1.xml")));
    set_gate(false);
    hand_off_write(str("first"), path("a/1.xml"));
    hand_off_write(str("two"), path("a/2.xml"));
    hand_off_write(str("three"), path("b/3.xml"));
    hand_off_write(str("gone"), path("a/4.xml"));
    const uint64_t last = hand_off_write(str("second"), path("a/1.xml"));
    EXPECT_EQ(latest_ticket(), last);
    EXPECT_LT(durable_ticket(), last);

    // Readers see the newest content while the disk still holds the old.
    EXPECT_EQ(as_string(read_whole_file(path("a/1.xml"))), "second");
    EXPECT_EQ(on_disk("a/1.xml"), "old");
    EXPECT_TRUE(file_exists(path("b/3.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir + "/b/3.xml"));

    // A removal drops the queued write; a direct write of a queued path waits
    // for the batches and lands after the queued content.
    remove_file(path("a/4.xml"), true);
    EXPECT_FALSE(file_exists(path("a/4.xml")));
    bool direct = false;
    std::thread writer([&] { direct = write_whole_file(str("direct"), path("b/3.xml")); });
    set_gate(true);
    writer.join();
    EXPECT_TRUE(direct);
    flush_handed_off_writes();
    EXPECT_GE(durable_ticket(), last);

    EXPECT_EQ(on_disk("a/1.xml"), "second");
    EXPECT_EQ(on_disk("a/2.xml"), "two");
    EXPECT_EQ(on_disk("b/3.xml"), "direct");
    // No temporary file is left once the writer has removed the old content
    // of the files it replaced, and the removed write never landed.
    EXPECT_TRUE(wait_replaced_files_removed());
    EXPECT_EQ(entries("a"), (std::set<std::string>{"1.xml", "2.xml"}));
    EXPECT_EQ(entries("b"), (std::set<std::string>{"3.xml"}));
    EXPECT_FALSE(handed_off_failures());
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(batched_writes, more_writes_than_one_round_all_land)
{
    constexpr int files = 2500;
    set_gate(false);
    for (int i = 0; i < files; i++)
        hand_off_write(str(("row " + std::to_string(i)).c_str()), path("many/" + std::to_string(i) + ".xml"));
    set_gate(true);
    flush_handed_off_writes();
    EXPECT_EQ(durable_ticket(), latest_ticket());
    EXPECT_EQ(entries("many").size(), size_t(files));
    for (int i = 0; i < files; i += 97) EXPECT_EQ(on_disk("many/" + std::to_string(i) + ".xml"), "row " + std::to_string(i));
}

// Rewrites of stored files, one round from a few files to many in one
// folder or in several (the round is then shared out by folder): each file
// takes its new content and keeps its own mode, and no temporary file stays
// once the writer has swept the old contents.
TEST_F(batched_writes, rewrites_keep_each_mode_whatever_the_round)
{
    struct round_case {
        int files;
        int folders;
    };
    const round_case cases[] = {{4, 1}, {300, 1}, {600, 3}};
    for (const round_case& c : cases) {
        const std::string top = "rw" + std::to_string(c.files) + "f" + std::to_string(c.folders);
        SCOPED_TRACE(top);
        const auto name = [&](int i) {
            return top + "/" + std::to_string(i % c.folders) + "/" + std::to_string(i) + ".xml";
        };
        // Modes the new file is made with and others (the owner's alone,
        // open to all): a rewrite changes none.
        const auto mode_of = [](int i) {
            const unsigned modes[] = {0600u, 0666u, 0640u, 0644u};
            return modes[i % 4];
        };
        for (int i = 0; i < c.files; i++) {
            ASSERT_TRUE(write_whole_file(str("old"), path(name(i))));
            ASSERT_EQ(chmod((dir + "/" + name(i)).c_str(), mode_of(i)), 0);
        }
        set_gate(false);
        flush_handed_off_writes();
        for (int i = 0; i < c.files; i++) hand_off_write(str(("new " + std::to_string(i)).c_str()), path(name(i)));
        set_gate(true);
        flush_handed_off_writes();
        ASSERT_TRUE(wait_replaced_files_removed());
        for (int i = 0; i < c.files; i++) {
            struct stat info {};
            ASSERT_EQ(stat((dir + "/" + name(i)).c_str(), &info), 0) << name(i);
            EXPECT_EQ(info.st_mode & 0777, mode_of(i)) << name(i);
            EXPECT_EQ(on_disk(name(i)), "new " + std::to_string(i));
        }
        for (int f = 0; f < c.folders; f++)
            EXPECT_EQ(entries(top + "/" + std::to_string(f)).size(), size_t((c.files + c.folders - 1 - f) / c.folders));
        EXPECT_FALSE(handed_off_failures());
    }
}

// A large round of rewrites leaves the old contents as spares, and the next
// round in that folder writes over them instead of making files: the rows
// come back in the files the first round put aside, each with its own
// content, a shorter one cut to its length. A file whose mode no spare has
// gets a new file; the spares all go once somebody waits for that.
TEST_F(batched_writes, the_next_large_round_writes_over_the_last_ones_old_files)
{
    constexpr int files = 40;
    const auto name = [](int i) { return "spares/" + std::to_string(i) + ".xml"; };
    const auto inode_of = [&](int i) {
        struct stat info {};
        EXPECT_EQ(stat((dir + "/" + name(i)).c_str(), &info), 0);
        return info.st_ino;
    };
    const auto round = [&](const std::string& text) {
        set_gate(false);
        flush_handed_off_writes();
        for (int i = 0; i < files; i++) hand_off_write(str((text + std::to_string(i)).c_str()), path(name(i)));
        set_gate(true);
        flush_handed_off_writes();
    };
    for (int i = 0; i < files; i++) ASSERT_TRUE(write_whole_file(str("first"), path(name(i))));
    std::set<ino_t> first_files;
    for (int i = 0; i < files; i++) first_files.insert(inode_of(i));
    round("a longer second content ");
    // The one file of its mode: no spare of this mode exists.
    ASSERT_EQ(chmod((dir + "/" + name(0)).c_str(), 0600), 0);
    round("third ");
    std::set<ino_t> third_files;
    for (int i = 1; i < files; i++) third_files.insert(inode_of(i));
    EXPECT_FALSE(first_files.count(inode_of(0)));
    for (ino_t file : third_files) EXPECT_TRUE(first_files.count(file)) << file;
    for (int i = 0; i < files; i++) EXPECT_EQ(on_disk(name(i)), "third " + std::to_string(i));
    struct stat info {};
    ASSERT_EQ(stat((dir + "/" + name(0)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(wait_replaced_files_removed());
    EXPECT_EQ(entries("spares").size(), size_t(files));
    EXPECT_FALSE(handed_off_failures());
}

std::mutex hook_guard;
std::condition_variable hook_heard;
uint64_t durable_seen_by_hook = 0;

void note_durable()
{
    const uint64_t now = durable_ticket();
    std::lock_guard<std::mutex> lock(hook_guard);
    if (now > durable_seen_by_hook) durable_seen_by_hook = now;
    hook_heard.notify_all();
}

// The hooks run after the writer has told its waiters, so a flush can
// return before they have: wait for them, bounded.
bool hook_heard_of(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(hook_guard);
    return hook_heard.wait_for(lock, std::chrono::seconds(30), [&] { return durable_seen_by_hook >= ticket; });
}

TEST_F(batched_writes, private_files_stay_private_in_rounds_small_and_large)
{
    // A hook added beside the others hears of every batch once it is durable.
    ASSERT_TRUE(add_batch_durable_hook(note_durable));
    ASSERT_TRUE(add_batch_durable_hook(note_durable));
    for (const int files : {3, 40}) {
        SCOPED_TRACE(files);
        const std::string folder = "private" + std::to_string(files);
        // A readable file of secrets from before becomes the owner's alone;
        // a plain file keeps the mode it had.
        ASSERT_TRUE(write_whole_file(str("old"), path(folder + "/0/copy.cfg")));
        ASSERT_EQ(chmod((dir + "/" + folder + "/0/copy.cfg").c_str(), 0644), 0);
        ASSERT_TRUE(write_whole_file(str("old"), path(folder + "/plain.xml")));
        ASSERT_EQ(chmod((dir + "/" + folder + "/plain.xml").c_str(), 0640), 0);
        set_gate(false);
        // One folder per file, as the copies of many phones come.
        for (int i = 0; i < files; i++)
            hand_off_private_write(str("secret"), path(folder + "/" + std::to_string(i) + "/copy.cfg"));
        const uint64_t last = hand_off_write(str("new"), path(folder + "/plain.xml"));
        set_gate(true);
        flush_handed_off_writes();
        EXPECT_TRUE(hook_heard_of(last));
        for (int i = 0; i < files; i++) {
            const std::string copy = dir + "/" + folder + "/" + std::to_string(i) + "/copy.cfg";
            struct stat info {};
            ASSERT_EQ(stat(copy.c_str(), &info), 0) << copy;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << copy;
            EXPECT_EQ(on_disk(folder + "/" + std::to_string(i) + "/copy.cfg"), "secret");
        }
        struct stat info {};
        ASSERT_EQ(stat((dir + "/" + folder + "/plain.xml").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        EXPECT_EQ(on_disk(folder + "/plain.xml"), "new");
    }
    EXPECT_FALSE(handed_off_failures());
}

TEST_F(batched_writes, appended_lines_join_in_order_in_new_folders_or_old_files)
{
    ASSERT_TRUE(write_whole_file(str("old\n"), path("log/kept.txt")));
    ASSERT_EQ(chmod((dir + "/log/kept.txt").c_str(), 0640), 0);
    set_gate(false);
    hand_off_private_append(str("one\n"), path("new/deep/history.txt"));
    hand_off_private_append(str("new\n"), path("log/kept.txt"));
    hand_off_private_append(str("two\n"), path("new/deep/history.txt"));
    hand_off_private_append(str("gone\n"), path("log/dropped.txt"));
    // Until it lands, a reader sees the file as it is on disk.
    EXPECT_EQ(as_string(read_whole_file(path("log/kept.txt"))), "old\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/new"));
    // A removal takes the lines still queued for the file with it.
    remove_file(path("log/dropped.txt"), true);
    set_gate(true);
    flush_handed_off_writes();
    EXPECT_EQ(on_disk("new/deep/history.txt"), "one\ntwo\n");
    EXPECT_EQ(on_disk("log/kept.txt"), "old\nnew\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/log/dropped.txt"));
    struct stat info {};
    ASSERT_EQ(stat((dir + "/new/deep/history.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir + "/log/kept.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_FALSE(handed_off_failures());
}

TEST_F(batched_writes, failures_come_back_with_their_owner)
{
    // A folder where the file should be: the rename fails. A plain file where
    // a folder should be: the temporary file cannot be made.
    std::filesystem::create_directories(dir + "/t/5.xml");
    ASSERT_TRUE(write_whole_file(str("x"), path("plain")));
    const int owner = 0;
    set_gate(false);
    hand_off_write(str("row five"), path("t/5.xml"), &owner, 5);
    hand_off_write(str("row six"), path("plain/6.xml"), &owner, 6);
    hand_off_write(str("fine"), path("t/7.xml"), &owner, 7);
    set_gate(true);
    flush_handed_off_writes();

    ASSERT_TRUE(handed_off_failures());
    const std::list<failed_write> failures = take_failed_writes();
    EXPECT_FALSE(handed_off_failures());
    ASSERT_EQ(failures.size(), 2u);
    const failed_write& rename_failure = failures.front();
    const failed_write& open_failure = failures.back();
    EXPECT_EQ(as_string(rename_failure.path), dir + "/t/5.xml");
    EXPECT_EQ(rename_failure.owner, &owner);
    EXPECT_EQ(rename_failure.id, 5);
    EXPECT_FALSE(rename_failure.open_failed);
    EXPECT_EQ(open_failure.id, 6);
    EXPECT_TRUE(open_failure.open_failed);
    log_failed_write(rename_failure);
    log_failed_write(open_failure);
    EXPECT_EQ(log_lines, (std::vector<std::string>{"Could not write " + dir + "/t/5.xml: Is a directory",
                                                   "Could not open " + dir + "/plain/6.xml for writing: Not a directory"}));
    // The folder is left as it was, without temporary files; the good write landed.
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/t/5.xml"));
    EXPECT_EQ(entries("t"), (std::set<std::string>{"5.xml", "7.xml"}));
    EXPECT_EQ(on_disk("t/7.xml"), "fine");
    EXPECT_EQ(on_disk("plain"), "x");
}

// The syncs of one round, counted as the writer makes them: from a few
// files on, the files' data take one sync of their file system and each
// folder one sync of its own, however many rows the round holds.
TEST_F(batched_writes, a_round_costs_one_sync_a_folder_however_many_rows)
{
    struct round_case {
        int rows;
        int folders;
        uint64_t file_syncs;
        uint64_t file_system_syncs;
    };
    const round_case cases[] = {
        {3, 1, 3, 0},      // a few files: a sync each, not the whole file system's
        {16, 1, 0, 1},     // from here on the file system's sync covers the data
        {400, 3, 0, 1},    // a second of a storm: three folders, three syncs
        {3000, 2, 0, 1},   // more rows, the same syncs
    };
    for (const round_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows in " + std::to_string(c.folders) + " folders");
        // The folders exist: a folder made by the round is synced in its parent too.
        for (int f = 0; f < c.folders; f++)
            std::filesystem::create_directories(dir + "/n" + std::to_string(c.rows) + "f" + std::to_string(f));
        set_gate(false);
        // Held back until every write waits, so that they form one round.
        flush_handed_off_writes();
        for (int i = 0; i < c.rows; i++)
            hand_off_write(str(("row " + std::to_string(i)).c_str()),
                           path("n" + std::to_string(c.rows) + "f" + std::to_string(i % c.folders) + "/" +
                                std::to_string(i) + ".xml"));
        const batch_syncs before = batch_sync_counts();
        set_gate(true);
        flush_handed_off_writes();
        const batch_syncs after = batch_sync_counts();
        EXPECT_EQ(after.files - before.files, c.file_syncs);
        EXPECT_EQ(after.file_systems - before.file_systems, c.file_system_syncs);
        EXPECT_EQ(after.folders - before.folders, uint64_t(c.folders));
        EXPECT_EQ(on_disk("n" + std::to_string(c.rows) + "f0/0.xml"), "row 0");
        EXPECT_FALSE(handed_off_failures());
    }
}

// A write the disk refuses (here the process's file size limit, which binds
// root too) comes back as a failure record; the old file stays whole and no
// temporary file is left beside it.
TEST_F(batched_writes, a_failed_rewrite_is_a_failure_and_the_old_file_stays)
{
    ASSERT_TRUE(write_whole_file(str("old row"), path("f/1.xml")));
    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    void (*previous_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int owner = 0;
    hand_off_write(str(std::string(4096, 'x').c_str()), path("f/1.xml"), &owner, 1);
    flush_handed_off_writes();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_TRUE(handed_off_failures());
    const std::list<failed_write> failures = take_failed_writes();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().owner, &owner);
    EXPECT_EQ(failures.front().id, 1);
    EXPECT_FALSE(failures.front().open_failed);
    EXPECT_EQ(failures.front().error, EFBIG);
    EXPECT_EQ(on_disk("f/1.xml"), "old row");
    EXPECT_TRUE(wait_replaced_files_removed());
    EXPECT_EQ(entries("f"), (std::set<std::string>{"1.xml"}));
}

// A soft write (a binding, a call record) moves the latest ticket but not
// the one answers wait for; a firm write after it moves both.
TEST_F(batched_writes, soft_writes_hold_no_answer_back)
{
    set_gate(false);
    const uint64_t firm_before = latest_firm_ticket();
    const uint64_t soft = hand_off_soft_write(str("binding"), path("s/1.xml"));
    EXPECT_EQ(latest_ticket(), soft);
    EXPECT_EQ(latest_firm_ticket(), firm_before);
    EXPECT_EQ(as_string(read_whole_file(path("s/1.xml"))), "binding");
    const uint64_t firm = hand_off_write(str("account"), path("s/2.xml"));
    EXPECT_EQ(latest_firm_ticket(), firm);
    set_gate(true);
    flush_handed_off_writes();
    EXPECT_EQ(on_disk("s/1.xml"), "binding");
    EXPECT_EQ(on_disk("s/2.xml"), "account");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
