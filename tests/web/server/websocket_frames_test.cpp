// WebSocket frame heads as written and read, with the examples of RFC 6455
// (section 5.7) as the known vectors, and the size limit of a frame.
#include "web/server/websocket_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string text;
    for (int b : list) text += char(b);
    return text;
}

websocket_frame_head head_of(const std::string& data)
{
    return read_websocket_frame_head(reinterpret_cast<const unsigned char*>(data.data()), int64_t(data.size()));
}

TEST(websocket_frames, written_heads_take_the_shortest_length_form)
{
    const struct {
        int length;
        std::string head;
    } cases[] = {
        {0, bytes({0x81, 0x00})},
        {125, bytes({0x81, 0x7D})},
        {126, bytes({0x81, 0x7E, 0x00, 0x7E})},
        {65535, bytes({0x81, 0x7E, 0xFF, 0xFF})},
        {65536, bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0})},
    };
    for (const auto& c : cases) {
        const std::string payload(size_t(c.length), 'x');
        const std::string frame = text_of(websocket_frame(websocket_opcode::text, value_of(payload)));
        EXPECT_EQ(frame.substr(0, c.head.size()), c.head) << c.length;
        EXPECT_EQ(frame.substr(c.head.size()), payload) << c.length;
    }
    // RFC 6455 5.7: an unmasked "Hello" and its ping.
    EXPECT_EQ(text_of(websocket_frame(websocket_opcode::text, str("Hello"))), bytes({0x81, 0x05}) + "Hello");
    EXPECT_EQ(text_of(websocket_frame(websocket_opcode::ping, str("Hello"))), bytes({0x89, 0x05}) + "Hello");
}

TEST(websocket_frames, the_rfc_examples_read_back_and_unmask)
{
    // A masked "Hello" and a masked pong "Hello" of RFC 6455 5.7.
    for (const int first : {0x81, 0x8A}) {
        const std::string frame = bytes({first, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
        const websocket_frame_head head = head_of(frame);
        ASSERT_EQ(head.status, websocket_frame_head::complete);
        EXPECT_EQ(head.opcode, first & 0x0F);
        EXPECT_TRUE(head.masked);
        EXPECT_EQ(head.payload_offset, 6);
        EXPECT_EQ(head.total, 11);
        const str payload = websocket_unmask(head.key, reinterpret_cast<const unsigned char*>(frame.data()) + 6, 5);
        EXPECT_EQ(text_of(payload), "Hello");
        EXPECT_EQ(text_of(websocket_unmask(value_of(frame.substr(2, 4)), value_of(frame.substr(6)))), "Hello");
    }
}

TEST(websocket_frames, a_head_is_complete_only_with_all_its_bytes)
{
    const std::string key = bytes({1, 2, 3, 4});
    const struct {
        std::string data;
        websocket_frame_head::status_t status;
        int64_t total;
    } cases[] = {
        {"", websocket_frame_head::incomplete, 0},
        {bytes({0x81}), websocket_frame_head::incomplete, 0},
        {bytes({0x81, 0x03}) + "ab", websocket_frame_head::incomplete, 5},
        {bytes({0x81, 0x03}) + "abc", websocket_frame_head::complete, 5},
        {bytes({0x81, 0x03}) + "abcdef", websocket_frame_head::complete, 5},
        {bytes({0x81, 0x83}) + "\x01\x02", websocket_frame_head::incomplete, 0},
        {bytes({0x81, 0x83}) + key + "abc", websocket_frame_head::complete, 9},
        {bytes({0x82, 0x7E, 0x01}), websocket_frame_head::incomplete, 0},
        {bytes({0x82, 0x7E, 0x01, 0x00}) + std::string(255, 'b'), websocket_frame_head::incomplete, 260},
        {bytes({0x82, 0x7E, 0x01, 0x00}) + std::string(256, 'b'), websocket_frame_head::complete, 260},
        {bytes({0x82, 0x7F, 0, 0, 0, 0, 0}), websocket_frame_head::incomplete, 0},
        {bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 2}) + "zz", websocket_frame_head::complete, 12},
        // The whole 64-bit length counts: bytes 2-5 are not ignored.
        {bytes({0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 2}) + "zz", websocket_frame_head::too_large, 0},
        {bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), websocket_frame_head::too_large, 0},
        // 2 GiB, and one byte over the megabyte: refused from the head alone.
        {bytes({0x81, 0xFF, 0, 0, 0, 0, 0x80, 0, 0, 0}), websocket_frame_head::too_large, 0},
        {bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 1}), websocket_frame_head::too_large, 0},
        {bytes({0x81, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 0}), websocket_frame_head::incomplete, 10 + (1 << 20)},
        // Control frames end at 125 bytes, whichever length form says more,
        // and are refused from the head; a data frame of 126 is nothing odd.
        {bytes({0x89, 0x7D}) + std::string(125, 'p'), websocket_frame_head::complete, 127},
        {bytes({0x89, 0x7E, 0x00, 0x7E}), websocket_frame_head::long_control, 0},
        {bytes({0x8A, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 0}), websocket_frame_head::long_control, 0},
        {bytes({0x88, 0xFE, 0x01, 0x00}), websocket_frame_head::long_control, 0},
        {bytes({0x8B, 0x7E, 0x00, 0x80}), websocket_frame_head::long_control, 0},
        {bytes({0x81, 0x7E, 0x00, 0x7E}), websocket_frame_head::incomplete, 130},
    };
    int n = 0;
    for (const auto& c : cases) {
        const websocket_frame_head head = head_of(c.data);
        EXPECT_EQ(head.status, c.status) << "case " << n;
        if (c.total != 0) {
            EXPECT_EQ(head.total, c.total) << "case " << n;
        }
        n++;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
