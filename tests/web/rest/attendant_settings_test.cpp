// Attendant and IVR node settings and the attendant's prompts through REST:
// every column passes its rules, credentials are not shown, prompts beyond the
// attendant's columns and bodies that are no playable WAVE file are refused,
// and another domain's administrator is turned away.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "media/audio/wav_format.h"
#include "pbx/attendant/attendant_recordings.h"
#include "tests/support/log_capture.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class attendant_settings : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        attendant = make_account(domain, {"60"}, "attendants");
        users.set(attendant, users_col::id, str(attendants.add(false), 1), true);
        node = make_account(domain, {"61"}, "ivrnodes");
        users.set(node, users_col::id, str(ivrnodes.add(false), 1), true);
    }
    int attendant = 0;
    int node = 0;
};

TEST_F(attendant_settings, settings_pass_every_column_and_keep_credentials_hidden)
{
    const std::string path = "/rest/attendant/60@pbx.example.test/settings";
    const json shown(value_of(body_of(rest("GET", path, basic("dadm", "dom-pw")))));
    EXPECT_EQ(text_of(shown.member_string(str("primary"))), "60");
    EXPECT_TRUE(shown.has_string(str("timeout")));
    EXPECT_TRUE(shown.has_string(str("wf5")));

    EXPECT_EQ(body_of(rest("PUT", path, basic("dadm", "dom-pw"), R"({"timeout":"12","night":5,"primary":"60"})")),
              "{}");
    const int row = users.get(attendant, users_col::id).to_int();
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::timeout)), "12");
    // A member the row cannot take refuses the body in words; nothing of it
    // is stored.
    const struct {
        const char* body;
        const char* status;
        const char* error;
    } refused[] = {
        {R"({"timeout":"20","nothing":"x"})", "HTTP/1.1 400 Bad Request", "nothing: there is no such setting here"},
        {R"({"timeout":"20","primary":"99"})", "HTTP/1.1 400 Bad Request", "primary: there is no such setting here"},
        {R"({"timeout":"20","wavfile":"../../pbx.xml"})", "HTTP/1.1 400 Bad Request",
         "wavfile: names a file that is not this account's own; nothing was stored"},
    };
    for (const auto& c : refused) {
        const std::string reply = rest("PUT", path, basic("dadm", "dom-pw"), c.body);
        EXPECT_EQ(status_of(reply), c.status) << c.body;
        EXPECT_EQ(body_of(reply), std::string("{\"error\":\"") + c.error + "\"}") << c.body;
        EXPECT_EQ(text_of(attendants.get(row, attendants_col::timeout)), "12") << c.body;
        EXPECT_EQ(text_of(attendants.get(row, attendants_col::wavfile)), "") << c.body;
    }
    EXPECT_EQ(status_of(rest("PUT", path, basic("dadm", "dom-pw"), R"(["timeout"])")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", path, basic("oadm", "other-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("GET", path, basic("40", "alice-pw"))), "HTTP/1.1 403 Permission Denied");

    const int node_row = users.get(node, users_col::id).to_int();
    ivrnodes.set(node_row, ivrnodes_col::acturl_password, str("hook-secret"), false);
    const std::string node_path = "/rest/ivrnode/61@pbx.example.test/settings";
    const std::string node_body = body_of(rest("GET", node_path, basic("dadm", "dom-pw")));
    EXPECT_EQ(node_body.find("hook-secret"), std::string::npos) << node_body;
    EXPECT_NE(node_body.find("\"soap_uri\":\"\""), std::string::npos) << node_body;
    rest("POST", node_path, basic("dadm", "dom-pw"), R"({"acturl_password":"new-secret","soap_uri":"http://x"})");
    EXPECT_EQ(text_of(ivrnodes.get(node_row, ivrnodes_col::acturl_password)), "new-secret");
    EXPECT_EQ(text_of(ivrnodes.get(node_row, ivrnodes_col::soap_uri)), "http://x");
}

// A mono 8 kHz 16-bit WAVE file of the samples' bytes, as the attendant
// plays it.
std::string prompt_wav(const std::string& samples)
{
    return text_of(wav_header(wav_format::pcm, int64_t(samples.size()))) + samples;
}

TEST_F(attendant_settings, prompts_are_stored_read_and_removed_under_names_of_the_servers_that_their_row_names)
{
    const std::string base = "/rest/attendant/60@pbx.example.test/wave/";
    const bool made_folder = !std::filesystem::exists("recordings");
    const int row = users.get(attendant, users_col::id).to_int();
    const std::string two = prompt_wav("prompt-two"), main = prompt_wav("main-prompt");
    EXPECT_EQ(status_of(rest("POST", base + "2", basic("dadm", "dom-pw"), two)), "HTTP/1.1 200 Ok");
    const str file = attendants.get(row, attendants_col::wf2);
    EXPECT_TRUE(std::regex_match(text_of(file), std::regex("recordings/att-[0-9a-z]{13}\\.wav"))) << text_of(file);
    EXPECT_EQ(text_of(read_whole_file(file)), two);
    const std::string read = rest("GET", base + "2", basic("dadm", "dom-pw"));
    EXPECT_EQ(header_of(read, "Content-Type"), "audio/wav");
    EXPECT_EQ(body_of(read), two);
    // The main prompt for 0 and for a word.
    rest("PUT", base + "0", basic("dadm", "dom-pw"), main);
    EXPECT_EQ(body_of(rest("GET", base + "x", basic("dadm", "dom-pw"))), main);
    // Beyond the attendant's prompts nothing is written.
    EXPECT_EQ(status_of(rest("POST", base + "6", basic("dadm", "dom-pw"), two)), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("POST", base + "2", basic("oadm", "other-pw"), "")), "HTTP/1.1 403 Permission Denied");
    EXPECT_TRUE(file_exists(file));

    // A body that is no WAVE file the attendant can play is refused as an
    // unsupported call: the stored prompt and its column stay.
    std::string stereo = two;
    stereo[22] = 2;
    const std::string refused[] = {"RIFF-prompt-two", "<?php echo 1; ?>", std::string("\x89PNG\r\n\x1a\n0000", 12),
                                   stereo, std::string("RIFF\x10\0\0\0WAVEjunk", 16)};
    for (const std::string& body : refused) {
        SCOPED_TRACE(body.substr(0, 8));
        system_log_capture log({log_category::WEBSERVER});
        EXPECT_EQ(status_of(rest("POST", base + "2", basic("dadm", "dom-pw"), body)), "HTTP/1.1 404 notfound");
        EXPECT_TRUE(log.has("REST: Unsupported call for attendant wave"));
        EXPECT_EQ(text_of(read_whole_file(file)), two);
        EXPECT_EQ(attendants.get(row, attendants_col::wf2), file);
    }
    EXPECT_EQ(status_of(rest("PUT", base + "3", basic("dadm", "dom-pw"), "not audio")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wf3)), "");

    // A new take replaces the file: a new name, the old file gone.
    EXPECT_EQ(status_of(rest("PUT", base + "2", basic("dadm", "dom-pw"), main)), "HTTP/1.1 200 Ok");
    const str second = attendants.get(row, attendants_col::wf2);
    EXPECT_NE(text_of(second), text_of(file));
    EXPECT_FALSE(file_exists(file));
    EXPECT_EQ(text_of(read_whole_file(second)), main);
    // A prompt whose row holds the name the server gave before is read and
    // replaced all the same.
    const str older = attendant_recording_file(attendant, str("3"));
    ASSERT_TRUE(write_whole_file(value_of(two), older));
    attendants.set(row, attendants_col::wf3, older, true);
    EXPECT_EQ(body_of(rest("GET", base + "3", basic("dadm", "dom-pw"))), two);
    rest("PUT", base + "3", basic("dadm", "dom-pw"), main);
    EXPECT_FALSE(file_exists(older));

    // An empty body removes the prompt.
    rest("POST", base + "2", basic("dadm", "dom-pw"), "");
    EXPECT_FALSE(file_exists(second));
    EXPECT_EQ(text_of(attendants.get(row, attendants_col::wf2)), "");
    rest("POST", base + "0", basic("dadm", "dom-pw"), "");
    rest("POST", base + "3", basic("dadm", "dom-pw"), "");
    if (made_folder) std::filesystem::remove_all("recordings");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
