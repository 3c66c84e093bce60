// The connect mail: a hostile caller's name and number reach an HTML page
// escaped however the template names them, a plain text as they are; the
// subject is one line; no template, no mail.
#include "pbx/acd/connect_mail.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/pbx/acd/acd_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class connect_mail : public acd_fixture {};

const char* const hostile_from = "\"<b>Eve</b> & \r\nBcc: x@evil.test\" <sip:+1978555<i>@carrier.test>";

std::string header(const acd_connect_email& mail, const char* name)
{
    for (const auto& [key, value] : mail.headers)
        if (key.equals_nocase(name)) return text_of(value);
    return std::string();
}

TEST_F(connect_mail, the_callers_texts_reach_the_page_escaped_and_the_subject_is_one_line)
{
    const struct {
        const char* name;
        const char* template_text;
        bool html;
        // Found in the body, and never found there.
        const char* shown;
        const char* absent;
        const char* subject;
    } cases[] = {
        // The template asks for the raw value: the page still gets it escaped.
        {"raw variable in a page", "<html><title>Queue {ssi variable name}</title><p>{ssi variable from}</p></html>",
         true, "&#60;b&#62;Eve&#60;/b&#62; &#38;", "<b>Eve", "Queue Sales <Desk>"},
        // The template escapes it itself: escaped once, not twice.
        {"escaping variable in a page", "<html><p>{ssi htmvar from} to {ssi htmvar to}</p></html>", true,
         "&#60;b&#62;Eve&#60;/b&#62; &#38;", "&#38;#60;", nullptr},
        // A plain text carries the caller as given.
        {"plain text", "Call from {ssi variable from} ({ssi variable cmc})", false, "<b>Eve</b> & ", "&#60;",
         nullptr},
    };
    const int queue = make_queue("sales", {{acds_col::display, "Sales <Desk>"}});
    const int call = queue_call(queue, "connected", 100);
    cobjs.set(call, cobjs_col::from, str(hostile_from), false);
    cobjs.set(call, cobjs_col::to, str("<sip:500@pbx.example.test>"), false);
    cobjs.set(call, cobjs_col::cmc, str("77"), false);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        queue_setting(queue, acds_col::ecc, each.template_text);
        acd_connect_email mail;
        ASSERT_TRUE(acd_compose_connect_email(mail, domain, call, acd_settings_row(queue)));
        const std::string body = text_of(mail.body);
        EXPECT_NE(body.find(each.shown), std::string::npos) << body;
        EXPECT_EQ(body.find(each.absent), std::string::npos) << body;
        EXPECT_EQ(header(mail, "Content-Type"), each.html ? "text/html;charset=\"utf-8\"" : "text/plain");
        EXPECT_EQ(header(mail, "Content-Transfer-Encoding"), "base64");
        const std::string subject = header(mail, "Subject");
        EXPECT_EQ(subject.find_first_of("\r\n"), std::string::npos) << subject;
        if (each.subject) {
            EXPECT_EQ(subject, each.subject);
        } else {
            // No title: the queue's name and the caller.
            EXPECT_EQ(subject.rfind("Sales <Desk>: \"<b>Eve</b> &   Bcc: x@evil.test\"", 0), 0u) << subject;
        }
        // No stand-in token of the renderer is left over.
        EXPECT_EQ(body.find("vtq"), std::string::npos) << body;
    }
}

TEST_F(connect_mail, nothing_goes_without_a_template_an_address_or_the_switch)
{
    const int queue = make_queue("sales");
    const int call = queue_call(queue, "connected", 100);
    acd_connect_email mail;
    EXPECT_FALSE(acd_compose_connect_email(mail, domain, call, acd_settings_row(queue)));
    queue_setting(queue, acds_col::ecc, "Call from {ssi variable from}");
    // The switch is off, then the agent has no address.
    EXPECT_FALSE(acd_send_connect_email(domain, call, acd_settings_row(queue), carl));
    queue_setting(queue, acds_col::ecf, "true");
    EXPECT_FALSE(acd_send_connect_email(domain, call, acd_settings_row(queue), carl));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
