// The notices of account e-mails. The domain's black-list notice: who gets
// it, when the domain's switch stops it, and the e-mail form of the rendered
// template (subject from the title, character references for multi-byte
// text, Base64 lines). The notices to an extension's owner: which of e-mail
// and text message go out for each mode, what the mail holds when outside
// values are hostile, the inline pictures of the missed-call mail, and the
// secrets the reset and welcome mails do and do not carry. The e-mails are
// read from the queue of their client, the text messages from the HTTP
// client's; no server is reached.
#include "pbx/presence/account_mails.h"

#include <gtest/gtest.h>

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "runtime/sync/mutex.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const server_text = "192.0.2.1:9";

class domain_blacklist_mail : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard guard(ctrl_run_mutex);
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            if (name != "email_dom_black_call.htm") return str();
            return str("<html><head><title>Blocked {ssi htmvar num} in {ssi htmvar domain}</title></head>"
                       "<body><p>{ssi htmvar num} called {ssi htmvar domain}</p></body></html>");
        };
        domains.set(domain, domains_col::name, str("office.test"), false);
        domains.set(domain, domains_col::email_from, str("Office <office@example.test>"), false);
        domains.set(domain, domains_col::email_smtp, str(server_text), false);
        domains.set(domain, domains_col::display, str("B\xc3\xbcro <Nord>"), false);
    }
    void TearDown() override
    {
        mutex_guard guard(ctrl_run_mutex);
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        domains.clear();
    }

    static std::deque<email>& queued() REQUIRES(ctrl_run_mutex) { return email_clients()[str(server_text)].queue; }

    const int domain = 3;
};

TEST_F(domain_blacklist_mail, goes_to_the_call_record_address_unless_the_domain_turned_it_off)
{
    mutex_guard guard(ctrl_run_mutex);
    struct mail_case {
        const char* email_cdr;
        const char* switch_value;
        bool sent;
    };
    const mail_case cases[] = {
        {"Desk <desk@example.test>", "", true},
        {"Desk <desk@example.test>", "true", true},
        {"Desk <desk@example.test>", "false", false},
        {"", "", false},
    };
    for (const mail_case& c : cases) {
        SCOPED_TRACE(std::string(c.email_cdr) + "/" + c.switch_value);
        email_clients().clear();
        domains.set(domain, domains_col::email_cdr, str(c.email_cdr), false);
        domains.set(domain, domains_col::email_dom_black_call, str(c.switch_value), false);
        send_domain_blacklist_email(0, str("+14155550199"), domain);
        ASSERT_EQ(queued().size(), c.sent ? 1u : 0u);
        if (!c.sent) continue;
        const email& message = queued().front();
        EXPECT_EQ(text_of(get_email_header(str("To"), message.headers)), "Desk<desk@example.test>");
        EXPECT_EQ(text_of(get_email_header(str("Subject"), message.headers)),
                  "Blocked +14155550199 in B\xc3\xbcro <Nord>");
        EXPECT_EQ(text_of(get_email_header(str("Content-Type"), message.headers)), "text/html;charset=\"utf-8\"");
        EXPECT_EQ(text_of(get_email_header(str("Content-Transfer-Encoding"), message.headers)), "base64");
        // Lines of 72 Base64 characters; the HTML holds the escaped display
        // name with its multi-byte letter as a character reference.
        const std::string text = text_of(message.text);
        const size_t line_end = text.find("\r\n");
        ASSERT_NE(line_end, std::string::npos);
        EXPECT_EQ(line_end, 72u);
        const std::string html = text_of(base64_decode(message.text));
        EXPECT_NE(html.find("<p>+14155550199 called B&#252;ro &#60;Nord&#62;</p>"), std::string::npos) << html;
    }
}

}  // namespace

namespace {

bool missed_with_pictures = false;

class owner_mails : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        missed_with_pictures = false;
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            if (name == "email_missed.htm")
                return str("<html><head><title>Missed call from {ssi htmvar from}</title></head>"
                           "{ssi header sms}Missed {ssi htmvar dest}{ssi header}<body>"
                           "<p>{ssi htmvar from} to {ssi htmvar to} at [{ssi htmvar start}] on {ssi htmvar ext}</p>") +
                       (missed_with_pictures ? str("{ssi c2d dest email_call.png email_card.png}") : str()) +
                       "</body></html>";
            if (name == "email_black_call.htm")
                return str("<html><head><title>Dropped {ssi htmvar num}</title></head>"
                           "{ssi header sms}Dropped {ssi htmvar num}{ssi header}"
                           "<body><p>{ssi htmvar num} for {ssi htmvar extension}</p></body></html>");
            if (name == "email_pwreset.htm")
                return str("<html><head><title>Reset for {ssi htmvar extension}</title></head><body>"
                           "<p>pw={ssi htmvar password} minutes={ssi htmvar minutes} link={ssi htmvar link}</p>"
                           "</body></html>");
            if (name == "email_welcome.htm")
                return str("<html><head><title>Welcome {ssi htmvar extension}</title></head><body>"
                           "<p>pw={ssi htmvar password} domain={ssi htmvar domain}</p></body></html>");
            if (name == "email_call.png") return str("PNG-call");
            if (name == "email_card.png") return str("PNG-card");
            return str();
        };
        mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::domain).to_int();
        };
        mail_lookup_hooks.is_hunt = [](int account) REQUIRES(ctrl_run_mutex) { return is_hunt(account); };
        mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
            return extensions.get(users.get(account, users_col::id).to_int(), column);
        };
        mail_lookup_hooks.remote_call_link = [](int, const str&) { return str("https://pbx.example.test/c2d"); };
        domains.set(domain, domains_col::email_from, str("PBX <pbx@example.test>"), false);
        domains.set(domain, domains_col::email_smtp, str(server_text), false);
        // The cell number picks the gateway's port, so each text message
        // shows in the HTTP client's queue report.
        domains.set(domain, domains_col::sms_adr, str("http://127.0.0.1:{to}/send?text={text}"), false);
        const int cell = cells.add(false);
        cells.set(cell, cells_col::user, str(carl, 1), false);
        cells.set(cell, cells_col::number, str("2311"), false);
        set_extension(carl, extensions_col::email_address, "carl@example.test");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        voicemail_fixture::TearDown();
    }

    static std::deque<email>& queued() REQUIRES(ctrl_run_mutex) { return email_clients()[str(server_text)].queue; }
    static int texts() REQUIRES(ctrl_run_mutex) { return web_requests_offered_to("127.0.0.1:2311"); }

    int missed_call(const char* from) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("attendant");
        cobjs.set(call, cobjs_col::from, str(from), false);
        cobjs.set(call, cobjs_col::to, str("<sip:41@pbx.example.test>"), false);
        cobjs.set(call, cobjs_col::ss, str("1700000000"), false);
        return call;
    }

    system_log_capture log{{log_category::EMAIL}};
};

TEST_F(owner_mails, the_mode_chooses_between_mail_and_text_message)
{
    struct mode_case {
        const char* address;
        const char* mode;
        int mails;
        int texts;
    };
    const mode_case cases[] = {
        {"carl@example.test", "", 1, 1},     {"carl@example.test", "email", 1, 0},
        {"carl@example.test", "sms", 0, 1},  {"carl@example.test", "false", 0, 0},
        {"", "", 0, 0},                      {"", "sms", 0, 0},
    };
    const int call = missed_call("<sip:+4930123@pbx.example.test>");
    for (const extensions_col column : {extensions_col::email_missed, extensions_col::email_black_call}) {
        for (const mode_case& c : cases) {
            SCOPED_TRACE(std::string(extensions.name_of(column)) + " '" + c.address + "' '" + c.mode + "'");
            email_clients().clear();
            const int texts_before = texts();
            set_extension(carl, extensions_col::email_address, c.address);
            set_extension(carl, column, c.mode);
            if (column == extensions_col::email_missed)
                send_missed_call_email(carl, call);
            else
                send_blacklist_email(carl, call, str("+4930123"));
            EXPECT_EQ(int(queued().size()), c.mails);
            EXPECT_EQ(texts() - texts_before, c.texts);
            if (c.mails == 1) {
                EXPECT_EQ(text_of(get_email_header(str("To"), queued().front().headers)), "<carl@example.test>");
                EXPECT_EQ(text_of(get_email_header(str("sms"), queued().front().headers)), "")
                    << "the text message is no header of the mail";
            }
        }
    }
}

TEST_F(owner_mails, a_hunt_group_gets_its_mail_and_never_a_text_message)
{
    const int group = make_account(domain, {"70"}, "hunts");
    const int row = hunts.add(false);
    users.set(group, users_col::id, str(row, 1), false);
    hunts.set(row, hunts_col::email, str("team@example.test"), false);
    const int cell = cells.add(false);
    cells.set(cell, cells_col::user, str(group, 1), false);
    cells.set(cell, cells_col::number, str("2312"), false);
    send_missed_call_email(group, missed_call("<sip:+4930123@pbx.example.test>"));
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(text_of(get_email_header(str("To"), queued().front().headers)), "<team@example.test>");
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2312"), 0);
}

TEST_F(owner_mails, hostile_caller_names_are_escaped_in_the_body_and_kept_on_one_header_line)
{
    set_extension(carl, extensions_col::email_missed, "email");
    load_test_zones();
    set_extension(carl, extensions_col::tz, "GMT");
    send_missed_call_email(carl, missed_call("\"<b>Eve</b> & co\r\nBcc: evil@example.test\" <sip:+4930123@x.test>"));
    ASSERT_EQ(queued().size(), 1u);
    const email& message = queued().front();
    const std::string subject = text_of(get_email_header(str("Subject"), message.headers));
    EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos) << subject;
    EXPECT_NE(subject.find("<b>Eve</b> & co"), std::string::npos) << "the subject reads as the name: " << subject;
    for (const auto& [name, value] : message.headers) EXPECT_FALSE(name.equals_nocase(str("Bcc")));
    const std::string html = text_of(base64_decode(message.text));
    EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
    EXPECT_NE(html.find("&#60;b&#62;Eve&#60;/b&#62; &#38; co"), std::string::npos) << html;
    // The start in the account's zone without the weekday number, and the
    // account's primary name.
    EXPECT_NE(html.find("at [2023 11 14 22:13:20] on 41"), std::string::npos) << html;
}

TEST_F(owner_mails, a_missed_call_mail_carries_the_linked_pictures_after_the_html)
{
    set_extension(carl, extensions_col::email_missed, "email");
    missed_with_pictures = true;
    send_missed_call_email(carl, missed_call("\"Eve Adams\" <sip:+4930123@pbx.example.test>"));
    ASSERT_EQ(queued().size(), 1u);
    const email& message = queued().front();
    const str type = get_email_header(str("Content-Type"), message.headers);
    ASSERT_EQ(text_of(type.leftstr(28)), "multipart/related;boundary=\"");
    const str boundary = type.midstr(28, type.length() - 29);
    EXPECT_EQ(text_of(get_email_header(str("Content-Transfer-Encoding"), message.headers)), "")
        << "each part has its own";
    EXPECT_EQ(text_of(get_email_header(str("Subject"), message.headers)),
              "Missed call from \"Eve Adams\" <sip:+4930123@pbx.example.test>");
    const std::vector<str> parts = split_mime_parts(message.text, boundary);
    ASSERT_EQ(parts.size(), 4u) << text_of(message.text);
    EXPECT_EQ(text_of(parts[0]), "This is a multi-part message in MIME format.\r\n");
    const auto content = [](const str& part) { return base64_decode(part.midstr(part.find(str("\r\n\r\n")) + 4)); };
    EXPECT_NE(text_of(parts[1]).find("Content-Type: text/html;charset=\"utf-8\""), std::string::npos);
    EXPECT_NE(text_of(content(parts[1])).find("cid:email_call.png"), std::string::npos);
    // The card fills the address book's form with the caller, not the
    // mail's owner.
    EXPECT_NE(text_of(content(parts[1]))
                  .find("<a href=\"https://pbx.example.test:443/usr_adrbook.htm?first=Eve&last=Adams&number=%2b4930123"
                        "#entry\"><img src=\"cid:email_card.png\"></a>"),
              std::string::npos)
        << text_of(content(parts[1]));
    EXPECT_NE(text_of(parts[2]).find("Content-Id: <email_call.png>"), std::string::npos) << text_of(parts[2]);
    EXPECT_EQ(text_of(content(parts[2])), "PNG-call");
    EXPECT_NE(text_of(parts[3]).find("Content-Id: <email_card.png>"), std::string::npos);
    EXPECT_EQ(text_of(content(parts[3])), "PNG-card");
}

TEST_F(owner_mails, the_reset_mail_carries_the_temporary_password_and_the_welcome_mail_none)
{
    set_extension(carl, extensions_col::web_pass, "Secret-Web-1");
    // The mail states how long the password it carries lasts, whatever the
    // setting that switches resets on says.
    struct reset_case {
        const char* duration;
        int valid_seconds;
        const char* minutes;
    };
    for (const reset_case& c : {reset_case{"3600", 3600, "minutes=60 "}, reset_case{"90", 3600, "minutes=60 "},
                                reset_case{"7200", 1800, "minutes=30 "}}) {
        SCOPED_TRACE(c.duration);
        email_clients().clear();
        set_setting(setting::recovery_duration, c.duration);
        EXPECT_TRUE(send_password_reset_email(carl, str("tmp-7731"), c.valid_seconds));
        ASSERT_EQ(queued().size(), 1u);
        const std::string html = text_of(base64_decode(queued().front().text));
        EXPECT_NE(html.find("pw=tmp-7731 "), std::string::npos) << html;
        EXPECT_NE(html.find(c.minutes), std::string::npos) << html;
    }

    email_clients().clear();
    const mail_outcome welcomed = send_welcome_email(carl);
    EXPECT_TRUE(welcomed);
    EXPECT_EQ(welcomed.queued, 1);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(text_of(get_email_header(str("Subject"), queued().front().headers)), "Welcome 41");
    const std::string html = text_of(base64_decode(queued().front().text));
    EXPECT_NE(html.find("pw=*** domain=pbx.example.test"), std::string::npos) << html;
    EXPECT_EQ(html.find("Secret-Web-1"), std::string::npos) << html;

    // Without a mail server: nothing queued, so neither mail is told sent,
    // and the welcome's refusal names the account in the log.
    email_clients().clear();
    domains.set(domain, domains_col::email_smtp, str(), false);
    EXPECT_FALSE(send_password_reset_email(carl, str("tmp-7731"), 3600));
    const mail_outcome nowhere = send_welcome_email(carl);
    EXPECT_FALSE(nowhere);
    EXPECT_EQ(nowhere.refusal, mail_refusal::no_server);
    EXPECT_TRUE(log.has("The welcome mail of 41 was not sent: no mail server is set"));
    EXPECT_TRUE(email_clients().empty());
    domains.set(domain, domains_col::email_smtp, str(server_text), false);

    // Without an address: nothing, and the reset says so.
    email_clients().clear();
    set_extension(carl, extensions_col::email_address, "");
    EXPECT_FALSE(send_password_reset_email(carl, str("tmp-7731"), 3600));
    EXPECT_EQ(send_welcome_email(carl).refusal, mail_refusal::no_recipient);
    EXPECT_TRUE(queued().empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
