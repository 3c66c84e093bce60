// The list pages' actions on records other than accounts: only the
// session's own messages, recordings and outbound entries go; hold music
// and audio files take their files and every reference with them; domains
// and log levels only for those who administer them.
#include "web/forms/selected_records.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/file_helpers.h"
#include "tests/web/forms/forms_fixture.h"

namespace {

using namespace forms_test;

class selected_records : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        declare_large_tables();
    }
    void TearDown() override
    {
        recs.clear();
        outbounds.clear();
        messages.clear();
        forms_fixture::TearDown();
    }
    int add_row(table& rows, std::initializer_list<std::pair<const char*, std::string>> values)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        for (const auto& [column, value] : values) rows.set(row, str(column), value_of(value), false);
        rows.write_row(row, false);
        return row;
    }
};

TEST_F(selected_records, a_user_deletes_only_its_own_messages_recordings_and_outbound_entries)
{
    const int own_message = add_row(messages, {{"user", std::to_string(alice)}});
    const int other_message = add_row(messages, {{"user", std::to_string(bob)}});
    const int own_entry = add_row(outbounds, {{"user", std::to_string(alice)}, {"status", "done"}});
    const int other_entry = add_row(outbounds, {{"user", std::to_string(bob)}, {"status", "done"}});
    const browser signed_in = user();
    submit(signed_in, "usr_index.htm",
           "delete_voicemail=1&delete=" + std::to_string(own_message) + "+" + std::to_string(other_message));
    EXPECT_FALSE(messages.exists(own_message));
    EXPECT_TRUE(messages.exists(other_message));
    // Outbound lists are behind the account permission, which users lack.
    submit(signed_in, "usr_index.htm", "delete_outbound=1&ob_" + std::to_string(own_entry) + "=on");
    EXPECT_TRUE(outbounds.exists(own_entry));

    const browser administrator = domain_admin();
    open_account(administrator, alice);
    submit(administrator, "dom_extension.htm",
           "reset_outbound=1&ob_" + std::to_string(own_entry) + "=on&ob_" + std::to_string(other_entry) + "=on");
    EXPECT_EQ(outbounds.get(own_entry, str("status")), "");
    EXPECT_EQ(outbounds.get(other_entry, str("status")), "done");
    submit(administrator, "dom_extension.htm",
           "delete_outbound=1&ob_" + std::to_string(own_entry) + "=on&ob_" + std::to_string(other_entry) + "=on");
    EXPECT_FALSE(outbounds.exists(own_entry));
    EXPECT_TRUE(outbounds.exists(other_entry));
}

TEST_F(selected_records, recordings_go_only_within_the_domain)
{
    write_whole_file(str("data"), str("recordings/r1.wav"));
    const int own = add_row(recs, {{"d", std::to_string(domain)}, {"f", "recordings/r1.wav"}});
    const int foreign = add_row(recs, {{"d", std::to_string(other_domain)}});
    const int traversal = add_row(recs, {{"d", std::to_string(domain)}, {"f", "../forms-recording-outside.wav"}});
    write_whole_file(str("keep"), str("../forms-recording-outside.wav"));
    submit(domain_admin(), "dom_recordings.htm",
           "delete_recording=1&playfile=" + std::to_string(own) + "+" + std::to_string(foreign) + "+" +
               std::to_string(traversal));
    EXPECT_FALSE(recs.exists(own));
    EXPECT_FALSE(file_exists(str("recordings/r1.wav")));
    EXPECT_TRUE(recs.exists(foreign));
    // The row goes; a file named outside the working directory stays.
    EXPECT_FALSE(recs.exists(traversal));
    EXPECT_TRUE(file_exists(str("../forms-recording-outside.wav")));
    remove_file(str("../forms-recording-outside.wav"));
}

TEST_F(selected_records, hold_music_and_audio_files_go_with_their_files_and_references)
{
    write_whole_file(str("wav"), str("audio_moh/jazz.wav"));
    write_whole_file(str("wav"), str("audio_upload/1.wav"));
    const int moh = add_row(mohs, {{"name", "Jazz"}, {"type", "file"}, {"file", "jazz.wav"}});
    const int audio = add_row(audiofiles, {{"name", "audio_upload/1.wav"}});
    domains.set(domain, str("rb"), str(audio, 1), true);
    users.set(alice, str("rf"), str(audio, 1), true);
    submit(domain_admin(), "dom_index.htm", "deletemoh=1&moh=" + std::to_string(moh));
    EXPECT_TRUE(mohs.exists(moh));
    const browser administrator = admin();
    submit(administrator, "reg_moh.htm", "deletemoh=1&moh=" + std::to_string(moh));
    EXPECT_FALSE(mohs.exists(moh));
    EXPECT_FALSE(file_exists(str("audio_moh/jazz.wav")));
    submit(administrator, "reg_audio.htm", "deleteaudio=1&audio=" + std::to_string(audio));
    EXPECT_FALSE(audiofiles.exists(audio));
    EXPECT_FALSE(file_exists(str("audio_upload/1.wav")));
    EXPECT_EQ(domains.get(domain, str("rb")), "");
    EXPECT_EQ(users.get(alice, str("rf")), "");
}

TEST_F(selected_records, domains_and_their_log_levels_are_for_those_who_administer_them)
{
    submit(domain_admin(), "dom_settings.htm", "domain_log_level=1&sip=5&general=2&other=9");
    EXPECT_EQ(domains.get(domain, str("log_level")), "general=2 sip=5");
    submit(user(), "usr_index.htm", "domain_log_level=1&sip=9");
    EXPECT_EQ(domains.get(domain, str("log_level")), "general=2 sip=5");
    submit(domain_admin(), "dom_index.htm", "delete_domain=1&domains=" + std::to_string(other_domain));
    EXPECT_TRUE(domains.exists(other_domain));
    submit(admin(), "reg_domains.htm", "delete_domain=1&domains=" + std::to_string(other_domain));
    EXPECT_FALSE(domains.exists(other_domain));
    EXPECT_EQ(account_named(other_domain, "50"), 0);
}

}  // namespace
