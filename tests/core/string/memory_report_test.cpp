// The memory report and the two dumps: the report's form and sums, numbered
// quick dumps, one file per shared block in the full dump, and private (0600)
// files in a 0700 folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "core/string/str_internal.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

unsigned mode_of(const char* path)
{
    struct stat info;
    if (stat(path, &info) != 0) return 0;
    return info.st_mode & 0777;
}

// The allocator's counters, read without allocating.
struct counters {
    int carved[21];
    int others;
};

// The report together with the counters it was built from: the test's own
// allocations carve blocks too, so the counters are read right before it.
str locked_meminfo(counters& seen)
{
    mutex_guard guard(str_mutex);
    for (int k = 0; k < 21; k++) {
        int size;
        str::get_buffer_count(k, size, seen.carved[k]);
    }
    str::get_other_count(seen.others);
    return str::get_meminfo();
}

// Checks the report's form and that its sum is that of its own classes;
// returns the carved counts and the large-block count it shows.
counters expect_report_form(const std::string& report)
{
    counters shown{};
    std::string classes;
    for (int k = 0; k < 21; k++) classes += " " + std::to_string((1 << (k + 6)) - 32) + "/([0-9]+)";
    std::smatch match;
    EXPECT_TRUE(std::regex_match(report, match, std::regex("([0-9]+):" + classes + " ([0-9]+)"))) << report;
    if (match.empty()) return shown;
    unsigned long long total = 0;
    for (int k = 0; k < 21; k++) {
        shown.carved[k] = std::stoi(match[2 + k].str());
        total += (unsigned long long)((1 << (k + 6)) - 32) * (unsigned long long)(shown.carved[k]);
    }
    EXPECT_EQ(std::stoull(match[1].str()), total);
    shown.others = std::stoi(match[23].str());
    return shown;
}

void expect_same_counters(const counters& shown, const counters& seen)
{
    for (int k = 0; k < 21; k++) EXPECT_EQ(shown.carved[k], seen.carved[k]) << "class " << k;
    EXPECT_EQ(shown.others, seen.others);
}

class memory_report : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        char pattern[] = "/tmp/memory_report_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(old_cwd), 0);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    char old_cwd[4096];
    std::string dir;
};

TEST_F(memory_report, report_lists_every_class_and_the_large_blocks)
{
    str small("held while the report is read");
    counters seen;
    str report = locked_meminfo(seen);
    expect_same_counters(expect_report_form(text_of(report)), seen);
    if (custom_allocator_active()) {
        EXPECT_GE(seen.carved[0], 128) << "a slab of class 0 was carved for the text above";
    }
    // A block above the largest class is counted as other.
    int others_before = seen.others;
    str large;
    large.writable(67108833);
    report = locked_meminfo(seen);
    expect_same_counters(expect_report_form(text_of(report)), seen);
    EXPECT_EQ(seen.others, others_before + 1);
}

TEST_F(memory_report, quick_dumps_are_numbered_and_private)
{
    ASSERT_EQ(str::quick_dump_number, 1u) << "nothing else in this program dumps";
    str::quick_dump();
    str::quick_dump();
    EXPECT_EQ(str::quick_dump_number, 3u);
    for (const char* path : {"dump/quickinfo_1.txt", "dump/quickinfo_2.txt"}) {
        str content = read_whole_file(str(path));
        expect_report_form(text_of(content));
        EXPECT_EQ(mode_of(path), 0600u) << path;
    }
    EXPECT_FALSE(file_exists(str("dump/quickinfo_3.txt")));
    EXPECT_EQ(mode_of("dump"), 0700u);

    // An existing report readable by others is narrowed when rewritten.
    str::quick_dump_number = 1;
    ASSERT_EQ(chmod("dump/quickinfo_1.txt", 0644), 0);
    str::quick_dump();
    EXPECT_EQ(mode_of("dump/quickinfo_1.txt"), 0600u);
    str::quick_dump_number = 3;
}

TEST_F(memory_report, full_dump_writes_each_owned_block_once)
{
    const char content[] = "a buffer shared by two values, forty by";
    ASSERT_EQ(std::strlen(content), 39u);
    str shared(content);
    str part = shared.midstr(5, 10);
    // The header sits right before the data; the value starts at offset 0.
    const cstring* block = reinterpret_cast<const cstring*>(shared.peek_bytes()) - 1;
    str single("only one value here, at least 33 bytes");

    str::dump_everything();
    EXPECT_EQ(mode_of("dump"), 0700u);
    EXPECT_EQ(mode_of("dump/info.txt"), 0600u);
    expect_report_form(text_of(read_whole_file(str("dump/info.txt"))));
    if (!custom_allocator_active()) GTEST_SKIP() << "blocks are not carved in this build";

    char name[128];
    snprintf(name, sizeof name, "dump/s%p-02-000-039.bin", static_cast<const void*>(block));
    str dumped = read_whole_file(str(name));
    ASSERT_EQ(dumped.length(), block->capacity) << name;
    EXPECT_EQ(dumped.leftstr(39), shared);
    EXPECT_EQ(mode_of(name), 0600u);

    const cstring* lone = reinterpret_cast<const cstring*>(single.peek_bytes()) - 1;
    snprintf(name, sizeof name, "dump/s%p-01-000-038.bin", static_cast<const void*>(lone));
    EXPECT_EQ(read_whole_file(str(name)).leftstr(38), single);

    // No other file names either block.
    std::list<dir_entry> entries;
    list_directory(entries, str("dump"));
    char prefix[64];
    int files_for_block = 0;
    snprintf(prefix, sizeof prefix, "s%p-", static_cast<const void*>(block));
    for (const dir_entry& entry : entries) {
        if (text_of(entry.name).rfind(prefix, 0) == 0) files_for_block++;
    }
    EXPECT_EQ(files_for_block, 1);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
