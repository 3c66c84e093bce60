// Tests of header-block framing on stream buffers: blank prefixes, header
// ends, pipelined messages, incomplete bodies, bad lengths and the bound on
// a header block.
#include <gtest/gtest.h>

#include <string>

#include "core/text/message_framing.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(message_framing, leading_blanks_and_header_end)
{
    EXPECT_EQ(count_leading_blanks(value_of(std::string("\0\t\n\r x", 6))), 5);
    EXPECT_EQ(count_leading_blanks(str("abc")), 0);
    EXPECT_EQ(count_leading_blanks(str()), 0);

    struct end_case {
        const char* text;
        int end;
    };
    const end_case cases[] = {
        {"A\n\nB", 3},
        {"A\r\n\nB", 4},  // the two LFs match
        {"A\r\n\r\nB", 5},
        {"A\r\rB", 3},
        {"A\r\n\r\rB", 5},
        {"\r\n\r\nA\r\n\r\nB", 9},  // the blank prefix is skipped, then counted
        {"A\r\nB\r\n", 0},
        {"\r\n\r\n", 0},
        {"", 0},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_header_end(str(c.text)), c.end);
    }
}

TEST(message_framing, header_block_and_body)
{
    str text("\r\nINVITE sip:x SIP/2.0\r\nl: 5\r\n\r\nhello");
    EXPECT_EQ(text_of(get_header_block(text)), "INVITE sip:x SIP/2.0\r\nl: 5\r\n\r\n");
    EXPECT_EQ(text_of(get_body_after_headers(text)), "hello");
    str incomplete("\r\nINVITE sip:x SIP/2.0\r\nl: 5\r\n");
    EXPECT_TRUE(get_header_block(incomplete).empty());
    EXPECT_TRUE(get_body_after_headers(incomplete).empty());
}

struct cut_case {
    const char* name;
    std::string text;
    std::string message;
    framing_state state;
};

TEST(message_framing, cut_message)
{
    const std::string request = "INVITE sip:bob@example.com SIP/2.0\r\nVia: SIP/2.0/TCP h\r\nl: 5\r\n\r\n";
    const std::string options = "OPTIONS sip:x SIP/2.0\r\n";
    const cut_case cases[] = {
        {"pipelined after a keep-alive", "\r\n" + request + "hello" + options, request + "hello",
         framing_state::complete},
        {"blank lines of LF only", "GET / HTTP/1.1\nHost: a\nContent-Length: 3\n\nabcdef",
         "GET / HTTP/1.1\nHost: a\nContent-Length: 3\n\nabc", framing_state::complete},
        {"no length header", "OPTIONS sip:x SIP/2.0\r\n\r\nnext", "OPTIONS sip:x SIP/2.0\r\n\r\n",
         framing_state::complete},
        {"empty length", "A\r\nContent-Length:\r\n\r\nxy", "A\r\nContent-Length:\r\n\r\n",
         framing_state::complete},
        {"name in another case", "A\r\ncontent-LENGTH: 2\r\n\r\nxyz", "A\r\ncontent-LENGTH: 2\r\n\r\nxy",
         framing_state::complete},
        {"leading zeros", "A\r\nL: 0002\r\n\r\nxyz", "A\r\nL: 0002\r\n\r\nxy", framing_state::complete},
        {"length named in the body only", "A\r\n\r\nContent-Length: 5\r\n", "A\r\n\r\n",
         framing_state::complete},
        {"body still coming", "\r\n" + request + "hel", "", framing_state::incomplete},
        {"headers still coming", "INVITE sip:x SIP/2.0\r\nVia: y\r\n", "", framing_state::incomplete},
        {"keep-alives only", "\r\n\r\n\r\n", "", framing_state::incomplete},
        {"nothing", "", "", framing_state::incomplete},
        // A negative length would end the message inside its own headers.
        {"negative length", "A\r\nContent-Length: -5\r\n\r\nabcdef", "", framing_state::malformed},
        {"signed length", "A\r\nContent-Length: +5\r\n\r\nabcdef", "", framing_state::malformed},
        {"length with trailing junk", "A\r\nContent-Length: 2x\r\n\r\nabcdef", "",
         framing_state::malformed},
        // Read modulo 2^32 this would be a 5-byte body.
        {"length past 32 bits", "A\r\nContent-Length: 4294967301\r\n\r\nabcdef", "",
         framing_state::too_long},
        {"message past 2^31", "A\r\nContent-Length: 2147483647\r\n\r\nabcdef", "",
         framing_state::too_long},
        {"large length waits", "A\r\nContent-Length: 2147483000\r\n\r\nabcdef", "",
         framing_state::incomplete},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        str text = value_of(c.text);
        framing_state state = framing_state::complete;
        str message = cut_message(text, state);
        EXPECT_EQ(text_of(message), c.message);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(cut_message(text), message);
    }
}

TEST(message_framing, cut_message_shares_the_stream_buffer)
{
    str buffer("\r\n\r\nA\r\nl: 1\r\n\r\nxB");
    str message = cut_message(buffer);
    ASSERT_EQ(text_of(message), "A\r\nl: 1\r\n\r\nx");
    EXPECT_EQ(message.get_bytes(), buffer.get_bytes() + 4);
}

// A header block of exactly size bytes (first line, filler header, blank line).
std::string header_block_of(int size)
{
    std::string head = "GET / HTTP/1.1\r\nX-Fill: ";
    std::string tail = "\r\n\r\n";
    return head + std::string(size_t(size) - head.size() - tail.size(), 'a') + tail;
}

TEST(message_framing, header_block_bound)
{
    framing_state state;
    std::string at_bound = header_block_of(max_header_block);
    ASSERT_EQ(at_bound.size(), size_t(max_header_block));
    EXPECT_EQ(cut_message(value_of(at_bound + "next"), state).length(), max_header_block);
    EXPECT_EQ(state, framing_state::complete);
    // Keep-alives before the block do not count against it.
    EXPECT_EQ(cut_message(value_of(std::string(200, '\n') + at_bound), state).length(), max_header_block);
    EXPECT_EQ(state, framing_state::complete);
    EXPECT_FALSE(header_block_too_long(value_of(at_bound)));

    std::string over = header_block_of(max_header_block + 1);
    EXPECT_TRUE(cut_message(value_of(over), state).empty());
    EXPECT_EQ(state, framing_state::too_long);
    EXPECT_TRUE(header_block_too_long(value_of(over)));

    // Endless headers: refused once the bound is reached, waited for before.
    std::string endless = "INVITE sip:x SIP/2.0\r\n";
    while (endless.size() < size_t(max_header_block)) endless += "X-Junk: abcdefghijklmnopqrstuvwxyz\r\n";
    EXPECT_TRUE(cut_message(value_of(endless), state).empty());
    EXPECT_EQ(state, framing_state::too_long);
    EXPECT_TRUE(header_block_too_long(value_of(endless)));
    std::string short_part = endless.substr(0, 1000);
    EXPECT_TRUE(cut_message(value_of(short_part), state).empty());
    EXPECT_EQ(state, framing_state::incomplete);
    EXPECT_FALSE(header_block_too_long(value_of(short_part)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
