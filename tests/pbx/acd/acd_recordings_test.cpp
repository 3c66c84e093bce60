// A queue's recorded prompts: file names from the field, the player only for
// a file that exists, the delete link's texts escaped, and deletion only for
// a post with the session's token from an administrator of the queue's
// domain, which removes the file, tells the engine and empties the column.
#include "pbx/acd/acd_recordings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/pbx/acd/acd_fixture.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class acd_recordings : public acd_fixture {
protected:
    void write_recording(const std::string& name)
    {
        std::filesystem::create_directories("recordings");
        std::ofstream("recordings/" + name) << "RIFF....WAVE";
    }
    working_folder folder;
};

// A field names the file its column holds: a name the server gave before
// with the queue's number as well as one with a random part; only the
// fields of the ten columns, and only files of recordings/.
TEST_F(acd_recordings, a_field_names_the_file_its_column_holds)
{
    const int queue = make_queue("sales");
    const std::string q = std::to_string(queue);
    const std::string old_name = "recordings/acd3_" + q + ".wav";
    queue_setting(queue, acds_col::wavfile3, old_name.c_str());
    queue_setting(queue, acds_col::wavfile0, "recordings/acd-welcome000000.wav");
    queue_setting(queue, acds_col::wavfile1, "recordings/acd-empty00000000.wav");
    queue_setting(queue, acds_col::wavfile4, "$a/welcome.wav");
    queue_setting(queue, acds_col::wavfile5, "recordings/../pbx.xml");
    const std::pair<const char*, std::string> fields[] = {
        {"wavfile3", old_name}, {"wavfile4", ""}, {"wavfile5", ""}, {"wavfile6", ""}, {"wavfile03", ""},
        {"wavfile-1", ""}, {"wavfile", ""}, {"wavfileX", ""}, {"file3", ""}, {"wavfile3/../../x", ""},
    };
    for (const auto& [field, file] : fields) EXPECT_EQ(text_of(acd_wav_file(queue, str(field))), file) << field;

    // Not there yet: named, but neither existing nor shown.
    EXPECT_EQ(text_of(acd_wav_file(queue, str("wavfile0"))), "recordings/acd-welcome000000.wav");
    EXPECT_EQ(text_of(acd_wav_existing(queue, str("wavfile0"))), "");
    EXPECT_EQ(text_of(acd_wav_html(queue, str("wavfile0"), str("acd.htm"), str("tk"))), "");
    write_recording("acd-welcome000000.wav");
    EXPECT_EQ(text_of(acd_wav_existing(queue, str("wavfile0"))), "recordings/acd-welcome000000.wav");
    // The delete icon posts the key, the field and the session's token.
    EXPECT_EQ(text_of(acd_wav_html(queue, str("wavfile0"), str("acd.htm\"><script>x</script>"), str("tk-acd"))),
              "<audio controls preload=\"none\"><source src=\"playback.wav?file=wavfile0\" type=\"audio/wav\"></audio> "
              "<form class=\"post_control\" method=\"post\" action=\"acd.htm&#34;&#62;&#60;script&#62;x&#60;/script&#62;\" "
              "style=\"display:inline;margin:0\" onsubmit=\"return confirm_delete();\"><input type=\"hidden\" "
              "name=\"deletewav\" value=\"true\"><input type=\"hidden\" name=\"file\" value=\"wavfile0\">"
              "<input type=\"hidden\" name=\"token\" value=\"tk-acd\"><button type=\"submit\" title=\"Delete\" "
              "style=\"border:0;background:none;padding:0;cursor:pointer\"><img src=\"img/delete.gif\" alt=\"Delete\">"
              "</button></form>");
    // An empty file counts as none.
    write_recording("acd-empty00000000.wav");
    std::ofstream("recordings/acd-empty00000000.wav", std::ios::trunc).close();
    EXPECT_EQ(text_of(acd_wav_existing(queue, str("wavfile1"))), "");
    // Another type's account has no queue prompts.
    EXPECT_EQ(text_of(acd_wav_file(dora, str("wavfile3"))), "");
}

TEST_F(acd_recordings, deletion_needs_a_post_with_the_token_from_the_domains_administrator)
{
    const int queue = make_queue("sales");
    const std::string file = "recordings/acd-second0000000.wav";
    queue_setting(queue, acds_col::wavfile2, file.c_str());
    recording_delete_request allowed;
    allowed.post = true;
    allowed.token = str("t0k3n");
    allowed.session_token = str("t0k3n");
    allowed.admin_domain = domain;

    struct refusal {
        const char* name;
        recording_delete_request request;
    };
    std::vector<refusal> refused = {{"a link followed", allowed}, {"another token", allowed}, {"no session token", allowed},
                                    {"another domain's administrator", allowed}, {"nobody's administrator", allowed}};
    refused[0].request.post = false;
    refused[1].request.token = str("t0k3m");
    refused[2].request.token = str();
    refused[2].request.session_token = str();
    refused[3].request.admin_domain = domain + 1;
    refused[4].request.admin_domain = 0;
    write_recording("acd-second0000000.wav");
    for (const refusal& r : refused) {
        EXPECT_FALSE(acd_wav_delete(queue, str("wavfile2"), r.request)) << r.name;
        EXPECT_TRUE(std::filesystem::exists(file)) << r.name;
    }
    EXPECT_FALSE(acd_wav_delete(queue, str("wavfileX"), allowed));
    EXPECT_TRUE(take_commands().empty());

    EXPECT_TRUE(acd_wav_delete(queue, str("wavfile2"), allowed));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(text_of(acds.get(acd_settings_row(queue), acds_col::wavfile2)), "");
    const std::vector<std::string> commands = take_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_NE(commands[0].find("DeleteFile"), std::string::npos) << commands[0];
    EXPECT_NE(commands[0].find(file), std::string::npos) << commands[0];

    // A file already gone: the engine and the column are still told.
    queue_setting(queue, acds_col::wavfile2, file.c_str());
    recording_delete_request system = allowed;
    system.admin_domain = 0;
    system.system_admin = true;
    EXPECT_TRUE(acd_wav_delete(queue, str("wavfile2"), system));
    EXPECT_EQ(text_of(acds.get(acd_settings_row(queue), acds_col::wavfile2)), "");
    EXPECT_EQ(take_commands().size(), 1u);

    // A file that cannot be removed (a folder in its place): a failure, and
    // the column still names it.
    queue_setting(queue, acds_col::wavfile2, file.c_str());
    std::filesystem::create_directories(file + "/inside");
    take_commands();
    EXPECT_FALSE(acd_wav_delete(queue, str("wavfile2"), allowed));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(text_of(acds.get(acd_settings_row(queue), acds_col::wavfile2)), file);
    std::filesystem::remove_all(file);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
