// The domain's black-list notice: who gets it, when the domain's switch
// stops it, and the e-mail form of the rendered template (subject from the
// title, character references for multi-byte text, Base64 lines). The
// e-mails are read from the queue of their client; no server is reached.
#include "pbx/presence/account_mails.h"

#include <gtest/gtest.h>

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "db/schema.h"
#include "runtime/sync/mutex.h"
#include "tests/support/str_test_util.h"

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
        for (const char* column : {"name", "email_from", "email_smtp", "email_cdr", "email_dom_black_call", "display"})
            domains.add_column(str(column), false, false);
        domains.set(domain, str("name"), str("office.test"), false);
        domains.set(domain, str("email_from"), str("Office <office@example.test>"), false);
        domains.set(domain, str("email_smtp"), str(server_text), false);
        domains.set(domain, str("display"), str("B\xc3\xbcro <Nord>"), false);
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
        domains.set(domain, str("email_cdr"), str(c.email_cdr), false);
        domains.set(domain, str("email_dom_black_call"), str(c.switch_value), false);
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
