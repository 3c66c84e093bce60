// Whole-file helpers against a real temporary directory: reading, atomic
// rewrites and their failures, appends, tests on files and listings.
#include "core/string/core_log.h"
#include "core/string/file_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> log_lines;
int log_level_seen = -1;

bool capture_enabled(int category, int level)
{
    return category == 0 && level <= 9;
}

void capture_add(int category, int level, int domain, const str& text, const str& tag)
{
    EXPECT_EQ(category, 0);
    EXPECT_EQ(domain, 0);
    EXPECT_TRUE(tag.empty());
    log_level_seen = level;
    log_lines.emplace_back(text.get_chars(), size_t(text.length()));
}

std::string as_string(const str& value)
{
    return std::string(value.get_chars(), size_t(value.length()));
}

class file_helpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vantrel-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        log_lines.clear();
        log_level_seen = -1;
        core_log.enabled = capture_enabled;
        core_log.add = capture_add;
    }

    void TearDown() override
    {
        core_log = core_log_hooks{};
        std::filesystem::remove_all(dir);
    }

    str path(const std::string& name) const { return str((dir + "/" + name).c_str()); }

    // Names in the folder other than the ones expected: left-over temporaries.
    std::vector<std::string> names_in(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string dir;
};

TEST(normalize_path, turns_backslashes_and_drops_nul_bytes)
{
    EXPECT_EQ(str("a\\b\\c.txt").normalize_path(), "a/b/c.txt");
    EXPECT_EQ(str("C:\\x/y").normalize_path(), "C:/x/y");
    EXPECT_EQ(str("a\0b", 3).normalize_path(), "ab");
    EXPECT_TRUE(str().normalize_path().empty());
}

TEST_F(file_helpers, read_gives_the_exact_bytes_or_nothing)
{
    const str binary("x\0y\r\n\xff", 6);
    ASSERT_TRUE(write_whole_file(binary, path("bin")));
    EXPECT_EQ(read_whole_file(path("bin")), binary);

    // Missing files and empty paths are quiet misses.
    EXPECT_TRUE(read_whole_file(path("missing")).empty());
    EXPECT_TRUE(read_whole_file(str()).empty());
    EXPECT_TRUE(log_lines.empty());

    ASSERT_TRUE(write_whole_file(str(), path("empty")));
    EXPECT_TRUE(file_exists(path("bin")));
    EXPECT_FALSE(file_exists(path("empty")));
    EXPECT_TRUE(read_whole_file(path("empty")).empty());

    // A directory opens but does not read.
    EXPECT_TRUE(read_whole_file(str(dir.c_str())).empty());
}

TEST_F(file_helpers, read_of_a_file_without_size_reads_to_its_end)
{
    // The kernel reports size 0 for /proc files; their text must still arrive.
    str status = read_whole_file("/proc/self/status");
    EXPECT_GT(status.length(), 0);
    EXPECT_EQ(status.leftstr(5), "Name:");
}

TEST_F(file_helpers, write_creates_every_folder_on_the_way)
{
    ASSERT_TRUE(write_whole_file("deep", str((dir + "\\a\\\\b\\c.txt").c_str())));
    EXPECT_TRUE(is_directory(path("a")));
    EXPECT_TRUE(is_directory(path("a/b")));
    EXPECT_EQ(read_whole_file(path("a/b/c.txt")), "deep");

    // Relative paths start at the working directory; a bare name makes no folder.
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    bool nested = write_whole_file("r", "x\\y//z.txt");
    bool bare = write_whole_file("f", "f.txt");
    ASSERT_EQ(chdir(old_cwd), 0);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(bare);
    EXPECT_EQ(read_whole_file(path("x/y/z.txt")), "r");
    EXPECT_EQ(read_whole_file(path("f.txt")), "f");
}

TEST_F(file_helpers, large_write_round_trips)
{
    str big;
    big.writable(600000);
    unsigned char* p = big.get_writable_bytes();
    for (int i = 0; i < 600000; i++) p[i] = static_cast<unsigned char>(i * 7 + i / 256);
    ASSERT_TRUE(write_whole_file(big, path("big")));
    EXPECT_EQ(file_size(path("big")), 600000);
    EXPECT_EQ(read_whole_file(path("big")), big);
}

TEST_F(file_helpers, rewrite_replaces_content_keeps_mode_and_leaves_no_temporary)
{
    ASSERT_TRUE(write_whole_file("first version, long", path("state.xml")));
    ASSERT_EQ(chmod((dir + "/state.xml").c_str(), 0600), 0);
    ASSERT_TRUE(write_whole_file("second", path("state.xml")));
    EXPECT_EQ(read_whole_file(path("state.xml")), "second");
    struct stat info;
    ASSERT_EQ(stat((dir + "/state.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.xml"});
}

TEST_F(file_helpers, write_that_cannot_open_fails_and_logs)
{
    ASSERT_TRUE(write_whole_file("plain", path("file")));
    // Under a regular file no folder and no temporary can be made, root or not.
    EXPECT_FALSE(write_whole_file("x", path("file/sub/name.txt")));
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], "Could not open " + dir + "/file/sub/name.txt for writing: Not a directory");
    EXPECT_EQ(log_level_seen, 1);
    EXPECT_EQ(read_whole_file(path("file")), "plain");
}

TEST_F(file_helpers, write_that_fails_midway_keeps_the_old_file)
{
    ASSERT_TRUE(write_whole_file("precious old content", path("keep.txt")));
    str big(static_cast<unsigned char>('z'), 300000);

    // A file size limit makes the kernel refuse the write itself (EFBIG), as a
    // full disk would; root is bound by it too.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool written = write_whole_file(big, path("keep.txt"));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(read_whole_file(path("keep.txt")), "precious old content");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"keep.txt"});
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], "Could not write " + dir + "/keep.txt: File too large");
}

TEST_F(file_helpers, write_over_a_folder_fails_without_leftovers)
{
    ASSERT_TRUE(write_whole_file("inside", path("folder/item")));
    EXPECT_FALSE(write_whole_file("x", path("folder")));
    EXPECT_TRUE(is_directory(path("folder")));
    EXPECT_EQ(read_whole_file(path("folder/item")), "inside");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"folder"});
}

TEST_F(file_helpers, append_creates_and_extends)
{
    ASSERT_TRUE(append_file("one\n", path("log\\day.txt")));
    ASSERT_TRUE(append_file("", path("log/day.txt")));
    ASSERT_TRUE(append_file("two\n", path("log/day.txt")));
    EXPECT_EQ(read_whole_file(path("log/day.txt")), "one\ntwo\n");

    ASSERT_TRUE(write_whole_file("f", path("plain")));
    EXPECT_FALSE(append_file("x", path("plain/x.txt")));
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], "Could not open " + dir + "/plain/x.txt for writing");
}

TEST_F(file_helpers, size_time_and_kind)
{
    ASSERT_TRUE(write_whole_file("12345", path("five")));
    EXPECT_EQ(file_size(path("five")), 5);
    EXPECT_EQ(file_size(path("none")), 0);
    EXPECT_EQ(file_size(str()), 0);

    struct timeval times[2] = {{1700000000, 0}, {1700000123, 0}};
    ASSERT_EQ(utimes((dir + "/five").c_str(), times), 0);
    EXPECT_EQ(file_mtime(path("five")), 1700000123);
    EXPECT_EQ(file_mtime(path("none")), 0);

    EXPECT_TRUE(is_directory(str(dir.c_str())));
    EXPECT_TRUE(is_directory(str((dir + "\\").c_str())));
    EXPECT_FALSE(is_directory(path("five")));
    EXPECT_FALSE(is_directory(path("none")));
    EXPECT_FALSE(is_directory(str()));
    EXPECT_FALSE(file_exists(str()));
}

TEST_F(file_helpers, make_directories_stops_before_the_last_component)
{
    make_directories(path("p\\q/r"));
    EXPECT_TRUE(is_directory(path("p/q")));
    EXPECT_FALSE(is_directory(path("p/q/r")));
    make_directories(path("p/q/r"));  // existing folders are no failure
    EXPECT_TRUE(is_directory(path("p/q")));
}

TEST_F(file_helpers, remove_and_rename_report_failures)
{
    ASSERT_TRUE(write_whole_file("a", path("a.txt")));
    EXPECT_TRUE(rename_file(path("a.txt"), path("b.txt")));
    EXPECT_FALSE(file_exists(path("a.txt")));
    EXPECT_EQ(read_whole_file(path("b.txt")), "a");

    EXPECT_FALSE(rename_file(path("a.txt"), path("c.txt")));
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], "Cannot rename file " + dir + "/a.txt to " + dir + "/c.txt");

    log_lines.clear();
    EXPECT_FALSE(remove_file(path("a.txt"), true));
    EXPECT_TRUE(log_lines.empty());
    EXPECT_FALSE(remove_file(path("a.txt")));
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], "Cannot remove file " + dir + "/a.txt");

    // A NUL inside a path must not make the system act on the shorter name.
    str with_nul = path("b.txt") + str("\0other", 6);
    EXPECT_FALSE(remove_file(with_nul, true));
    EXPECT_FALSE(rename_file(with_nul, path("d.txt")));
    EXPECT_EQ(read_whole_file(path("b.txt")), "a");

    EXPECT_TRUE(remove_file(path("b.txt")));
    EXPECT_FALSE(file_exists(path("b.txt")));
}

TEST_F(file_helpers, listing_follows_links_one_level)
{
    ASSERT_TRUE(write_whole_file("1234567", path("list/file")));
    make_directories(path("list/sub/x"));
    ASSERT_EQ(symlink((dir + "/list/sub").c_str(), (dir + "/list/to_sub").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/list/file").c_str(), (dir + "/list/to_file").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/list/nowhere").c_str(), (dir + "/list/dangling").c_str()), 0);

    auto collect = [](const str& folder) {
        std::list<dir_entry> entries;
        list_directory(entries, folder);
        std::map<std::string, std::pair<bool, int>> seen;
        for (const dir_entry& e : entries) seen[as_string(e.name)] = {e.is_dir, e.size};
        EXPECT_EQ(seen.size(), entries.size());
        return seen;
    };
    auto with_slash = collect(path("list/"));
    auto without = collect(path("list"));
    EXPECT_EQ(with_slash, without);
    EXPECT_EQ(with_slash.count("."), 0u);
    EXPECT_EQ(with_slash.count(".."), 0u);
    ASSERT_EQ(with_slash.size(), 5u);
    EXPECT_EQ(with_slash["file"], std::make_pair(false, 7));
    EXPECT_TRUE(with_slash["sub"].first);
    EXPECT_TRUE(with_slash["to_sub"].first);
    EXPECT_EQ(with_slash["to_file"], std::make_pair(false, 7));
    // A link whose target is gone keeps what lstat said of the link itself.
    EXPECT_FALSE(with_slash["dangling"].first);

    std::list<dir_entry> none;
    list_directory(none, path("no_such_folder"));
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(file_helpers, nothing_is_logged_while_the_log_is_not_plugged_in)
{
    core_log = core_log_hooks{};
    ASSERT_TRUE(write_whole_file("f", path("plain")));
    EXPECT_FALSE(write_whole_file("x", path("plain/x")));
    EXPECT_FALSE(remove_file(path("none")));
    EXPECT_TRUE(log_lines.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
