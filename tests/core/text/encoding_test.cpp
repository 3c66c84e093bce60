// Tests of hex, Base64 (with the RFC 4648 vectors) and big-endian integer
// encodings.
#include <gtest/gtest.h>

#include <string>

#include "core/text/encoding.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string all_byte_values(int count)
{
    std::string bytes;
    for (int i = 0; i < count; i++) bytes += char((i * 37 + i / 256) & 0xff);
    return bytes;
}

TEST(encoding, hex_decode)
{
    struct hex_case {
        std::string text;
        std::string bytes;
    };
    const hex_case cases[] = {
        {"4a4B", "\x4a\x4b"},
        {"123", "\x12"},  // the unpaired digit is dropped
        {"12x4", ""},     // a bad character empties the whole result
        {"12x", ""},
        {"x", ""},
        {"", ""},
        {std::string("12\0" "34", 5), "\x12"},  // NUL ends decoding
        {std::string("1\0", 2), ""},             // and drops a digit left alone by it
        {std::string("ab\0zz", 5), "\xab"},      // what follows the NUL is not looked at
        {"00ff", std::string("\x00\xff", 2)},
    };
    for (const hex_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(hex_decode(value_of(c.text))), c.bytes);
    }
}

TEST(encoding, hex_encode)
{
    str bytes = value_of(std::string("\x00\xab", 2));
    EXPECT_EQ(text_of(hex_encode(bytes, false)), "00ab");
    EXPECT_EQ(text_of(hex_encode(bytes, true)), "00AB");
    EXPECT_TRUE(hex_encode(str(), false).empty());
    // Past the small scratch area and back.
    str long_bytes = value_of(all_byte_values(3000));
    str text = hex_encode(long_bytes, true);
    EXPECT_EQ(text.length(), 6000);
    EXPECT_EQ(hex_decode(text), long_bytes);
    EXPECT_EQ(hex_decode(hex_encode(long_bytes, false)), long_bytes);
}

// RFC 4648, section 10.
TEST(encoding, base64_rfc4648_vectors)
{
    const char* vectors[][2] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v[0]);
        EXPECT_EQ(text_of(base64_encode(str(v[0]), 18)), v[1]);
        EXPECT_EQ(text_of(base64_decode(str(v[1]))), v[0]);
    }
}

TEST(encoding, base64_decode_skips_and_stops)
{
    EXPECT_EQ(text_of(base64_decode(str("Zm9v\r\nYmFy"))), "foobar");
    EXPECT_EQ(text_of(base64_decode(str(" Zm 9v-_Ym\tFy"))), "foobar");
    // The first '=' ends decoding even where valid groups follow.
    EXPECT_EQ(text_of(base64_decode(str("Zg==Zm9v"))), "f");
    // Bits short of a byte at the end are dropped.
    EXPECT_EQ(text_of(base64_decode(str("Zm9vY"))), "foo");
    EXPECT_EQ(text_of(base64_decode(str("/+8="))), "\xff\xef");

    std::string bytes = all_byte_values(2000);
    str broken = base64_encode(value_of(bytes), 16);
    str single_line = base64_encode(value_of(bytes), 2147483647);
    EXPECT_NE(broken, single_line);
    EXPECT_EQ(text_of(base64_decode(broken)), bytes);
    EXPECT_EQ(text_of(base64_decode(single_line)), bytes);
}

TEST(encoding, base64_line_breaks)
{
    std::string bytes = all_byte_values(55);
    std::string one_line = text_of(base64_encode(value_of(bytes.substr(0, 54)), 18));
    EXPECT_EQ(one_line.size(), 72u);
    EXPECT_EQ(one_line.find('\r'), std::string::npos);

    std::string two_lines = text_of(base64_encode(value_of(bytes), 18));
    ASSERT_EQ(two_lines.size(), 78u);
    EXPECT_EQ(two_lines.substr(0, 72), one_line);
    EXPECT_EQ(two_lines.substr(72, 2), "\r\n");
    EXPECT_EQ(two_lines.substr(76), "==");

    // PEM lines of 64 characters, never a trailing line break.
    std::string pem = text_of(base64_encode(value_of(all_byte_values(96)), 16));
    ASSERT_EQ(pem.size(), 130u);
    EXPECT_EQ(pem.substr(64, 2), "\r\n");
    EXPECT_NE(pem.substr(128), "\r\n");
    // Every group on a line of its own with 1.
    EXPECT_EQ(text_of(base64_encode(str("foobar"), 1)), "Zm9v\r\nYmFy");
}

TEST(encoding, integers_in_bytes)
{
    EXPECT_EQ(bytes_to_int(value_of("\x01\x02\x03\x04\x05")), 0x02030405u);
    EXPECT_EQ(bytes_to_int(value_of("\x12\x34")), 0x1234u);
    EXPECT_EQ(bytes_to_int(value_of("\xff\xff\xff\xfe")), 0xfffffffeu);
    EXPECT_EQ(bytes_to_int(str()), 0u);

    EXPECT_EQ(text_of(int_to_bytes(0x12345678u, 2)), "\x56\x78");
    EXPECT_EQ(text_of(int_to_bytes(0x12345678u, 3)), "\x34\x56\x78");
    EXPECT_EQ(text_of(int_to_bytes(0x12345678u, 4)), "\x12\x34\x56\x78");
    EXPECT_EQ(text_of(int_to_bytes(0x12345678u, 6)), std::string("\x00\x00\x12\x34\x56\x78", 6));
    EXPECT_TRUE(int_to_bytes(5, 0).empty());
    EXPECT_TRUE(int_to_bytes(5, -1).empty());

    EXPECT_EQ(text_of(long_to_bytes(0x1234u, 4)), "\x12\x34");
    EXPECT_EQ(text_of(long_to_bytes(0x0102030405060708ull, 16)), "\x01\x02\x03\x04\x05\x06\x07\x08");
    EXPECT_EQ(text_of(long_to_bytes(0xabcdefull, 5)), "\xcd\xef");
    EXPECT_EQ(text_of(long_to_bytes(1, 18)), std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x01", 9));
    EXPECT_TRUE(long_to_bytes(7, 1).empty());
    EXPECT_EQ(bytes_to_int(int_to_bytes(0xdeadbeefu, 4)), 0xdeadbeefu);
}

TEST(form_to_lines, form_data_becomes_lines)
{
    const struct {
        const char* form;
        const char* lines;
    } cases[] = {
        {"a=1&b=2", "a:1\nb:2"},
        {"New+York%2C+NY", "New York, NY"},
        {"%3d%3D%26", "==&"},
        {"x=%zz&y=%4", "x:%zz\ny:%4"},  // not two hex digits: kept
        {"%41", "A"},
        {"100%", "100%"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(form_to_lines(str(c.form))), c.lines) << c.form;
}

TEST(url_encode, keeps_the_unreserved_few_and_escapes_the_rest)
{
    EXPECT_EQ(text_of(url_encode(str("a b/\xc3\xa9_.-~"))), "a+b%2f%c3%a9_.-%7e");
    EXPECT_EQ(text_of(url_encode(str("40@d1"))), "40%40d1");
    EXPECT_EQ(text_of(url_encode(str("+1 555"))), "%2b1+555");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
