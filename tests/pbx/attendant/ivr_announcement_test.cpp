// IVR node announcements: the file name of a node's account, existence,
// the page's player and delete form, and deleting the announcement.
#include "pbx/attendant/ivr_announcement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/schema.h"
#include "db/table.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

void write_file(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

struct ivr_nodes : attendant_calls {
    // A node with its row, its "wavfile" set to the text.
    int make_node(const char* number, const char* wavfile) REQUIRES(ctrl_run_mutex)
    {
        const int node = make_account(domain, {number}, "ivrnodes");
        const int row = ivrnodes.add(false);
        users.set(node, users_col::id, str(row, 1), true);
        ivrnodes.set(row, ivrnodes_col::wavfile, str(wavfile), true);
        return node;
    }
};

TEST_F(ivr_nodes, only_the_wavfile_field_names_the_file_its_column_holds_and_only_a_full_one_shows)
{
    working_folder folder;
    write_file("recordings/ivr-full00000000.wav", "RIFF....WAVE");
    write_file("recordings/ivr18.wav", "");
    const int full = make_node("71", "recordings/ivr-full00000000.wav");
    const int empty = make_node("72", "recordings/ivr18.wav");
    const int none = make_node("73", "");
    const int astray = make_node("74", "../pbx.xml");
    EXPECT_EQ(text_of(ivrnode_wav_name(17)), "recordings/ivr17.wav");
    const struct {
        int account;
        const char* field;
        const char* file;
        const char* existing;
    } cases[] = {
        {full, "wavfile", "recordings/ivr-full00000000.wav", "recordings/ivr-full00000000.wav"},
        {empty, "wavfile", "recordings/ivr18.wav", ""},
        {none, "wavfile", "", ""},
        {astray, "wavfile", "", ""},
        {full, "wf1", "", ""},
        {full, "WAVFILE", "", ""},
        {full, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.account) + " " + c.field);
        EXPECT_EQ(text_of(ivrnode_wav_file(c.account, str(c.field))), c.file);
        EXPECT_EQ(text_of(ivrnode_wav_existing(c.account, str(c.field))), c.existing);
        const std::string html = text_of(ivrnode_wav_html(c.account, str(c.field), str("ivr.htm"), str("t")));
        EXPECT_EQ(html.empty(), std::string(c.existing).empty()) << html;
    }
}

TEST_F(ivr_nodes, links_play_the_field_and_post_the_delete_with_the_token)
{
    working_folder folder;
    write_file("recordings/ivr-full00000000.wav", "RIFF....WAVE");
    const int node = make_node("71", "recordings/ivr-full00000000.wav");
    const std::string html = text_of(ivrnode_wav_html(node, str("wavfile"), str("ivr.htm?\"><script>"), str("T&\"")));
    EXPECT_NE(html.find("<audio controls preload=\"none\"><source src=\"playback.wav?file=wavfile\""), std::string::npos)
        << html;
    EXPECT_NE(html.find("<form class=\"post_control\" method=\"post\" action=\"ivr.htm?&#34;&#62;&#60;script&#62;\""), std::string::npos)
        << html;
    EXPECT_NE(html.find("name=\"deletewav\" value=\"true\""), std::string::npos);
    EXPECT_NE(html.find("name=\"file\" value=\"wavfile\""), std::string::npos);
    EXPECT_NE(html.find("name=\"token\" value=\"T&#38;&#34;\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("deletewav=true"), std::string::npos) << "no deleting link a GET could follow";
}

TEST_F(attendant_calls, deleting_the_announcement_clears_the_node_and_tells_the_engine)
{
    working_folder folder;
    const int node = make_account(domain, {"70"}, "ivrnodes");
    const int row = ivrnodes.add(false);
    users.set(node, users_col::id, str(row, 1), true);
    const std::string file = "recordings/ivr" + std::to_string(node) + ".wav";
    write_file(file, "RIFF");
    ivrnodes.set(row, ivrnodes_col::wavfile, str(file.c_str()), true);
    take_commands();

    ivrnode_wav_delete(node, str("other"));
    EXPECT_TRUE(std::filesystem::exists(file));
    ivrnode_wav_delete(node, str("wavfile"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(text_of(ivrnodes.get(row, ivrnodes_col::wavfile)), "");
    std::vector<std::string> sent = commands_named(take_commands(), "<sns:DeleteFile>");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(file), std::string::npos);

    // Already gone: the column is cleared and the engine told all the same.
    ivrnodes.set(row, ivrnodes_col::wavfile, str(file.c_str()), true);
    ivrnode_wav_delete(node, str("wavfile"));
    EXPECT_EQ(text_of(ivrnodes.get(row, ivrnodes_col::wavfile)), "");
    EXPECT_EQ(commands_named(take_commands(), "<sns:DeleteFile>").size(), 1u);

    // An attendant's id numbers a row of another table: nothing is touched.
    const int desk = make_attendant();
    const std::string desk_file = "recordings/ivr" + std::to_string(desk) + ".wav";
    write_file(desk_file, "RIFF");
    ivrnode_wav_delete(desk, str("wavfile"));
    EXPECT_TRUE(std::filesystem::exists(desk_file));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:DeleteFile>").empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
