// Recordings of auto attendants: file names by field, existence, the page's
// player and delete form, and deleting one field's recording.
#include "pbx/attendant/attendant_recordings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

void write_file(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file is the one the field's column names, a name the server gave
// before as well as one with a random part; a column naming a file out of
// recordings/ names nothing, nor does a field of no prompt column.
TEST_F(attendant_calls, a_field_names_the_file_its_column_holds)
{
    working_folder folder;
    const int desk = make_attendant();
    const std::string old_name = "recordings/att" + std::to_string(desk) + ".wav";
    attendant_column(desk, attendants_col::wavfile, old_name.c_str());
    attendant_column(desk, attendants_col::wf3, "recordings/att-0123456789abc.wav");
    attendant_column(desk, attendants_col::wf4, "settings.xml");
    attendant_column(desk, attendants_col::wf5, "recordings/../pbx.xml");
    struct name_case {
        const char* field;
        std::string file;
    };
    const name_case cases[] = {
        {"wavfile", old_name}, {"wf3", "recordings/att-0123456789abc.wav"}, {"wf4", ""}, {"wf5", ""}, {"wf1", ""},
        {"wf12", ""}, {"wfx", ""}, {"wf", ""}, {"wc1", ""}, {"", ""},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(text_of(attendant_wav_file(desk, str(c.field))), c.file);
    }
    // Another type's account has no attendant prompts.
    EXPECT_EQ(text_of(attendant_wav_file(anna, str("wavfile"))), "");
}

TEST_F(attendant_calls, only_a_file_with_content_exists_and_gets_a_player)
{
    working_folder folder;
    const int desk = make_attendant();
    write_file("recordings/att-full0000000.wav", "RIFF....WAVE");
    write_file("recordings/att-empty000000.wav", "");
    attendant_column(desk, attendants_col::wavfile, "recordings/att-full0000000.wav");
    attendant_column(desk, attendants_col::wf2, "recordings/att-empty000000.wav");
    EXPECT_EQ(text_of(attendant_wav_existing(desk, str("wavfile"))), "recordings/att-full0000000.wav");
    EXPECT_EQ(text_of(attendant_wav_existing(desk, str("wf2"))), "");
    EXPECT_EQ(text_of(attendant_wav_existing(desk, str("wf1"))), "");
    EXPECT_EQ(text_of(attendant_wav_html(desk, str("wf2"), str("attendant.htm"), str("tok"))), "");

    const std::string html =
        text_of(attendant_wav_html(desk, str("wavfile"), str("att.htm?x=\"><script>"), str("T0k&\"")));
    EXPECT_NE(html.find("<source src=\"playback.wav?file=wavfile\" type=\"audio/wav\">"), std::string::npos) << html;
    // The delete is a POST to the page, escaped, carrying the session's token.
    EXPECT_NE(html.find("<form class=\"post_control\" method=\"post\" action=\"att.htm?x=&#34;&#62;&#60;script&#62;\""), std::string::npos)
        << html;
    EXPECT_NE(html.find("name=\"deletewav\" value=\"true\""), std::string::npos);
    EXPECT_NE(html.find("name=\"file\" value=\"wavfile\""), std::string::npos);
    EXPECT_NE(html.find("name=\"token\" value=\"T0k&#38;&#34;\""), std::string::npos) << html;
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("deletewav=true"), std::string::npos) << "no deleting link a GET could follow";
}

TEST_F(attendant_calls, deleting_a_recording_clears_only_its_field)
{
    working_folder folder;
    const int desk = make_attendant();
    const std::string two = "recordings/att2_" + std::to_string(desk) + ".wav";
    const std::string three = "recordings/att3_" + std::to_string(desk) + ".wav";
    write_file(two, "RIFF");
    write_file(three, "RIFF");
    attendant_column(desk, attendants_col::wf2, two.c_str());
    attendant_column(desk, attendants_col::wf3, three.c_str());
    take_commands();
    attendant_wav_delete(desk, str("wf2"));
    const int row = users.get(desk, users_col::id).to_int();
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wf2)), "");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wf3)), three);
    EXPECT_FALSE(std::filesystem::exists(two));
    EXPECT_TRUE(std::filesystem::exists(three));
    const std::vector<std::string> sent = commands_named(take_commands(), "<sns:DeleteFile>");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(two), std::string::npos);

    // A file already gone still empties the field; an unknown field does
    // nothing at all.
    attendant_column(desk, attendants_col::wf3, three.c_str());
    std::filesystem::remove(three);
    attendant_wav_delete(desk, str("wf3"));
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wf3)), "");
    attendant_wav_delete(desk, str("wc1"));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:DeleteFile>").size() == 1u);

    // An extension whose id numbers the attendant's row deletes nothing.
    attendant_column(desk, attendants_col::wf2, two.c_str());
    write_file(two, "RIFF");
    const str anna_row = users.get(anna, users_col::id);
    users.set(anna, users_col::id, str(row, 1), false);
    attendant_wav_delete(anna, str("wf2"));
    users.set(anna, users_col::id, anna_row, false);
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wf2)), two);
    EXPECT_TRUE(std::filesystem::exists(two));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
