// The queue's daily report mail as queued for the mail server: the day that
// just ended rendered with the queue template, the calls inline or as an
// HTML or text second part, one mail per recipient; and which accounts the
// midnight events' call-record mail reaches through the queue.
#include "pbx/acd/queue_email.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "clients/email_address.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "tests/pbx/acd/report_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const mail_server = "127.0.0.1:9";

class queue_email : public report_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        report_fixture::SetUp();
        email_clients().clear();
        set_registry_value(setting::email_from, str("PBX <pbx@example.test>"));
        set_registry_value(setting::sys_name, str("Vantrel"));
        domains.set(domain, domains_col::email_smtp, str(mail_server), false);
        domains.set(domain, domains_col::email_from, str("Office <office@example.test>"), false);
        domains.set(domain, domains_col::display, str("Office"), false);
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            return name == queue_email_template
                       ? str("<html><head><title>Queue {ssi htmvar name} {ssi htmvar date}</title></head><body>"
                             "{ssi htmvar total_calls} calls<table>{ssi variable agents}</table>"
                             "{ssi start inline true}<table>{ssi variable calls}</table>{ssi stop inline true}"
                             "</body></html>")
                       : str();
        };
        sales = make_queue("sales", {{acds_col::display, "Sales & Co"}, {acds_col::all_agents, "40"}});
        // Yesterday's calls; the mails go out just after midnight.
        add_record({sales, anna, at(-2, 0), 3000, 2000, 65000, 0, 0, "", "\"A <&>\" <sip:1@x.test>"});
        add_record({sales, 0, at(-1, 30), 4000, 0, 0, 0, 0, "hw"});
        add_record({sales, anna, at(0, 5), 0, 0, 30000});
        set_clock(0, 20);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        email_clients().clear();
        mail_lookup_hooks = mail_lookup_duties();
        set_registry_value(setting::email_from, str());
        set_registry_value(setting::sys_name, str());
        report_fixture::TearDown();
    }
    std::deque<email>& queued() REQUIRES(ctrl_run_mutex) { return email_clients()[str(mail_server)].queue; }
    static std::string header(const email& message, const char* name)
    {
        return text_of(get_email_header(str(name), message.headers));
    }
    // The decoded parts of a two-part mail, first and second.
    static std::vector<std::string> parts(const email& message)
    {
        const std::string type = header(message, "Content-Type");
        const std::string boundary = type.substr(type.find("boundary=\"") + 10, 28);
        std::vector<std::string> decoded;
        for (const str& part : split_mime_parts(message.text, str(boundary.c_str()))) {
            const std::string text = text_of(part);
            const size_t start = text.find("\r\n\r\n");
            // The preamble is no part of the mail's content.
            if (start == std::string::npos || text.find("Content-Transfer-Encoding") == std::string::npos) continue;
            decoded.push_back(text.substr(0, start) + "\n--\n" +
                              text_of(base64_decode(str(text.substr(start + 4).c_str()))));
        }
        return decoded;
    }

    int sales = 0;
};

TEST_F(queue_email, the_report_of_the_day_that_ended_in_each_form)
{
    const std::string answered_row = "<tr><td>\"A &#60;&#38;&#62;\" &#60;sip:1@x.test&#62;</td>";
    system_log_capture log({log_category::EMAIL});
    send_queue_email(sales, str("a@example.test;;B <b@example.test>"), str("html"));
    ASSERT_EQ(queued().size(), 2u);
    EXPECT_EQ(header(queued()[0], "To"), "<a@example.test>");
    EXPECT_EQ(header(queued()[1], "To"), "B<b@example.test>");
    EXPECT_EQ(text_of(queued()[0].envelope.front().second), "<pbx@example.test>");
    EXPECT_EQ(header(queued()[0], "Subject"), "Vantrel: Office: Queue Sales & Co 2023/11/14");
    EXPECT_EQ(log.level_in(log_category::EMAIL, "Sending queue email to B <b@example.test>"), 6);
    std::vector<std::string> html = parts(queued()[0]);
    ASSERT_EQ(html.size(), 2u);
    // Two calls of the 14th; the body leaves the calls to the attachment.
    EXPECT_NE(html[0].find("<body>2 calls<table><tr><td>40</td>"), std::string::npos) << html[0];
    EXPECT_EQ(html[0].find(answered_row), std::string::npos) << html[0];
    EXPECT_EQ(html[1].find("Content-Transfer-Encoding: base64\r\nContent-Type: text/html;charset=\"utf-8\"\n--\n"), 0u) << html[1];
    EXPECT_NE(html[1].find("\n--\n<html>\r\n<table>\r\n" + answered_row), std::string::npos) << html[1];
    EXPECT_NE(html[1].find("</tr>\r\n</table>\r\n</html>\r\n"), std::string::npos) << html[1];

    queued().clear();
    send_queue_email(sales, str("a@example.test"), str("txt"));
    ASSERT_EQ(queued().size(), 1u);
    std::vector<std::string> text = parts(queued()[0]);
    ASSERT_EQ(text.size(), 2u);
    EXPECT_EQ(text[1], "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain\n--\n"
                       "\"A <&>\" <sip:1@x.test>\t<sip:sales@pbx.example.test>\t22:00\t40\t00:03\t00:02\t01:05\t\t\r\n"
                       "\"Caller\" <sip:+15550100@carrier.test>\t<sip:sales@pbx.example.test>\t23:30\t\t00:04\t\r\n");

    // Inline: one HTML body from the domain's sender, calls in it.
    queued().clear();
    send_queue_email(sales, str("a@example.test"), str("inline"));
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(text_of(queued()[0].envelope.front().second), "<office@example.test>");
    EXPECT_EQ(header(queued()[0], "Subject"), "Office: Queue Sales & Co 2023/11/14");
    const std::string body = text_of(base64_decode(queued()[0].text));
    EXPECT_NE(body.find("<table>" + answered_row), std::string::npos) << body;

    queued().clear();
    send_queue_email(sales, str(), str("html"));
    EXPECT_TRUE(queued().empty());
}

TEST_F(queue_email, the_midnight_mail_reaches_queues_only)
{
    send_acd_cdr_email(domain, 0, str("a@example.test"), true, str(""));
    send_acd_cdr_email(domain, anna, str("a@example.test"), true, str(""));
    EXPECT_TRUE(queued().empty());
    send_acd_cdr_email(domain, sales, str("a@example.test"), true, str(""));
    EXPECT_EQ(queued().size(), 1u);

    // A queue with a report time of its own gets nothing at midnight, only
    // at that time.
    users.set(sales, users_col::cdr_time, str("08:00"), false);
    send_acd_cdr_email(domain, sales, str("a@example.test"), true, str(""));
    EXPECT_EQ(queued().size(), 1u);
    send_acd_cdr_email(domain, sales, str("a@example.test"), false, str(""));
    EXPECT_EQ(queued().size(), 2u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
