// The control half's end of instant messages: SendMessage written as the
// engine reads it, and a received Message routed by its media type (the part
// before ";", trimmed, compared with its case) to the button logic, the SOAP
// service or the delivery, with the registration row its Id names.
#include "ctrl/message_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "ctrl/engine_link.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string& routed = *new std::string;

TEST(send_message_command, ids_in_order_then_the_fields_then_the_headers)
{
    const std::set<str> ids = {str("reg-b"), str("reg-a&1")};
    const std::map<str, str> headers = {{str("Subject"), str("a<b")}, {str("X-\"Q\""), str("v")}};
    EXPECT_EQ(text_of(send_message_command(ids, str("MESSAGE"), str("<sip:40@d>"), str("<sip:41@d>"), str("c1"),
                                           str("text/plain"), str("hi & bye"), headers)),
              "<sns:SendMessage><ID>reg-a&amp;1</ID><ID>reg-b</ID><CallID>c1</CallID>"
              "<From>&lt;sip:40@d&gt;</From><To>&lt;sip:41@d&gt;</To><Method>MESSAGE</Method>"
              "<Type>text/plain</Type><Body>hi &amp; bye</Body><OtherHeader name=\"Subject\">a&lt;b</OtherHeader>"
              "<OtherHeader name=\"X-&quot;Q&quot;\">v</OtherHeader></sns:SendMessage>");
}

TEST(received_message, is_routed_by_its_media_type)
{
    mutex_guard control(ctrl_run_mutex);
    registrations.clear();
    const int row = registrations.add(false);
    registrations.set(row, registrations_col::callid, str("reg-1"), false);

    instant_message_hooks.handle_button_press = [](int registration, const str&, const str&, const str& body) {
        routed = "buttons " + std::to_string(registration) + " " + text_of(body);
    };
    instant_message_hooks.im_soap_request = [](int registration, const str&, const str&, const str& body) {
        routed = "soap " + std::to_string(registration) + " " + text_of(body);
    };
    instant_message_hooks.deliver_message = [](int registration, const str&, const str&, const str& type,
                                               const str& body, const str& subject) {
        routed = "deliver " + std::to_string(registration) + " " + text_of(type) + " " + text_of(body) + " " +
                 text_of(subject);
        return 200;
    };
    struct routing_case {
        const char* type;
        const char* id;
        std::string expected;
    };
    const std::string r = std::to_string(row);
    const routing_case cases[] = {
        {"application/soap+xml; charset=utf-8", "reg-1", "soap " + r + " B"},
        {" application/soap+xml\t", "reg-1", "soap " + r + " B"},
        {"Application/SOAP+xml", "reg-1", "deliver " + r + " Application/SOAP+xml B S"},
        {"application/x-buttons", "reg-1", "buttons " + r + " B"},
        {"application/x-buttons", "reg-9", ""},
        {"application/soap+xml", "reg-9", ""},
        {"text/plain;charset=UTF-8", "reg-1", "deliver " + r + " text/plain;charset=UTF-8 B S"},
        // No registration: the delivery decides (it drops the message).
        {"text/plain", "", "deliver 0 text/plain B S"},
    };
    for (const routing_case& c : cases) {
        routed.clear();
        take_message_text<soap_message>(value_of(std::string("<From>&lt;sip:40@d&gt;</From><To>&lt;sip:41@d&gt;</To><Type>") + c.type +
                              "</Type><Body>B</Body><Subject>S</Subject><Id>" + c.id + "</Id>"));
        EXPECT_EQ(routed, c.expected) << c.type << " " << c.id;
    }
    instant_message_hooks = instant_message_duties();
    registrations.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
