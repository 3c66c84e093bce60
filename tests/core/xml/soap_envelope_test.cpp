// The envelope of the message link, byte for byte, in both forms.
#include "core/xml/soap_envelope.h"

#include <gtest/gtest.h>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(soap_envelope, wraps_one_body_in_the_exact_form)
{
    const std::string start =
        "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:vantrel:link\">";
    const struct {
        const char* body;
        bool short_form;
        std::string expected;
    } cases[] = {
        {"<sns:Reset></sns:Reset>", false, start + "<env:Body><sns:Reset></sns:Reset></env:Body></env:Envelope>\r\n"},
        {"<sns:Reset></sns:Reset>", true, start + "<env:Body><sns:Reset></sns:Reset></env:Body></env:Envelope>\r\n"},
        {"", false, start + "<env:Body></env:Body></env:Envelope>\r\n"},
        {"", true, start + "<env:Body/></env:Envelope>\r\n"},
    };
    for (const auto& c : cases) {
        const str body(c.body);
        EXPECT_EQ(text_of(c.short_form ? soap_envelope_short(body) : soap_envelope(body)), c.expected) << c.body;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
