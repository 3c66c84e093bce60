// The account forms' columns that name a file: only a name the server made
// for the account (or a shared hold-music source or audio file of its own
// domain) is stored; uploads are named by the server whatever the browser
// calls the file, and content that is not audio is refused and said so.
#include "web/forms/account_file_columns.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/string/file_helpers.h"
#include "db/table_by_name.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/acd/acd_recordings.h"
#include "pbx/attendant/attendant_recordings.h"
#include "pbx/voicemail/greeting_files.h"
#include "tests/support/account_rows.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class account_file_columns : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        attendant = typed_account(domain, "60", attendants);
        queue = typed_account(domain, "61", acds);
        foreign_attendant = typed_account(other_domain, "70", attendants);
        foreign_queue = typed_account(other_domain, "71", acds);
        own_moh = add_row(mohs, {{mohs_col::name, "Own"}, {mohs_col::type, "file"}, {mohs_col::file, "own.wav"}, {mohs_col::domain, id(domain)}});
        shared_moh = add_row(mohs, {{mohs_col::name, "Shared"}, {mohs_col::type, "file"}, {mohs_col::file, "shared.wav"}});
        foreign_moh =
            add_row(mohs, {{mohs_col::name, "Theirs"}, {mohs_col::type, "file"}, {mohs_col::file, "theirs.wav"}, {mohs_col::domain, id(other_domain)}});
        own_tone = add_row(audiofiles, {{audiofiles_col::name, "audio_upload/1.wav"}, {audiofiles_col::domain, id(domain)}});
        foreign_tone = add_row(audiofiles, {{audiofiles_col::name, "audio_upload/2.wav"}, {audiofiles_col::domain, id(other_domain)}});
    }

    template <class C>
    static int typed_account(int in_domain, const char* name, typed_table<C>& rows) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(in_domain, {name}, text_of(rows.get_name()).c_str());
        users.set(account, users_col::id, str(rows.add(false), 1), true);
        return account;
    }

    // The column of the account's own row: "users" or its type table, by
    // the names the form posts.
    static int own_row(int account, const std::string& table_name) REQUIRES(ctrl_run_mutex)
    {
        return table_name == "users" ? account : users.get(account, users_col::id).to_int();
    }
    static std::string stored(int account, const std::string& table_name, const std::string& column)
        REQUIRES(ctrl_run_mutex)
    {
        return text_of(find_table(value_of(table_name)).get(own_row(account, table_name), value_of(column)));
    }
    static void store(int account, const std::string& table_name, const std::string& column, const std::string& value)
        REQUIRES(ctrl_run_mutex)
    {
        find_table(value_of(table_name)).set(own_row(account, table_name), value_of(column), value_of(value), true);
    }

    // An upload whose file part carries the file name the browser gives.
    std::string upload_named(const browser& b, const std::string& hint, const std::string& file_name,
                             const std::string& content) REQUIRES(ctrl_run_mutex)
    {
        const std::string body = "--b1\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + b.token +
                                 "\r\n--b1\r\nContent-Disposition: form-data; name=\"editaccount\"\r\n\r\n1\r\n"
                                 "--b1\r\nContent-Disposition: form-data; name=\"wav_hint\"\r\n\r\n" + hint +
                                 "\r\n--b1\r\nContent-Disposition: form-data; name=\"prompt\"; filename=\"" +
                                 file_name + "\"\r\nContent-Type: audio/wav\r\n\r\n" + content + "\r\n--b1--\r\n";
        test_connection c;
        return exchange(c, "POST /dom_account.htm HTTP/1.1\r\nHost: pbx.example.test\r\n" + cookie(b.id) +
                               "Content-Type: multipart/form-data; boundary=b1\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    int attendant = 0;
    int queue = 0;
    int foreign_attendant = 0;
    int foreign_queue = 0;
    int own_moh = 0;
    int shared_moh = 0;
    int foreign_moh = 0;
    int own_tone = 0;
    int foreign_tone = 0;
};

std::string silence_wav()
{
    return text_of(wav_header(wav_format::pcm, 8000)) + std::string(8000, '\0');
}

std::string text(const str& value)
{
    return text_of(value);
}

TEST_F(account_file_columns, a_posted_path_column_takes_only_the_accounts_own_names)
{
    const std::string att = text(account_prompt_file(attendant, str("wavfile")));
    // The names the server gives new recordings: one of the other domain's
    // attendant, one of this attendant's own welcome.
    const std::string theirs = "recordings/att-theirs0000000.wav";
    const std::string sibling = "recordings/att-sibling000000.wav";
    store(foreign_attendant, "attendants", "wf1", theirs);
    store(attendant, "attendants", "wf4", sibling);
    const struct {
        int* account;
        const char* table_name;
        const char* column;
        std::string posted;
        bool stored;
    } cases[] = {
        // Hold music: a source of the domain or a shared one, or the
        // account's own uploaded prompt.
        {&alice, "extensions", "moh", id(own_moh), true},
        {&alice, "extensions", "moh", id(shared_moh), true},
        {&alice, "extensions", "moh", id(foreign_moh), false},
        {&alice, "extensions", "moh", "999", false},
        {&alice, "extensions", "moh", text(account_prompt_file(alice, str("moh"))), true},
        {&alice, "extensions", "moh", text(account_prompt_file(carol, str("moh"))), false},
        {&alice, "extensions", "moh", "../pbx.xml", false},
        {&alice, "extensions", "moh", "/etc/passwd", false},
        // An attendant's prompts: its own upload or recording only.
        {&attendant, "attendants", "wavfile", att, true},
        {&attendant, "attendants", "wavfile", text(attendant_default_recording_file(attendant)), true},
        {&attendant, "attendants", "wavfile", text(attendant_default_recording_file(foreign_attendant)), false},
        // Another row's recording by the name the server gave it, and the
        // one another column of the same row names.
        {&attendant, "attendants", "wavfile", theirs, false},
        {&attendant, "attendants", "wf2", theirs, false},
        {&attendant, "attendants", "wavfile", sibling, true},
        {&attendant, "attendants", "wavfile", text(account_prompt_file(foreign_attendant, str("wavfile"))), false},
        {&attendant, "attendants", "wavfile", "recordings/msg" + id(alice) + ".wav", false},
        {&attendant, "attendants", "wavfile", text(name_recording_file(alice)), false},
        {&attendant, "attendants", "wavfile", text(personal_greeting_file(alice, str("1"))), false},
        {&attendant, "attendants", "wavfile",
         "recordings/prompts/" + id(attendant) + "/../" + id(foreign_attendant) + "/wavfile.wav", false},
        {&attendant, "attendants", "wf3", text(account_prompt_file(attendant, str("wf3"))), true},
        {&attendant, "attendants", "wf3", text(attendant_recording_file(attendant, str("3"))), true},
        {&attendant, "attendants", "wf1", text(account_prompt_file(attendant, str("wf3"))), false},
        {&attendant, "attendants", "wf5", "../../etc/shadow", false},
        {&attendant, "attendants", "wf5", "C:\\pbx\\pbx.xml", false},
        {&attendant, "attendants", "moh", id(foreign_moh), false},
        {&attendant, "attendants", "moh", id(own_moh), true},
        {&attendant, "attendants", "def_file", "welcome_custom", true},
        {&attendant, "attendants", "def_file", "../../pbx", false},
        {&attendant, "attendants", "def_file", "a/b", false},
        // A queue's announcements.
        {&queue, "acds", "wavfile2", text(acd_recording_file(queue, str("2"))), true},
        {&queue, "acds", "wavfile2", text(acd_recording_file(foreign_queue, str("2"))), false},
        {&queue, "acds", "wavfile2", theirs, false},
        {&queue, "acds", "wavfile0", text(account_prompt_file(queue, str("wavfile0"))), true},
        // The ring-back tone: the account's own recording or an audio file
        // of its domain.
        {&alice, "users", "rf", text(ringback_recording_file(alice)), true},
        {&alice, "users", "rf", text(ringback_recording_file(carol)), false},
        {&alice, "users", "rf", id(own_tone), true},
        {&alice, "users", "rf", id(foreign_tone), false},
        {&alice, "users", "rf", "audio_upload/2.wav", false},
        {&alice, "users", "rb", "/etc/passwd", false},
        // Nothing chosen clears the column.
        {&alice, "extensions", "moh", "", true},
    };
    for (const browser& b : {admin(), domain_admin()}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.table_name) + ":" + c.column + "=" + c.posted);
            open_account(b, *c.account);
            const std::string before = c.posted.empty() ? "7" : "";
            store(*c.account, c.table_name, c.column, before);
            const std::string field = std::string(c.table_name) == "users" || std::string(c.table_name) == "acds"
                                          ? std::string(c.table_name) + "%3A" + c.column + "%3A"
                                          : c.column;
            submit(b, "dom_account.htm", "editaccount=1&" + field + "=" + url_encoded(c.posted));
            EXPECT_EQ(stored(*c.account, c.table_name, c.column), c.stored ? c.posted : before);
        }
    }
    // A value the column already holds may come back with the page's other
    // fields, whoever wrote it, and changes nothing.
    const browser b = admin();
    open_account(b, attendant);
    store(attendant, "attendants", "wf2", "recordings/old-prompt.wav");
    submit(b, "dom_account.htm", "editaccount=1&wf2=recordings%2Fold-prompt.wav&display=Front");
    EXPECT_EQ(stored(attendant, "attendants", "wf2"), "recordings/old-prompt.wav");
    EXPECT_EQ(stored(attendant, "attendants", "display"), "Front");
    // The check is by the account's own table: another type's column name
    // on an attendant is no way round it.
    EXPECT_TRUE(file_column_value_allowed(attendant, str("attendants"), str("display"), str("../x")));
    EXPECT_FALSE(file_column_value_allowed(alice, str("attendants"), str("wavfile"), value_of(att)));
}

TEST_F(account_file_columns, an_upload_is_named_by_the_server_and_must_be_audio)
{
    const browser b = domain_admin();
    open_account(b, attendant);
    const std::string neighbour = "recordings/att-neighbour00000.wav";
    make_directories(value_of(neighbour));
    ASSERT_TRUE(write_whole_file(str("theirs"), value_of(neighbour)));
    store(foreign_attendant, "attendants", "wf1", neighbour);
    const std::string wav = silence_wav();
    // Whatever the browser calls the file, it lands in a new file of the
    // server's naming that the attendant's row names; the one it replaces
    // goes.
    std::string own;
    for (const std::string& name : std::vector<std::string>{"../../pbx.xml", "..\\..\\pbx.xml", "/etc/passwd", "a/b.wav",
                                    "../prompts/" + id(foreign_attendant) + "/wf1.wav", "wf1.wav"}) {
        SCOPED_TRACE(name);
        const std::string before = own;
        upload_named(b, "prompt:wf1:" + name, name, wav);
        own = stored(attendant, "attendants", "wf1");
        EXPECT_TRUE(std::regex_match(own, std::regex("recordings/att-[0-9a-z]{13}\\.wav"))) << own;
        EXPECT_NE(own, before);
        EXPECT_EQ(text(read_whole_file(value_of(own))), wav);
        if (!before.empty()) {
            EXPECT_FALSE(file_exists(value_of(before)));
        }
        EXPECT_EQ(text(read_whole_file(value_of(neighbour))), "theirs");
        EXPECT_EQ(text(get_session(str(b.id.c_str())).variable("upload_refused")), "false");
    }
    EXPECT_FALSE(file_exists(str("a/b.wav")));
    // Content that is no playable WAVE file writes nothing, keeps the
    // column, and the page answering the save says it was refused.
    for (const std::string& content :
         {std::string("<html><script>alert(1)</script></html>"), std::string("\x89PNG\r\n\x1a\n....", 12),
          std::string("RIFF\x10\0\0\0WAVEjunk", 16), std::string()}) {
        upload_named(b, "prompt:wf1:", "greeting.wav", content);
        EXPECT_EQ(stored(attendant, "attendants", "wf1"), own);
        EXPECT_EQ(text(read_whole_file(value_of(own))), wav);
        if (!content.empty()) {
            EXPECT_EQ(text(get_session(str(b.id.c_str())).variable("upload_refused")), "true");
        }
    }
    // The next save without a refusal clears the notice.
    submit(b, "dom_account.htm", "editaccount=1&display=Desk");
    EXPECT_EQ(text(get_session(str(b.id.c_str())).variable("upload_refused")), "false");
    // Another domain's account is not the page's to write.
    open_account(b, foreign_attendant);
    upload_named(b, "prompt:wf1:", "wf1.wav", wav);
    EXPECT_EQ(text(read_whole_file(value_of(neighbour))), "theirs");
    EXPECT_EQ(stored(foreign_attendant, "attendants", "wf1"), neighbour);
}

TEST_F(account_file_columns, empty_secret_fields_keep_the_secrets_and_a_profile_stays_in_its_domain)
{
    const browser b = domain_admin();
    open_account(b, alice);
    put_extension_value(alice, str("password"), str("sip-Secret-1"));
    put_extension_value(alice, str("web_pass"), str("web-Secret-1"));
    // The page's password fields come back empty unless a new one is typed.
    submit(b, "dom_account.htm", "editaccount=1&password=&web_pass=&first_name=Alice");
    EXPECT_EQ(extension_value(alice, "password"), "sip-Secret-1");
    EXPECT_EQ(extension_value(alice, "web_pass"), "web-Secret-1");
    EXPECT_EQ(extension_value(alice, "first_name"), "Alice");
    submit(b, "dom_account.htm", "editaccount=1&password=sip-Secret-2&web_pass=web-Secret-2");
    EXPECT_EQ(extension_value(alice, "password"), "sip-Secret-2");
    EXPECT_EQ(extension_value(alice, "web_pass"), "web-Secret-2");

    const int own = add_row(button_lists, {{button_lists_col::name, "Desk"}, {button_lists_col::domain, id(domain)}});
    const int theirs = add_row(button_lists, {{button_lists_col::name, "Theirs"}, {button_lists_col::domain, id(other_domain)}});
    for (const auto& [posted, kept] : {std::pair<std::string, std::string>{id(own), id(own)},
                                       {id(theirs), id(own)}, {"abc", id(own)}, {"0", "0"}, {"", ""}}) {
        SCOPED_TRACE(posted);
        submit(b, "dom_account.htm", "editaccount=1&profile=" + posted);
        EXPECT_EQ(extension_value(alice, "profile"), kept);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
