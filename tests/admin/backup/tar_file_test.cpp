// The tar writer and reader: the V7 header layout byte for byte, padding,
// the size limit, the reader's stops, the names it accepts, and both
// directions against GNU tar.
#include "admin/backup/tar_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/string/file_helpers.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string joined(const std::list<str>& blocks)
{
    std::string all;
    for (const str& block : blocks) all.append(block.get_chars(), static_cast<size_t>(block.length()));
    return all;
}

std::string finished(tar_file& archive)
{
    std::list<str> blocks;
    EXPECT_TRUE(archive.finish(blocks));
    return joined(blocks);
}

str as_str(const std::string& text)
{
    return str(text.data(), static_cast<int>(text.size()));
}

std::string field(const std::string& header, size_t offset, size_t length)
{
    return header.substr(offset, length);
}

unsigned int checksum_of(std::string header)
{
    header.replace(148, 8, 8, ' ');
    unsigned int sum = 0;
    for (unsigned char c : header) sum += c;
    return sum;
}

TEST(tar_file, headers_padding_and_end_blocks_follow_the_v7_layout)
{
    tar_file empty;
    EXPECT_EQ(finished(empty), std::string(1024, '\0'));

    tar_file archive;
    archive.clear_time();
    ASSERT_TRUE(archive.add_directory(str("users")));
    ASSERT_TRUE(archive.add_file(str("users/1.xml"), str("<row/>")));
    const std::string bytes = finished(archive);
    ASSERT_EQ(bytes.size(), 512u + 512 + 512 + 1024);

    const std::string dir = bytes.substr(0, 512);
    EXPECT_EQ(field(dir, 0, 7), std::string("users/\0", 7));
    EXPECT_EQ(field(dir, 100, 8), std::string("0040755\0", 8));
    EXPECT_EQ(field(dir, 124, 12), std::string("00000000000\0", 12));
    EXPECT_EQ(dir[156], '5');

    const std::string file = bytes.substr(512, 512);
    EXPECT_EQ(field(file, 100, 8), std::string("0100644\0", 8));
    EXPECT_EQ(field(file, 108, 8), std::string("0000764\0", 8));
    EXPECT_EQ(field(file, 116, 8), std::string("0000144\0", 8));
    EXPECT_EQ(field(file, 124, 12), std::string("00000000006\0", 12));
    EXPECT_EQ(field(file, 136, 12), std::string("11314006000\0", 12));
    EXPECT_EQ(file[156], '0');
    EXPECT_EQ(file.substr(157), std::string(355, '\0'));
    char sum[8];
    snprintf(sum, sizeof sum, "%06o", checksum_of(file));
    EXPECT_EQ(field(file, 148, 8), std::string(sum) + std::string("\0 ", 2));
    EXPECT_EQ(bytes.substr(1024, 512), "<row/>" + std::string(506, '\0'));

    // Data already a multiple of 512, the empty file included, gets no padding.
    const struct {
        int size;
        size_t total;
    } sizes[] = {{0, 512 + 1024}, {512, 1024 + 1024}, {513, 512 + 1024 + 1024}};
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.size);
        tar_file one;
        ASSERT_TRUE(one.add_file(str("f"), str('x', c.size)));
        EXPECT_EQ(finished(one).size(), c.total);
    }
}

TEST(tar_file, fixed_time_makes_archives_equal)
{
    tar_file first;
    tar_file second;
    for (tar_file* archive : {&first, &second}) {
        archive->clear_time();
        archive->add_file(str("a/b.txt"), str("same"));
    }
    EXPECT_EQ(finished(first), finished(second));
}

TEST(tar_file, limit_refuses_members_and_the_end_that_do_not_fit)
{
    system_log_capture log({log_category::WEBSERVER});
    tar_file archive;
    archive.set_limit(2048);
    EXPECT_TRUE(archive.add_file(str("big"), str('x', 1500)));
    EXPECT_EQ(archive.size(), 2048);
    EXPECT_FALSE(archive.add_file(str("small"), str("y")));
    EXPECT_FALSE(archive.add_directory(str("folder")));
    EXPECT_TRUE(log.has("tar: Cannot add file because it would exceed the total size"));
    std::list<str> blocks{str("stale")};
    EXPECT_FALSE(archive.finish(blocks));
    EXPECT_TRUE(blocks.empty());
}

TEST(tar_file, names_that_could_leave_the_folder_are_neither_written_nor_read)
{
    const struct {
        const char* name;
        bool safe;
    } names[] = {
        {"users/1.xml", true}, {"pbx.xml", true},   {"users/", true},       {"a..b/c", true},
        {"../x", false},       {"a/../b", false},   {"/tmp/x", false},      {"a//b", false},
        {"a\\b", false},       {"./a", false},      {"a/.", false},         {"with space", false},
        {"", false},           {"/", false},        {"a/..", false},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tar_name_is_safe(str(c.name)), c.safe);
    }
    EXPECT_TRUE(tar_name_is_safe(str('a', 98)));
    EXPECT_FALSE(tar_name_is_safe(str('a', 99)));

    tar_file archive;
    EXPECT_FALSE(archive.add_file(str("../x"), str("data")));
    EXPECT_FALSE(archive.add_directory(str("/tmp")));
    EXPECT_EQ(archive.size(), 0);
}

TEST(tar_file, octal_sizes_count_blanks_as_zero_and_refuse_other_bytes)
{
    const struct {
        const char* field;
        int64_t value;
    } cases[] = {
        {"00000000012", 10},  {" 0000000012", 10}, {"0000000012 ", 80}, {"0000000001x", -1},
        {"00000000018", -1},  {"0000000001\0", -1},
        {"77777777777", -1},  {"17777777777", 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(tar_octal_value(str(c.field, 11)), c.value);
    }
}

TEST(tar_file, reader_keeps_what_it_read_before_a_stop)
{
    tar_file archive;
    archive.add_file(str("a"), str("first"));
    archive.add_file(str("b"), str('z', 700));
    archive.add_file(str("a"), str("second"));
    std::list<str> blocks;
    ASSERT_TRUE(archive.finish(blocks));
    const std::string whole = joined(blocks);

    std::map<str, str> members;
    read_tar_file(as_str(whole), members);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[str("a")], "second");
    EXPECT_EQ(members[str("b")].length(), 700);

    // Without end blocks every member is still read; cut into the last
    // member's data, that member comes back shortened.
    members.clear();
    read_tar_file(as_str(whole.substr(0, whole.size() - 1024)), members);
    EXPECT_EQ(members.size(), 2u);
    members.clear();
    read_tar_file(as_str(whole.substr(0, 512 + 512 + 512 + 1024 + 512 + 3)), members);
    EXPECT_EQ(members[str("a")], "sec");

    system_log_capture log;
    // A header at the very end has no content to keep.
    members.clear();
    read_tar_file(as_str(whole.substr(0, 512)), members);
    EXPECT_TRUE(members.empty());
    EXPECT_TRUE(log.has("Configuration: Cannot read tar file a"));

    const struct {
        const char* what;
        std::string tail;
        const char* line;
    } stops[] = {
        {"trailing bytes", std::string(100, '\0'), "Configuration: This is not a tar file"},
        {"empty file", "", "Configuration: Cannot read tar file e"},
    };
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.what);
        tar_file head;
        head.add_file(str("kept"), str("yes"));
        if (std::string(stop.what) == "empty file") head.add_file(str("e"), str());
        head.add_file(str("after"), str("no"));
        std::list<str> parts;
        head.finish(parts);
        std::string bytes = joined(parts);
        if (!stop.tail.empty()) bytes = bytes.substr(0, 1024) + stop.tail.substr(0, 99) + "x";
        members.clear();
        read_tar_file(as_str(bytes), members);
        EXPECT_EQ(members.size(), 1u);
        EXPECT_EQ(members[str("kept")], "yes");
        EXPECT_TRUE(log.has(stop.line));
    }

    // A folder member holds nothing: the members after it are read, and
    // nothing is logged of it.
    tar_file folders;
    folders.add_file(str("kept"), str("yes"));
    folders.add_directory(str("d"));
    folders.add_file(str("d/after"), str("also"));
    std::list<str> folder_parts;
    folders.finish(folder_parts);
    members.clear();
    system_log_capture folder_log;
    read_tar_file(as_str(joined(folder_parts)), members);
    EXPECT_EQ(members.size(), 2u);
    EXPECT_EQ(members[str("d/after")], "also");
    EXPECT_FALSE(folder_log.has("Configuration: Cannot read tar file d/"));

    // A name with a blank is no name: the header is a non-zero block.
    std::string spaced = whole;
    spaced[1] = ' ';
    members.clear();
    read_tar_file(as_str(spaced), members);
    EXPECT_TRUE(members.empty());
}

// GNU tar lists and unpacks what the writer builds, and the reader takes
// GNU tar's own V7 archives.
TEST(tar_file, gnu_tar_reads_and_writes_the_same_archives)
{
    REQUIRE_PEER("tar");
    working_folder work;
    tar_file archive;
    const std::string binary = [] {
        std::string b;
        for (int i = 0; i < 1300; i++) b.push_back(static_cast<char>(i * 7));
        return b;
    }();
    archive.add_directory(str("users"));
    archive.add_file(str("users/1.xml"), str("<row><name>a</name></row>"));
    archive.add_directory(str("recordings/audio_en"));
    archive.add_file(str("recordings/audio_en/x.wav"), as_str(binary));
    archive.add_file(str("empty"), str());
    std::list<str> blocks;
    ASSERT_TRUE(archive.finish(blocks));
    write_text(work.folder / "out.tar", joined(blocks));

    const std::string listing = command_output("tar -tvf out.tar 2>&1");
    EXPECT_NE(listing.find("users/1.xml"), std::string::npos) << listing;
    EXPECT_NE(listing.find("recordings/audio_en/x.wav"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("checksum"), std::string::npos) << listing;
    std::filesystem::create_directory(work.folder / "x");
    ASSERT_TRUE(run_quietly("tar -xf out.tar -C x")) << command_output("tar -xf out.tar -C x 2>&1");
    EXPECT_EQ(read_text(work.folder / "x/users/1.xml"), "<row><name>a</name></row>");
    EXPECT_EQ(read_text(work.folder / "x/recordings/audio_en/x.wav"), binary);
    EXPECT_EQ(std::filesystem::file_size(work.folder / "x/empty"), 0u);

    std::filesystem::create_directories(work.folder / "in/dial_plan");
    write_text(work.folder / "in/dial_plan/1.xml", "<row><name>Default</name></row>");
    write_text(work.folder / "in/big.bin", binary + binary);
    ASSERT_TRUE(run_quietly("cd in && tar --format=v7 -cf ../gnu.tar dial_plan/1.xml big.bin"));
    std::map<str, str> members;
    read_tar_file(read_whole_file(str("gnu.tar")), members);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[str("dial_plan/1.xml")], "<row><name>Default</name></row>");
    EXPECT_EQ(members[str("big.bin")], as_str(binary + binary));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
