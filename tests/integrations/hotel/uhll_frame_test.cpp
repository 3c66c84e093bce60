// The hotel link's framing: headers, fields, LRC, and received bytes cut
// into messages. Frames go to a capture in place of a socket; every message
// of an unknown type is acknowledged, which shows that it was handed on.
#include "integrations/hotel/uhll_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/hotel/uhll_links.h"
#include "integrations/hotel/uhll_vocabulary.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace std::string_literals;

namespace {

std::vector<std::string> cable;

bool capture(uhll_client&, const str& frame)
{
    cable.push_back(text_of(frame));
    return true;
}

std::string framed(const std::string& message)
{
    return text_of(uhll_frame(value_of(message)));
}

class uhll_framing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ctrl_run_mutex.lock();
        cable.clear();
        uhll_put_on_cable = capture;
        uhll_reset_sequence();
        link = &uhll_clients()[7];
        link->link_id = 7;
        link->dmm = str("ABC");
    }
    void TearDown() override
    {
        uhll_clients().clear();
        ctrl_run_mutex.unlock();
    }
    // The acknowledgements sent so far, without their framing.
    std::vector<std::string> acknowledged() const
    {
        std::vector<std::string> messages;
        for (const std::string& frame : cable) messages.push_back(frame.substr(1, frame.size() - 3));
        return messages;
    }
    void take(const std::string& bytes) REQUIRES(ctrl_run_mutex) { uhll_take_frames(*link, value_of(bytes)); }

    uhll_client* link = nullptr;
};

}  // namespace

TEST(uhll_frame, headers_fields_and_lrc_are_written_as_the_hotel_system_reads_them)
{
    uhll_client link;
    link.dmm = str("ABC");
    EXPECT_EQ(text_of(uhll_header(link, 67, 7, 9999)), "67ABC0000079999");
    EXPECT_EQ(text_of(uhll_header(link, 45, 42, 0)), "45ABC0000420000");
    link.dmm = str("AB");
    EXPECT_EQ(text_of(uhll_header(link, 19, 1, 9999)), "19xjq0000019999");
    EXPECT_EQ(framed("abc"), "\x02" "abc\x03\x63"s);
    EXPECT_EQ(framed(""), "\x02\x03\x03"s);
    EXPECT_EQ(text_of(uhll_add_field(174, str("101"))), "174003101");
    EXPECT_EQ(text_of(uhll_add_field(174, str())), "174000");
}

TEST(uhll_frame, field_data_sent_cannot_forge_a_frame)
{
    // A caller number carrying ETX, a made-up frame and STX loses its
    // control bytes; data longer than three digits can announce is cut.
    EXPECT_EQ(text_of(uhll_add_field(25, value_of("12\x03\x02" "15ABC\r\n34"s))), "025009" "1215ABC34");
    const std::string long_data(1200, '7');
    const std::string field = text_of(uhll_add_field(25, value_of(long_data)));
    EXPECT_EQ(field.substr(0, 6), "025999");
    EXPECT_EQ(field.size(), 6u + 999u);
}

TEST(uhll_frame, sequence_numbers_start_at_one_and_wrap_after_9999)
{
    uhll_reset_sequence();
    EXPECT_EQ(uhll_next_sequence(), 1);
    for (int i = 2; i <= 9999; i++) uhll_next_sequence();
    EXPECT_EQ(uhll_next_sequence(), 1);
}

TEST(uhll_frame, fields_and_numbers_are_read_leniently_and_always_make_progress)
{
    const struct {
        std::string body;
        int number;
        std::string data;
        std::string rest;
    } cases[] = {
        {"174003101175002xy", 174, "101", "175002xy"},
        {"174009ab", 174, "ab", ""},           // length past the end: the rest
        {"174xyzab", 174, "", "ab"},           // no digits: no data
        {"174-05abc", 174, "", "abc"},         // negative: no data
        {"17", 17, "", ""},
        {"008003Bob", 8, "Bob", ""},
    };
    for (const auto& c : cases) {
        str body = value_of(c.body);
        int number = 0;
        str data;
        uhll_next_field(body, number, data);
        EXPECT_EQ(number, c.number) << c.body;
        EXPECT_EQ(text_of(data), c.data) << c.body;
        EXPECT_EQ(text_of(body), c.rest) << c.body;
    }
    EXPECT_EQ(uhll_read_number(str(" \t-12x")), -12);
    EXPECT_EQ(uhll_read_number(str("0042")), 42);
    EXPECT_EQ(uhll_read_number(str("ab")), 0);
}

TEST(uhll_vocabulary, numbers_and_texts_outside_an_enumeration_give_its_default)
{
    EXPECT_EQ(text_of(uhll_language.text(uhll_language.from_number(uhll_read_number(str("05"))))), "de");
    for (const char* field : {"6", "-1", "xx"})
        EXPECT_EQ(text_of(uhll_language.text(uhll_language.from_number(uhll_read_number(str(field))))), "en") << field;
    EXPECT_EQ(text_of(uhll_service_class.text(4)), "Internal Only");
    EXPECT_EQ(text_of(uhll_service_class.text(uhll_service_class.from_number(5))), "All Allowed");
    EXPECT_EQ(text_of(uhll_flag.text(uhll_flag.from_number(2))), "false");
    EXPECT_EQ(text_of(uhll_room_status.text(uhll_room_status.from_number(11))), "maintenance_required");
    EXPECT_EQ(uhll_room_status.from_text(str("Room_Cleaned")), 5);
    EXPECT_EQ(uhll_room_status.from_text(str("room_cleaned")), 1);
    EXPECT_EQ(text_of(uhll_vip.text(0)), "Not a VIP");
}

TEST_F(uhll_framing, complete_frames_with_a_right_lrc_are_handed_on_in_order)
{
    // Two frames in one read; one split over two reads, its LRC last.
    take(framed("16ABC0000010002") + framed("16ABC0000020000"));
    const std::string third = framed("16ABC0000030000");
    take(third.substr(0, 5));
    EXPECT_EQ(cable.size(), 2u);
    take(third.substr(5, third.size() - 6));
    EXPECT_EQ(cable.size(), 2u);
    take(third.substr(third.size() - 1));
    EXPECT_EQ(acknowledged(),
              (std::vector<std::string>{"45ABC0000010002", "45ABC0000020000", "45ABC0000030000"}));
    EXPECT_TRUE(link->input.empty());
}

TEST_F(uhll_framing, garbage_a_second_stx_and_a_wrong_lrc_are_dropped)
{
    system_log_capture log({log_category::WEBSERVER});
    // Bytes before the STX and a frame restarted by another STX: only the
    // part after the last STX counts.
    const std::string message = "16ABC0000040000";
    take("xx\x02" "A" + framed(message));
    EXPECT_EQ(acknowledged(), (std::vector<std::string>{"45ABC0000040000"}));
    // A wrong LRC: no acknowledgement, logged, and the next frame still goes.
    std::string bad = framed("15ABC0000050000174003201");
    bad.back() = char(bad.back() ^ 0x20);
    take(bad + framed("16ABC0000060000"));
    EXPECT_EQ(acknowledged(), (std::vector<std::string>{"45ABC0000040000", "45ABC0000060000"}));
    EXPECT_EQ(log.level_in(log_category::WEBSERVER, "UHLL: Frame with a wrong LRC dropped: 15ABC0000050000174003201"), 8);
    // Acknowledgements of ours coming back are not answered.
    take(framed("45ABC0000060000") + framed("46ABC0000070000"));
    EXPECT_EQ(cable.size(), 2u);
}

TEST_F(uhll_framing, input_that_never_forms_a_frame_is_bounded)
{
    take(std::string(uhll_max_input + 10, 'x'));
    EXPECT_TRUE(link->input.empty());
    take("\x02" + std::string(uhll_max_input + 10, 'y'));
    EXPECT_LE(link->input.length(), uhll_max_input);
}

}  // namespace VANTREL_TEST_FILE_ID
