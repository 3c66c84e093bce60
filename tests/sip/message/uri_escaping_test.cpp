// Percent-escaping with the user, parameter and header alphabets (address
// placeholders pass untouched) and percent-decoding, including the lenient
// handling of short and invalid escapes.
#include "sip/message/uri_escaping.h"

#include <gtest/gtest.h>

#include "core/pattern/charset.h"
#include "core/string/str.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(uri_escaping, escapes_what_each_alphabet_leaves_out)
{
    struct escape_case {
        const charset* alphabet;
        str text;
        const char* escaped;
    };
    const escape_case cases[] = {
        {&charset_user, str("John Doe@pbx"), "John%20Doe%40pbx"},
        {&charset_user, str("a:b"), "a%3Ab"},
        // RFC 3261 user-unreserved characters stay.
        {&charset_user, str("&=+$,;?/-_.!~*'()"), "&=+$,;?/-_.!~*'()"},
        {&charset_param, str("a=b;c"), "a%3Db%3Bc"},
        {&charset_param, str("[::1]:5060/&+$"), "[::1]:5060/&+$"},
        {&charset_header, str("a&b=c"), "a%26b%3Dc"},
        {&charset_header, str("<sip:x?y>"), "%3Csip:x?y%3E"},
        // Bytes above 127 and control bytes, upper-case digits, high nibble first.
        {&charset_user, str("\xC3\xA4"), "%C3%A4"},
        {&charset_user, str("a\0b", 3), "a%00b"},
        {&charset_user, str("\x7F\x1F%"), "%7F%1F%25"},
        {&charset_user, str(), ""},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(uri_escape(c.text, *c.alphabet), c.escaped);
    }
}

TEST(uri_escaping, passes_address_placeholders_through_every_alphabet)
{
    const charset* alphabets[] = {&charset_user, &charset_param, &charset_header};
    for (const charset* alphabet : alphabets) {
        EXPECT_EQ(uri_escape(str("{x-pre-adr}"), *alphabet), "{x-pre-adr}");
        EXPECT_EQ(uri_escape(str("a b{x-pre-port}{x-pre-trans}"), *alphabet), "a%20b{x-pre-port}{x-pre-trans}");
        // Not a placeholder: the brace is escaped like any other byte.
        EXPECT_EQ(uri_escape(str("{y}"), *alphabet), "%7By%7D");
        EXPECT_EQ(uri_escape(str("{X-pre-adr}"), *alphabet), "%7BX-pre-adr%7D");
        // A placeholder prefix without a closing brace is left alone at the
        // brace only; what follows is escaped as usual.
        EXPECT_EQ(uri_escape(str("{x-pre- x"), *alphabet), "{x-pre-%20x");
    }
}

TEST(uri_escaping, decodes_escapes_leniently)
{
    struct decode_case {
        const char* text;
        str decoded;
    };
    const decode_case cases[] = {
        {"a%20b", str("a b")},
        {"%4a%4A", str("JJ")},
        // A non-hex digit counts as 0.
        {"%G1", str("\x01", 1)},
        {"%00", str("\0", 1)},
        // The second "%" is taken as a digit of the first escape.
        {"%%41", str("\x04" "1", 2)},
        // Too close to the end: kept as written.
        {"abc%", str("abc%")},
        {"abc%4", str("abc%4")},
        {"%C3%A4", str("\xC3\xA4")},
        {"no escapes", str("no escapes")},
        {"", str()},
    };
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.text);
        str text(c.text);
        percent_decode(text);
        EXPECT_EQ(text, c.decoded);
    }
}

TEST(uri_escaping, escaping_then_decoding_gives_the_text_back)
{
    str all;
    for (int b = 0; b < 256; b++) all += char(b);
    const charset* alphabets[] = {&charset_user, &charset_param, &charset_header};
    for (const charset* alphabet : alphabets) {
        str escaped = uri_escape(all, *alphabet);
        // Every byte outside the alphabet took three bytes.
        for (int i = 0; i < escaped.length(); i++) {
            unsigned char c = static_cast<unsigned char>(escaped[i]);
            EXPECT_TRUE(c == '%' || c == '{' || alphabet->contains(c)) << int(c);
        }
        percent_decode(escaped);
        EXPECT_EQ(escaped, all);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
