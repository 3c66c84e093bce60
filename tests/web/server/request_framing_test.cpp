// The framing decision of a request head: plain and repeated lengths, the
// chunked coding, every head two readers could frame differently, and the
// head a decoded chunked request is handed on with.
#include "web/server/request_framing.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using kind = body_framing::kind;

TEST(request_framing, a_head_is_framed_by_its_length_its_coding_or_refused)
{
    const struct {
        const char* name;
        std::string fields;
        kind how;
        int64_t length;
        const char* version;
    } cases[] = {
        {"no body", "Host: a\r\n", kind::length, 0, "HTTP/1.1"},
        {"a length", "Content-Length: 11\r\n", kind::length, 11, "HTTP/1.1"},
        {"a length in any case with blanks around it", "content-LENGTH:\t 7 \r\n", kind::length, 7, "HTTP/1.1"},
        {"the same length twice", "Content-Length: 5\r\nContent-Length: 5\r\n", kind::length, 5, "HTTP/1.1"},
        {"the same length as a list", "Content-Length: 5, 5\r\n", kind::length, 5, "HTTP/1.1"},
        {"an HTTP/1.0 length", "Content-Length: 3\r\n", kind::length, 3, "HTTP/1.0"},
        {"SIP's compact name is no length in HTTP", "l: 5\r\n", kind::length, 0, "HTTP/1.1"},

        {"chunked", "Transfer-Encoding: chunked\r\n", kind::chunked, 0, "HTTP/1.1"},
        {"chunked in any case", "transfer-encoding: CHUNKED\r\n", kind::chunked, 0, "HTTP/1.1"},
        {"chunked with empty list elements", "Transfer-Encoding: , chunked ,\r\n", kind::chunked, 0, "HTTP/1.1"},

        {"a length that is no number", "Content-Length: 12abc\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a negative length", "Content-Length: -1\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a signed length", "Content-Length: +1\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"an empty length", "Content-Length: \r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a hexadecimal length", "Content-Length: 0x10\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"lengths that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a list of lengths that differ", "Content-Length: 5, 50\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a length with an empty element", "Content-Length: 5,\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a length past 64 bits", "Content-Length: 99999999999999999999999\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"blanks before a length's colon", "Content-Length : 5\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a folded length", "Content-Length: 5\r\n 6\r\n", kind::bad_request, 0, "HTTP/1.1"},

        {"both a coding and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", kind::bad_request, 0,
         "HTTP/1.1"},
        {"both, the length first", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n", kind::bad_request, 0,
         "HTTP/1.1"},
        {"a coding that is not chunked", "Transfer-Encoding: gzip\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"chunked not last over two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n",
         kind::bad_request, 0, "HTTP/1.1"},
        {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"an empty coding", "Transfer-Encoding: \r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a coding in HTTP/1.0", "Transfer-Encoding: chunked\r\n", kind::bad_request, 0, "HTTP/1.0"},
        {"a coding without a version", "Transfer-Encoding: chunked\r\n", kind::bad_request, 0, ""},
        {"blanks before a coding's colon", "Transfer-Encoding\t: chunked\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a folded coding", "Transfer-Encoding: gzip,\r\n\tchunked\r\n", kind::bad_request, 0, "HTTP/1.1"},
        {"a fold that reads as a coding", "X-A: b\r\n Transfer-Encoding: chunked\r\n", kind::bad_request, 0,
         "HTTP/1.1"},

        {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", kind::not_implemented, 0, "HTTP/1.1"},
        {"a coding before chunked over two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
         kind::not_implemented, 0, "HTTP/1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = std::string("POST /x ") + c.version;
        const body_framing framing = judge_body_framing(value_of(line + "\r\n" + c.fields + "\r\n"));
        EXPECT_EQ(int(framing.how), int(c.how));
        if (c.how == kind::length) {
            EXPECT_EQ(framing.length, c.length);
        }
        if (c.how == kind::bad_request || c.how == kind::not_implemented) {
            EXPECT_STRNE(framing.reason, "");
        }
    }
}

TEST(request_framing, fields_past_the_blank_line_and_lines_ended_by_lf_alone)
{
    // A body that looks like fields is no part of the head.
    EXPECT_EQ(int(judge_body_framing(str("POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nTransfer-Encoding: chunked"))
                      .how),
              int(kind::length));
    const body_framing bare = judge_body_framing(str("POST /x HTTP/1.1\nTransfer-Encoding: chunked\n\n"));
    EXPECT_EQ(int(bare.how), int(kind::chunked));
    const body_framing both = judge_body_framing(str("POST /x HTTP/1.1\nContent-Length: 1\nTransfer-Encoding: chunked\n\n"));
    EXPECT_EQ(int(both.how), int(kind::bad_request));
}

// The web ports speak HTTP/1.0 and HTTP/1.1 alone: a SIP request, another
// version, a request line spaced otherwise or a line that is no field is
// refused, whatever framing the rest of the head would give.
TEST(request_framing, only_an_http_1_request_with_fields_is_framed)
{
    const struct {
        const char* what;
        const char* head;
    } refused[] = {
        {"a SIP request", "OPTIONS sip:40@127.0.0.1 SIP/2.0\r\nl: 0\r\n\r\n"},
        {"a SIP request with a length", "MESSAGE sip:40@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\n"},
        {"a SIP response", "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {"a later minor version", "POST /x HTTP/1.2\r\nContent-Length: 0\r\n\r\n"},
        {"HTTP/2.0", "GET /x HTTP/2.0\r\n\r\n"},
        {"HTTP/0.9 without a version", "GET /x\r\n\r\n"},
        {"the version in lower case", "GET /x http/1.1\r\n\r\n"},
        {"two spaces", "GET  /x HTTP/1.1\r\n\r\n"},
        {"a tab for a space", "GET\t/x HTTP/1.1\r\n\r\n"},
        {"a blank behind the version", "GET /x HTTP/1.1 \r\n\r\n"},
        {"a fourth word", "GET /x HTTP/1.1 SIP/2.0\r\n\r\n"},
        {"a method that is no token", "GE(T /x HTTP/1.1\r\n\r\n"},
        {"a line without a colon", "POST /x HTTP/1.1\r\nHost: a\r\nno field here\r\nContent-Length: 0\r\n\r\n"},
        {"a line starting with a colon", "GET /x HTTP/1.1\r\n: a\r\n\r\n"},
        {"blanks before any colon", "GET /x HTTP/1.1\r\nHost : a\r\n\r\n"},
        {"a name that is no token", "GET /x HTTP/1.1\r\nX[a]: b\r\n\r\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const body_framing framing = judge_body_framing(str(c.head));
        EXPECT_EQ(int(framing.how), int(kind::bad_request));
        EXPECT_STRNE(framing.reason, "");
    }
    for (const char* head : {"GET /x HTTP/1.1\r\nHost: a\r\nX-Empty:\r\n\r\n", "GET * HTTP/1.0\r\n\r\n",
                             "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
                             "GET http://a/x?y=1 HTTP/1.1\r\nX-A: b\r\n folded\r\n\r\n"})
        EXPECT_EQ(int(judge_body_framing(str(head)).how), int(kind::length)) << head;
}

TEST(request_framing, a_cr_without_lf_anywhere_in_the_head_is_refused)
{
    const struct {
        const char* what;
        const char* head;
    } cases[] = {
        {"a length behind a bare CR", "POST /x HTTP/1.1\r\nX-A: b\rContent-Length: 47\r\n\r\n"},
        {"a length behind LF CR", "POST /x HTTP/1.1\nX-A: b\n\rContent-Length: 47\n\n"},
        {"a coding behind a bare CR", "POST /x HTTP/1.1\r\nX-A: b\rTransfer-Encoding: chunked\r\n\r\n"},
        {"a bare CR inside a value", "GET /x HTTP/1.1\r\nHost: a\rb\r\n\r\n"},
        {"a bare CR in the request line", "GET /x\r HTTP/1.1\r\n\r\n"},
        {"a head ended by CR CR", "GET /x HTTP/1.1\rHost: a\r\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const body_framing framing = judge_body_framing(str(c.head));
        EXPECT_EQ(int(framing.how), int(kind::bad_request));
        EXPECT_STRNE(framing.reason, "");
    }
    // CR LF, LF alone, and LF followed by a CR LF blank line still frame.
    EXPECT_EQ(judge_body_framing(str("POST /x HTTP/1.1\r\nX-A: b\nContent-Length: 4\r\n\r\n")).length, 4);
    EXPECT_EQ(int(judge_body_framing(str("POST /x HTTP/1.1\nContent-Length: 4\n\r\n")).how), int(kind::length));
}

TEST(request_framing, a_decoded_request_carries_its_length_instead_of_its_coding)
{
    const struct {
        const char* head;
        int64_t length;
        const char* expected;
    } cases[] = {
        {"POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nX-B: c\r\n\r\n", 12,
         "POST /x HTTP/1.1\r\nHost: a\r\nX-B: c\r\nContent-Length: 12\r\n\r\n"},
        {"POST /x HTTP/1.1\r\ntransfer-encoding: chunked\r\nTrailer: X-Sum\r\n\r\n", 0,
         "POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
        {"POST /x HTTP/1.1\nTransfer-Encoding: chunked\nHost: a\n\n", 3,
         "POST /x HTTP/1.1\nHost: a\nContent-Length: 3\r\n\n"},
        // A folded line stays with its own field.
        {"POST /x HTTP/1.1\r\nX-A: b\r\n c\r\nTransfer-Encoding: chunked\r\n\r\n", 1,
         "POST /x HTTP/1.1\r\nX-A: b\r\n c\r\nContent-Length: 1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const str head = head_for_decoded_body(str(c.head), c.length);
        EXPECT_EQ(text_of(head), c.expected);
        const body_framing framing = judge_body_framing(head);
        EXPECT_EQ(int(framing.how), int(kind::length));
        EXPECT_EQ(framing.length, c.length);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
