// The fax receiver's transport, session, line checking and document, each
// driven through its entry points with hand-made packets and bit strings.
#include "media/ports/t38.h"

#include <gtest/gtest.h>

#include "media/codecs/audio_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/working_folder.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

str bytes(std::initializer_list<int> octets)
{
    str result;
    for (int octet : octets) result += char(octet);
    return result;
}

str udptl(int seq, const str& primary, const std::vector<str>& secondaries)
{
    str packet = bytes({seq >> 8 & 0xFF, seq & 0xFF, primary.length()});
    packet += primary;
    packet += bytes({0, int(secondaries.size())});
    for (const str& ifp : secondaries) {
        packet += char(ifp.length());
        packet += ifp;
    }
    return packet;
}

// An IFP carrying one V.21 HDLC octet; the receiver appends it to its
// frame buffer, which shows which IFPs were taken and in what order.
str hdlc_octet(int octet) { return bytes({0xC0, 0x01, 0x80, 0x00, 0x00, octet}); }

str hdlc_packet(int seq, int count)
{
    std::vector<str> secondaries;
    for (int i = 1; i <= count; ++i) secondaries.push_back(hdlc_octet((seq - i) & 0xFF));
    return udptl(seq, hdlc_octet(seq & 0xFF), secondaries);
}

TEST(t38_transport, packets_carry_up_to_three_earlier_ifps_newest_first)
{
    t38 t;
    for (int v = 0; v < 5; ++v) {
        t.send_indicator(v);
        if (v == 0) {
            EXPECT_EQ(t.packet, bytes({0, 0, 1, 0, 0, 0}));
        }
    }
    EXPECT_EQ(t.packet, bytes({0, 4, 1, 8, 0, 3, 1, 6, 1, 4, 1, 2}));
}

TEST(t38_transport, received_ifps_are_taken_once_in_order)
{
    struct step {
        int seq, secondaries;
        const char* taken;  // octets appended to the frame buffer
        int expected_after;
    };
    t38 t;
    t.expected_seq = 2;
    const step steps[] = {
        {5, 3, "02030405", 6},  // repairs 2 to 4 from the redundancy
        {5, 3, "", 6},          // a duplicate changes nothing
        {7, 3, "0607", 8},
        {12, 3, "090a0b0c", 13},  // 8 is lost beyond repair: skipped, reception goes on
        {10, 3, "", 13},          // late packet
    };
    for (const step& s : steps) {
        str before = t.hdlc_buffer;
        ASSERT_TRUE(t.parse_udptl(hdlc_packet(s.seq, s.secondaries)));
        str added = t.hdlc_buffer.midstr(before.length());
        EXPECT_EQ(str::sprintf("%h", str::make_arg(added)), str(s.taken)) << "seq " << s.seq;
        EXPECT_EQ(t.expected_seq, s.expected_after) << "seq " << s.seq;
    }
}

TEST(t38_transport, sequence_numbers_wrap_and_rtp_is_told_apart)
{
    t38 t;
    t.expected_seq = 65535;
    ASSERT_TRUE(t.parse_udptl(hdlc_packet(0, 1)));
    EXPECT_EQ(t.expected_seq, 1);
    EXPECT_EQ(t.hdlc_buffer, bytes({0xFF, 0x00}));

    // Looks like RTP (version 2, longer than a header): not UDPTL while the
    // session is young, UDPTL once sequence numbers reach that range.
    str rtp_like = bytes({0x80, 0x00, 6, 0xC0, 0x01, 0x80, 0x00, 0x00, 0x11, 0, 0, 0, 0, 0});
    t.expected_seq = 0x7EFF;
    EXPECT_FALSE(t.parse_udptl(rtp_like));
    t.expected_seq = 0x7F00;
    EXPECT_TRUE(t.parse_udptl(rtp_like));

    // Eight or more secondaries: the datagram is dropped as a whole.
    t38 u;
    str many = udptl(0, hdlc_octet(1), {});
    many.set_at(many.length() - 1, 8);
    EXPECT_TRUE(u.parse_udptl(many));
    EXPECT_EQ(u.expected_seq, 0);
}

TEST(t38_transport, fields_without_data_carry_no_length)
{
    t38 t;
    // hdlc-fcs-OK without data ends an (empty) frame; the hdlc-data field
    // after it in the same IFP is read from the right octets.
    t.handle_data_fields(bytes({0x02, 0x20, 0x80, 0x00, 0x01, 0xAB, 0xCD}));
    EXPECT_EQ(t.hdlc_buffer, bytes({0xAB, 0xCD}));
}

TEST(t38_session, the_called_identity_is_sent_last_character_first_bit_reversed)
{
    struct identity_case {
        const char* id;
        std::vector<int> tail;  // octets after the blanks
        int blanks;
    };
    const identity_case cases[] = {
        {"123", {0xCC, 0x4C, 0x8C}, 17},
        {"abc", {0xC6, 0x46, 0x86}, 17},
        {"ABCDEFGHIJKLMNOPQRSTUVW", {}, 0},
    };
    for (const identity_case& c : cases) {
        t38 t;
        t.set_callerid(c.id, "f.pdf");
        str frame = t.csi_frame();
        ASSERT_EQ(frame.length(), 23) << c.id;
        EXPECT_EQ(frame.leftstr(3), bytes({0xFF, 0xC0, 0x02}));
        for (int i = 0; i < c.blanks; ++i) EXPECT_EQ((unsigned char)frame[3 + i], 0x04);
        for (size_t i = 0; i < c.tail.size(); ++i) EXPECT_EQ((unsigned char)frame[3 + c.blanks + i], c.tail[i]);
    }
    // Cut to 20: the 20th character ("T") goes first.
    t38 t;
    t.set_callerid("ABCDEFGHIJKLMNOPQRSTUVW", "f.pdf");
    EXPECT_EQ((unsigned char)t.csi_frame()[3], reverse_bits('T'));
}

TEST(t38_session, signals_go_out_on_their_ticks)
{
    t38 t;
    t.set_callerid("Reception", "f.pdf");
    EXPECT_FALSE(t.empty());
    std::vector<str> sent;
    for (int tick = 1; tick <= 30 + 63; ++tick) sent.push_back(t.next_packet());
    for (int tick = 1; tick <= 30 + 63; ++tick) {
        const str& p = sent[tick - 1];
        if (tick == 21) EXPECT_EQ(p, bytes({0, 0, 1, 0, 0, 0}));
        else if (tick == 30 + 11) EXPECT_EQ(p.midstr(2, 2), bytes({1, 6})) << "v21-preamble";
        else if (tick == 30 + 63) EXPECT_EQ(p.midstr(2, 7), bytes({6, 0xC0, 0x01, 0x80, 0x00, 0x00, 0xFF}));
        else EXPECT_TRUE(p.empty()) << "tick " << tick;
    }
    // One octet per 26.666 ms in 20 ms ticks: the CSI octets follow one
    // per packet, and a tick with no octet due repeats the last packet.
    str frame = t.csi_frame();
    str octets;
    int repeats = 0;
    str previous = sent.back();
    for (int tick = 0; tick < 12; ++tick) {
        str p = t.next_packet();
        if (p == previous) repeats += 1;
        else octets += p.midstr(8, 1);
        previous = p;
    }
    EXPECT_EQ(octets, frame.midstr(1, octets.length()));
    EXPECT_EQ(octets.length(), 9);
    EXPECT_EQ(repeats, 3);

    // The receiver runs without a name to announce, until it is reset.
    t38 unnamed;
    unnamed.set_callerid("", "f.pdf");
    EXPECT_FALSE(unnamed.empty());
    unnamed.reset();
    EXPECT_TRUE(unnamed.empty());
}

TEST(t38_session, four_unanswered_dis_signals_fail_the_session)
{
    t38 t;
    t.set_callerid("Reception", "f.pdf");
    for (int attempt = 1; attempt <= 4; ++attempt) {
        for (int tick = 0; tick < 2000 && t.state != 2; ++tick) t.next_packet();
        ASSERT_EQ(t.state, 2) << attempt;
        t.next_packet();
        EXPECT_EQ(t.state, 2) << "waits for its deadline";
        t.deadline = rtimestamp::now();
        t.deadline += -1;
        str packet = t.next_packet();
        if (attempt < 4) EXPECT_EQ(t.state, 1);
        else EXPECT_TRUE(packet.empty());
    }
    EXPECT_TRUE(t.error());
}

TEST(t38_session, received_frames_drive_the_session)
{
    t38 t;
    t.set_callerid("Reception", "f.pdf");
    // Stray octets before the address, then TSI and DCS in one buffer.
    str tsi = bytes({0x12, 0x34, 0xFF, 0xC0, 0xC2});
    const char* id = "  +49 30 1234       ";
    for (int i = 19; i >= 0; --i) tsi += char(reverse_bits((unsigned char)id[i]));
    t.handle_hdlc(tsi, false);
    t.handle_hdlc(bytes({0xFF, 0xC8, 0x41, 0x00, 0x77, 0x1E}), true);
    EXPECT_EQ(t.remote_id, "+49 30 1234");
    EXPECT_EQ(t.state, 3);
    EXPECT_EQ(t.k_factor, 4);
    EXPECT_EQ(int(t.reference_line.value.size()), 1728);
    EXPECT_TRUE(t.hdlc_buffer.empty());

    // Training data is discarded; its end is answered by CFR.
    t.handle_page_data(bytes({0, 0, 0, 1}));
    t.end_of_page_data(str());
    EXPECT_EQ(t.state, 4);
    EXPECT_EQ(t.lines, 0);

    // A DCS without its information field still leads to training, with
    // the coding left alone.
    t.handle_hdlc(bytes({0xFF, 0xC8, 0xC1, 0x00, 0x76}), true);
    EXPECT_EQ(t.state, 3);
    EXPECT_EQ(t.k_factor, 4);
    t.handle_hdlc(bytes({0xFF, 0xC8, 0x41, 0x00, 0x76, 0x1E}), true);
    EXPECT_EQ(t.k_factor, 0);

    // MPS asks for MCF; an EOP while MCF goes out is ignored.
    t.handle_hdlc(bytes({0xFF, 0xC8, 0xF2}), true);
    EXPECT_EQ(t.state, 7);
    t.handle_hdlc(bytes({0xFF, 0xC8, 0x74}), true);
    EXPECT_TRUE(t.pdf.empty());
}

// T.4 bit strings.
const std::string eol = "000000000001";
const std::string white_1728 = "010011011" "00110101";
const std::string white_1727 = "011000" "00110100";
const std::string white_1729 = "010011011" "000111" "0000110111";  // 1728 + 1, then black 0

class t38_lines : public ::testing::Test {
protected:
    void start(int second_fif_octet)
    {
        t.set_callerid("Reception", "f.pdf");
        t.handle_dcs(bytes({0x00, second_fif_octet, 0x1E}));
        t.set_state(5);
    }
    void feed(const std::string& bits)
    {
        for (char c : bits) t.add_bit(c == '1');
    }
    std::string image_bits()
    {
        t.flush_bits();
        std::string result;
        for (int i = 0; i < t.image.length(); ++i)
            for (int b = 7; b >= 0; --b) result += ((unsigned char)t.image[i] >> b & 1) ? '1' : '0';
        return result;
    }
    t38 t;
};

TEST_F(t38_lines, only_lines_of_exactly_the_page_width_are_kept)
{
    start(0x76);
    // A page start EOL, two good lines, a short and a long one, RTC. The
    // second good line has fill zeros before its EOL.
    std::string rtc;
    for (int i = 0; i < 6; ++i) rtc += eol;
    feed(eol + white_1728 + eol + white_1727 + eol + white_1729 + eol + white_1728 + "0000000" + eol + rtc);
    EXPECT_EQ(t.lines, 2);
    std::string kept = image_bits();
    EXPECT_EQ(kept.substr(0, 2 * white_1728.size()), white_1728 + white_1728);
    EXPECT_EQ(kept.find('1', 2 * white_1728.size()), std::string::npos) << "only padding after the lines";
}

TEST_F(t38_lines, two_dimensional_lines_keep_their_tag_bit)
{
    start(0x77);
    // Tag 1: a one-dimensional line. Tag 0: horizontal mode, white 10,
    // black 1718 (make-up 1664 + 54).
    const std::string horizontal = "001" "00111" "0000001100100" "000000111000";
    feed(eol + "1" + white_1728 + eol + "0" + horizontal + eol);
    EXPECT_EQ(t.lines, 2);
    EXPECT_EQ(t.reference_line.value[9], 1);
    EXPECT_EQ(t.reference_line.value[10], 0);
    EXPECT_EQ(t.reference_line.value[1727], 0);
    std::string kept = image_bits();
    EXPECT_EQ(kept.substr(0, 2 + white_1728.size() + horizontal.size()), "1" + white_1728 + "0" + horizontal);

    // Vertical modes against that reference: V0 puts a1 on b1 = 10, and V0
    // again runs black to the line's end.
    feed("0" "1" "1" + eol);
    EXPECT_EQ(t.lines, 3);
    EXPECT_EQ(t.reference_line.value[10], 0);
    // VR1 moves the edge to 11; a pel short of the line (VL1 at the end) is not.
    feed("0" "011" "1" + eol + "0" "1" "010" + eol);
    EXPECT_EQ(t.lines, 4);
    EXPECT_EQ(t.reference_line.value[10], 1);
}

TEST_F(t38_lines, a_line_without_end_code_is_dropped_and_held_bits_stay_bounded)
{
    start(0x76);
    feed(eol);
    // Ones are no code and hold no end code: the line grows until its bound.
    for (int i = 0; i < 100000; ++i) t.add_bit(1);
    EXPECT_LE(t.bits.value.size(), max_line_bits + 1000);
    feed(white_1728 + eol + white_1728 + eol);
    // The line cut by the bound ends at the first EOL and is dropped; the
    // next one is good.
    EXPECT_EQ(t.lines, 1);
}

TEST_F(t38_lines, a_page_keeps_its_longest_and_drops_the_lines_after)
{
    system_log_capture log({log_category::MEDIA});
    start(0x76);
    feed(eol);
    for (int line = 0; line < fax_max_page_lines + 50; ++line) feed(white_1728 + eol);
    EXPECT_EQ(t.lines, fax_max_page_lines);
    EXPECT_EQ(t.image.length(), (fax_max_page_lines * int(white_1728.size()) + 7) / 8);
    EXPECT_EQ(log.count_containing("FAX page 1 reached 4000 lines, its further lines are dropped"), 1);
    // The next page starts afresh.
    t.add_page();
    t.clear_page(false);
    feed(eol + white_1728 + eol);
    EXPECT_EQ(t.lines, 1);
}

// Every cross-reference entry of a document of size objects points at its
// object, and the document ends after one trailer.
void expect_cross_references(const std::string& pdf, int size)
{
    size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    EXPECT_EQ(pdf.find("startxref\n"), startxref) << "one trailer";
    size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);
    size_t entries = pdf.find('\n', pdf.find('\n', xref) + 1) + 1;
    for (int j = 1; j < size; ++j) {
        std::string entry = pdf.substr(entries + 20 * j, 20);
        ASSERT_EQ(entry.substr(10), " 00000 n \n") << j;
        size_t offset = std::stoul(entry.substr(0, 10));
        EXPECT_EQ(pdf.compare(offset, std::to_string(j).size() + 6, std::to_string(j) + " 0 obj"), 0) << j;
    }
    EXPECT_NE(pdf.find("/Size " + std::to_string(size) + "\n"), std::string::npos);
    EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
}

std::string pdf_text_of(const str& pdf) { return std::string(pdf.get_chars(), pdf.length()); }

// A page of the given lines and image bytes, as the line step leaves it.
void add_test_page(t38& t, int lines, int image_bytes)
{
    t.lines = lines;
    t.image = str(char(0x55), image_bytes);
    t.add_page();
    t.clear_page(false);
}

TEST(t38_document, objects_and_cross_references_line_up)
{
    working_folder folder;
    for (int page_count : {1, 3}) {
        t38 t;
        t.set_callerid("Reception", "fax/received.pdf");
        t.state = 5;
        for (int p = 0; p < page_count; ++p) add_test_page(t, 1100, 1000);
        t.state = 6;
        t.handle_eop();
        EXPECT_EQ(t.state, 7);
        std::string pdf(t.pdf.get_chars(), t.pdf.length());
        EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.3\n% \xE2\xE3\xCF\xD3");
        int size = 4 * page_count + 3;
        EXPECT_NE(pdf.find("/Size " + std::to_string(size) + "\n"), std::string::npos);
        std::string kids;
        for (int p = 0; p < page_count; ++p) kids += std::to_string(4 * p + 6) + " 0 R ";
        EXPECT_NE(pdf.find("/Kids [ " + kids + "]"), std::string::npos);
        EXPECT_NE(pdf.find("/Width 1728\n/Height 1100\n/BitsPerComponent 1\n/Length 1000\n"), std::string::npos);
        expect_cross_references(pdf, size);
        // The audio file thread writes the document, making its folder.
        run_audio_requests();
        std::ifstream written("fax/received.pdf", std::ios::binary);
        std::stringstream content;
        content << written.rdbuf();
        EXPECT_EQ(content.str(), pdf);
    }
}

TEST(t38_document, a_repeated_eop_or_a_page_after_it_leaves_one_set_of_closing_objects)
{
    working_folder folder;
    t38 t;
    t.set_callerid("Reception", "fax/received.pdf");
    t.state = 5;
    add_test_page(t, 1100, 1000);
    t.handle_eop();
    const std::string first = pdf_text_of(t.pdf);
    // The sender repeats EOP after the MCF: the same document again.
    for (int again = 0; again < 50; ++again) {
        t.state = 5;
        t.handle_eop();
    }
    EXPECT_EQ(pdf_text_of(t.pdf), first);
    // A page after the EOP comes before the next closing objects.
    t.state = 5;
    add_test_page(t, 1100, 1000);
    t.handle_eop();
    const std::string second = pdf_text_of(t.pdf);
    expect_cross_references(second, 4 * 2 + 3);
    EXPECT_NE(second.find("/Kids [ 6 0 R 10 0 R ]\n/Count 2"), std::string::npos);
    run_audio_requests();
    std::ifstream written("fax/received.pdf", std::ios::binary);
    std::stringstream content;
    content << written.rdbuf();
    EXPECT_EQ(content.str(), second);
}

TEST(t38_document, a_document_stops_at_its_bound_and_ends_with_the_pages_it_holds)
{
    working_folder folder;
    system_log_capture log({log_category::MEDIA});
    t38 t;
    t.set_callerid("Reception", "fax/long.pdf");
    t.state = 5;
    // Pages of 3 MB each (dense print at its worst) for as long as the
    // sender goes on.
    const int page_bytes = 3000000;
    for (int p = 0; p < 20; ++p) add_test_page(t, 2200, page_bytes);
    // Six fit within the 20 MB; a seventh would pass them.
    const unsigned kept = 6;
    EXPECT_EQ(t.pages, kept);
    EXPECT_LE(t.pdf.length(), fax_max_document_bytes);
    EXPECT_EQ(log.count_containing("FAX document reached 20000000 bytes, page " + std::to_string(kept + 1) +
                                   " and later ones are dropped"),
              1);
    t.handle_eop();
    const std::string pdf = pdf_text_of(t.pdf);
    EXPECT_LE(pdf.size(), size_t(fax_max_document_bytes));
    expect_cross_references(pdf, 4 * int(kept) + 3);
    EXPECT_NE(pdf.find("/Count " + std::to_string(kept) + "\n"), std::string::npos);
    EXPECT_EQ(log.count_containing("Successfully received 6 FAX pages"), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
