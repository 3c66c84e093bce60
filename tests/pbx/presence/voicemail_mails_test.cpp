// The voicemail and fax mails: one mail per address with the file attached,
// what happens to the message afterwards (and that nothing happens to it
// while no mail was queued), the transcript read from the service's answer,
// the service's gate, a refused request falling back to the plain mail, and
// the signed link the service reads. The mails are read from the queue of
// their client; the one web request goes to a closed loopback port.
#include "pbx/presence/voicemail_mails.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "clients/http_client.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "server/run_server.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const char* const server_text = "192.0.2.1:9";

class voicemail_mails : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            if (name == "email_voicemail.htm")
                return str("<html><head><title>Voicemail from {ssi htmvar from}</title></head><body>"
                           "<p>{ssi htmvar duration}s {ssi variable transscript}"
                           "{ssi start transscript true} text=[{ssi htmvar text}]{ssi stop transscript true}"
                           "</p></body></html>");
            if (name == "email_fax.htm")
                return str("<html><head><title>Fax of {ssi htmvar pages} pages</title></head><body>"
                           "<p>{ssi htmvar from}</p></body></html>");
            return str();
        };
        mail_lookup_hooks.account_domain = [](int account) REQUIRES(ctrl_run_mutex) {
            return users.get(account, users_col::domain).to_int();
        };
        mail_lookup_hooks.is_hunt = [](int account) REQUIRES(ctrl_run_mutex) { return is_hunt(account); };
        mail_lookup_hooks.get_extension_value = [](int account, extensions_col column) REQUIRES(ctrl_run_mutex) {
            return extensions.get(users.get(account, users_col::id).to_int(), column);
        };
        domains.set(domain, domains_col::email_from, str("PBX <pbx@example.test>"), false);
        domains.set(domain, domains_col::email_smtp, str(server_text), false);
        set_extension(carl, extensions_col::email_address, "carl@example.test; carl.home@example.test");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        voicemail_fixture::TearDown();
    }

    static std::deque<email>& queued() REQUIRES(ctrl_run_mutex) { return email_clients()[str(server_text)].queue; }

    int voice_message(const char* type = "vmail") REQUIRES(ctrl_run_mutex)
    {
        const int message = seed_message(carl, type, "true");
        messages.set(message, messages_col::from, str("\"Bob <b>\" <sip:+4930123@x.test>"), false);
        messages.set(message, messages_col::callid, str("c-77@x.test"), false);
        messages.set(message, messages_col::duration, str("12"), false);
        return message;
    }
    // The attachment of a multipart/mixed mail: its part headers and its
    // decoded content.
    static std::pair<std::string, std::string> attachment(const email& message)
    {
        const str type = get_email_header(str("Content-Type"), message.headers);
        const str boundary = type.midstr(26, type.length() - 27);
        const std::vector<str> parts = split_mime_parts(message.text, boundary);
        if (parts.size() != 3) return {};
        const str& part = parts[2];
        const int body = part.find(str("\r\n\r\n"));
        return {text_of(part.leftstr(body)), text_of(base64_decode(part.midstr(body + 4)))};
    }
};

TEST_F(voicemail_mails, attached_voicemail_goes_to_each_address_then_the_option_applies)
{
    struct option_case {
        const char* option;
        bool row_kept;
        const char* is_new;
    };
    for (const option_case& c : {option_case{"delete", false, ""}, option_case{"read", true, "false"},
                                 option_case{"", true, "true"}}) {
        SCOPED_TRACE(c.option);
        email_clients().clear();
        take_commands();
        set_extension(carl, extensions_col::email_vmail, "attach");
        set_extension(carl, extensions_col::vmail_option, c.option);
        const int message = voice_message();
        const str file = messages.get(message, messages_col::filename);
        send_voicemail_email(message, 404, str("transcribed_text=ignored"));
        ASSERT_EQ(queued().size(), 2u);
        str boundaries[2];
        for (int i = 0; i < 2; i++) {
            const email& mail = queued()[i];
            EXPECT_EQ(text_of(get_email_header(str("To"), mail.headers)),
                      i == 0 ? "<carl@example.test>" : "<carl.home@example.test>");
            const str type = get_email_header(str("Content-Type"), mail.headers);
            ASSERT_EQ(text_of(type.leftstr(26)), "multipart/mixed;boundary=\"");
            boundaries[i] = type;
            EXPECT_EQ(text_of(get_email_header(str("Subject"), mail.headers)),
                      "Voicemail from \"Bob <b>\" <sip:+4930123@x.test>");
            const auto [headers, content] = attachment(mail);
            EXPECT_NE(headers.find("Content-Disposition: attachment;filename=\"" + text_of(file).substr(11) + "\""),
                      std::string::npos)
                << headers;
            EXPECT_NE(headers.find("Content-Type: audio/wav;name=\""), std::string::npos) << headers;
            EXPECT_EQ(content, "RIFF");
        }
        EXPECT_NE(text_of(boundaries[0]), text_of(boundaries[1])) << "each mail has its own boundary";
        EXPECT_EQ(messages.exists(message), c.row_kept);
        if (c.row_kept) {
            EXPECT_EQ(text_of(messages.get(message, messages_col::new_)), c.is_new);
        }
        const std::vector<std::string> deleted = deleted_files();
        EXPECT_EQ(deleted.size(), c.row_kept ? 0u : 1u);
    }
}

TEST_F(voicemail_mails, plain_voicemail_is_one_html_mail_per_address_with_the_transcript)
{
    set_extension(carl, extensions_col::email_vmail, "plain");
    const int message = voice_message();
    struct transcript_case {
        int status;
        const char* body;
        const char* shown;
    };
    const transcript_case cases[] = {
        {200, "transactionuid=9&transcribed_text=hello+world%21&callerid=1", "12s true text=[hello world!]"},
        {200, "transcribed_text=a&transcribed_text=%3Cb%3E+last", "12s true text=[&#60;b&#62; last]"},
        {200, "transactionuid=9", "12s false</p>"},
        {404, "transcribed_text=hello", "12s false</p>"},
        {500, "", "12s false</p>"},
    };
    for (const transcript_case& c : cases) {
        SCOPED_TRACE(c.body);
        email_clients().clear();
        send_voicemail_email(message, c.status, str(c.body));
        ASSERT_EQ(queued().size(), 2u);
        const email& mail = queued().front();
        EXPECT_EQ(text_of(get_email_header(str("Content-Type"), mail.headers)), "text/html;charset=\"utf-8\"");
        EXPECT_EQ(text_of(get_email_header(str("Content-Transfer-Encoding"), mail.headers)), "base64");
        const std::string html = text_of(base64_decode(mail.text));
        EXPECT_NE(html.find(c.shown), std::string::npos) << html;
    }
    EXPECT_TRUE(messages.exists(message));
}

TEST_F(voicemail_mails, without_an_address_the_voicemail_and_the_fax_stay_in_the_mailbox)
{
    set_extension(carl, extensions_col::email_address, "");
    set_extension(carl, extensions_col::email_vmail, "attach");
    set_extension(carl, extensions_col::vmail_option, "delete");
    const int message = voice_message();
    send_voicemail_email(message, 404, str());
    const int fax = voice_message("fax");
    send_fax_email(fax, 3);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(messages.exists(message));
    EXPECT_TRUE(messages.exists(fax));
    EXPECT_TRUE(deleted_files().empty());
}

TEST_F(voicemail_mails, a_fax_goes_to_each_address_with_its_pdf_and_leaves_the_mailbox_once)
{
    const int fax = voice_message("fax");
    messages.set(fax, messages_col::filename, str("recordings/fax.pdf"), false);
    EXPECT_TRUE(write_whole_file(str("%PDF-1.4 test"), str("recordings/fax.pdf")));
    take_commands();
    send_fax_email(fax, 3);
    ASSERT_EQ(queued().size(), 2u);
    for (const email& mail : queued()) {
        EXPECT_EQ(text_of(get_email_header(str("Subject"), mail.headers)), "Fax of 3 pages");
        const auto [headers, content] = attachment(mail);
        EXPECT_NE(headers.find("attachment;filename=\"fax.pdf\""), std::string::npos) << "a path without /";
        EXPECT_NE(headers.find("Content-Type: application/pdf;name=\"fax.pdf\""), std::string::npos) << headers;
        EXPECT_EQ(content, "%PDF-1.4 test");
    }
    EXPECT_FALSE(messages.exists(fax));
    EXPECT_EQ(deleted_files().size(), 1u);
}

TEST_F(voicemail_mails, the_signed_link_is_refused_when_changed_or_expired)
{
    atimestamp ahead = atimestamp::now();
    ahead.add_seconds(1800);
    const str expiry = ahead.get_string();
    const int message = voice_message();
    const str token = message_link_token(carl, message, expiry);
    ASSERT_EQ(token.length(), 64);
    EXPECT_TRUE(message_link_valid(carl, message, expiry, token));
    str changed = token;
    changed = token.leftstr(63) + (token[63] == '0' ? "1" : "0");
    EXPECT_FALSE(message_link_valid(carl, message, expiry, changed));
    EXPECT_FALSE(message_link_valid(carl, message + 1, expiry, token));
    EXPECT_FALSE(message_link_valid(anna, message, expiry, token));
    EXPECT_FALSE(message_link_valid(carl, message, expiry, str()));
    atimestamp past = atimestamp::now();
    past.add_seconds(-1);
    EXPECT_FALSE(message_link_valid(carl, message, past.get_string(),
                                    message_link_token(carl, message, past.get_string())));
    // The web password is no input: changing it keeps the link.
    set_extension(carl, extensions_col::web_pass, "changed-pass");
    EXPECT_TRUE(message_link_valid(carl, message, expiry, token));
    // The key lives in a private file of the working directory.
    struct stat status {};
    ASSERT_EQ(stat(message_link_key_file, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string link = text_of(message_link(carl, message, expiry));
    EXPECT_NE(link.find("/rest/user/41%40pbx.example.test/message/" + std::to_string(message) + "/" +
                        text_of(expiry) + "/" + text_of(token)),
              std::string::npos)
        << link;
}

TEST_F(voicemail_mails, the_service_is_asked_only_when_the_domain_turned_it_on)
{
    set_extension(carl, extensions_col::email_vmail, "plain");
    set_setting(setting::voicecloud_custid, "cust");
    set_setting(setting::voicecloud_devkey, "key");
    set_setting(setting::voicecloud_apiurl, "http://127.0.0.1:2341/api");
    struct gate_case {
        const char* voice2text;
        int requests;
        size_t mails;
    };
    for (const gate_case& c : {gate_case{"", 0, 2}, gate_case{"false", 0, 2}, gate_case{"true", 1, 0}}) {
        SCOPED_TRACE(c.voice2text);
        email_clients().clear();
        domains.set(domain, domains_col::voice2text, str(c.voice2text), false);
        const int before = web_requests_offered_to("127.0.0.1:2341");
        send_voicemail_to_text(voice_message());
        EXPECT_EQ(web_requests_offered_to("127.0.0.1:2341") - before, c.requests);
        EXPECT_EQ(queued().size(), c.mails);
    }
    // An account that wants no voicemail mail gets neither.
    email_clients().clear();
    set_extension(carl, extensions_col::email_vmail, "");
    const int before = web_requests_offered_to("127.0.0.1:2341");
    send_voicemail_to_text(voice_message());
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:2341"), before);
    EXPECT_TRUE(queued().empty());
}

TEST_F(voicemail_mails, a_failed_service_request_mails_the_message_without_a_transcript)
{
    // Nothing listens on the service's port: the request fails and the mail
    // goes out all the same.
    set_extension(carl, extensions_col::email_vmail, "plain");
    set_setting(setting::voicecloud_custid, "cust");
    set_setting(setting::voicecloud_devkey, "key");
    set_setting(setting::voicecloud_apiurl, "http://127.0.0.1:1/api");
    domains.set(domain, domains_col::voice2text, str("true"), false);
    run_server_hooks.watch_clients = watch_web_clients;
    run_server_hooks.serve_clients = serve_web_clients;
    send_voicemail_to_text(voice_message());
    EXPECT_TRUE(queued().empty());
    ASSERT_TRUE(pump_until([]() REQUIRES(ctrl_run_mutex) { return queued().size() == 2; }, seconds(20)));
    EXPECT_NE(text_of(base64_decode(queued().front().text)).find("12s false"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
