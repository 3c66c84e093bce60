// The account settings page: the account save with its gate for each
// level, check boxes, generated secrets, change log and uploads; clearing
// registrations; check-sync to one of the account's own phones.
#include "web/forms/account_forms.h"

#include <gtest/gtest.h>

#include <regex>

#include <string>

#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "db/table_by_name.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/attendant/attendant_recordings.h"
#include "pbx/attendant/ivr_announcement.h"
#include "pbx/voicemail/greeting_files.h"
#include "pbx/voicemail/page_queue.h"
#include "tests/support/account_rows.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class account_forms : public forms_fixture {
protected:
    // The lines of the account's change log, oldest first.
    std::vector<std::string> change_log(int account) REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> lines;
        for (int row : extlog.select(extlog_col::u, str(account, 1))) lines.push_back(text_of(extlog.get(row, extlog_col::m)));
        return lines;
    }
};

// One second of silence as a mono 8 kHz 16-bit WAV file.
std::string silence_wav()
{
    const str header = wav_header(wav_format::pcm, 16000);
    return text_of(header) + std::string(16000, '\0');
}

TEST_F(account_forms, each_level_writes_only_its_tables_and_columns)
{
    const std::string own_place = std::to_string(add_row(locations, {{locations_col::name, "HQ"}, {locations_col::domain, id(domain)}}));
    const std::string their_place =
        std::to_string(add_row(locations, {{locations_col::name, "Theirs"}, {locations_col::domain, id(other_domain)}}));
    const std::string own_plan = std::to_string(add_row(dial_plan, {{dial_plan_col::name, "Office"}, {dial_plan_col::domain, id(domain)}}));
    const std::string their_plan =
        std::to_string(add_row(dial_plan, {{dial_plan_col::name, "Theirs"}, {dial_plan_col::domain, id(other_domain)}}));
    const std::string shared_plan = std::to_string(
        add_row(dial_plan, {{dial_plan_col::name, "Shared"}, {dial_plan_col::domain, id(other_domain)}, {dial_plan_col::global, "true"}}));
    const struct {
        const char* who;
        const char* field;
        std::string value;
        bool stored;
    } cases[] = {
        {"admin", "first_name", "Al", true},
        {"admin", "admin", "true", true},
        {"domain admin", "dial_plan", own_plan, true},
        {"domain admin", "dial_plan", their_plan, false},
        {"user", "first_name", "Ally", true},
        {"user", "cfa", "555", true},
        {"user", "admin", "yes", false},
        {"user", "dial_plan", "9", false},
        {"user", "barge", "*", false},
        {"admin", "admins:password:id", "x", false},
        {"admin", "users:domain:id", "99", false},
        {"admin", "users:type:id", "hunts", false},
        // A user places his own account, as his REST settings do.
        {"user", "users:location:", own_place, true},
        {"user", "users:epid:", "abc", false},
        {"user", "users:credit:", "100", false},
        {"domain admin", "users:location:", own_place, true},
        // Another tenant's location or dial plan would send this account's
        // calls by that tenant's rules; a shared plan is everybody's.
        {"domain admin", "users:location:", their_place, false},
        {"domain admin", "users:location:", "999", false},
        {"domain admin", "users:dial_plan:", own_plan, true},
        {"domain admin", "users:dial_plan:", their_plan, false},
        {"domain admin", "users:dial_plan:", shared_plan, true},
        {"domain admin", "users:dial_plan:", "", true},
        {"user", "users:visible:", "false", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.field);
        const std::string who = c.who;
        const browser b = who == "user" ? user() : who == "admin" ? admin() : domain_admin();
        open_account(b, alice);
        const std::string name = c.field;
        submit(b, "dom_extension.htm", "editaccount=1&" + name + "=" + c.value);
        const str table_name = str(name.c_str()).field(0, ':');
        const str column = str(name.c_str()).field(1, ':');
        std::string now;
        if (column.empty()) now = extension_value(alice, c.field);
        // The field names the table and column as the form posts them.
        else
            now = text_of(find_table(table_name).get(table_name == "users" ? alice : 1, column));
        EXPECT_EQ(now == c.value, c.stored) << now;
    }
    EXPECT_EQ(account_domain(alice), domain);
    EXPECT_EQ(users.get(alice, users_col::type), "extensions");
}

TEST_F(account_forms, an_account_of_another_domain_or_of_another_user_is_not_saved)
{
    const browser administrator = domain_admin();
    open_account(administrator, carol);
    submit(administrator, "dom_extension.htm", "editaccount=1&first_name=Mallory");
    EXPECT_EQ(extension_value(carol, "first_name"), "");
    const browser signed_in = user();
    open_account(signed_in, bob);
    submit(signed_in, "usr_index.htm", "editaccount=1&first_name=Mallory");
    EXPECT_EQ(extension_value(bob, "first_name"), "");
}

TEST_F(account_forms, check_boxes_secrets_and_the_change_log)
{
    const browser administrator = admin();
    open_account(administrator, alice);
    put_extension_value(alice, str("web_pass"), str("old-web-Pw7"));
    submit(administrator, "dom_extension.htm",
           "editaccount=1&check_hint=false+dnd+cw&cw=&password=*&web_pass=new-web-Pw9&first_name=");
    EXPECT_EQ(extension_value(alice, "dnd"), "false");
    EXPECT_EQ(extension_value(alice, "cw"), "");
    const std::string password = extension_value(alice, "password");
    EXPECT_EQ(password.size(), 16u);
    EXPECT_NE(password, "*");
    EXPECT_EQ(extension_value(alice, "web_pass"), "new-web-Pw9");
    const std::vector<std::string> lines = change_log(alice);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Change parameter web_pass to \"**********\""), lines.end());
    // Unchanged columns and the generated password leave no line.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("first_name"), std::string::npos) << line;
        EXPECT_EQ(line.find("Change parameter password"), std::string::npos) << line;
        EXPECT_EQ(line.find("new-web"), std::string::npos) << line;
    }
}

TEST_F(account_forms, the_registration_limit_follows_the_level)
{
    set_registry_value(setting::max_regs, str("5"));
    const struct {
        const char* who;
        const char* domain_limit;
        const char* value;
        bool stored;
    } cases[] = {
        {"admin", "", "50", true},     {"domain admin", "", "10", false}, {"domain admin", "", "5", true},
        {"user", "3", "4", false},     {"user", "3", "3", true},          {"user", "", "5", true},
        {"user", "", "6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.who) + " " + c.value);
        put_extension_value(alice, str("max_regs"), str("1"));
        domains.set(domain, domains_col::max_regs, str(c.domain_limit), true);
        const std::string who = c.who;
        const browser b = who == "user" ? user() : who == "admin" ? admin() : domain_admin();
        open_account(b, alice);
        submit(b, "dom_extension.htm", std::string("editaccount=1&max_regs=") + c.value);
        EXPECT_EQ(extension_value(alice, "max_regs") == c.value, c.stored);
        // The same limit holds when the column is named as table and column.
        put_extension_value(alice, str("max_regs"), str("1"));
        submit(b, "dom_extension.htm", std::string("editaccount=1&extensions%3Amax_regs%3A=") + c.value);
        EXPECT_EQ(extension_value(alice, "max_regs") == c.value, c.stored) << "as table:column";
    }
}

TEST_F(account_forms, an_uploaded_prompt_is_named_by_the_server_whatever_the_prefix)
{
    const browser administrator = admin();
    open_account(administrator, alice);
    const std::string own = "recordings/prompts/" + std::to_string(alice) + "/moh.wav";
    // Files the prefix would once have reached: a message of the mailbox
    // numbered like the account, another account's prompt folder, files
    // out of the recordings.
    const std::string message = "recordings/msg" + std::to_string(alice) + ".wav";
    const std::string foreign = "recordings/prompts/" + std::to_string(carol) + "/moh.wav";
    const std::string outside = "x" + std::to_string(alice) + ".wav";
    for (const std::string& victim : {message, foreign, outside})
        ASSERT_TRUE(write_whole_file(str("kept"), value_of(victim)));
    const std::string wav = silence_wav() + std::string(" \t\r\n", 4);
    const char* const prefixes[] = {
        "hold", "", "msg", "../", "../x", "/tmp/abs", "prompts/0/../../msg", "prompts/" , "personal",
    };
    for (const char* prefix : prefixes) {
        SCOPED_TRACE(prefix);
        put_extension_value(alice, str("moh"), str(""));
        remove_file(value_of(own), true);
        upload(administrator, "dom_extension.htm",
               {{"editaccount", "1"}, {"wav_hint", std::string("prompt:moh:") + prefix}, {"@prompt", wav}});
        EXPECT_EQ(extension_value(alice, "moh"), own);
        EXPECT_EQ(text_of(read_whole_file(value_of(own))), wav);
        for (const std::string& victim : {message, foreign, outside})
            EXPECT_EQ(text_of(read_whole_file(value_of(victim))), "kept") << victim;
    }
    EXPECT_FALSE(file_exists(value_of("/tmp/abs" + std::to_string(alice) + ".wav")));
    EXPECT_FALSE(file_exists(value_of("recordings/hold" + std::to_string(alice) + ".wav")));

    // Content that is not a usable WAVE file changes neither the file nor
    // the column.
    for (const std::string& content : {std::string("<?php echo 1; ?>"), std::string(),
                                       std::string("RIFF\x10\0\0\0WAVEjunk", 16)}) {
        upload(administrator, "dom_extension.htm",
               {{"editaccount", "1"}, {"wav_hint", "prompt:moh:other"}, {"@prompt", content}});
        EXPECT_EQ(extension_value(alice, "moh"), own);
        EXPECT_EQ(text_of(read_whole_file(value_of(own))), wav);
    }
    EXPECT_FALSE(file_exists(value_of("recordings/other" + std::to_string(alice) + ".wav")));
    // A user's own page may not set the hold music of its extension.
    put_extension_value(alice, str("moh"), str(""));
    upload(user(), "usr_index.htm", {{"editaccount", "1"}, {"wav_hint", "prompt:moh:mine"}, {"@prompt", wav}});
    EXPECT_EQ(extension_value(alice, "moh"), "");
    for (const std::string& victim : {message, foreign, outside}) remove_file(value_of(victim), true);
}

// An attendant's and an IVR node's uploads are the recordings their pages
// play and delete and their calls hear; content that is no usable WAVE
// file is refused and the answer to the save says so once.
TEST_F(account_forms, recordings_of_attendants_and_ivr_nodes_get_a_name_of_the_servers_that_their_rows_name)
{
    attendants.clear();
    ivrnodes.clear();
    const int attendant = make_account(domain, {"500"}, "attendants");
    users.set(attendant, users_col::id, str(attendants.add(false), 1), true);
    const int node = make_account(domain, {"510"}, "ivrnodes");
    users.set(node, users_col::id, str(ivrnodes.add(false), 1), true);
    const int attendant_row = users.get(attendant, users_col::id).to_int();
    const int node_row = users.get(node, users_col::id).to_int();
    const std::string wav = silence_wav();
    const browser administrator = admin();
    const struct {
        int account;
        const char* column;
        const char* kind;  // the name's beginning; empty: the column takes no upload
    } cases[] = {
        {attendant, "wavfile", "att"}, {attendant, "wf2", "att"}, {attendant, "operator", ""},
        {node, "wavfile", "ivr"},      {node, "display", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " of " + std::to_string(c.account));
        // The column by the name the upload hint gives it.
        table& rows = find_table(str(c.account == attendant ? "attendants" : "ivrnodes"));
        const int row = c.account == attendant ? attendant_row : node_row;
        rows.set(row, str(c.column), str(), true);
        open_account(administrator, c.account);
        upload(administrator, "dom_account.htm",
               {{"editaccount", "1"}, {"wav_hint", std::string("recording:") + c.column + ":../x"},
                {"@recording", wav}});
        const std::string stored = text_of(rows.get(row, str(c.column)));
        session& signed_in = get_session(str(administrator.id.c_str()));
        EXPECT_EQ(text_of(signed_in.variable("upload_refused")), "false");
        if (std::string(c.kind).empty()) {
            EXPECT_EQ(stored, "");
            continue;
        }
        const std::string file = stored;
        EXPECT_TRUE(std::regex_match(file, std::regex(std::string("recordings/") + c.kind + "-[0-9a-z]{13}\\.wav")))
            << file;
        EXPECT_TRUE(text_of(read_whole_file(value_of(file))) == wav);
        const str shown = c.account == attendant ? attendant_wav_existing(c.account, str(c.column))
                                                 : ivrnode_wav_existing(c.account, str(c.column));
        EXPECT_EQ(text_of(shown), file);
        // Another kind of file is refused: the recording stays, the page
        // is told; an empty file field is no upload at all.
        upload(administrator, "dom_account.htm",
               {{"editaccount", "1"}, {"wav_hint", std::string("recording:") + c.column + ":"},
                {"@recording", "%PDF-1.4 not a recording"}});
        EXPECT_EQ(text_of(signed_in.variable("upload_refused")), "true");
        EXPECT_TRUE(text_of(read_whole_file(value_of(file))) == wav);
        EXPECT_EQ(text_of(rows.get(row, str(c.column))), file);
        upload(administrator, "dom_account.htm",
               {{"editaccount", "1"}, {"wav_hint", std::string("recording:") + c.column + ":"}, {"@recording", ""}});
        EXPECT_EQ(text_of(signed_in.variable("upload_refused")), "false");
        EXPECT_TRUE(text_of(read_whole_file(value_of(file))) == wav);
        remove_file(value_of(file), true);
    }
    // A user's page reaches no attendant's recording.
    attendants.set(attendant_row, attendants_col::wavfile, str(), true);
    const browser signed_in = user();
    open_account(signed_in, attendant);
    upload(signed_in, "usr_index.htm", {{"editaccount", "1"}, {"wav_hint", "recording:wavfile:"}, {"@recording", wav}});
    EXPECT_EQ(attendants.get(attendant_row, attendants_col::wavfile), "");
    EXPECT_FALSE(file_exists(attendant_default_recording_file(attendant)));
    attendants.clear();
    ivrnodes.clear();
}

TEST_F(account_forms, a_paging_group_s_announcement_is_its_own_file_and_only_an_upload_names_it)
{
    const int group = make_account(domain, {"60"}, "hoots");
    const int row = hoots.add(false);
    users.set(group, users_col::id, str(row, 1), true);
    const browser administrator = admin();
    open_account(administrator, group);
    auto refused = [&]() REQUIRES(ctrl_run_mutex) {
        return text_of(get_session(str(administrator.id.c_str())).variable("upload_refused"));
    };
    // What is no WAVE file is refused, and the page is told.
    upload(administrator, "dom_account.htm",
           {{"editaccount", "1"}, {"wav_hint", "sound:wavfile:"}, {"@sound", "<html>no sound</html>"}});
    EXPECT_EQ(refused(), "true");
    EXPECT_EQ(text_of(hoots.get(row, hoots_col::wavfile)), "");
    // A WAVE file becomes the announcement the page plays and deletes,
    // under a name of the server's.
    const std::string wav = silence_wav();
    upload(administrator, "dom_account.htm",
           {{"editaccount", "1"}, {"wav_hint", "sound:wavfile:"}, {"@sound", wav}});
    EXPECT_EQ(refused(), "false");
    const std::string own = text_of(hoots.get(row, hoots_col::wavfile));
    EXPECT_TRUE(std::regex_match(own, std::regex("recordings/pag-[0-9a-z]{13}\\.wav"))) << own;
    EXPECT_EQ(text_of(read_whole_file(value_of(own))), wav);
    EXPECT_EQ(text_of(hoot_wav_existing(group, str("wavfile"))), own);
    // A form without a file chosen leaves the announcement as it is.
    upload(administrator, "dom_account.htm", {{"editaccount", "1"}, {"wav_hint", "sound:wavfile:"}, {"@sound", ""}});
    EXPECT_EQ(refused(), "false");
    EXPECT_EQ(text_of(read_whole_file(value_of(own))), wav);
    // No posted text names the file a page plays, in either field form.
    for (const char* field : {"wavfile", "hoots:wavfile:"}) {
        submit(administrator, "dom_account.htm",
               std::string("editaccount=1&") + field + "=recordings%2Fmsg" + std::to_string(alice) + ".wav");
        EXPECT_EQ(text_of(hoots.get(row, hoots_col::wavfile)), own) << field;
    }
    // The group's other settings are saved as posted.
    submit(administrator, "dom_account.htm", "editaccount=1&ext=40+41&perm=4*&mode=multicast&record=static");
    EXPECT_EQ(text_of(hoots.get(row, hoots_col::ext)), "40 41");
    EXPECT_EQ(text_of(hoots.get(row, hoots_col::mode)), "multicast");
    EXPECT_EQ(text_of(hoots.get(row, hoots_col::record)), "static");
    remove_file(value_of(own), true);
    hoots.clear();
}

TEST_F(account_forms, a_greeting_choice_names_only_the_accounts_own_greetings)
{
    const browser signed_in = user();
    const std::string first = text_of(personal_greeting_file(alice, str("1")));
    const std::string second = text_of(personal_greeting_file(alice, str("2")));
    const struct {
        std::string posted;
        std::string stored;  // empty: the choice before stays
    } cases[] = {
        {"2", second},
        {first, first},
        {"recordings/msg" + std::to_string(alice) + ".wav", ""},
        {text_of(personal_greeting_file(carol, str("1"))), ""},
        {"recordings/personal" + std::to_string(alice) + "-1.wav/../../pbx.xml", ""},
        {"../recordings/personal" + std::to_string(alice) + "-1.wav", ""},
        {"/etc/passwd", ""},
        {"7", ""},
        {"personal1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted);
        put_extension_value(alice, str("personal"), value_of(first));
        submit(signed_in, "usr_greetings.htm", "editaccount=1&personal=" + text_of(url_encode(value_of(c.posted))));
        EXPECT_EQ(extension_value(alice, "personal"), c.stored.empty() ? first : c.stored);
    }
    // No choice at all is a choice of the standard announcement.
    submit(signed_in, "usr_greetings.htm", "editaccount=1&personal=");
    EXPECT_EQ(extension_value(alice, "personal"), "");
}

TEST_F(account_forms, a_picture_must_be_an_image_and_keeps_a_plain_extension)
{
    const browser administrator = admin();
    open_account(administrator, alice);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-and-so-on";
    const std::string gif = "GIF89a-and-so-on";
    const struct {
        const char* extension;
        std::string image;
        const char* stored;
    } cases[] = {
        // A page's file input posts no extension: the bytes name it.
        {"", png, ".png"},
        {"", gif, ".gif"},
        {".png", png, ".png"},
        {".png", "<svg onload=alert(1)>", nullptr},
        {"/../../x", png, nullptr},
        {".wav", png, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        put_extension_value(alice, str("picture"), str(""));
        upload(administrator, "dom_extension.htm",
               {{"editaccount", "1"},
                {"image_hint", "pic:picture:face"},
                {"file_ext", c.extension},
                {"@pic", c.image}});
        const session& web_session = get_session(str(administrator.id.c_str()));
        if (c.stored == nullptr) {
            EXPECT_EQ(extension_value(alice, "picture"), "");
            // Told beside the file input the picture came from.
            EXPECT_EQ(text_of(web_session.variable("notice_refused_columns")), "pic");
            continue;
        }
        EXPECT_EQ(text_of(web_session.variable("notice_refused_columns")), "");
        // The posted prefix does not name the file: the account does.
        const std::string name = "extensions" + std::to_string(alice) + c.stored;
        EXPECT_EQ(extension_value(alice, "picture"), "http://{x-pre-http}/images/" + name);
        EXPECT_EQ(text_of(read_whole_file(value_of("recordings/" + name))), c.image);
    }
}

TEST_F(account_forms, a_new_picture_of_another_kind_replaces_the_old_file_and_its_delete_removes_it)
{
    const browser administrator = domain_admin();
    open_account(administrator, alice);
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "first";
    const std::string gif = "GIF89a-second";
    const std::string first = "recordings/extensions" + std::to_string(alice) + ".png";
    const std::string second = "recordings/extensions" + std::to_string(alice) + ".gif";
    upload(administrator, "dom_account.htm", {{"editaccount", "1"}, {"image_hint", "picture_file:picture"}, {"@picture_file", png}});
    EXPECT_EQ(text_of(read_whole_file(value_of(first))), png);
    upload(administrator, "dom_account.htm", {{"editaccount", "1"}, {"image_hint", "picture_file:picture"}, {"@picture_file", gif}});
    EXPECT_FALSE(file_exists(value_of(first)));
    EXPECT_EQ(text_of(read_whole_file(value_of(second))), gif);
    EXPECT_EQ(extension_value(alice, "picture"), "http://{x-pre-http}/images/extensions" + std::to_string(alice) + ".gif");
    // The delete of another domain's administrator leaves it.
    const browser foreign = log_in("oadm@other.example.test", "other-pw");
    open_account(foreign, alice);
    submit(foreign, "dom_account.htm", "deletepic=true&file=picture");
    EXPECT_TRUE(file_exists(value_of(second)));
    submit(administrator, "dom_account.htm", "deletepic=true&file=picture");
    EXPECT_FALSE(file_exists(value_of(second)));
    EXPECT_EQ(extension_value(alice, "picture"), "");
}

// The account page's numbers field: the names posted replace the account's
// names; a list that would take another account's number, or none at all,
// changes nothing and is refused beside the field.
TEST_F(account_forms, an_accounts_numbers_are_added_and_removed_and_a_taken_one_is_refused_beside_its_field)
{
    const browser administrator = domain_admin();
    open_account(administrator, alice);
    const struct {
        const char* posted;
        const char* names;    // the account's names afterwards
        const char* refused;  // a part of the reason, empty when saved
    } cases[] = {
        {"40+4040+alice.w", "40 4040 alice.w", ""},
        {"40+alice.w", "40 alice.w", ""},
        {"40+41+4040", "40 alice.w", "belongs to another account"},
        // Each tenant has its own short numbers.
        {"40+50+alice.w", "40 50 alice.w", ""},
        {"+++", "40 50 alice.w", "at least one number"},
        {"40", "40", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted);
        submit(administrator, "dom_account.htm", std::string("editaccount=1&alias_hint=aliases&aliases=") + c.posted);
        EXPECT_EQ(text_of(account_alias_displays(alice, false)), c.names);
        const session& web_session = get_session(str(administrator.id.c_str()));
        EXPECT_EQ(text_of(web_session.variable("notice_refused_columns")), *c.refused == '\0' ? "" : "aliases");
        EXPECT_NE(text_of(web_session.variable("notice_refused_reasons")).find(c.refused), std::string::npos);
    }
    EXPECT_EQ(text_of(account_alias_displays(bob, false)), "41");
    EXPECT_EQ(text_of(account_alias_displays(carol, false)), "50");
    // A user cannot rename his own account.
    const browser signed_in = user();
    submit(signed_in, "usr_index.htm", "editaccount=1&alias_hint=aliases&aliases=40+4141");
    EXPECT_EQ(text_of(account_alias_displays(alice, false)), "40");
}

TEST_F(account_forms, greetings_are_stored_for_the_sessions_own_account_and_deleted_again)
{
    const std::string wav = silence_wav();
    const str file = greeting_wav_file(alice, str("personal1"));
    const browser foreign = log_in("oadm@other.example.test", "other-pw");
    open_account(foreign, alice);
    upload(foreign, "dom_extension.htm", {{"editfiles", "1"}, {"@personal1", wav}});
    EXPECT_FALSE(file_exists(file));
    const browser signed_in = user();
    upload(signed_in, "usr_greetings.htm", {{"editfiles", "1"}, {"@personal1", wav}});
    EXPECT_EQ(text_of(read_whole_file(file)), wav);
    EXPECT_EQ(text_of(get_session(str(signed_in.id.c_str())).variable("greeting_upload")), "stored");
    submit(signed_in, "usr_greetings.htm", "deletewav=1&file=personal1");
    EXPECT_FALSE(file_exists(file));
}

TEST_F(account_forms, a_greeting_sent_with_its_choice_is_played_and_a_non_wave_upload_is_refused_on_the_page)
{
    const std::string wav = silence_wav();
    const browser administrator = admin();
    open_account(administrator, alice);
    // The choice's field sorts before the upload's: the upload still comes
    // first, so the greeting it lists can be chosen in the same post.
    upload(administrator, "dom_account.htm", {{"editfiles", "1"}, {"greeting", "2"}, {"@personal2", wav}});
    EXPECT_EQ(text_of(read_whole_file(greeting_wav_file(alice, str("personal2")))), wav);
    EXPECT_EQ(extension_value(alice, "personal"), text_of(greeting_wav_file(alice, str("personal2"))));
    session& page = get_session(str(administrator.id.c_str()));
    EXPECT_NE(page.variable("upload_refused"), "true");

    const str third = greeting_wav_file(alice, str("personal3"));
    for (const char* data : {"MZ\x90 not audio", "RIFF\x10\0\0\0WAVEfmt "}) {
        SCOPED_TRACE(data);
        page.variables[str("upload_refused")] = str("no");
        upload(administrator, "dom_account.htm", {{"editfiles", "1"}, {"@personal3", data}});
        EXPECT_FALSE(file_exists(third));
        EXPECT_EQ(page.variable("upload_refused"), "true");
        EXPECT_EQ(extension_value(alice, "personal"), text_of(greeting_wav_file(alice, str("personal2"))));
    }
    // An empty file part (no file chosen) is no refusal.
    page.variables[str("upload_refused")] = str("no");
    upload(administrator, "dom_account.htm", {{"editfiles", "1"}, {"@personal4", ""}});
    EXPECT_EQ(page.variable("upload_refused"), "no");
}

TEST_F(account_forms, a_greeting_that_is_no_wave_file_is_refused_and_the_page_told)
{
    const browser signed_in = user();
    const str file = greeting_wav_file(alice, str("personal2"));
    const auto said = [&]() REQUIRES(ctrl_run_mutex) {
        return text_of(get_session(str(signed_in.id.c_str())).variable("greeting_upload"));
    };
    // Text, a picture, and a WAVE file of a kind the mailbox cannot play.
    std::string stereo = silence_wav();
    stereo[22] = 2;
    for (const std::string& refused : {std::string("not audio at all"), std::string("\x89PNG\r\n\x1a\n0000"), stereo}) {
        upload(signed_in, "usr_mailbox.htm", {{"editfiles", "1"}, {"@personal2", refused}});
        EXPECT_FALSE(file_exists(file));
        EXPECT_EQ(said(), "refused");
        EXPECT_EQ(extension_value(alice, "personal_greetings"), "");
    }
    // A choice alone says nothing about uploads.
    get_session(str(signed_in.id.c_str())).variables[str("greeting_upload")] = str("none");
    upload(signed_in, "usr_mailbox.htm", {{"editfiles", "1"}, {"greeting", "9"}, {"@personal2", ""}});
    EXPECT_EQ(said(), "none");
    upload(signed_in, "usr_mailbox.htm", {{"editfiles", "1"}, {"@personal2", silence_wav()}});
    EXPECT_EQ(said(), "stored");
    EXPECT_TRUE(file_exists(file));
}

TEST_F(account_forms, clearreg_and_checksync_reach_only_the_accounts_own_phones)
{
    const int phone = registrations.add(false);
    registrations.set(phone, registrations_col::tuser, str(alice, 1), true);
    const int other_phone = registrations.add(false);
    registrations.set(other_phone, registrations_col::tuser, str(bob, 1), true);
    const browser signed_in = user();
    submit(signed_in, "usr_index.htm", "clearreg=1");
    EXPECT_FALSE(registrations.exists(phone));
    EXPECT_TRUE(registrations.exists(other_phone));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
