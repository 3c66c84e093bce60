// The MIME part writers, the splitter, and the SMTP client's header test and
// reply-line cutter.
#include "core/text/mime_bodies.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(mime_writers, content_in_line_mode_and_plain_mode)
{
    struct {
        const char* content;
        bool line_mode;
        const char* written;
    } cases[] = {
        // Bare LF ends become CR LF; a lone "." line and a line starting with
        // "." each get one more, so the data can never end early.
        {"one\n.\n.more\n", true, "one\r\n..\r\n..more\r\n"},
        {"one\n.\n.more\n", false, "one\n.\n.more\n"},
        {"", true, ""},
        {"a\n\nb", true, "a\r\n\r\nb\r\n"},        // an empty line stays; a last line without end counts
        {"a\r\nb\n\rc\rd", true, "a\r\nb\r\nc\r\nd\r\n"},  // CR LF, LF CR and lone CR are one end each
        {"a\r\rb", true, "a\r\n\r\nb\r\n"},        // CR CR is two ends
    };
    for (const auto& c : cases) {
        str body;
        mime_add_content(body, str("text/plain"), str(c.content), c.line_mode);
        EXPECT_EQ(text_of(body), std::string("Content-Type: text/plain\r\n\r\n") + c.written + "\r\n") << c.content;
    }
}

TEST(mime_writers, a_multipart_body_splits_back_into_its_parts)
{
    const str boundary = mime_boundary();
    ASSERT_EQ(boundary.length(), 28);
    EXPECT_EQ(text_of(boundary.leftstr(2)), "b-");
    for (int i = 2; i < 28; i++) EXPECT_TRUE(std::isdigit(boundary[i]) || std::islower(boundary[i]));
    EXPECT_NE(text_of(mime_boundary()), text_of(boundary));

    str body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_content(body, str("text/html"), str("PGI+"), true);
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Id"), str("<logo.png>"));
    mime_add_content(body, str("image/png"), str("iVBO"), false);
    mime_end_boundary(body, boundary);
    const std::string b = text_of(boundary);
    EXPECT_EQ(text_of(body), "This is a multi-part message in MIME format.\r\n--" + b +
                                 "\r\nContent-Transfer-Encoding: base64\r\nContent-Type: text/html\r\n\r\nPGI+\r\n\r\n"
                                 "--" + b + "\r\nContent-Id: <logo.png>\r\nContent-Type: image/png\r\n\r\niVBO\r\n"
                                 "--" + b + "--\r\n");
    const std::vector<str> parts = split_mime_parts(body, boundary);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(text_of(parts[0]), "This is a multi-part message in MIME format.\r\n");
    EXPECT_EQ(text_of(parts[2]), "Content-Id: <logo.png>\r\nContent-Type: image/png\r\n\r\niVBO\r\n");
}

TEST(mime_split, preamble_close_and_unfinished_parts)
{
    struct {
        const char* body;
        std::vector<std::string> parts;
    } cases[] = {
        {"--b\r\nA\r\n--b--\r\ntrailer", {"A\r\n"}},
        {"pre--b\r\nA\r\n--b\r\nB", {"pre", "A\r\n"}},  // the last part has no delimiter after it
        {"no delimiter at all", {}},
        {"--b\nA\r\n--b--", {"\nA\r\n"}},              // LF alone is kept
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const str& part : split_mime_parts(str(c.body), str("b"))) got.push_back(text_of(part));
        EXPECT_EQ(got, c.parts) << c.body;
    }
}

TEST(smtp_text, header_encoding_need_and_reply_lines)
{
    struct {
        std::string value;
        bool needs;
    } cases[] = {
        {"plain printable ASCII", false}, {"ends in =", false}, {"tab\there", true},
        {"Gr\xC3\xBC\xC3\x9F" "e", true}, {"=?UTF-8?Q?x?=", true}, {"del\x7F", true}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(needs_header_encoding(value_of(c.value)), c.needs) << c.value;

    str input("250-first\r\n250 last\r\npartial");
    EXPECT_EQ(text_of(cut_crlf_line(input)), "250-first");
    EXPECT_EQ(text_of(cut_crlf_line(input)), "250 last");
    EXPECT_EQ(text_of(cut_crlf_line(input)), "");
    EXPECT_EQ(text_of(input), "partial");
    str lone("220 ready\n");
    EXPECT_EQ(text_of(cut_crlf_line(lone)), "");
    EXPECT_EQ(text_of(lone), "220 ready\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
