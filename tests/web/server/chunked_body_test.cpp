// The chunked body decoder: sizes, extensions, trailers and what follows the
// body, the same result for bytes given whole or one at a time, refusals of
// whatever is not the coding, and the limits on the body and the trailers.
#include "web/server/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using result = chunked_body::result;

struct decoding {
    result outcome;
    std::string body;
    std::string left;
};

// Feeds the wire in pieces of step bytes (0: whole), as a connection's
// reads would bring it, until the decoder is done or the bytes run out.
decoding decode(const std::string& wire, size_t step, int64_t limit = 1 << 20)
{
    chunked_body decoder;
    str input;
    result outcome = result::incomplete;
    const size_t piece = step == 0 ? wire.size() : step;
    size_t at = 0;
    while (at < wire.size() && outcome == result::incomplete) {
        input += value_of(wire.substr(at, piece));
        at += piece;
        outcome = decoder.feed(input, limit);
    }
    // What came after the decoder was done waits for the next reader.
    if (at < wire.size()) input += value_of(wire.substr(at));
    return {outcome, text_of(decoder.body()), text_of(input)};
}

TEST(chunked_body, chunks_decode_alike_whole_and_byte_by_byte)
{
    const struct {
        const char* name;
        std::string wire;
        result outcome;
        std::string body;
        std::string left;
    } cases[] = {
        {"an empty body", "0\r\n\r\n", result::complete, "", ""},
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", result::complete, "hello world", ""},
        {"hexadecimal sizes of either case", "a\r\n0123456789\r\nB\r\nabcdefghijk\r\n0\r\n\r\n", result::complete,
         "0123456789abcdefghijk", ""},
        {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", result::complete, "hello", ""},
        {"extensions are skipped", "5;name=value;x=\"q s\"\r\nhello\r\n0;last\r\n\r\n", result::complete, "hello", ""},
        {"blanks before an extension", "5 \t;x\r\nhello\r\n0\r\n\r\n", result::complete, "hello", ""},
        {"trailer fields are dropped", "5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", result::complete, "hello",
         ""},
        {"lines ended by LF alone", "5\nhello\n0\n\n", result::complete, "hello", ""},
        {"data holding CR LF and what looks like a chunk", "7\r\n0\r\n\r\nab\r\n0\r\n\r\n", result::complete,
         "0\r\n\r\nab", ""},
        {"the next request stays", "0\r\n\r\nGET / HTTP/1.1\r\n\r\n", result::complete, "", "GET / HTTP/1.1\r\n\r\n"},

        {"a body cut short", "5\r\nhel", result::incomplete, "hel", ""},
        {"no trailer end yet", "0\r\n", result::incomplete, "", ""},

        {"no size", "\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a size that is no number", "g\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a signed size", "+5\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a prefixed size", "0x5\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a blank before the size", " 5\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a size followed by more than extensions", "5 5\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"data longer than its size", "3\r\nhello\r\n0\r\n\r\n", result::malformed, "hel", ""},
        {"a bare CR in a size line", "5\rx\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a CR without LF after data", "5\r\nhello\rX0\r\n\r\n", result::malformed, "hello", ""},
        {"a bare CR in a trailer", "0\r\nX-A: b\rc\r\n\r\n", result::malformed, "", ""},
        {"a size past 60 bits", "10000000000000000\r\nx", result::malformed, "", ""},
        {"a size that wraps 64 bits", "100000000000000005\r\nhello\r\n0\r\n\r\n", result::malformed, "", ""},
        {"a size line past its bound", "5;" + std::string(max_chunk_line_bytes, 'x') + "\r\nhello\r\n0\r\n\r\n",
         result::malformed, "", ""},
        {"a trailer line past its bound", "0\r\nX: " + std::string(max_chunk_line_bytes, 'x') + "\r\n\r\n",
         result::malformed, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const size_t step : {size_t(0), size_t(1), size_t(3)}) {
            SCOPED_TRACE(step);
            const decoding got = decode(c.wire, step);
            EXPECT_EQ(int(got.outcome), int(c.outcome));
            EXPECT_EQ(got.body, c.body);
            if (c.outcome == result::complete) {
                EXPECT_EQ(got.left, c.left);
            }
        }
    }
}

TEST(chunked_body, a_longest_size_line_is_still_read)
{
    const std::string wire = "5;" + std::string(max_chunk_line_bytes - 2, 'x') + "\r\nhello\r\n0\r\n\r\n";
    EXPECT_EQ(int(decode(wire, 0).outcome), int(result::complete));
    EXPECT_EQ(int(decode(wire, 1).outcome), int(result::complete));
}

TEST(chunked_body, a_chunk_past_the_limit_is_not_taken_and_a_higher_limit_goes_on)
{
    chunked_body decoder;
    str input("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    EXPECT_EQ(int(decoder.feed(input, 10)), int(result::too_long));
    // The first chunk is in; the one that would pass the limit still waits.
    EXPECT_EQ(text_of(decoder.body()), "hello");
    EXPECT_EQ(text_of(input), "6\r\n world\r\n0\r\n\r\n");
    EXPECT_EQ(int(decoder.feed(input, 10)), int(result::too_long));
    EXPECT_EQ(int(decoder.feed(input, 11)), int(result::complete));
    EXPECT_EQ(text_of(decoder.body()), "hello world");
    EXPECT_TRUE(input.empty());

    // A size meant to wrap the sum is held at the limit too.
    chunked_body huge;
    str wire("fffffffffffffff\r\nx");
    EXPECT_EQ(int(huge.feed(wire, 1 << 20)), int(result::too_long));
    EXPECT_TRUE(huge.body().empty());
}

TEST(chunked_body, the_trailer_section_is_bounded_in_all)
{
    std::string trailers;
    const std::string field = "X-Pad: " + std::string(1000, 'p') + "\r\n";
    while (int64_t(trailers.size() + field.size()) <= max_trailer_bytes - 2) trailers += field;
    EXPECT_EQ(int(decode("0\r\n" + trailers + "\r\n", 0).outcome), int(result::complete));
    EXPECT_EQ(int(decode("0\r\n" + trailers + field + "\r\n", 0).outcome), int(result::too_long));
}

TEST(chunked_body, a_decoder_once_done_or_failed_stays_so)
{
    chunked_body done;
    str input("0\r\n\r\n5\r\n");
    EXPECT_EQ(int(done.feed(input, 100)), int(result::complete));
    EXPECT_EQ(int(done.feed(input, 100)), int(result::complete));
    EXPECT_EQ(text_of(input), "5\r\n");

    chunked_body failed;
    str bad("z\r\n");
    EXPECT_EQ(int(failed.feed(bad, 100)), int(result::malformed));
    str good("0\r\n\r\n");
    EXPECT_EQ(int(failed.feed(good, 100)), int(result::malformed));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
