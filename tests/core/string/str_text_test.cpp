// Tests of the text operations of str: words, fields, trims, searches, lines,
// header lines, case and bit operations, and that range results share the
// input's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The result lies inside the input's bytes: it shares the block, no copy.
bool is_range_of(const str& result, const str& input)
{
    const unsigned char* first = input.get_bytes();
    const unsigned char* p = result.get_bytes();
    return p >= first && p + result.length() <= first + input.length();
}

struct word_case {
    const char* text;
    int n;
    const char* set;
    const char* word;
    const char* words_from;
};

TEST(str_text, words)
{
    const word_case cases[] = {
        {"  a b  c", 0, " ", "a", "a b  c"},
        {"  a b  c", 1, " ", "b", "b  c"},
        {"  a b  c", 2, " ", "c", "c"},
        {"  a b  c", 3, " ", "", ""},
        {"a b ", 2, " ", "", ""},
        {"x y", -1, " ", "x", "x y"},
        {"a,b;;c", 2, ",;", "c", "c"},
        {"one\ttwo three", 1, " \t", "two", "two three"},
        {"", 0, " ", "", ""},
        {"    ", 0, " ", "", ""},
        {"    ", 2, " ", "", ""},
    };
    for (const word_case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n=" + std::to_string(c.n));
        str text(c.text);
        EXPECT_EQ(text_of(text.word(c.n, str(c.set))), c.word);
        EXPECT_EQ(text_of(text.words_from(c.n, str(c.set))), c.words_from);
    }
}

struct field_case {
    std::string text;
    int n;
    char separator;
    const char* field;
    const char* fields_from;
};

TEST(str_text, fields)
{
    const field_case cases[] = {
        {"a::b:c", 1, ':', "b", "b:c"},
        {"a::b:c", 2, ':', "c", "c"},
        {"key: v", 0, ':', "key", "key: v"},
        {"key: v", 1, ':', " v", " v"},
        // CR and LF end a returned field but do not separate fields.
        {"x\r\ny z", 0, ' ', "x", "x\r\ny z"},
        {"x\r\ny z", 1, ' ', "z", "z"},
        {"::a", 0, ':', "a", "a"},
        {"a:b", 2, ':', "", ""},
        {"a:b", -3, ':', "a", "a:b"},
        {"a:b:", 2, ':', "", ""},
        {"", 0, ':', "", ""},
    };
    for (const field_case& c : cases) {
        SCOPED_TRACE(c.text + " n=" + std::to_string(c.n));
        str text = value_of(c.text);
        EXPECT_EQ(text_of(text.field(c.n, c.separator)), c.field);
        EXPECT_EQ(text_of(text.fields_from(c.n, c.separator)), c.fields_from);
    }
}

TEST(str_text, trims)
{
    EXPECT_EQ(text_of(str(" \t x \r\n").trim(whitespace_str)), "x");
    EXPECT_EQ(text_of(str(" \t x y\r\n").trim(whitespace_str)), "x y");
    EXPECT_TRUE(str("   ").trim(whitespace_str).empty());
    EXPECT_EQ(text_of(str(" a ").trim(str())), " a ");
    EXPECT_TRUE(str().trim(whitespace_str).empty());
    EXPECT_EQ(text_of(str("00100").trim('0')), "1");
    EXPECT_TRUE(str("000").trim('0').empty());
    EXPECT_EQ(text_of(str(" \tx ").trim_left(whitespace_str)), "x ");
    EXPECT_EQ(text_of(str(" x").trim_left(str())), " x");
    EXPECT_TRUE(str("\r\n").trim_left(whitespace_str).empty());
    EXPECT_EQ(text_of(str("001").trim_left('0')), "1");
    EXPECT_EQ(text_of(str("1000").trim_right('0')), "1");
    EXPECT_TRUE(str("000").trim_right('0').empty());
    // Bytes above 0x7F are ordinary set members.
    EXPECT_EQ(text_of(value_of("\xff" "a\xff").trim(ff_str)), "a");
}

struct find_case {
    std::string text;
    std::string pattern;
    int first;
    int last;
};

TEST(str_text, find_and_rfind)
{
    const find_case cases[] = {
        {"abcb", "b", 1, 3},
        {"abc", "abcd", -1, -1},
        {"abc", "", 0, 0},
        {"", "", -1, -1},
        {"", "a", -1, -1},
        {"aaa", "aa", 0, 1},
        {"abcabc", "abc", 0, 3},
        {"xyz", "yz", 1, 1},
        {"ab", "c", -1, -1},
        {"abab", "abb", -1, -1},
        {std::string("a\0b\0b", 5), std::string("\0b", 2), 1, 3},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' / '" + c.pattern + "'");
        str text = value_of(c.text);
        EXPECT_EQ(text.find(value_of(c.pattern)), c.first);
        EXPECT_EQ(text.rfind(value_of(c.pattern)), c.last);
        // The same through a view of the pattern's bytes, as look-ups with
        // a C text or a byte range make it.
        const str_view view(c.pattern.data(), int(c.pattern.size()));
        EXPECT_EQ(text.find(view), c.first);
        EXPECT_EQ(text.rfind(view), c.last);
    }
    EXPECT_EQ(str("a;b").find(";"), 1);
    EXPECT_EQ(str("a;b").find(static_cast<const char*>(nullptr)), 0);
    EXPECT_TRUE(str("Call-ID").equals_nocase(str_view("call-id")));
}

// Texts and patterns built so that every candidate position matches all but
// the pattern's last byte, with the answer known from how they are built:
// comparing each candidate in full would take hours for the largest. (The
// library's own std::string::find compares in full, so it cannot be the
// reference here.)
TEST(str_text, find_of_crafted_patterns_stays_linear)
{
    const int run = 1 << 24, pattern_run = 1 << 20;
    std::string periodic_text, periodic_pattern;
    for (int i = 0; i < 200000; i++) periodic_text += "abaabab";
    for (int i = 0; i < 5000; i++) periodic_pattern += "abaabab";
    const struct {
        const char* name;
        std::string text;
        std::string pattern;
        int found;
    } cases[] = {
        {"run ending in another byte, absent", std::string(run, 'a'), std::string(pattern_run, 'a') + "b", -1},
        {"run ending in another byte, at the end", std::string(run, 'a') + "b", std::string(pattern_run, 'a') + "b",
         run - pattern_run},
        {"found after a budget's worth of near misses",
         std::string(1 << 16, 'a') + "b" + std::string(4096, 'a') + "cab", std::string(4096, 'a') + "c",
         (1 << 16) + 1},
        // Only the tail "abaabaa" tells the pattern from the text's period.
        {"periodic pattern", periodic_text + "abaabaa", periodic_pattern + "abaabaa", 7 * 200000 - 7 * 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_of(c.text).find(value_of(c.pattern)), c.found);
    }
    // Short searches that spend the budget and carry on in the other form
    // agree with the plain search at every start.
    std::string text;
    for (int i = 0; i < 3000; i++) text += (i % 7 == 6) ? "b" : "a";
    for (const std::string pattern : {"aaaaaab", "aaaaaaa", "ab", "baaaaaab", "aaaaaabaaaaaab", "aaaaaabaaaaaac"}) {
        for (int start : {0, 1, 5, 700, 2990}) {
            const std::string tail = text.substr(size_t(start));
            const size_t expected = tail.find(pattern);
            EXPECT_EQ(value_of(tail).find(value_of(pattern)), expected == std::string::npos ? -1 : int(expected))
                << pattern << " from " << start;
        }
    }
}

// The same from the right: every candidate from the end matches all but the
// pattern's last byte, with the answer known from how the texts are built.
TEST(str_text, rfind_of_crafted_patterns_stays_linear)
{
    const int run = 1 << 24, pattern_run = 1 << 20;
    std::string period_run, pattern_period_run;
    for (int i = 0; i < 200000; i++) period_run += "abaabab";
    for (int i = 0; i < 5000; i++) pattern_period_run += "abaabab";
    const struct {
        const char* name;
        std::string text;
        std::string pattern;
        int found;
    } cases[] = {
        {"run ending in another byte, absent", std::string(run, 'a'), std::string(pattern_run, 'a') + "b", -1},
        {"run ending in another byte, at the start", std::string(pattern_run, 'a') + "b" + std::string(run, 'a'),
         std::string(pattern_run, 'a') + "b", 0},
        {"found after a budget's worth of near misses",
         "x" + std::string(4096, 'a') + "cb" + std::string(1 << 16, 'a'), std::string(4096, 'a') + "c", 1},
        // Only the tail "abaabaa" tells the pattern from the text's period.
        {"periodic pattern", pattern_period_run + "abaabaa" + period_run, pattern_period_run + "abaabaa", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(value_of(c.text).rfind(value_of(c.pattern)), c.found);
    }
    // Short searches that spend the budget and carry on in the other form
    // agree with the library's at every length of the text.
    std::string text;
    for (int i = 0; i < 3000; i++) text += (i % 7 == 0) ? "b" : "a";
    for (const std::string pattern :
         {"baaaaaa", "aaaaaaa", "ba", "baaaaaab", "baaaaaabaaaaaa", "caaaaaabaaaaaa", "aaaaaabaaaaaab"}) {
        for (int end : {3000, 2999, 2995, 2300, 10, 1}) {
            const std::string head = text.substr(0, size_t(end));
            const size_t expected = head.rfind(pattern);
            EXPECT_EQ(value_of(head).rfind(value_of(pattern)), expected == std::string::npos ? -1 : int(expected))
                << pattern << " up to " << end;
        }
    }
}

TEST(str_text, contains_any_byte_value)
{
    str bytes = value_of(std::string("a\0\xff", 3));
    EXPECT_TRUE(bytes.contains('a'));
    EXPECT_TRUE(bytes.contains('\0'));
    EXPECT_TRUE(bytes.contains('\xff'));
    EXPECT_FALSE(bytes.contains('b'));
    EXPECT_FALSE(str().contains('\0'));
}

TEST(str_text, line_ends)
{
    // Lines a, b, c, d, e ended by CR LF, LF, CR and LF CR.
    str text("a\r\nb\nc\rd\n\re");
    const int starts[] = {0, 3, 5, 7, 10, 11, 11};
    for (int n = 0; n < 7; n++) EXPECT_EQ(text.line_end(n, false), starts[n]) << n;
    // CR CR and LF LF are two line ends, with an empty line between.
    EXPECT_EQ(str("a\r\rb").line_end(1, false), 2);
    EXPECT_EQ(str("a\r\rb").line_end(2, false), 3);
    EXPECT_EQ(str("a\n\nb").line_end(2, false), 3);

    // Folding joins a line to the next only after CR LF and a blank or tab.
    str folded("A: x\r\n y\r\n\tz\r\nB: w");
    EXPECT_EQ(folded.line_end(1, false), 6);
    EXPECT_EQ(folded.line_end(1, true), 14);
    EXPECT_EQ(str("A\n x").line_end(1, true), 2);
    EXPECT_EQ(str("A\r x").line_end(1, true), 2);
    EXPECT_EQ(str("A\n\r x").line_end(1, true), 3);
    EXPECT_EQ(str("A\r\n").line_end(1, true), 3);

    EXPECT_EQ(text_of(text.get_line(0)), "a");
    EXPECT_EQ(text_of(text.get_line(3)), "d");
    EXPECT_EQ(text_of(text.get_line(4)), "e");
    EXPECT_TRUE(text.get_line(5).empty());
    EXPECT_TRUE(str("a\r\n\r\nb").get_line(1).empty());
    EXPECT_EQ(text_of(str("a\r\n\r\nb").get_line(2)), "b");
}

TEST(str_text, cut_line_consumes_line_by_line)
{
    struct step {
        const char* line;
        const char* rest;
    };
    struct cut_case {
        const char* text;
        std::vector<step> steps;
    };
    const cut_case cases[] = {
        {"abc\r\ndef", {{"abc", "def"}, {"def", ""}}},
        {"abc\r\n", {{"abc", ""}}},
        {"abc\n\n", {{"abc", "\n"}, {"", ""}}},
        {"a\n\rb", {{"a", "b"}, {"b", ""}}},
        {"a\r\n b", {{"a", " b"}, {" b", ""}}},  // no folding here
        {"a\rb\r\r", {{"a", "b\r\r"}, {"b", "\r"}, {"", ""}}},
        {"", {{"", ""}}},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.text);
        str value(c.text);
        for (const step& s : c.steps) {
            EXPECT_EQ(text_of(value.cut_line()), s.line);
            EXPECT_EQ(text_of(value), s.rest);
        }
    }
}

TEST(str_text, cut_line_shares_the_message_buffer)
{
    str message("INVITE sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP x\r\n\r\n");
    str keep(message);
    str line = message.cut_line();
    EXPECT_EQ(text_of(line), "INVITE sip:a@b SIP/2.0");
    EXPECT_TRUE(is_range_of(line, keep));
    EXPECT_TRUE(is_range_of(message, keep));
    EXPECT_EQ(text_of(message.cut_line()), "Via: SIP/2.0/TCP x");
    EXPECT_EQ(text_of(message.cut_line()), "");
    EXPECT_TRUE(message.empty());
    EXPECT_EQ(keep.length(), 46);
}

TEST(str_text, range_results_share_the_input)
{
    str text("  alpha beta:gamma \r\n");
    EXPECT_TRUE(is_range_of(text.word(1, space_str), text));
    EXPECT_TRUE(is_range_of(text.words_from(1, space_str), text));
    EXPECT_TRUE(is_range_of(text.field(1, ':'), text));
    EXPECT_TRUE(is_range_of(text.fields_from(1, ':'), text));
    EXPECT_TRUE(is_range_of(text.trim(whitespace_str), text));
    EXPECT_TRUE(is_range_of(text.trim_left(' '), text));
    EXPECT_TRUE(is_range_of(text.get_line(0), text));
}

const char sip_headers[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pc33.example.com\r\n"
    "Via: SIP/2.0/UDP second.example.com\r\n"
    "content-length:  42 \r\n"
    "Contact  : <sip:alice@pc33.example.com:5060>\r\n"
    "Subject:\r\n"
    " Lunch\r\n"
    "\tto-day\r\n"
    ": no key\r\n"
    "Bare\r\n"
    "X-Lf: one\n"
    " two\r\n"
    "\r\n"
    "X-After: after blank\r\n";

TEST(str_text, header_values)
{
    str text(sip_headers);
    struct header_case {
        const char* name;
        const char* value;
    };
    const header_case cases[] = {
        {"Content-Length", "42"},
        {"CONTENT-LENGTH", "42"},
        {"Via", "SIP/2.0/UDP pc33.example.com"},
        {"Contact", "<sip:alice@pc33.example.com:5060>"},
        // A folded value keeps its inner line breaks; the leading ones go.
        {"Subject", "Lunch\r\n\tto-day"},
        // Folding follows CR LF only, so ' two' is a line of its own.
        {"X-Lf", "one"},
        {"X-After", "after blank"},
        {"Bare", ""},
        {"Missing", ""},
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        str value = str::find_header_value(text, str(c.name), ':', whitespace_str);
        EXPECT_EQ(text_of(value), c.value);
        if (!value.empty()) {
            EXPECT_TRUE(is_range_of(value, text));
        }
    }
    EXPECT_EQ(text_of(str::find_header_line(text, str("subject"), str(), ':', whitespace_str)),
              "Subject:\r\n Lunch\r\n\tto-day");
}

TEST(str_text, header_value_with_compact_name)
{
    str compact("SIP/2.0 200 OK\r\nl: 5\r\nContent-Length: 9\r\n");
    EXPECT_EQ(text_of(str::find_header_value_alt(compact, str("Content-Length"), str("l"), ':',
                                                 whitespace_str)),
              "5");
    EXPECT_EQ(text_of(str::find_header_value_alt(str("L:7\r\n"), str("Content-Length"), str("l"), ':',
                                                 whitespace_str)),
              "7");
    // An empty alternative matches nothing, not even a line with an empty key.
    EXPECT_TRUE(
        str::find_header_value_alt(str(" : v\r\n"), str("x"), str(), ':', whitespace_str).empty());
    // Other separators and trim sets, as settings files use them.
    EXPECT_EQ(text_of(str::find_header_value(str("a=1\nkey = \"v\"\n"), str("KEY"), '=', str(" \""))),
              "v");
}

TEST(str_text, case_conversion)
{
    str mixed = value_of("AbC\xc4z09[`");
    EXPECT_EQ(text_of(mixed.to_upper()), "ABC\xc4Z09[`");
    EXPECT_EQ(text_of(mixed.to_lower()), "abc\xc4z09[`");
    EXPECT_EQ(text_of(mixed), "AbC\xc4z09[`");
    EXPECT_TRUE(str().to_lower().empty());
    EXPECT_TRUE(str().to_upper().empty());
}

TEST(str_text, bit_operations)
{
    str a = value_of("\x0f\xf0");
    str b = value_of("\xff");
    EXPECT_EQ(text_of(str::bit_xor(a, b)), std::string("\xf0\x00", 2));
    EXPECT_EQ(text_of(str::bit_xor(b, a)), std::string("\xf0\x00", 2));
    EXPECT_EQ(text_of(str::bit_and(a, b)), std::string("\x0f\x00", 2));
    EXPECT_EQ(text_of(str::bit_and(b, str())), std::string("\x00", 1));
    EXPECT_TRUE(str::bit_xor(str(), str()).empty());
    // A netmask applied to an address.
    EXPECT_EQ(str::bit_and(str((unsigned char)192, (unsigned char)168, (unsigned char)7, (unsigned char)9),
                           str((unsigned char)255, (unsigned char)255, (unsigned char)255, (unsigned char)0)),
              str((unsigned char)192, (unsigned char)168, (unsigned char)7, (unsigned char)0));
}

TEST(str_text, xor_byte_builds_hmac_pads)
{
    std::string key_bytes;
    for (int i = 0; i < 20; i++) key_bytes += char(0x0b + i * 7);
    str key = value_of(key_bytes);
    str shared(key);
    key.xor_byte(0x36, 64);
    ASSERT_EQ(key.length(), 64);
    for (int i = 0; i < 20; i++) EXPECT_EQ((unsigned char)key[i], (unsigned char)(key_bytes[i] ^ 0x36)) << i;
    for (int i = 20; i < 64; i++) EXPECT_EQ((unsigned char)key[i], 0x36) << i;
    // The value it shared the block with is not written.
    EXPECT_EQ(text_of(shared), key_bytes);

    str word("abcd");
    word.xor_byte(0x20, 2);
    EXPECT_EQ(text_of(word), "ABcd");
    str none;
    none.xor_byte(0x5c, 3);
    EXPECT_EQ(text_of(none), "\x5c\x5c\x5c");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
