// Mailbox messages through REST: the list of the account's own messages,
// and a message's audio for the holder of its signed link, refused when the
// link is altered, expired or made for another message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/presence/voicemail_mails.h"
#include "runtime/clock/timestamp.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class mailbox_resources : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        key_was_there = std::filesystem::exists(message_link_key_file);
    }
    void TearDown() override
    {
        if (!key_was_there) std::filesystem::remove(message_link_key_file);
        for (const std::string& file : files) std::filesystem::remove(file);
        rest_fixture::TearDown();
    }
    int add_message(int owner, const char* from, const std::string& audio) REQUIRES(ctrl_run_mutex)
    {
        const int row = messages.add(false);
        std::filesystem::create_directories("recordings");
        const std::string file = "recordings/rest_message_" + std::to_string(row) + ".wav";
        EXPECT_TRUE(write_whole_file(value_of(audio), value_of(file)));
        files.push_back(file);
        messages.set(row, messages_col::user, str(owner, 1), false);
        messages.set(row, messages_col::from, str(from), false);
        messages.set(row, messages_col::new_, str("true"), false);
        messages.set(row, messages_col::urgent, str("false"), false);
        messages.set(row, messages_col::filename, value_of(file), false);
        return row;
    }
    static std::string expiry_in(int seconds)
    {
        atimestamp at = atimestamp::now();
        at.add_seconds(seconds);
        return text_of(at.get_string());
    }
    std::string link_path(int account, int message, const std::string& expiry, const std::string& token)
    {
        return "/rest/user/40%40pbx.example.test/message/" + std::to_string(message) + "/" + expiry + "/" + token;
        (void)account;
    }
    bool key_was_there = false;
    std::vector<std::string> files;
};

TEST_F(mailbox_resources, the_list_holds_the_accounts_own_messages)
{
    const std::string path = "/rest/user/40@pbx.example.test/messages";
    EXPECT_EQ(body_of(rest("GET", path, basic("40", "alice-pw"))), "{}");
    const int own = add_message(alice, "\"Bob\" <41>", "RIFF");
    add_message(bob, "someone", "RIFF");
    EXPECT_EQ(body_of(rest("GET", path, basic("40", "alice-pw"))),
              "{\"" + std::to_string(own) +
                  "\":{\"start\":\"\",\"from\":\"\\\"Bob\\\" <41>\",\"duration\":\"\",\"isnew\":\"true\","
                  "\"attribute\":\"false\",\"type\":\"\"}}");
    EXPECT_EQ(status_of(rest("GET", path, basic("41", "bob-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("POST", path, basic("40", "alice-pw"), "{}")), "HTTP/1.1 404 notfound");
}

TEST_F(mailbox_resources, a_signed_link_serves_its_message_until_it_expires)
{
    const int message = add_message(alice, "41", "RIFF-voice");
    const int bobs = add_message(bob, "40", "RIFF-other");
    const std::string expiry = expiry_in(1800);
    const std::string token = text_of(message_link_token(alice, message, value_of(expiry)));
    // The link the voice-to-text path hands the service, without its host.
    const std::string link = text_of(message_link(alice, message, value_of(expiry)));
    const size_t at = link.find("/rest/");
    ASSERT_NE(at, std::string::npos) << link;
    EXPECT_EQ(link.substr(at), link_path(alice, message, expiry, token));
    const std::string served = rest("GET", link.substr(at));
    EXPECT_EQ(status_of(served), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(served, "Content-Type"), "audio/wav");
    EXPECT_EQ(body_of(served), "RIFF-voice");

    std::string altered = token;
    altered[10] = altered[10] == 'a' ? 'b' : 'a';
    std::string upper = token;
    for (char& c : upper) c = char(toupper(c));
    const std::string past = expiry_in(-1);
    const std::string refused[] = {
        link_path(alice, message, expiry, altered),
        link_path(alice, message, expiry, upper),
        link_path(alice, message, expiry_in(1799), token),
        link_path(alice, message, past, text_of(message_link_token(alice, message, value_of(past)))),
        link_path(alice, bobs, expiry, token),
        "/rest/user/40%40pbx.example.test/message/" + std::to_string(message) + "/" + expiry,
        "/rest/user/40%40pbx.example.test/message/" + std::to_string(message),
    };
    for (const std::string& path : refused) {
        const std::string reply = rest("GET", path);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Permission Denied") << path;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "") << path;
    }
    // Another mailbox's message is not found through this one, even with a
    // link signed for it under this account.
    const std::string cross = text_of(message_link_token(alice, bobs, value_of(expiry)));
    EXPECT_EQ(status_of(rest("GET", link_path(alice, bobs, expiry, cross))), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", "/rest/user/40@pbx.example.test/message/" + std::to_string(bobs),
                             basic("40", "alice-pw"))),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("PUT", link_path(alice, message, expiry, token), "", "x")), "HTTP/1.1 404 notfound");
}

// Whatever a message row names, only a file right in the recordings folder
// is its sound: the settings file, a row file of another table, a path that
// climbs out or starts at the root is not found, and its bytes never leave.
TEST_F(mailbox_resources, a_message_naming_a_file_outside_the_recordings_is_not_served)
{
    std::filesystem::create_directories("users");
    ASSERT_TRUE(write_whole_file(str("SECRET-settings"), str("pbx.xml")));
    ASSERT_TRUE(write_whole_file(str("SECRET-row"), str("users/9.xml")));
    ASSERT_TRUE(write_whole_file(str("SECRET-outside"), str("outside.wav")));
    files.insert(files.end(), {"pbx.xml", "users/9.xml", "outside.wav"});
    const int message = add_message(alice, "41", "RIFF-voice");
    const std::string path = "/rest/user/40@pbx.example.test/message/" + std::to_string(message);
    EXPECT_EQ(body_of(rest("GET", path, basic("40", "alice-pw"))), "RIFF-voice");
    const std::string named[] = {"pbx.xml",       "users/9.xml",           "../pbx.xml",
                                 "recordings/../pbx.xml", "recordings/../users/9.xml", "/etc/passwd",
                                 "recordings/./../outside.wav", "recordings//pbx.xml", "recordings\\..\\pbx.xml",
                                 "outside.wav", "recordings/", ""};
    for (const std::string& file : named) {
        messages.set(message, messages_col::filename, value_of(file), false);
        const std::string reply = rest("GET", path, basic("40", "alice-pw"));
        EXPECT_EQ(status_of(reply), "HTTP/1.1 404 notfound") << file;
        EXPECT_EQ(body_of(reply).find("SECRET"), std::string::npos) << file;
        EXPECT_EQ(body_of(reply).find("root:"), std::string::npos) << file;
    }
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
