// The system resources for an administrator's client: the recent log lines,
// the audio file list, the wave files of hold music and audio files (only
// under names of their own folders), the dictionary (written by system
// administrators alone) and the help links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class system_resources : public rest_fixture {
protected:
    std::string root() { return basic("root", "root-pw"); }
};

TEST_F(system_resources, the_log_answers_its_recent_lines_and_empties_them)
{
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/log", root())), "{}");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/log", root())), "[]");
    {
        mutex_guard guard(log_mutex);
        log_domain::log_entry line;
        line.level = 3;
        line.category = log_category::SIP;
        line.time = atimestamp(str("1700000000.5"));
        line.text = str("said \"hi\"");
        line.tag = str("INVITE");
        get_system_log().entries.push_back(line);
    }
    EXPECT_EQ(body_of(rest("GET", "/rest/system/log", root())),
              "[{\"level\":3,\"ts\":1700000000.005,\"group\":\"SIP\",\"msg\":\"said \\\"hi\\\"\",\"att\":\"INVITE\"}]");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/log", basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/log", root(), "{}")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/dns", root())).front(), '[');
}

TEST_F(system_resources, wave_files_live_under_their_own_names)
{
    const bool made_folder = !std::filesystem::exists("audio_upload");
    const bool made_music_folder = !std::filesystem::exists("audio_moh");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/audiofiles", root())), "[]");
    const int music = mohs.add(false);
    const int audio = audiofiles.add(false);
    audiofiles.set(audio, audiofiles_col::name, str("audio_upload/greeting.wav"), false);
    audiofiles.set(audio, audiofiles_col::desc, str("Hello \"all\""), false);
    const int outside = audiofiles.add(false);
    audiofiles.set(outside, audiofiles_col::name, str("../../etc/passwd"), false);
    const json listed(value_of(body_of(rest("GET", "/rest/system/audiofiles", root()))));
    ASSERT_EQ(listed.get_array().size(), 2);
    EXPECT_EQ(text_of(listed.get_array()[0].member_string(str("description"))), "Hello \"all\"");

    const std::string moh = "/rest/system/wave/moh/" + std::to_string(music);
    // Reading a source without a file leaves it without one.
    EXPECT_EQ(status_of(rest("GET", moh, root())), "HTTP/1.1 200 Ok");
    EXPECT_EQ(text_of(mohs.get(music, mohs_col::file)), "");
    rest("POST", moh, root(), "RIFF-music");
    // The server names the row's new file, with a random part.
    const std::string stored = text_of(mohs.get(music, mohs_col::file));
    EXPECT_EQ(stored.rfind("moh-", 0), 0u) << stored;
    EXPECT_EQ(text_of(read_whole_file(value_of("audio_moh/" + stored))), "RIFF-music");
    EXPECT_EQ(body_of(rest("GET", moh, root())), "RIFF-music");
    rest("PUT", "/rest/system/wave/audio/" + std::to_string(audio), root(), "RIFF-hello");
    EXPECT_EQ(text_of(read_whole_file(str("audio_upload/greeting.wav"))), "RIFF-hello");
    rest("POST", "/rest/system/wave/audio/" + std::to_string(audio), root(), "");
    EXPECT_FALSE(file_exists(str("audio_upload/greeting.wav")));

    // Rows naming the settings file, the first start's password file or a
    // row file of another table, as a DBSet or a planted row would: neither
    // read nor written.
    std::vector<std::string> missing = {"/rest/system/wave/other/" + std::to_string(music),
                                        "/rest/system/wave/moh/" + std::to_string(music + 50),
                                        "/rest/system/wave/audio/" + std::to_string(outside)};
    // (A hold-music source's bare name is a file of audio_moh/.)
    for (const char* named : {"pbx.xml", "admin_password.txt", "users/1.xml", "audio_upload/../pbx.xml", "/etc/passwd"}) {
        if (std::string(named).find('/') != std::string::npos) {
            const int planted_music = mohs.add(false);
            mohs.set(planted_music, mohs_col::file, str(named), false);
            missing.push_back("/rest/system/wave/moh/" + std::to_string(planted_music));
        }
        const int planted_audio = audiofiles.add(false);
        audiofiles.set(planted_audio, audiofiles_col::name, str(named), false);
        missing.push_back("/rest/system/wave/audio/" + std::to_string(planted_audio));
    }
    for (const std::string& path : missing) {
        const std::string reply = rest("GET", path, root());
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 notfound") << path;
        EXPECT_EQ(body_of(reply), "") << path;
    }
    for (const std::string& path : missing)
        EXPECT_EQ(status_of(rest("PUT", path, root(), "x")), "HTTP/1.1 404 notfound") << path;
    EXPECT_EQ(status_of(rest("DELETE", moh, root())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", moh, basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
    rest("POST", moh, root(), "");
    EXPECT_FALSE(file_exists(value_of("audio_moh/" + stored)));
    if (made_folder) std::filesystem::remove_all("audio_upload");
    if (made_music_folder) std::filesystem::remove_all("audio_moh");
}

TEST_F(system_resources, dictionary_entries_are_read_by_system_administrators_and_written_by_the_super_administrator)
{
    const bool made_html = !std::filesystem::exists("html");
    const bool had_file = std::filesystem::exists("html/translation.txt");
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/dict/de/timezones.xml/gmt+1", root(), "\"Mitteleuropa\"")), "{}");
    // '+' arrives as a blank; the sign is rebuilt, whatever the fourth byte.
    for (const char* entry : {"gmt+1", "gmt%2B1", "gmt-1"})
        EXPECT_EQ(body_of(rest("GET", std::string("/rest/system/dict/de/timezones.xml/") + entry, root())),
                  "\"Mitteleuropa\"")
            << entry;
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/dict/de/timezones.xml/cet", root(), "\"MEZ\"")), "{}");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/dict/de/timezones.xml/CET", root())), "\"MEZ\"");
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/dict/de/common_entry", root(), "{\"a\":1}")), "{}");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/dict/de/common_entry", root())), "\"\"");
    // Nobody but a system administrator writes or reads them here.
    for (const std::string& who : {basic("dadm", "dom-pw"), basic("40", "alice-pw"), std::string()}) {
        EXPECT_EQ(status_of(rest("PUT", "/rest/system/dict/de/timezones.xml/cet", who, "\"x\"")),
                  "HTTP/1.1 403 Permission Denied");
    }
    // Another system administrator reads them; only the super
    // administrator's browser-wide texts are his to change: 403 in words.
    const std::string refused = rest("PUT", "/rest/system/dict/de/timezones.xml/cet", basic("sysadm", "sys-pw"),
                                     "\"<script>alert(1)</script>\"");
    EXPECT_EQ(status_of(refused), "HTTP/1.1 403 Permission Denied");
    EXPECT_NE(body_of(refused).find("only the super administrator changes the installation's texts"),
              std::string::npos)
        << refused;
    EXPECT_EQ(body_of(rest("GET", "/rest/system/dict/de/timezones.xml/cet", basic("sysadm", "sys-pw"))), "\"MEZ\"");

    const json help(value_of(body_of(rest("GET", "/rest/system/help/en/dom_ext.htm,,reg.htm", ""))));
    EXPECT_EQ(help.get_map().size(), 3);
    EXPECT_TRUE(help.has_string(str("#")));
    EXPECT_TRUE(help.has_string(str("dom_ext.htm")));
    EXPECT_EQ(status_of(rest("POST", "/rest/system/help/en/x", "", "{}")), "HTTP/1.1 404 notfound");
    if (!had_file) std::filesystem::remove("html/translation.txt");
    if (made_html) std::filesystem::remove_all("html");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
