// The welcome mail of a started vantrel, sent from the account list and
// from an account's page, and the automatic one of a new account: without a
// mail server the page names each ticked account that got none and why,
// says nothing was sent, the log names the account and the Status page
// counts the mail as failed; without the switch that lets domains send from
// the system's sender the page names that switch; with an aiosmtpd
// peer in the namespace the mail arrives and is counted sent. The address
// it goes to is typed on the administrator's account page, which keeps it
// (curl, and headless Chromium with a screenshot left in the build folder).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "mail-Root-Pw7";
// Extension 41 of the test data is account 2; 40 is account 1.
const char* const carl_id = "2";

class welcome_mails : public namespace_suite<welcome_mails> {
public:
    static constexpr const char* namespace_tag = "welcome";

protected:
    void TearDown() override
    {
        sink.stop(SIGKILL);
        pbx.server.stop();
    }

    bool start(const std::string& mail_settings)
    {
        pbx.prepare = add_shipped_pages_and_domain_admin;
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass><languages_web>en</languages_web>" + mail_settings);
    }
    // The aiosmtpd peer on port 2525 of the namespace, every accepted mail
    // a JSON line of sink.jsonl.
    bool start_sink()
    {
        const std::string out = (pbx.folder.folder / "sink.out").string();
        if (!sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                         VANTREL_SOURCE_DIR "/tests/support/smtp_sink.py", "2525", sink_file()},
                        out, out + ".err"))
            return false;
        return wait_until([&] { return read_text(out).find("ready") != std::string::npos; }, seconds(20));
    }
    std::string sink_file() const { return (pbx.folder.folder / "sink.jsonl").string(); }

    std::string jar(const std::string& who) const { return (pbx.folder.folder / (who + ".jar")).string(); }
    // A form post is answered by a redirect to its page: follow it.
    std::string curl(const std::string& who, const std::string& arguments)
    {
        return curl_with_jar(*ns, jar(who), "-L " + arguments);
    }
    std::string token(const std::string& who, const std::string& account, const std::string& password,
                      const std::string& page)
    {
        return log_in_for_token(*ns, jar(who), base, account, password, page);
    }
    std::string account_page(const std::string& who, const char* id)
    {
        return curl(who, "'" + base + "/dom_account.htm?id=" + id + "'");
    }
    // The figure of the Status page, as the system administrator reads it.
    int status_figure(const std::string& name)
    {
        std::smatch found;
        const std::string page = curl("admin", base + "/reg_index.htm");
        if (!std::regex_search(page, found, std::regex("id=\"" + name + "\">([0-9]+)<"))) return -1;
        return std::stoi(found[1]);
    }

    started_pbx pbx;
    peer_process sink;
};

// The value of the e-mail field of an account page; "?" without the field.
std::string shown_address(const std::string& page)
{
    std::smatch found;
    if (!std::regex_search(page, found, std::regex("id=\"ext_email_address\" name=\"email_address\" value=\"([^\"]*)\"")))
        return "?";
    return found[1];
}

TEST_F(welcome_mails, without_a_mail_server_none_is_told_sent_and_each_unsent_one_is_counted)
{
    REQUIRE_PEER("curl");
    // The sender is set, the server not.
    ASSERT_TRUE(start("<email_from>PBX &lt;pbx@example.test&gt;</email_from><email_global>true</email_global>"))
        << read_text(pbx.log);
    const std::string admin_token = token("admin", "admin", super_password, "/reg_index.htm");
    ASSERT_FALSE(admin_token.empty()) << read_text(pbx.log);
    const int failed_before = status_figure("emails_failed");
    ASSERT_GE(failed_before, 0);

    // The administrator gives 41 an address on its account page; 40 has none.
    const std::string dadm_token = token("dadm", "dadm", "dom-Pw7x", "/dom_accounts.htm");
    ASSERT_FALSE(dadm_token.empty()) << read_text(pbx.log);
    ASSERT_EQ(shown_address(account_page("dadm", carl_id)), "");
    const std::string saved = curl("dadm", "-F token=" + dadm_token + " -F editaccount=true -F first_name=Carl " +
                                               "-F display_name=Dahl -F email_address=carl@example.test " + base +
                                               "/dom_account.htm");
    EXPECT_NE(saved.find("Saved."), std::string::npos) << saved;
    ASSERT_TRUE(pbx.wait_for_row_with("extensions", "<email_address>carl@example.test</email_address>"));
    EXPECT_EQ(shown_address(account_page("dadm", carl_id)), "carl@example.test");

    // Both ticked: neither got a mail, and the page says why for each.
    const std::string listed = curl("dadm", "-F token=" + dadm_token + " -F 'acc_action=welcome_email' " +
                                                "-F 'accounts=40 41' " + base + "/dom_accounts.htm");
    EXPECT_NE(listed.find("No welcome mail was sent to 40: no e-mail address is set; 41: no mail server is set."),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("A system administrator sets the mail server"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("The other ticked accounts were sent theirs."), std::string::npos) << listed;
    EXPECT_EQ(listed.find("Sent."), std::string::npos) << listed;
    // The account page's button: the same words for 41 alone.
    account_page("dadm", carl_id);
    const std::string single =
        curl("dadm", "-F token=" + dadm_token + " -F welcome=true " + base + "/dom_account.htm");
    EXPECT_NE(single.find("No welcome mail was sent: no mail server is set."), std::string::npos) << single;
    EXPECT_EQ(single.find("Sent."), std::string::npos) << single;

    // The log names the account; the Status page counts both of 41's mails
    // as failed and none as sent. 40, which had no address, is no failure.
    EXPECT_EQ(count_of(read_text(pbx.log), "The welcome mail of 41 was not sent: no mail server is set"), 2)
        << read_text(pbx.log);
    EXPECT_EQ(status_figure("emails_failed"), failed_before + 2);
    EXPECT_EQ(status_figure("emails_sent"), 0);

    // A new account's automatic welcome mail is named on the notice that
    // tells the account was made.
    const std::string made = curl("dadm", "-F token=" + dadm_token + " -F addacc=1 -F type=extensions " +
                                              "-F account_ext=45 -F email=new45@example.test " + base +
                                              "/dom_accounts.htm");
    EXPECT_NE(made.find("The account 45 was created. No welcome mail was sent: no mail server is set. A system "
                        "administrator sets the mail server under Mail on the system&#39;s settings page."),
              std::string::npos)
        << made;
    EXPECT_EQ(count_of(read_text(pbx.log), "The welcome mail of 45 was not sent: no mail server is set"), 1);
}

// With the system's sender and server set but domains not let send
// through them, the refusal names that switch rather than the sender
// address again, on the account-created notice and the account page alike.
TEST_F(welcome_mails, a_domains_mail_names_the_switch_that_lets_it_use_the_systems_sender)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("<email_smtp>127.0.0.1:2525</email_smtp><email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                      "<email_global>false</email_global>"))
        << read_text(pbx.log);
    const std::string dadm_token = token("dadm", "dadm", "dom-Pw7x", "/dom_accounts.htm");
    ASSERT_FALSE(dadm_token.empty()) << read_text(pbx.log);
    const std::string remedy = "No welcome mail was sent: the domain sends its mail from an address of its own, and it has "
                               "none. A system administrator sets &#34;Domains send their mail (welcome, voicemail, missed "
                               "calls) from this address and server&#34; to Yes under Mail on the system&#39;s "
                               "settings page.";
    const std::string made = curl("dadm", "-F token=" + dadm_token + " -F addacc=1 -F type=extensions " +
                                              "-F account_ext=46 -F email=new46@example.test " + base +
                                              "/dom_accounts.htm");
    EXPECT_NE(made.find("The account 46 was created. " + remedy), std::string::npos) << made;
    EXPECT_EQ(made.find("sets the sender address"), std::string::npos) << made;

    account_page("dadm", carl_id);
    curl("dadm", "-F token=" + dadm_token + " -F editaccount=true -F email_address=carl@example.test " + base +
                     "/dom_account.htm");
    ASSERT_TRUE(pbx.wait_for_row_with("extensions", "<email_address>carl@example.test</email_address>"));
    const std::string single = curl("dadm", "-F token=" + dadm_token + " -F welcome=true " + base + "/dom_account.htm");
    EXPECT_NE(single.find(remedy), std::string::npos) << single;
}

TEST_F(welcome_mails, with_a_mail_server_the_welcome_mail_arrives_and_is_counted_sent)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_sink());
    ASSERT_TRUE(start("<email_smtp>127.0.0.1:2525</email_smtp><email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                      "<email_global>true</email_global><smtp_starttls>false</smtp_starttls>"))
        << read_text(pbx.log);
    ASSERT_FALSE(token("admin", "admin", super_password, "/reg_index.htm").empty()) << read_text(pbx.log);
    const std::string dadm_token = token("dadm", "dadm", "dom-Pw7x", "/dom_accounts.htm");
    ASSERT_FALSE(dadm_token.empty()) << read_text(pbx.log);
    account_page("dadm", carl_id);
    curl("dadm", "-F token=" + dadm_token + " -F editaccount=true -F email_address=carl@example.test " + base +
                     "/dom_account.htm");
    ASSERT_TRUE(pbx.wait_for_row_with("extensions", "<email_address>carl@example.test</email_address>"));

    const int sent_before = status_figure("emails_sent");
    const std::string sent = curl("dadm", "-F token=" + dadm_token + " -F welcome=true " + base + "/dom_account.htm");
    EXPECT_NE(sent.find("Sent."), std::string::npos) << sent;
    EXPECT_EQ(sent.find("No welcome mail"), std::string::npos) << sent;
    ASSERT_TRUE(wait_until([&] { return read_text(sink_file()).find("carl@example.test") != std::string::npos; },
                           seconds(30)))
        << read_text(pbx.log);
    EXPECT_TRUE(wait_until([&] { return status_figure("emails_sent") == sent_before + 1; }, seconds(30)));
}

// Typed and saved in Chromium, the address is on the page when it is opened
// again; the screenshot of the card stays in the build folder.
TEST_F(welcome_mails, chromium_saves_the_address_on_the_account_page)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start("")) << read_text(pbx.log);
    const std::string screenshot = VANTREL_ACCOUNT_PAGE_SCREENSHOT;
    std::filesystem::remove(screenshot);
    const std::string result =
        ns->run("/usr/bin/python3 " VANTREL_SOURCE_DIR "/tests/wiring/account_email_browser.py " + base +
                " dadm dom-Pw7x " + carl_id + " carl.dahl@example.test " + screenshot + " 2>&1");
    EXPECT_EQ(result, "kept=carl.dahl@example.test\n");
    EXPECT_TRUE(pbx.wait_for_row_with("extensions", "<email_address>carl.dahl@example.test</email_address>"));
    EXPECT_TRUE(std::filesystem::exists(screenshot) && std::filesystem::file_size(screenshot) > 1000);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
