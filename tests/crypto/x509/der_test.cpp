// The DER element readers, the PEM block reader and the DER/PEM writers:
// element boundaries, the zero-byte skip, truncated and oversized lengths
// (which must never read past the data), and PEM markers in their variants.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "crypto/x509/der.h"
#include "x509_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> hex_list(const std::list<str>& values)
{
    std::vector<std::string> out;
    for (const str& value : values) out.push_back(hex_of(value));
    return out;
}

TEST(der, take_reads_one_element_and_leaves_the_rest)
{
    struct row {
        const char* data;
        unsigned char tag;
        const char* content;
        const char* rest;
    } rows[] = {
        {"020105020106", 0x02, "05", "020106"},
        {"0000020105", 0x02, "05", ""},               // zero bytes in front are skipped
        {"0301050201", 0x02, "", "0301050201"},       // another tag: nothing taken
        {"30820003aabbcc01", 0x30, "aabbcc", "01"},   // long form
        {"3081ff0102", 0x30, "0102", ""},             // length past the end: what is there
        {"308501000000000102", 0x30, "", ""},         // five length bytes: unreadable
        {"3084ffffffff01", 0x30, "01", ""},           // huge length stays within the data
        {"30830000", 0x30, "", ""},                   // length field itself cut short
        {"3080aa", 0x30, "", "aa"},                   // no length bytes: empty content
        {"02", 0x02, "", "02"},                       // a single byte is no element
        {"", 0x02, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.data);
        str data = unhex(r.data);
        str content = der_take(r.tag, data);
        EXPECT_EQ(hex_of(content), r.content);
        EXPECT_EQ(hex_of(data), r.rest);
    }
}

TEST(der, next_reads_any_tag)
{
    str data = unhex("8704c0000207a000");
    int tag = -1;
    str content;
    der_next(data, tag, content);
    EXPECT_EQ(tag, 0x87);
    EXPECT_EQ(hex_of(content), "c0000207");
    der_next(data, tag, content);
    EXPECT_EQ(tag, 0xA0);
    EXPECT_TRUE(content.empty());
    der_next(data, tag, content);
    EXPECT_EQ(tag, 0);
    EXPECT_TRUE(content.empty());
}

TEST(der, writers_use_the_shortest_length_form)
{
    struct row {
        int64_t length;
        const char* encoded;
    } rows[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {255, "81ff"}, {256, "820100"}, {65536, "83010000"}};
    for (const row& r : rows) EXPECT_EQ(hex_of(der_length(r.length)), r.encoded) << r.length;

    EXPECT_EQ(hex_of(der_unsigned_integer(unhex("0000ff"))), "020200ff");
    EXPECT_EQ(hex_of(der_unsigned_integer(unhex("7f"))), "02017f");
    EXPECT_EQ(hex_of(der_unsigned_integer(str())), "020100");

    // What the writer makes, the reader takes apart again.
    str content(static_cast<unsigned char>(0x41), 300);
    str element = der_element(0x04, content) + unhex("0500");
    EXPECT_EQ(der_take(0x04, element), content);
    EXPECT_EQ(hex_of(element), "0500");
}

TEST(pem, blocks_between_markers_in_any_case_and_dash_count)
{
    const str payload = unhex("3003020101");
    const str b64 = base64_encode(payload, 16);
    struct row {
        std::string text;
        std::vector<std::string> blocks;
    } rows[] = {
        {"-----BEGIN CERTIFICATE-----\r\n" + text_of(b64) + "\r\n-----END CERTIFICATE-----\r\n", {"3003020101"}},
        {"--begin certificate--\n  " + text_of(b64) + "\t\n---------End Certificate-\n", {"3003020101"}},
        {"-----BEGIN CERTIFICATE-----\r" + text_of(b64).substr(0, 4) + "\n\r" + text_of(b64).substr(4) +
             "\n\n-----END CERTIFICATE-----",
         {"3003020101"}},
        // An end marker before any begin marker gives an empty block.
        {"-----END CERTIFICATE-----\n", {""}},
        // Other markers are ignored; text outside blocks is not collected.
        {"junk\n-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", {}},
        // Two blocks; the begin marker clears what was collected.
        {"-----BEGIN CERTIFICATE-----\n" + text_of(b64) + "\n-----END CERTIFICATE-----\nnoise\n"
             "-----BEGIN CERTIFICATE-----\nAQI=\n-----END CERTIFICATE-----\n",
         {"3003020101", "0102"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(hex_list(read_pem_blocks(bytes_of(r.text), "BEGIN CERTIFICATE", "END CERTIFICATE")), r.blocks);
    }
}

TEST(pem, encode_writes_lines_of_64_with_crlf)
{
    str der(static_cast<unsigned char>(0xAB), 100);
    str pem = pem_encode(der, "CERTIFICATE");
    std::string text = text_of(pem);
    EXPECT_EQ(text.substr(0, 29), "-----BEGIN CERTIFICATE-----\r\n");
    EXPECT_EQ(text.find("\r\n", 29), size_t(29 + 64));
    EXPECT_EQ(text.substr(text.size() - 27), "-----END CERTIFICATE-----\r\n");
    std::list<str> blocks = read_pem_blocks(pem, "BEGIN CERTIFICATE", "END CERTIFICATE");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks.front(), der);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
