// BER as the LDAP server reads it from a stream and writes it.
#include "server/ber.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace std::string_literals;

namespace {

std::string written_length(int content_length)
{
    const std::string bytes = text_of(ber_element_bytes(0x04, value_of(std::string(size_t(content_length), 'x'))));
    // Tag first, then the length octets, then the content.
    return bytes.substr(1, bytes.size() - 1 - size_t(content_length));
}

}  // namespace

TEST(ber_ldap, lengths_are_written_in_the_forms_ldap_clients_read)
{
    const struct {
        int length;
        std::string octets;
    } cases[] = {
        {0, "\x00"s},
        {127, "\x7F"},
        {128, "\x81\x80"},
        {255, "\x81\xFF"},
        {256, "\x82\x01\x00"s},
        {65535, "\x82\xFF\xFF"},
        {65536, "\x84\x00\x01\x00\x00"s},
    };
    for (const auto& c : cases) EXPECT_EQ(written_length(c.length), c.octets) << c.length;
}

TEST(ber_ldap, an_element_is_taken_only_once_complete_and_leaves_the_rest)
{
    const std::string element = "\x30\x05\x02\x01\x07\x42\x00"s;
    str buffer;
    unsigned char tag = 0;
    str content;
    // Byte by byte: nothing is taken or changed until the last one.
    for (size_t i = 0; i + 1 < element.size(); i++) {
        buffer += element[i];
        EXPECT_EQ(ber_read_element(buffer, tag, content), ber_outcome::incomplete) << i;
        EXPECT_EQ(buffer.length(), int(i + 1));
    }
    buffer += element.back();
    buffer += value_of("\x30\x03"s);
    ASSERT_EQ(ber_read_element(buffer, tag, content), ber_outcome::complete);
    EXPECT_EQ(tag, 0x30);
    EXPECT_EQ(text_of(content), "\x02\x01\x07\x42\x00"s);
    EXPECT_EQ(text_of(buffer), "\x30\x03"s);
}

TEST(ber_ldap, long_form_lengths_are_read_as_ldap_reads_them)
{
    const struct {
        const char* what;
        std::string bytes;
        ber_outcome outcome;
        int content_length;
    } cases[] = {
        {"indefinite form gives an empty content", "\x04\x80"s, ber_outcome::complete, 0},
        {"one length octet", "\x04\x81\x02" "ab", ber_outcome::complete, 2},
        {"seven length octets, the last four counting", "\x04\x87\x01\x02\x03\x00\x00\x00\x02" "ab"s,
         ber_outcome::complete, 2},
        {"length octets not all there", "\x04\x82\x01"s, ber_outcome::incomplete, 0},
        {"content not all there", "\x04\x82\x01\x00" "abc"s, ber_outcome::incomplete, 0},
        {"2^31 is refused", "\x30\x84\x80\x00\x00\x00"s, ber_outcome::refused, 0},
        {"2^32 - 1 is refused", "\x30\x84\xFF\xFF\xFF\xFF"s, ber_outcome::refused, 0},
        {"header and length beyond an int are refused", "\x30\x84\x7F\xFF\xFF\xFF"s, ber_outcome::refused, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        str buffer = value_of(c.bytes);
        unsigned char tag = 0;
        str content;
        ASSERT_EQ(ber_read_element(buffer, tag, content), c.outcome);
        if (c.outcome == ber_outcome::complete) {
            EXPECT_EQ(content.length(), c.content_length);
            EXPECT_TRUE(buffer.empty());
        } else {
            EXPECT_EQ(text_of(buffer), c.bytes);
        }
    }
}

TEST(ber_ldap, unsigned_values_read_most_significant_first)
{
    EXPECT_EQ(ber_unsigned_value(value_of("\x00\xC8"s)), 200u);
    EXPECT_EQ(ber_unsigned_value(value_of("\x05"s)), 5u);
    EXPECT_EQ(ber_unsigned_value(str()), 0u);
    EXPECT_EQ(ber_unsigned_value(value_of("\x7F\xFF\xFF\xFF"s)), 0x7FFFFFFFu);
}

}  // namespace VANTREL_TEST_FILE_ID
