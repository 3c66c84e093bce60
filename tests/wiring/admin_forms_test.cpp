// The administration forms of a started vantrel, posted by curl with the
// cookie and the anti-forgery token of a login as a browser would post
// them: extensions created from the new-account form and from CSV files in
// the three separators, changed by a CSV update (read back from the account
// list with jq); nothing changed without the token or by a link; the
// refused cases of each level; a prompt uploaded through the account save
// arriving byte for byte; and a sipp phone of the new extension told to
// reboot by reboot_selected, its binding gone after clear_reg.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the form tests need the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "forms-Root-Pw7";

class admin_forms : public namespace_suite<admin_forms> {
public:
    static constexpr const char* namespace_tag = "adminforms";

protected:
    void TearDown() override
    {
        receiver.stop();
        pbx.server.stop();
    }

    // Domain 2 with extension 50 beside the test data's domain; an
    // administrator of each; user 40's web password.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_tenant_with_extension(dir);
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>",
                              "<row><name>oadm</name><domain>2</domain><password>oth-Pw7x</password></row>"});
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation>");
    }

    std::string jar(const std::string& name) const { return (pbx.folder.folder / (name + ".jar")).string(); }
    // curl with the jar; the body, then a line with the status code.
    std::string curl(const std::string& who, const std::string& arguments)
    {
        // A form post is answered by a redirect to its page: follow it.
        return curl_with_jar(*ns, jar(who), "-L " + arguments);
    }
    static std::string status_of(const std::string& output) { return output.substr(output.rfind('\n') + 1); }
    // Logs in and reads the session's token from the new-account form.
    std::string log_in(const std::string& who, const std::string& account, const std::string& password,
                       const std::string& page)
    {
        return log_in_for_token(*ns, jar(who), base, account, password, "/" + page);
    }
    // The accounts of a domain administrator's list, names blank-separated,
    // and one column of one account, through jq.
    std::string account_names(const std::string& who)
    {
        write_text(pbx.folder.folder / "list.json", body_of(curl(who, base + "/dom_accounts_list.txt")));
        return ns->run("jq -r '[.accounts[].account] | join(\" \")' " + (pbx.folder.folder / "list.json").string());
    }
    std::string account_column(const std::string& who, const std::string& account, const std::string& column)
    {
        write_text(pbx.folder.folder / "list.json", body_of(curl(who, base + "/dom_accounts_list.txt")));
        return ns->run("jq -r '.accounts[] | select(.account==\"" + account + "\") | ." + column + "' " +
                       (pbx.folder.folder / "list.json").string());
    }
    static std::string body_of(const std::string& output) { return output.substr(0, output.rfind('\n')); }
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    std::string file_of(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = pbx.folder.folder / name;
        write_text(path, content);
        return path.string();
    }

    started_pbx pbx;
    peer_process receiver;
};

TEST_F(admin_forms, accounts_come_from_the_form_and_from_csv_files_only_with_the_token)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("jq");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in("dadm", "dadm", "dom-Pw7x", "dom_accounts.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);

    EXPECT_EQ(status_of(curl("dadm", "-F token=" + token +
                                          " -F addacc=1 -F type=extensions -F account_ext=201/alice"
                                          " -F first_name=Alice " +
                                          base + "/dom_accounts.htm")),
              "200");
    EXPECT_EQ(trimmed(account_column("dadm", "201", "name")), "Alice");
    EXPECT_NE(trimmed(account_column("dadm", "201", "alias | join(\" \")")).find("alice"), std::string::npos);

    const struct {
        const char* file;
        const char* text;
    } imports[] = {
        {"tab.csv", "type\talias\tfirst_name\nextensions\t202\tTabitha\n"},
        {"comma.csv", "type,alias,first_name\r\nextensions,203,\"Com, Ma\"\r\n"},
        {"semicolon.csv", "type;alias;first_name\nextensions;204;Semi\n"},
    };
    for (const auto& import : imports) {
        SCOPED_TRACE(import.file);
        curl("dadm", "-F token=" + token + " -F addacc=1 -F type= -F csv=@" + file_of(import.file, import.text) +
                         " " + base + "/dom_accounts.htm");
    }
    curl("dadm", "-F token=" + token + " -F addacc=1 -F type=modify -F csv1=@" +
                     file_of("update.csv", "type,alias,first_name\nextensions,202 40,Updated\n") + " " + base +
                     "/dom_accounts.htm");
    EXPECT_EQ(trimmed(account_names("dadm")), "40 41 201 202 203 204");
    EXPECT_EQ(trimmed(account_column("dadm", "202", "name")), "Updated");
    EXPECT_EQ(trimmed(account_column("dadm", "203", "name")), "Com, Ma");
    EXPECT_EQ(trimmed(account_column("dadm", "204", "name")), "Semi");
    EXPECT_EQ(trimmed(account_column("dadm", "40", "name")).rfind("Updated", 0), 0u);

    // A stray quote inside a plain field is a byte of it: every row after
    // it is read and made. The New account form's own field names are
    // columns too (last_name is the display name).
    const std::string told = curl(
        "dadm", "-F token=" + token + " -F addacc=1 -F type= -F csv=@" +
                    file_of("stray.csv", "type;alias;first_name;last_name\nextensions;210;Ann;Lee\n"
                                         "extensions;211;Sean;O\"Brien\nextensions;212;Bo;Ek\nextensions;213;Cy;Ng\n"
                                         "extensions;214;Di;Yu\nextensions;215;Ed;Zo\n") +
                    " " + base + "/dom_bulk.htm");
    EXPECT_NE(told.find("id=\"listed_count\">6<"), std::string::npos) << told;
    EXPECT_NE(told.find("id=\"listed_rows\">6<"), std::string::npos) << told;
    EXPECT_EQ(told.find("id=\"import_ignored\""), std::string::npos) << told;
    EXPECT_EQ(trimmed(account_names("dadm")), "40 41 201 202 203 204 210 211 212 213 214 215");
    EXPECT_EQ(trimmed(account_column("dadm", "211", "name")), "Sean O\"Brien");
    EXPECT_EQ(trimmed(account_column("dadm", "215", "name")), "Ed Zo");
    // A quote that opens a field and never closes takes the lines after it
    // into that field: its row is refused by name, none is lost unsaid.
    const std::string refused = curl(
        "dadm", "-F token=" + token + " -F addacc=1 -F type= -F csv=@" +
                    file_of("open.csv", "type;alias;first_name\nextensions;216;Al\nextensions;217;\"Open\n"
                                        "extensions;218;Lost\n") +
                    " " + base + "/dom_bulk.htm");
    EXPECT_NE(refused.find("id=\"import_refused_count\">1<"), std::string::npos) << refused;
    EXPECT_NE(refused.find("217: a quote opens a field of this row and is not closed on its line, so 1 more line went "
                           "into that field"),
              std::string::npos)
        << refused;
    EXPECT_EQ(trimmed(account_names("dadm")), "40 41 201 202 203 204 210 211 212 213 214 215 216");

    // Without the token the router refuses the form; a link with the token
    // is still no post; a page of another site is refused by its Origin.
    EXPECT_EQ(status_of(curl("dadm", "-F addacc=1 -F type=extensions -F account_ext=205 " + base +
                                         "/dom_accounts.htm")),
              "403");
    curl("dadm", "'" + base + "/dom_accounts.htm?token=" + token + "&addacc=1&type=extensions&account_ext=206'");
    curl("dadm", "-H 'Origin: http://evil.example' -F token=" + token +
                     " -F addacc=1 -F type=extensions -F account_ext=207 " + base + "/dom_accounts.htm");
    EXPECT_EQ(trimmed(account_names("dadm")), "40 41 201 202 203 204 210 211 212 213 214 215 216");
}

TEST_F(admin_forms, each_level_is_refused_what_is_not_its_own)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("jq");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string user_token = log_in("user", "40", "user40-Pw7", "usr_core_settings.htm");
    const std::string domain_token = log_in("dadm", "dadm", "dom-Pw7x", "dom_accounts.htm");
    const std::string other_token = log_in("oadm", "oadm@other.example.test", "oth-Pw7x", "dom_accounts.htm");
    ASSERT_FALSE(user_token.empty());
    ASSERT_FALSE(domain_token.empty());
    ASSERT_FALSE(other_token.empty());
    const std::string admins_before = read_text(pbx.dir / "admins" / "1.xml");
    const struct {
        const char* who;
        std::string token;
        std::string fields;
    } refused[] = {
        {"user", user_token, "-F delete_selected=1 -F accounts=41"},
        {"user", user_token, "-F editdomain=1 -F name=renamed.example.test"},
        {"user", user_token, "-F bulkupdate=1 -F tbls=extensions -F col_names=first_name -F val=X -F range_value=*"},
        {"user", user_token, "-F editaccount=1 -F admins:password:id=taken"},
        {"user", user_token, "-F editaccount=1 -F admin=true"},
        {"dadm", domain_token, "-F delete_selected=1 -F accounts=50"},
        {"dadm", domain_token, "-F editaccount=1 -F admins:password:id=taken"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.fields);
        const std::string page = std::string(c.who) == "user" ? "/usr_core_settings.htm" : "/dom_index.htm";
        EXPECT_EQ(status_of(curl(c.who, "-F token=" + c.token + " " + c.fields + " " + base + page)), "200");
    }
    EXPECT_EQ(trimmed(account_names("dadm")), "40 41");
    EXPECT_EQ(trimmed(account_names("oadm")), "50");
    EXPECT_EQ(trimmed(account_column("dadm", "41", "name")), "Carl Dahl");
    EXPECT_EQ(read_text(pbx.dir / "admins" / "1.xml"), admins_before);
    EXPECT_EQ(read_text(pbx.dir / "extensions" / "1.xml").find("<admin>"), std::string::npos);
    EXPECT_EQ(read_text(pbx.dir / "domain_alias" / "1.xml").find("renamed"), std::string::npos);

    // Not even the super administrator uploads above the working directory.
    const std::string admin_token = log_in("admin", "admin", super_password, "reg_domains.htm");
    ASSERT_FALSE(admin_token.empty());
    const std::string upload = file_of("upload.txt", "uploaded by the administrator");
    curl("admin", "-F token=" + admin_token + " -F upload=1 -F name=../pbx.xml -F file=@" + upload + " " + base +
                      "/reg_index.htm");
    curl("admin", "-F token=" + admin_token + " -F upload=1 -F name=html/uploaded.txt -F file=@" + upload + " " +
                      base + "/reg_index.htm");
    EXPECT_FALSE(std::filesystem::exists(pbx.folder.folder / "pbx.xml"));
    EXPECT_EQ(read_text(pbx.dir / "html" / "uploaded.txt"), "uploaded by the administrator");
}

// A RIFF/WAVE image of mono 8 kHz PCM whose last byte is no blank, so that
// the url-encoded post keeps every byte.
std::string tone_wav()
{
    std::string samples;
    for (int i = 0; i < 1600; i++) samples += char((i * 37) % 251 + 1);
    samples.back() = 'Z';
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + le32(36 + samples.size()) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) +
           le32(16000) + le16(2) + le16(16) + "data" + le32(samples.size()) + samples;
}

TEST_F(admin_forms, a_prompt_uploaded_through_the_account_save_arrives_byte_for_byte)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("cmp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string wav = file_of("tone.wav", tone_wav());
    const std::string text = file_of("not.wav", "plain text, not a WAV file");
    // The script login: the super administrator's credentials in the body
    // stand for a session, opened on extension 40 of the domain.
    const std::string common = "--data-urlencode user=admin --data-urlencode pass=" + super_password +
                               " --data file=dom_index.htm --data domain=pbx.example.test --data account=40"
                               " --data editaccount=1 ";
    curl("script", common + "--data wav_hint=prompt:moh:hold --data-urlencode prompt@" + wav + " " + base +
                       "/post.htm");
    // The file's name is the server's, from the account and the column.
    const std::filesystem::path stored = pbx.dir / "recordings" / "prompts" / "1" / "moh.wav";
    ASSERT_TRUE(std::filesystem::exists(stored)) << read_text(pbx.log);
    EXPECT_EQ(std::system(("cmp " + wav + " " + stored.string()).c_str()), 0);
    EXPECT_NE(read_text(pbx.dir / "extensions" / "1.xml").find("<moh>recordings/prompts/1/moh.wav</moh>"),
              std::string::npos);
    curl("script", common + "--data wav_hint=prompt:melody:text --data-urlencode prompt@" + text + " " + base +
                       "/post.htm");
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "recordings" / "prompts" / "1" / "melody.wav"));
    EXPECT_EQ(read_text(pbx.dir / "extensions" / "1.xml").find("<melody>"), std::string::npos);
}

TEST_F(admin_forms, a_registered_phone_is_told_to_reboot_and_its_binding_cleared)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in("dadm", "dadm", "dom-Pw7x", "dom_accounts.htm");
    ASSERT_FALSE(token.empty());
    curl("dadm", "-F token=" + token + " -F addacc=1 -F type=extensions -F account_ext=201 -F password=phone201-Pw7 " +
                     base + "/dom_accounts.htm");

    // The phone: a sipp on port 5074 answers the NOTIFY it is sent; a
    // second sipp registers 201 with that contact.
    const std::filesystem::path received = pbx.folder.folder / "received.txt";
    const std::string receiver_steps = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"phone\">"
                                       "\n  <recv request=\"NOTIFY\"/>\n" +
                                       sipp_answer_last() + "</scenario>\n";
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file_of("phone.xml", receiver_steps),
                                "-t", "u1", "-i", "127.0.0.1", "-p", "5074", "-m", "1", "-nostdin", "-trace_msg",
                                "-message_file", received.string()},
                               (pbx.folder.folder / "phone_out.txt").string(),
                               (pbx.folder.folder / "phone_err.txt").string()));
    const std::string steps = register_steps("201", "5074");
    const std::string command =
        "sipp 127.0.0.1:5060 -sf " +
        file_of("register.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reg\">" + steps +
                                    "</scenario>\n") +
        " -t u1 -i 127.0.0.1 -p 5073 -m 1 -au 201 -ap phone201-Pw7" + sipp_auth_uri_option(steps) +
        " -nostdin -timeout 15s -timeout_error >" + (pbx.folder.folder / "register_out.txt").string() + " 2>&1";
    const int status = std::system(ns->inside(command).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_text(pbx.folder.folder / "register_out.txt") << read_text(pbx.log);
    auto bindings = [&] {
        return count_of(body_of(curl("dadm", base + "/dom_registrations_list.txt")), "201@");
    };
    ASSERT_TRUE(wait_until([&] { return bindings() == 1; }, std::chrono::seconds(10), std::chrono::milliseconds(100)))
        << read_text(pbx.log);

    curl("dadm", "-F token=" + token + " -F reboot_selected=1 -F accounts=201 " + base + "/dom_accounts.htm");
    std::vector<sipp_notify> notifies;
    ASSERT_TRUE(wait_until(
        [&] {
            notifies = notifies_in(read_text(received));
            return !notifies.empty();
        },
        std::chrono::seconds(10), std::chrono::milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_NE(notifies[0].head.find("Event: check-sync;reboot=true"), std::string::npos) << notifies[0].head;

    curl("dadm", "-F token=" + token + " -F clear_reg=1 -F accounts=201 " + base + "/dom_accounts.htm");
    EXPECT_TRUE(wait_until([&] { return bindings() == 0; }, std::chrono::seconds(10), std::chrono::milliseconds(100)))
        << body_of(curl("dadm", base + "/dom_registrations_list.txt"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
