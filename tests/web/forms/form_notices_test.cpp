// What a changed form answers and what its page shows next: a redirect to
// the page, whose following GET tells once what the save did, a refusal
// beside its field under the page's label with the value typed, and an
// upload that a reload does not store twice.
#include "web/server/form_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "clients/email_sending.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "db/schema.h"
#include "media/audio/wav_format.h"
#include "pbx/accounts/account_naming.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

// Pages as the shipped ones mark their fields: a label for each input.
const char* const ports_page =
    "<html><body><main><h1>Ports</h1><form class=\"fields\" method=\"post\" action=\"ports.htm\">"
    "<input type=\"hidden\" name=\"save\" value=\"true\">"
    "<label for=\"port_begin\">First media port</label>"
    "<input type=\"text\" id=\"port_begin\" name=\"port_begin\" value=\"49152\">"
    "<label for=\"port_end\">Last media port</label>"
    "<input type=\"text\" id=\"port_end\" name=\"port_end\" value=\"64512\">"
    "</form></main></body></html>";
const char* const domains_page = "<html><body><main><h1>Domains</h1></main></body></html>";
const char* const mail_page =
    "<html><body><main><h1>Mail</h1><form class=\"fields\" method=\"post\" action=\"mail.htm\">"
    "<label for=\"email_list_performance\">Address for system notices</label>"
    "<input type=\"text\" id=\"email_list_performance\" name=\"email_list_performance\" value=\"\">"
    "</form></main></body></html>";
const char* const accounts_page =
    "<html><body><main><h1>Accounts</h1><form class=\"fields\" method=\"post\" action=\"accounts.htm\">"
    "<label for=\"account_ext\">Number</label><input type=\"text\" id=\"account_ext\" name=\"account_ext\">"
    "</form></main></body></html>";

const char* const queue_page =
    "<html><body><main><h1>Queue</h1><form class=\"fields\" method=\"post\" action=\"queue.htm\">"
    "<label for=\"outbound_number\">Numbers to add</label>"
    "<input type=\"text\" id=\"outbound_number\" name=\"number\">"
    "</form></main></body></html>";

class form_notices : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        web_file_hooks.get_web_file = [](const str& name, str& stamp, int32_t, int32_t) {
            stamp.clear();
            if (name == "ports.htm") return str(ports_page);
            if (name == "accounts.htm") return str(accounts_page);
            if (name == "mail.htm") return str(mail_page);
            if (name == "queue.htm") return str(queue_page);
            if (name == "domains.htm") return str(domains_page);
            return str("page ") + name;
        };
        set_registry_value(setting::port_begin, str("49152"));
        set_registry_value(setting::port_end, str("64512"));
        declare_large_tables();
    }
    void TearDown() override
    {
        outbounds.clear();
        forms_fixture::TearDown();
    }

    std::string page(const browser& b, const std::string& name) REQUIRES(ctrl_run_mutex)
    {
        return body_of(link(b, name));
    }
};

TEST_F(form_notices, a_saved_form_redirects_and_its_page_says_so_once)
{
    const browser administrator = admin();
    const std::string reply = submit(administrator, "ports.htm", "save=1&port_begin=10000&port_end=20000");
    EXPECT_EQ(status_of(reply), "HTTP/1.1 303 See Other");
    EXPECT_EQ(header_of(reply, "Location"), "/ports.htm");
    EXPECT_EQ(body_of(reply), "");
    EXPECT_EQ(registry_value(setting::port_begin), "10000");
    const std::string shown = body_of(page_after(administrator, reply));
    EXPECT_NE(shown.find("<h1>Ports</h1><p class=\"notice\" id=\"write_done\" role=\"status\">Saved.</p>"),
              std::string::npos)
        << shown;
    // A reload is a GET of the page: it shows the page without the notice.
    EXPECT_EQ(page(administrator, "ports.htm").find("write_done"), std::string::npos);
    EXPECT_EQ(registry_value(setting::port_begin), "10000");
}

TEST_F(form_notices, a_refused_value_is_told_beside_its_field_with_what_was_typed)
{
    const browser administrator = admin();
    const std::string reply = submit(administrator, "ports.htm?tab=ports", "save=1&port_begin=30000&port_end=20000");
    // The address's query comes along: it may choose what the page shows.
    EXPECT_EQ(header_of(reply, "Location"), "/ports.htm?tab=ports");
    EXPECT_EQ(registry_value(setting::port_begin), "49152");
    const std::string shown = body_of(page_after(administrator, reply));
    const char* const range = "the first media port must be below the last";
    for (const char* expected :
         {"name=\"port_begin\" value=\"30000\" aria-invalid=\"true\" aria-describedby=\"refused_port_begin\">"
          "<span class=\"field_refused\" id=\"refused_port_begin\" role=\"alert\">First media port: ",
          "name=\"port_end\" value=\"20000\" aria-invalid=\"true\" aria-describedby=\"refused_port_end\">"
          "<span class=\"field_refused\" id=\"refused_port_end\" role=\"alert\">Last media port: ",
          "<h1>Ports</h1><p class=\"notice error\" id=\"write_refused\" role=\"alert\">First media port: "})
        EXPECT_NE(shown.find(std::string(expected) + range), std::string::npos) << expected << "\n" << shown;
    // On top the two refusals stand as two sentences, read as text too.
    EXPECT_NE(shown.find(std::string(range) + ".<br>\nLast media port: " + range + ".</p>"), std::string::npos)
        << shown;
    // No key of a setting reaches the words, and no success is claimed.
    EXPECT_EQ(shown.find("port_begin:"), std::string::npos);
    EXPECT_EQ(shown.find("Saved."), std::string::npos);
    const std::string again = page(administrator, "ports.htm");
    EXPECT_EQ(again.find("refused"), std::string::npos) << again;
    EXPECT_NE(again.find("value=\"49152\""), std::string::npos);

    // A port out of range: its own words.
    const std::string out = submit(administrator, "ports.htm", "save=1&port_end=70000");
    EXPECT_NE(body_of(page_after(administrator, out)).find("Last media port: must be a port number from 1 to 65535"),
              std::string::npos);
}

TEST_F(form_notices, a_taken_number_is_refused_at_its_field_and_a_new_account_is_named)
{
    const browser administrator = domain_admin();
    const std::string taken = submit(administrator, "accounts.htm", "addacc=1&type=extensions&account_ext=41");
    const std::string refused = body_of(page_after(administrator, taken));
    EXPECT_NE(refused.find("name=\"account_ext\" value=\"41\" aria-invalid=\"true\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("role=\"alert\">Number: the number is already taken"), std::string::npos) << refused;

    const std::string made = submit(administrator, "accounts.htm", "addacc=1&type=extensions&account_ext=305");
    EXPECT_NE(account_named(domain, "305"), 0);
    EXPECT_NE(body_of(page_after(administrator, made)).find("The account 305 was created."), std::string::npos);
}

TEST_F(form_notices, a_list_button_with_no_row_ticked_says_nothing_was_changed)
{
    const browser administrator = domain_admin();
    for (const char* posted : {"delete_selected=1", "delete_selected=1&accounts=", "disable_selected=1&accounts=+",
                               "delete_outbound=1", "reset_outbound=1", "acc_action=welcome_email&accounts=",
                               "acc_action=resync_selected"}) {
        const std::string shown = body_of(page_after(administrator, submit(administrator, "accounts.htm", posted)));
        EXPECT_NE(shown.find("No row was ticked, so nothing was changed"), std::string::npos) << posted << "\n" << shown;
        EXPECT_EQ(shown.find("Deleted."), std::string::npos) << posted;
        EXPECT_EQ(shown.find("Saved."), std::string::npos) << posted;
    }
    EXPECT_NE(account_named(domain, "41"), 0);
    // A ticked row is acted on and the button's word says so.
    const std::string deleted = submit(administrator, "accounts.htm", "delete_selected=1&accounts=41");
    EXPECT_EQ(account_named(domain, "41"), 0);
    EXPECT_NE(body_of(page_after(administrator, deleted)).find("Deleted."), std::string::npos);
    // What goes to the phones or a mailbox is sent, not saved.
    const std::string resynced = submit(administrator, "accounts.htm", "acc_action=resync_selected&accounts=40");
    const std::string told = body_of(page_after(administrator, resynced));
    EXPECT_NE(told.find("Sent."), std::string::npos) << told;
    EXPECT_EQ(told.find("Saved."), std::string::npos) << told;
}

// The mails go to a server that takes no connection: what the pages tell
// rests on the mail being queued, not delivered.
void set_mail_server(const char* server) REQUIRES(ctrl_run_mutex)
{
    set_registry_value(setting::email_global, str("true"));
    set_registry_value(setting::email_from, str("pbx@example.test"));
    set_registry_value(setting::email_smtp, str(server));
}

TEST_F(form_notices, a_mail_with_nowhere_to_go_is_refused_and_not_called_sent)
{
    mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) { return account_domain(account); };
    mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
        return get_extension_value(account, column);
    };
    const browser administrator = admin();
    // The test mail without a recipient: refused beside the recipient field.
    set_registry_value(setting::email_list_performance, str(""));
    const std::string test = body_of(page_after(administrator, submit(administrator, "mail.htm", "testemail=1")));
    EXPECT_NE(test.find("aria-describedby=\"refused_email_list_performance\""), std::string::npos) << test;
    EXPECT_NE(test.find("enter and save the address the test mail goes to"), std::string::npos) << test;
    EXPECT_EQ(test.find("Sent."), std::string::npos) << test;
    set_registry_value(setting::email_list_performance, str("ops@example.test"));
    // With a recipient but no mail server nothing is sent either.
    set_mail_server("");
    const int failed = emails_failed();
    const std::string nowhere = body_of(page_after(administrator, submit(administrator, "mail.htm", "testemail=1")));
    EXPECT_NE(nowhere.find("no test mail was sent: no mail server is set"), std::string::npos) << nowhere;
    EXPECT_EQ(nowhere.find("Sent."), std::string::npos) << nowhere;
    EXPECT_EQ(emails_failed(), failed + 1);
    set_mail_server("127.0.0.1:9");
    const std::string sent = body_of(page_after(administrator, submit(administrator, "mail.htm", "testemail=1")));
    EXPECT_NE(sent.find("Sent."), std::string::npos) << sent;
    EXPECT_EQ(sent.find("refused"), std::string::npos) << sent;

    // From the list: each ticked account that got none is named with its
    // reason and the others get theirs; with every one sent the list says
    // sent. Without a mail server the addressed one gets none either.
    const browser domain_administrator = domain_admin();
    set_extension_value(alice, extensions_col::email_address, str("alice@example.test"));
    for (const auto& [server, ticked, told, others] : {
             std::tuple("127.0.0.1:9", "40+41", "No welcome mail was sent to 41: no e-mail address is set.", true),
             std::tuple("127.0.0.1:9", "41", "No welcome mail was sent to 41: no e-mail address is set.", false),
             std::tuple("127.0.0.1:9", "40", "", false),
             std::tuple("", "40+41",
                        "No welcome mail was sent to 40: no mail server is set; 41: no e-mail address is set.", false),
         }) {
        SCOPED_TRACE(std::string(ticked) + " " + server);
        set_mail_server(server);
        const std::string listed = body_of(page_after(
            domain_administrator,
            submit(domain_administrator, "accounts.htm", std::string("acc_action=welcome_email&accounts=") + ticked)));
        const bool named = *told != 0;
        if (named) {
            EXPECT_NE(listed.find(told), std::string::npos) << listed;
        }
        EXPECT_EQ(listed.find("The other ticked accounts were sent theirs.") != std::string::npos, others)
            << listed;
        EXPECT_EQ(listed.find("Sent.") != std::string::npos, !named) << listed;
    }

    // The welcome mail of an extension without an e-mail address.
    set_mail_server("127.0.0.1:9");
    open_account(domain_administrator, bob);
    const std::string welcome =
        body_of(page_after(domain_administrator, submit(domain_administrator, "accounts.htm", "welcome=1")));
    EXPECT_NE(welcome.find("The account has no e-mail address, so no welcome mail was sent"), std::string::npos)
        << welcome;
    EXPECT_EQ(welcome.find("Sent."), std::string::npos) << welcome;
    set_extension_value(bob, extensions_col::email_address, str("bob@example.test"));
    open_account(domain_administrator, bob);
    const std::string mailed =
        body_of(page_after(domain_administrator, submit(domain_administrator, "accounts.htm", "welcome=1")));
    EXPECT_NE(mailed.find("Sent."), std::string::npos) << mailed;
    // And with an address but no mail server: not sent, and why.
    set_mail_server("");
    open_account(domain_administrator, bob);
    const std::string unsent =
        body_of(page_after(domain_administrator, submit(domain_administrator, "accounts.htm", "welcome=1")));
    EXPECT_NE(unsent.find("No welcome mail was sent: no mail server is set."), std::string::npos) << unsent;
    EXPECT_EQ(unsent.find("Sent."), std::string::npos) << unsent;
    email_clients().clear();
    mail_lookup_hooks = mail_lookup_duties();
    for (setting which : {setting::email_global, setting::email_from, setting::email_smtp})
        set_registry_value(which, str());
}

TEST_F(form_notices, a_number_already_on_a_queue_s_list_is_refused_at_its_field)
{
    const browser administrator = domain_admin();
    const std::string queue = std::to_string(alice);
    const std::string added = submit(administrator, "queue.htm", "addob=1&user=" + queue + "&number=5550100");
    EXPECT_NE(body_of(page_after(administrator, added)).find("Saved."), std::string::npos);
    // Of a post with a known and a new number the new one is added; the
    // page names the one that stayed out beside the field.
    const std::string again = submit(administrator, "queue.htm", "addob=1&user=" + queue + "&number=5550100+5550101");
    const std::string refused = body_of(page_after(administrator, again));
    EXPECT_NE(refused.find("name=\"number\" value=\"5550100 5550101\" aria-invalid=\"true\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("5550100 is already on the list"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Saved."), std::string::npos) << refused;
    EXPECT_EQ(outbounds.select(outbounds_col::user, str(queue.c_str())).size(), 2u);
    // Nothing typed: nothing added, and the page asks for a number.
    const std::string empty = body_of(page_after(administrator, submit(administrator, "queue.htm", "addob=1&user=" + queue + "&number=+")));
    EXPECT_NE(empty.find("type one or more numbers"), std::string::npos) << empty;
    EXPECT_EQ(outbounds.select(outbounds_col::user, str(queue.c_str())).size(), 2u);
}

// The domain list's delete control names one domain: one that is gone
// already (another page or a script deleted it) or a post naming none is
// refused in words instead of being told "Deleted.".
TEST_F(form_notices, deleting_a_domain_that_is_gone_is_refused_in_words)
{
    const browser administrator = admin();
    const auto shown = [&](const std::string& body) REQUIRES(ctrl_run_mutex) {
        return body_of(page_after(administrator, submit(administrator, "domains.htm", body)));
    };
    const std::string refusal = "That domain does not exist (any more), so nothing was deleted.";
    const std::string deleted = shown("delete_domain=true&domains=" + std::to_string(other_domain));
    EXPECT_FALSE(domains.exists(other_domain));
    EXPECT_FALSE(users.exists(carol));
    EXPECT_NE(deleted.find("Deleted."), std::string::npos) << deleted;
    EXPECT_EQ(deleted.find(refusal), std::string::npos);
    const std::string gone[] = {"delete_domain=true&domains=" + std::to_string(other_domain),
                                "delete_domain=true&domains=", "delete_domain=true&domain_9999=on"};
    for (const std::string& body : gone) {
        const std::string page = shown(body);
        EXPECT_NE(page.find(refusal), std::string::npos) << body << "\n" << page;
        EXPECT_EQ(page.find("Deleted."), std::string::npos) << body;
    }
    EXPECT_TRUE(domains.exists(domain));
}

TEST_F(form_notices, an_upload_is_stored_once_however_often_its_page_is_reloaded)
{
    const browser administrator = admin();
    const std::string wav = text_of(wav_header(wav_format::pcm, 800)) + std::string(800, '\0');
    const std::string reply =
        upload(administrator, "reg_audio.htm", {{"savemoh", "1"}, {"name", "Jazz"}, {"type", "file"}, {"@upload", wav}});
    EXPECT_EQ(status_of(reply), "HTTP/1.1 303 See Other");
    EXPECT_EQ(header_of(reply, "Location"), "/reg_audio.htm");
    EXPECT_EQ(mohs.select().size(), 1u);
    EXPECT_NE(body_of(page_after(administrator, reply)).find("Saved."), std::string::npos);
    for (int reload = 0; reload < 2; reload++) EXPECT_EQ(status_of(link(administrator, "reg_audio.htm")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(mohs.select().size(), 1u);

    // A form without the source's name stores nothing and says what is missing.
    const std::string nameless =
        upload(administrator, "reg_audio.htm", {{"savemoh", "1"}, {"name", ""}, {"type", "file"}, {"@upload", wav}});
    EXPECT_EQ(mohs.select().size(), 1u);
    const std::string shown = body_of(page_after(administrator, nameless));
    EXPECT_NE(shown.find("enter a name for the source"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Saved."), std::string::npos);
    // The uploaded file is no value to show again: the session keeps none.
    for (const auto& [name, value] : get_session(str(administrator.id.c_str())).variables)
        EXPECT_LT(value.length(), 800) << text_of(name);
}

TEST_F(form_notices, a_view_choice_and_a_scripts_one_request_login_are_answered_with_the_page)
{
    const browser administrator = admin();
    // Choosing the blank hold-music form changes nothing: the page itself.
    const std::string view = submit(administrator, "reg_audio.htm", "newmoh=1");
    EXPECT_EQ(status_of(view), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(view).rfind("page reg_audio.htm", 0), 0u) << view;
    // A script posting with the credentials reads its answer in the page it
    // named: it has no session a redirect could be followed with.
    web_router_hooks.post_file = post_file;
    test_connection c;
    const std::string scripted =
        exchange(c, post("/post.htm", "user=root&pass=root-pw&file=ports.htm&save=1&port_begin=11000", ""));
    EXPECT_EQ(status_of(scripted), "HTTP/1.1 200 Ok") << scripted;
    EXPECT_EQ(registry_value(setting::port_begin), "11000");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
