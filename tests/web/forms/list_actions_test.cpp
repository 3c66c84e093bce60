// The list pages' deletions and resets as a browser posts them: which rows
// each takes, that none reaches another account's or another domain's rows
// beyond the caller's rights, and the stored log levels and file removals.
#include "web/forms/list_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/string/file_helpers.h"
#include "pbx/accounts/hold_music_file.h"
#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class list_actions : public forms_fixture {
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
        domain_alias.clear();
        forms_fixture::TearDown();
    }
    template <class C>
    static int add(typed_table<C>& rows, std::initializer_list<std::pair<C, std::string>> values)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        for (const auto& [column, value] : values) rows.set(row, column, value_of(value), false);
        return row;
    }
    static std::string n(int id) { return std::to_string(id); }
};

TEST_F(list_actions, voicemail_deletion_takes_only_the_session_s_own_messages)
{
    const int first = add(messages, {{messages_col::user, n(alice)}});
    const int second = add(messages, {{messages_col::user, n(alice)}});
    const int of_bob = add(messages, {{messages_col::user, n(bob)}});
    const int kept = add(messages, {{messages_col::user, n(alice)}});
    submit(user(), "user_messages.htm",
           "delete_voicemail=1&delete=" + n(first) + "+++" + n(of_bob) + "+" + n(second) + "+x+0");
    EXPECT_FALSE(messages.exists(first));
    EXPECT_FALSE(messages.exists(second));
    EXPECT_TRUE(messages.exists(of_bob));
    EXPECT_TRUE(messages.exists(kept));

    // A domain administrator working on another domain's account reaches
    // none of its messages.
    const int of_carol = add(messages, {{messages_col::user, n(carol)}});
    const browser administrator = domain_admin();
    open_account(administrator, carol);
    submit(administrator, "user_messages.htm", "delete_voicemail=1&delete=" + n(of_carol));
    EXPECT_TRUE(messages.exists(of_carol));
}

TEST_F(list_actions, recordings_go_within_the_domain_and_the_caller_s_rights)
{
    const int group = make_account(domain, {"70"}, "hunts");
    extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::playrec, str("70"), false);
    std::filesystem::create_directories("recordings");
    const auto recording = [&](int in_domain, int agent, int owner, const std::string& file) REQUIRES(ctrl_run_mutex) {
        EXPECT_TRUE(write_whole_file(str(file.c_str()), str(file.c_str())));
        return add(
            recs, {{recs_col::d, n(in_domain)}, {recs_col::e, n(agent)}, {recs_col::a, n(owner)}, {recs_col::f, file}});
    };
    const int own = recording(domain, alice, 0, "recordings/own.wav");
    const int of_group = recording(domain, bob, group, "recordings/group.wav");
    const int of_bob = recording(domain, bob, 0, "recordings/bob.wav");
    const int foreign = recording(other_domain, alice, 0, "recordings/far.wav");
    const posted_fields fields = {
        {str("playfile"), value_of(n(own) + " " + n(of_group) + " " + n(of_bob) + " " + n(foreign))}};

    // A user: its own and its "playrec" group's, nothing of another domain.
    delete_user_recordings(fields, str(domain, 1), alice, false);
    EXPECT_FALSE(recs.exists(own));
    EXPECT_FALSE(file_exists(str("recordings/own.wav")));
    EXPECT_FALSE(recs.exists(of_group));
    EXPECT_TRUE(recs.exists(of_bob));
    EXPECT_TRUE(recs.exists(foreign));

    // The domain's administrator, through the list page: every recording of
    // the domain, never another domain's.
    submit(domain_admin(), "dom_recordings.htm",
           "delete_recording=1&playfile=" + n(of_bob) + "+" + n(foreign));
    EXPECT_FALSE(recs.exists(of_bob));
    EXPECT_TRUE(recs.exists(foreign));
    EXPECT_TRUE(file_exists(str("recordings/far.wav")));
    // A permission flag does not reach across domains either.
    delete_user_recordings(fields, str(domain, 1), alice, true);
    EXPECT_TRUE(recs.exists(foreign));
}

// The domain's messages list deletes any mailbox's message of the domain
// for its administrator, whatever account the session has open, and
// nothing for a user or of another domain.
TEST_F(list_actions, the_domain_messages_list_deletes_within_the_domain)
{
    const int of_alice = add(messages, {{messages_col::user, n(alice)}, {messages_col::type, "vmail"}});
    const int of_bob = add(messages, {{messages_col::user, n(bob)}, {messages_col::type, "vmail"}});
    const int of_carol = add(messages, {{messages_col::user, n(carol)}, {messages_col::type, "vmail"}});
    const browser administrator = domain_admin();
    const struct {
        browser who;
        int open;  // the account the session has open, 0 for none
        int message;
        bool deleted;
    } cases[] = {
        {user(), 0, of_bob, false},
        {administrator, carol, of_carol, false},
        {administrator, 0, of_carol, false},
        {administrator, carol, of_bob, true},
        {administrator, 0, of_alice, true},
        {administrator, 0, 999999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        open_account(c.who, c.open);
        const bool existed = messages.exists(c.message);
        submit(c.who, "dom_messages.htm", "delete_domain_message=" + n(c.message));
        EXPECT_EQ(messages.exists(c.message), existed && !c.deleted);
    }
    EXPECT_TRUE(messages.exists(of_carol));
}

TEST_F(list_actions, outbound_entries_of_the_open_account_are_deleted_or_reset)
{
    const int mine = add(outbounds, {{outbounds_col::user, n(alice)}, {outbounds_col::status, "busy"}});
    const int also_mine = add(outbounds, {{outbounds_col::user, n(alice)}, {outbounds_col::status, "done"}});
    const int of_bob = add(outbounds, {{outbounds_col::user, n(bob)}, {outbounds_col::status, "busy"}});
    const browser administrator = domain_admin();
    open_account(administrator, alice);

    submit(administrator, "user_outbound.htm",
           "reset_outbound=1&ob_" + n(mine) + "=on&ob_" + n(of_bob) + "=on&ob_x=on");
    EXPECT_EQ(text_of(outbounds.get(mine, outbounds_col::status)), "");
    EXPECT_EQ(text_of(outbounds.get(also_mine, outbounds_col::status)), "done");
    EXPECT_EQ(text_of(outbounds.get(of_bob, outbounds_col::status)), "busy");

    submit(administrator, "user_outbound.htm", "delete_outbound=1&ob_" + n(mine) + "=on&ob_" + n(of_bob) + "=on");
    EXPECT_FALSE(outbounds.exists(mine));
    EXPECT_TRUE(outbounds.exists(also_mine));
    EXPECT_TRUE(outbounds.exists(of_bob));

    // Without an account nothing changes and the attempt is logged.
    system_log_capture log({log_category::WEBSERVER});
    delete_outbound_entries({{str("ob_") + str(also_mine, 1), str("on")}}, str(domain, 1), 0);
    reset_outbound_entries({{str("ob_") + str(of_bob, 1), str("on")}}, str(domain, 1), 0);
    EXPECT_TRUE(outbounds.exists(also_mine));
    EXPECT_EQ(text_of(outbounds.get(of_bob, outbounds_col::status)), "busy");
    EXPECT_TRUE(log.has("Error: Trying to delete outbound, User not found"));
    EXPECT_TRUE(log.has("Error: Trying to reset outbound, User not found"));

    // Another domain's administrator opening alice reaches nothing.
    const browser far = log_in("oadm@other.example.test", "other-pw");
    open_account(far, alice);
    submit(far, "user_outbound.htm", "delete_outbound=1&ob_" + n(also_mine) + "=on");
    EXPECT_TRUE(outbounds.exists(also_mine));
}

TEST_F(list_actions, domains_go_by_number_and_aliases_by_ticked_row)
{
    // Rows of "domain 0": what a list item without digits would have named.
    const int stray_trunk = add(trunks, {{trunks_col::domain, "0"}, {trunks_col::name, "stray"}});
    const int stray_entry = add(adrbook, {{adrbook_col::domain, "0"}, {adrbook_col::name, "stray"}});
    const browser administrator = admin();
    submit(administrator, "sys_domains.htm", "delete_domain=1&domains=abc++0+-");
    EXPECT_TRUE(trunks.exists(stray_trunk));
    EXPECT_TRUE(adrbook.exists(stray_entry));
    EXPECT_TRUE(domains.exists(domain));
    EXPECT_TRUE(domains.exists(other_domain));

    // A domain administrator deletes no domain, its own or another.
    submit(domain_admin(), "sys_domains.htm", "delete_domain=1&domains=" + n(other_domain) + "+" + n(domain));
    EXPECT_TRUE(domains.exists(other_domain));
    EXPECT_TRUE(domains.exists(domain));

    // A second name of the domain goes alone; its last name takes the domain.
    const int second_name = add(
        domain_alias, {{domain_alias_col::domain, n(other_domain)}, {domain_alias_col::name, "second.example.test"}});
    submit(administrator, "sys_domains.htm", "delete_domain=1&domain_" + n(second_name) + "=on");
    EXPECT_FALSE(domain_alias.exists(second_name));
    EXPECT_TRUE(domains.exists(other_domain));
    submit(administrator, "sys_domains.htm", "delete_domain=1&domains=" + n(other_domain));
    EXPECT_FALSE(domains.exists(other_domain));
    EXPECT_FALSE(users.exists(carol));
    EXPECT_TRUE(domains.exists(domain));
}

TEST_F(list_actions, log_levels_are_stored_in_name_order_for_administrators)
{
    const std::string body = "domain_log_level=1&sip=5&media=1&page=dom_log.htm&sip_dialog=9";
    submit(user(), "dom_log.htm", body);
    EXPECT_EQ(text_of(domains.get(domain, domains_col::log_level)), "");
    submit(domain_admin(), "dom_log.htm", body);
    EXPECT_EQ(text_of(domains.get(domain, domains_col::log_level)), "media=1 sip=5 sip_dialog=9");
    EXPECT_EQ(text_of(domains.get(other_domain, domains_col::log_level)), "");
}

TEST_F(list_actions, log_levels_the_log_cannot_take_are_refused_and_nothing_is_stored)
{
    const browser administrator = domain_admin();
    const auto refused = [&]() REQUIRES(ctrl_run_mutex) {
        const session& web_session = get_session(str(administrator.id.c_str()));
        return text_of(web_session.variable("notice_refused_columns")) + ": " +
               text_of(web_session.variable("notice_refused_reasons"));
    };
    submit(administrator, "dom_log.htm", "domain_log_level=1&length=200&register=9&sip=+7+&general=true");
    EXPECT_EQ(refused(), ": ");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::log_level)), "general=true length=200 register=9 sip=7");
    {
        mutex_guard guard(log_mutex);
        const log_domain& log = get_domain_log(domain);
        EXPECT_EQ(log.max_entries, 200);
        EXPECT_EQ(log.levels[log_category::REGISTER], 9);
        EXPECT_EQ(log.levels[log_category::GENERAL], 5);
        // The SIP messages the system's switches let through reach it.
        EXPECT_EQ(log.levels[log_category::PACKETS], 5);
    }
    const struct {
        const char* body;
        const char* refusal;
    } cases[] = {
        {"length=501&sip=9", "length: must be a whole number from 0 to 500"},
        {"length=-1", "length: must be a whole number from 0 to 500"},
        {"length=1e2", "length: must be a whole number from 0 to 500"},
        {"sip=10&media=2", "sip: must be a log level from 0 to 9"},
        {"register=9+length%3D500", "register: must be a log level from 0 to 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        submit(administrator, "dom_log.htm", std::string("domain_log_level=1&") + c.body);
        EXPECT_EQ(refused(), c.refusal);
        EXPECT_EQ(text_of(domains.get(domain, domains_col::log_level)), "general=true length=200 register=9 sip=7");
    }
    mutex_guard guard(log_mutex);
    EXPECT_EQ(get_domain_log(domain).max_entries, 200);
}

TEST_F(list_actions, hold_music_and_audio_files_go_with_their_rows)
{
    std::filesystem::create_directories("audio_moh");
    std::filesystem::create_directories("audio_upload");
    EXPECT_TRUE(write_whole_file(str("x"), str("audio_moh/tune.wav")));
    EXPECT_TRUE(write_whole_file(str("x"), str("outside.wav")));
    EXPECT_TRUE(write_whole_file(str("x"), str("audio_upload/ring.wav")));
    const int tune = add(mohs, {{mohs_col::type, "file"}, {mohs_col::file, "tune.wav"}});
    const int climbing = add(mohs, {{mohs_col::type, "file"}, {mohs_col::file, "../outside.wav"}});
    const int stream = add(mohs, {{mohs_col::type, "rtp"}, {mohs_col::file, "outside.wav"}});
    const int ring = add(audiofiles, {{audiofiles_col::name, "audio_upload/ring.wav"}});
    domains.set(domain, domains_col::rbb, str(ring, 1), false);
    domains.set(other_domain, domains_col::rb, str(ring, 1), false);
    users.set(alice, users_col::rf, str(ring, 1), false);

    // Only administrators reach these buttons.
    submit(domain_admin(), "sys_moh.htm", "deletemoh=1&moh=" + n(tune));
    EXPECT_TRUE(mohs.exists(tune));

    const browser administrator = admin();
    submit(administrator, "sys_moh.htm", "deletemoh=1&moh=" + n(tune) + "+" + n(climbing) + "+" + n(stream));
    EXPECT_FALSE(mohs.exists(tune));
    EXPECT_FALSE(mohs.exists(climbing));
    EXPECT_FALSE(mohs.exists(stream));
    EXPECT_FALSE(file_exists(str("audio_moh/tune.wav")));
    EXPECT_TRUE(file_exists(str("outside.wav")));

    submit(administrator, "sys_audio.htm", "deleteaudio=1&audio=" + n(ring));
    EXPECT_FALSE(audiofiles.exists(ring));
    EXPECT_FALSE(file_exists(str("audio_upload/ring.wav")));
    EXPECT_EQ(text_of(domains.get(domain, domains_col::rbb)), "");
    EXPECT_EQ(text_of(domains.get(other_domain, domains_col::rb)), "");
    EXPECT_EQ(text_of(users.get(alice, users_col::rf)), "");
    // A row that names a file outside the audio folders loses only the row.
    EXPECT_TRUE(write_whole_file(str("keep"), str("settings-like.xml")));
    const int stray = add(audiofiles, {{audiofiles_col::name, "settings-like.xml"}});
    submit(administrator, "sys_audio.htm", "deleteaudio=1&audio=" + n(stray));
    EXPECT_FALSE(audiofiles.exists(stray));
    EXPECT_TRUE(file_exists(str("settings-like.xml")));
    remove_file(str("settings-like.xml"));
}

TEST_F(list_actions, a_hold_music_file_is_read_one_way)
{
    const struct {
        const char* stored;
        const char* path;
    } cases[] = {
        {"tune.wav", "audio_moh/tune.wav"},
        {"audio_upload/tune.wav", "audio_upload/tune.wav"},
        {"audio_moh/sub/tune.wav", "audio_moh/sub/tune.wav"},
        {"", ""},
        {"..", ""},
        {"../tune.wav", ""},
        {"/etc/passwd", ""},
        {"audio_moh/../../x", ""},
        {"html/tune.wav", ""},
        {"audio_moh", "audio_moh/audio_moh"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(hold_music_path(str(c.stored))), c.path) << c.stored;
}

TEST_F(list_actions, session_levels_have_their_log_words)
{
    const struct {
        int type;
        const char* word;
    } cases[] = {{0, "administrator"}, {1, "admin"}, {2, "domain"}, {3, "user"}, {4, "login"}, {9, "unknown"}};
    for (const auto& c : cases) {
        session s;
        s.type = session::session_t(c.type);
        EXPECT_EQ(text_of(session_type_name(s)), c.word);
    }
}

}  // namespace

namespace {

TEST_F(list_actions, a_domain_administrator_of_one_domain_changes_nothing_of_another)
{
    const int their_message = add(messages, {{messages_col::user, n(carol)}});
    const int their_recording = add(recs, {{recs_col::d, n(other_domain)}, {recs_col::e, n(carol)}});
    const int their_outbound = add(outbounds, {{outbounds_col::user, n(carol)}, {outbounds_col::status, "busy"}});
    const int their_moh = add(mohs, {{mohs_col::type, "rtp"}, {mohs_col::domain, n(other_domain)}});
    const int their_audio = add(audiofiles, {{audiofiles_col::domain, n(other_domain)}});
    const int their_alias = add(
        domain_alias, {{domain_alias_col::domain, n(other_domain)}, {domain_alias_col::name, "alias.example.test"}});
    domains.set(other_domain, domains_col::log_level, str("sip=1"), true);

    const browser administrator = domain_admin();
    const struct {
        std::string body;
        bool open_their_account;
    } cases[] = {
        {"delete_voicemail=1&delete=" + n(their_message), true},
        {"delete_voicemail=1&delete=" + n(their_message), false},
        {"delete_recording=1&playfile=" + n(their_recording), true},
        {"delete_recording=1&playfile=" + n(their_recording), false},
        {"delete_outbound=1&ob_" + n(their_outbound) + "=on", true},
        {"reset_outbound=1&ob_" + n(their_outbound) + "=on", true},
        {"delete_domain=1&domains=" + n(other_domain), false},
        {"delete_domain=1&domain_" + n(their_alias) + "=on", false},
        {"domain_log_level=1&sip=9", false},
        {"deletemoh=1&moh=" + n(their_moh), false},
        {"deleteaudio=1&audio=" + n(their_audio), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        open_account(administrator, c.open_their_account ? carol : alice);
        submit(administrator, "dom_list.htm", c.body);
    }
    EXPECT_TRUE(messages.exists(their_message));
    EXPECT_TRUE(recs.exists(their_recording));
    EXPECT_TRUE(outbounds.exists(their_outbound));
    EXPECT_EQ(text_of(outbounds.get(their_outbound, outbounds_col::status)), "busy");
    EXPECT_TRUE(domains.exists(other_domain));
    EXPECT_TRUE(domain_alias.exists(their_alias));
    EXPECT_EQ(text_of(domains.get(other_domain, domains_col::log_level)), "sip=1");
    EXPECT_TRUE(mohs.exists(their_moh));
    EXPECT_TRUE(audiofiles.exists(their_audio));
    EXPECT_TRUE(users.exists(carol));
}

}  // namespace

// The same actions as the list pages post them.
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
};

TEST_F(selected_records, a_user_deletes_only_its_own_messages_recordings_and_outbound_entries)
{
    const int own_message = add_row(messages, {{messages_col::user, std::to_string(alice)}});
    const int other_message = add_row(messages, {{messages_col::user, std::to_string(bob)}});
    const int own_entry = add_row(outbounds, {{outbounds_col::user, std::to_string(alice)}, {outbounds_col::status, "done"}});
    const int other_entry = add_row(outbounds, {{outbounds_col::user, std::to_string(bob)}, {outbounds_col::status, "done"}});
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
    EXPECT_EQ(outbounds.get(own_entry, outbounds_col::status), "");
    EXPECT_EQ(outbounds.get(other_entry, outbounds_col::status), "done");
    submit(administrator, "dom_extension.htm",
           "delete_outbound=1&ob_" + std::to_string(own_entry) + "=on&ob_" + std::to_string(other_entry) + "=on");
    EXPECT_FALSE(outbounds.exists(own_entry));
    EXPECT_TRUE(outbounds.exists(other_entry));
}

TEST_F(selected_records, recordings_go_only_within_the_domain)
{
    EXPECT_TRUE(write_whole_file(str("data"), str("recordings/r1.wav")));
    const int own = add_row(recs, {{recs_col::d, std::to_string(domain)}, {recs_col::f, "recordings/r1.wav"}});
    const int foreign = add_row(recs, {{recs_col::d, std::to_string(other_domain)}});
    const int traversal = add_row(recs, {{recs_col::d, std::to_string(domain)}, {recs_col::f, "../forms-recording-outside.wav"}});
    EXPECT_TRUE(write_whole_file(str("keep"), str("../forms-recording-outside.wav")));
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
    EXPECT_TRUE(write_whole_file(str("wav"), str("audio_moh/jazz.wav")));
    EXPECT_TRUE(write_whole_file(str("wav"), str("audio_upload/1.wav")));
    const int moh = add_row(mohs, {{mohs_col::name, "Jazz"}, {mohs_col::type, "file"}, {mohs_col::file, "jazz.wav"}});
    const int audio = add_row(audiofiles, {{audiofiles_col::name, "audio_upload/1.wav"}});
    domains.set(domain, domains_col::rb, str(audio, 1), true);
    users.set(alice, users_col::rf, str(audio, 1), true);
    submit(domain_admin(), "dom_index.htm", "deletemoh=1&moh=" + std::to_string(moh));
    EXPECT_TRUE(mohs.exists(moh));
    const browser administrator = admin();
    submit(administrator, "reg_moh.htm", "deletemoh=1&moh=" + std::to_string(moh));
    EXPECT_FALSE(mohs.exists(moh));
    EXPECT_FALSE(file_exists(str("audio_moh/jazz.wav")));
    submit(administrator, "reg_audio.htm", "deleteaudio=1&audio=" + std::to_string(audio));
    EXPECT_FALSE(audiofiles.exists(audio));
    EXPECT_FALSE(file_exists(str("audio_upload/1.wav")));
    EXPECT_EQ(domains.get(domain, domains_col::rb), "");
    EXPECT_EQ(users.get(alice, users_col::rf), "");
}

TEST_F(selected_records, domains_and_their_log_levels_are_for_those_who_administer_them)
{
    submit(domain_admin(), "dom_settings.htm", "domain_log_level=1&sip=5&general=2&other=9");
    EXPECT_EQ(domains.get(domain, domains_col::log_level), "general=2 sip=5");
    submit(user(), "usr_index.htm", "domain_log_level=1&sip=9");
    EXPECT_EQ(domains.get(domain, domains_col::log_level), "general=2 sip=5");
    submit(domain_admin(), "dom_index.htm", "delete_domain=1&domains=" + std::to_string(other_domain));
    EXPECT_TRUE(domains.exists(other_domain));
    submit(admin(), "reg_domains.htm", "delete_domain=1&domains=" + std::to_string(other_domain));
    EXPECT_FALSE(domains.exists(other_domain));
    EXPECT_EQ(account_named(other_domain, "50"), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
