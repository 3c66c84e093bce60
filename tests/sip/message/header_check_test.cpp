// The check of received header lines: name-addr values with unterminated
// quotes or brackets and control bytes anywhere in the header lines are
// found; quoted pairs, folded lines and the body are left alone.
#include "sip/message/header_check.h"

#include <gtest/gtest.h>

#include <string>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(header_check, bad_name_addresses_and_control_bytes_are_found)
{
    const std::string start = "INVITE sip:41@pbx.example.test SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n";
    const std::string end = "To: <sip:41@pbx.example.test>\r\nCall-ID: a\r\nCSeq: 1 INVITE\r\n";
    const struct {
        const char* name;
        std::string headers;
        const char* fault;
    } cases[] = {
        {"plain From", "From: \"Anna\" <sip:40@pbx.example.test>;tag=1\r\n", ""},
        {"quoted pair", "From: \"A \\\"B\\\" \\\\\" <sip:40@pbx.example.test>;tag=1\r\n", ""},
        {"comma and angle in quotes", "From: \"x, <y>\" <sip:40@pbx.example.test>;tag=1\r\n", ""},
        {"addr-spec alone", "f: sip:40@pbx.example.test;tag=1\r\n", ""},
        {"folded", "From: \"Anna\"\r\n <sip:40@pbx.example.test>;tag=1\r\n", ""},
        {"tab", "From: \"An\tna\" <sip:40@pbx.example.test>;tag=1\r\n", ""},
        {"escaped control bytes in quotes (RFC 4475 intmeth)",
         "From: \"BEL:\\\x07 DEL:\\\x7f\" <sip:40@pbx.example.test>;tag=1\r\n", ""},
        {"escaped control byte outside quotes", "From: \\\x07 <sip:40@pbx.example.test>;tag=1\r\n",
         "control byte in a header line"},
        {"unterminated quote", "From: \"../../x <sip:40@pbx.example.test>;tag=1\r\n", "From value does not parse"},
        {"raw CR in the name", "From: \"a\rb\" <sip:40@pbx.example.test>;tag=1\r\n", "From value does not parse"},
        {"raw LF in the name", "From: \"a\nb\" <sip:40@pbx.example.test>;tag=1\r\n", "From value does not parse"},
        {"unterminated bracket", "From: <sip:40@pbx.example.test;tag=1\r\n", "From value does not parse"},
        {"compact To", "From: <sip:40@pbx.example.test>;tag=1\r\nt: \"41 <sip:41@pbx.example.test>\r\n",
         "t value does not parse"},
        {"quoted pair before the end", "From: \"a\\\r\n <sip:40@pbx.example.test>;tag=1\r\n",
         "From value does not parse"},
        {"ESC in the name", "From: \"\x1b[2J\" <sip:40@pbx.example.test>;tag=1\r\n", "control byte in a header line"},
        {"NUL in another header", "From: <sip:40@pbx.example.test>;tag=1\r\nSubject: a" + std::string(1, '\0') + "b\r\n",
         "control byte in a header line"},
        {"DEL", "From: <sip:40@pbx.example.test>;tag=1\r\nUser-Agent: \x7f\r\n", "control byte in a header line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The body's bytes are no header lines.
        const std::string message = start + c.headers + end + "Content-Length: 3\r\n\r\n\x1b\x01\"";
        const str fault = header_fault(str(message.data(), int(message.size())));
        EXPECT_EQ(std::string(fault.get_chars(), fault.length()), c.fault);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
