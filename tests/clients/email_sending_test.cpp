// Composition: sender, recipients and server of accounts and domains, the
// header list and envelope each queued e-mail gets, and the plain-text
// e-mails of the installation. The e-mails are read from the queue of their
// client; no server is reached (the address takes no connection).
#include "clients/email_sending.h"

#include <gtest/gtest.h>

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const server_text = "192.0.2.1:9";

class email_composition : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard guard(ctrl_run_mutex);
        mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::domain).to_int();
        };
        mail_lookup_hooks.is_hunt = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::type) == "hunts";
        };
        mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
            return extensions.get(users.get(account, users_col::id).to_int(), column);
        };
        domains.set(3, domains_col::name, str("office.test"), false);
        domains.set(3, domains_col::email_from, str("Office <office@example.test>"), false);
        domains.set(3, domains_col::email_smtp, str(server_text), false);
        users.set(40, users_col::domain, str("3"), false);
        users.set(40, users_col::type, str("extensions"), false);
        users.set(40, users_col::id, str("12"), false);
        extensions.set(12, extensions_col::email_address,
                       str("ann@example.test; Bob Jones <bob@example.test>;;plain text;\"unclosed"), false);
        users.set(50, users_col::domain, str("3"), false);
        users.set(50, users_col::type, str("hunts"), false);
        users.set(50, users_col::id, str("7"), false);
        hunts.set(7, hunts_col::email, str("group@example.test"), false);
    }
    void TearDown() override
    {
        mutex_guard guard(ctrl_run_mutex);
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        domains.clear();
        users.clear();
        extensions.clear();
        hunts.clear();
        for (setting which : {setting::email_from, setting::email_smtp, setting::email_global, setting::sys_name})
            set_registry_value(which, str());
    }

    static std::deque<email>& queued(const char* server = server_text) REQUIRES(ctrl_run_mutex)
    {
        return email_clients()[str(server)].queue;
    }
    static std::string header(const email& message, const char* name)
    {
        return text_of(get_email_header(str(name), message.headers));
    }
    static std::vector<std::string> envelope(const email& message)
    {
        std::vector<std::string> pairs;
        for (const auto& [kind, address] : message.envelope) pairs.push_back(text_of(kind) + " " + text_of(address));
        return pairs;
    }

    system_log_capture log{{log_category::EMAIL}};
};

TEST_F(email_composition, an_account_gets_one_email_per_parsable_stored_address)
{
    mutex_guard guard(ctrl_run_mutex);
    email_headers headers = {{"Subject", "New voicemail"}, {"-template", "kept for the sender"}, {"sms", "text"}};
    EXPECT_TRUE(send_user_email(40, str("body\r\n"), headers));
    ASSERT_EQ(queued().size(), 3u);  // the unclosed quote is skipped
    const char* to[] = {"<ann@example.test>", "Bob Jones<bob@example.test>", "<plain text>"};
    for (size_t i = 0; i < 3; i++) {
        const email& message = queued()[i];
        EXPECT_EQ(header(message, "To"), to[i]);
        EXPECT_EQ(header(message, "From"), "Office<office@example.test>");
        EXPECT_EQ(text_of(message.text), "body\r\n");
        EXPECT_EQ(message.domain, 3);
        EXPECT_EQ(message.tries, 0);
        // Internal pairs leave when the e-mail is queued.
        EXPECT_EQ(header(message, "-template"), "");
        EXPECT_EQ(header(message, "sms"), "");
        EXPECT_EQ(envelope(message)[0], "From <office@example.test>");
    }
    // One client, one session: the later e-mails wait behind the first.
    EXPECT_EQ(email_clients().size(), 1u);
    EXPECT_EQ(email_clients()[str(server_text)].state, smtp_connecting);

    EXPECT_TRUE(send_user_email(50, str("b"), email_headers()));
    EXPECT_EQ(header(queued().back(), "To"), "<group@example.test>");
}

// Every refusal says why; those that had a recipient but went nowhere (no
// sender, no mail server, a broken address) count among the failed mails
// the status pages show, and a send with nobody to send to does not.
TEST_F(email_composition, refusals_log_say_why_and_send_nothing)
{
    mutex_guard guard(ctrl_run_mutex);
    struct {
        std::function<mail_outcome()> send;
        const char* line;
        int level;
        mail_refusal refusal;
        bool counted;
    } cases[] = {
        {[]() REQUIRES(ctrl_run_mutex) { return send_user_email(0, str("b"), email_headers()); },
         "Cannot send Email to user 0", 5, mail_refusal::no_account, false},
        {[]() REQUIRES(ctrl_run_mutex) { return send_user_email(99, str("b"), email_headers()); },
         "Cannot send Email to user 99", 5, mail_refusal::no_account, false},
        {[]() REQUIRES(ctrl_run_mutex) {
             extensions.set(12, extensions_col::email_address, str(";;"), false);
             return send_user_email(40, str("b"), email_headers());
         },
         "No valid destination address for sending email to user", 8, mail_refusal::no_recipient, false},
        // Stored text that holds no address is no recipient either (its log
        // line is the one before, which the log does not repeat).
        {[]() REQUIRES(ctrl_run_mutex) {
             extensions.set(12, extensions_col::email_address, str("\"unclosed"), false);
             return send_user_email(40, str("b"), email_headers());
         },
         nullptr, 0, mail_refusal::no_recipient, false},
        {[]() REQUIRES(ctrl_run_mutex) {
             domains.set(3, domains_col::email_from, str("\"broken"), false);
             return send_domain_email(3, str("a@example.test"), str("b"), email_headers());
         },
         // The domain sends from its own address: that one is missing, not
         // the system's.
         "No valid source address for sending email to user", 6, mail_refusal::no_domain_sender, true},
        {[]() REQUIRES(ctrl_run_mutex) { return send_email(3, str(""), str("<a@b>"), str("b"), email_headers()); },
         "Dont send email because To/From header is empty", 8, mail_refusal::no_sender, true},
        // A domain without its own server gets none, whatever the setting holds.
        {[]() REQUIRES(ctrl_run_mutex) {
             set_registry_value(setting::email_smtp, str("192.0.2.2"));
             domains.set(3, domains_col::email_smtp, str(""), false);
             return send_email(3, str("<a@b>"), str("<c@d>"), str("b"), email_headers());
         },
         "SMTP: No email server specified; the mail to <c@d> was not sent", 5, mail_refusal::no_server, true},
        {[]() REQUIRES(ctrl_run_mutex) {
             return send_email(0, str("<a@b>"), str("<c@d>\r\nRCPT TO:<x@y>"), str("b"), email_headers());
         },
         "Dont send email because an address holds a line break", 3, mail_refusal::line_break, true},
        // The installation's own mails: no sender, no recipient, no server.
        {[]() REQUIRES(ctrl_run_mutex) {
             return send_text_email(str("ops@example.test"), str("s"), str("t"), str());
         },
         "No from address for sending text email", 8, mail_refusal::no_sender, true},
        {[]() REQUIRES(ctrl_run_mutex) {
             set_registry_value(setting::email_from, str("pbx@example.test"));
             return send_text_email(str(" ; "), str("s"), str("t"), str());
         },
         nullptr, 0, mail_refusal::no_recipient, false},
        {[]() REQUIRES(ctrl_run_mutex) {
             set_registry_value(setting::email_smtp, str(""));
             return send_text_email(str("ops@example.test"), str("s"), str("t"), str("attached"));
         },
         "SMTP: No email server specified; the mail to <ops@example.test> was not sent", 5, mail_refusal::no_server,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(mail_refusal_text(c.refusal));
        log.clear();
        const int failed = emails_failed();
        const mail_outcome outcome = c.send();
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.queued, 0);
        EXPECT_EQ(outcome.refusal, c.refusal);
        EXPECT_EQ(emails_failed(), failed + (c.counted ? 1 : 0));
        if (c.line != nullptr) {
            EXPECT_EQ(log.level_of(c.line), c.level) << c.line;
        }
    }
    for (const auto& [server, client] : email_clients()) EXPECT_TRUE(client.queue.empty()) << text_of(server);
    EXPECT_EQ(std::string(mail_refusal_text(mail_refusal::no_server)), "no mail server is set");
    // Domain 0 takes the installation's server.
    set_registry_value(setting::email_smtp, str("192.0.2.2"));
    const mail_outcome queued_one = send_email(0, str("<a@b>"), str("<c@d>"), str("b"), email_headers());
    EXPECT_TRUE(queued_one);
    EXPECT_EQ(queued_one.queued, 1);
    EXPECT_EQ(queued("192.0.2.2").size(), 1u);
}

TEST_F(email_composition, header_list_makes_the_envelope_and_bcc_stays_out_of_the_message)
{
    mutex_guard guard(ctrl_run_mutex);
    const email_headers headers = {{"cc", "Carl <carl@example.test>"}, {"to", "old@example.test"},
                                   {"BCC", "bea@example.test"}, {"Cc", "\"unclosed"}, {"SMS", "kept"}};
    EXPECT_TRUE(send_domain_email(3, str("Ann <ann@example.test>"), str("b"), headers));
    ASSERT_EQ(queued().size(), 1u);
    const email& message = queued().front();
    EXPECT_EQ(envelope(message), (std::vector<std::string>{"From <office@example.test>", "cc <carl@example.test>",
                                                           "to <ann@example.test>", "BCC <bea@example.test>"}));
    std::vector<std::string> names;
    for (const auto& [name, value] : message.headers) names.push_back(text_of(name) + ":" + text_of(value));
    EXPECT_EQ(names, (std::vector<std::string>{"cc:Carl <carl@example.test>", "to:Ann<ann@example.test>",
                                               "Cc:\"unclosed", "SMS:kept", "From:Office<office@example.test>"}));
}

TEST_F(email_composition, global_settings_and_the_template_sender)
{
    mutex_guard guard(ctrl_run_mutex);
    set_registry_value(setting::email_from, str("System <system@example.test>"));
    std::map<str, str> variables;
    set_email_source(3, variables);
    EXPECT_EQ(text_of(variables[str("email_source")]), "office@example.test");
    set_email_source(0, variables);
    EXPECT_EQ(text_of(variables[str("email_source")]), "system@example.test");
    set_registry_value(setting::email_global, str("true"));
    set_registry_value(setting::email_smtp, str(" 192.0.2.3 "));
    set_email_source(3, variables);
    EXPECT_EQ(text_of(variables[str("email_source")]), "system@example.test");
    EXPECT_TRUE(send_domain_email(3, str("a@example.test"), str("b"), email_headers()));
    ASSERT_EQ(queued("192.0.2.3").size(), 1u);
    EXPECT_EQ(header(queued("192.0.2.3").front(), "From"), "System<system@example.test>");
}

TEST_F(email_composition, text_emails_go_plain_or_as_two_base64_parts)
{
    mutex_guard guard(ctrl_run_mutex);
    set_registry_value(setting::email_from, str("pbx@example.test"));
    set_registry_value(setting::email_smtp, str(server_text));
    set_registry_value(setting::sys_name, str("HQ"));
    send_text_email(str("a@example.test;;b@example.test"), str("Trunk down"), str("Trunk 1 failed."), str());
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(header(queued()[0], "Subject"), "HQ: Trunk down");
    EXPECT_EQ(header(queued()[0], "Content-Type"), "text/plain");
    EXPECT_EQ(text_of(queued()[1].text), "Trunk 1 failed.\r\n");
    // A line of "." alone cannot end the data early.
    send_text_email(str("a@example.test"), str("Dots"), str(".\r\n.hidden\r\nQUIT"), str());
    EXPECT_EQ(text_of(queued().back().text), "..\r\n..hidden\r\nQUIT\r\n");

    send_text_email(str("a@example.test"), str("SIP"), str("See the messages."), str("INVITE sip:x SIP/2.0\r\n"));
    const email& message = queued().back();
    const std::string type = header(message, "Content-Type");
    ASSERT_EQ(type.rfind("multipart/mixed;boundary=\"", 0), 0u);
    const str boundary = value_of(type.substr(26, 28));
    const std::vector<str> parts = split_mime_parts(message.text, boundary);
    ASSERT_EQ(parts.size(), 3u);  // the preamble and two parts
    const std::string second = text_of(parts[2]);
    EXPECT_NE(second.find("Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\r\n\r\n"), std::string::npos);
    EXPECT_EQ(text_of(base64_decode(value_of(second.substr(second.find("\r\n\r\n") + 4)))), "INVITE sip:x SIP/2.0\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
