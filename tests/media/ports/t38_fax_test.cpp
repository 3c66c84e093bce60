// A whole fax through the receiver: spandsp's T.38 terminal sends a
// two-page TIFF made by libtiff's tools; the receiver's PDF is checked by
// qpdf and rendered by pdftoppm, and the rendering is compared with the
// source pages.
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/codecs/audio_thread.h"
#include "media/ports/t38.h"
#include "tests/media/ports/fax_pages_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace fax_pages;

struct fax_link {
    t38 receiver;
    t38_terminal_state_t* sender = nullptr;
    int sender_seq = 0;
    int last_delivered = -1;
    bool finished = false;
    int result = -1;
};

int sender_packet(t38_core_state_t*, void* user_data, const uint8_t* buf, int len, int count)
{
    auto* link = static_cast<fax_link*>(user_data);
    str datagram((unsigned char)(link->sender_seq >> 8 & 0xFF), (unsigned char)(link->sender_seq & 0xFF));
    datagram += char(len);
    datagram.append(buf, len);
    datagram += char(0);
    datagram += char(0);
    link->sender_seq = (link->sender_seq + 1) & 0xFFFF;
    // Repetitions of an indicator travel as copies of the same packet.
    for (int i = 0; i < (count < 1 ? 1 : count); ++i) link->receiver.parse_udptl(datagram);
    return 0;
}

void sender_done(t30_state_t*, void* user_data, int completion)
{
    auto* link = static_cast<fax_link*>(user_data);
    link->finished = true;
    link->result = completion;
}

std::string pdf_text(const str& pdf) { return std::string(pdf.get_chars(), pdf.length()); }

// The audio file thread writes the document under the receiver's file
// name; its copy must be the whole document, which passes the checks.
void check_document(const str& document)
{
    run_audio_requests();
    std::ifstream written("fax.pdf", std::ios::binary);
    std::stringstream content;
    content << written.rdbuf();
    ASSERT_EQ(content.str(), pdf_text(document));
    check_fax_pdf("fax.pdf");
}

class t38_fax : public ::testing::TestWithParam<const char*> {};

TEST_P(t38_fax, two_pages_arrive_as_a_pdf_equal_to_the_source)
{
    working_folder folder;
    ASSERT_TRUE(make_tiff(GetParam())) << "libtiff-tools (ppm2tiff, tiffset, tiffcp) are required";

    fax_link link;
    link.receiver.set_port(3);
    link.receiver.set_callerid("Reception", "fax.pdf");
    // The identity's blanks are the sender's; the receiver trims them.
    link.sender = start_fax_sender(sender_packet, sender_done, &link, "  +1 555 0100  ");
    ASSERT_NE(link.sender, nullptr);

    // 20 ms ticks on both sides; a two-page fax at 14400 bit/s takes well
    // under two minutes of line time.
    for (int tick = 0; tick < 150 * 50 && !link.finished; ++tick) {
        t38_terminal_send_timeout(link.sender, 160);
        str packet = link.receiver.next_packet();
        if (packet.length() < 3) continue;
        int seq = (unsigned char)packet[0] << 8 | (unsigned char)packet[1];
        if (seq == link.last_delivered) continue;
        link.last_delivered = seq;
        int length = (unsigned char)packet[2];
        t38_core_rx_ifp_packet(t38_terminal_get_t38_core_state(link.sender), packet.get_bytes() + 3, length,
                               uint16_t(seq));
    }
    t38_terminal_free(link.sender);
    ASSERT_TRUE(link.finished);
    EXPECT_EQ(link.result, T30_ERR_OK);
    EXPECT_EQ(link.receiver.pages, 2u);
    EXPECT_EQ(link.receiver.remote_id, "+1 555 0100");

    check_document(link.receiver.pdf);
}


// Two-dimensional page data, which the receiver's own DIS does not invite
// but a DCS may select: spandsp's T.4 coder codes the libtiff-made pages as
// modified READ and the receiver takes them as the page data of a session
// that a DCS with two-dimensional coding set up.
TEST(t38_fax_pages, two_dimensional_page_data_becomes_the_source_pages)
{
    working_folder folder;
    ASSERT_TRUE(make_tiff("g3:2d")) << "libtiff-tools (ppm2tiff, tiffset, tiffcp) are required";
    t38 receiver;
    receiver.set_port(4);
    receiver.set_callerid("Reception", "fax.pdf");
    const unsigned char dcs[] = {0xFF, 0xC8, 0xC1, 0x00, 0x77, 0x1E};
    receiver.handle_hdlc(str(dcs, sizeof dcs), true);
    ASSERT_EQ(receiver.k_factor, 4);
    receiver.end_of_page_data(str());  // training over: CFR
    t4_tx_state_t* coder = t4_tx_init(nullptr, "source.tif", -1, -1);
    ASSERT_NE(coder, nullptr);
    t4_tx_set_tx_encoding(coder, T4_COMPRESSION_ITU_T4_2D);
    for (int page = 0; page < 2; ++page) {
        for (int tick = 0; tick < 1000 && receiver.state != 5; ++tick) receiver.next_packet();
        ASSERT_EQ(receiver.state, 5);
        ASSERT_EQ(t4_tx_start_page(coder), 0);
        str data;
        int octet = 0, count = 0, bit;
        while ((bit = t4_tx_get_bit(coder)) >= 0 && bit <= 1) {
            octet = octet << 1 | bit;
            if (++count == 8) {
                data += char(octet);
                octet = count = 0;
            }
        }
        receiver.handle_page_data(data);
        receiver.end_of_page_data(str());
        t4_tx_end_page(coder);
        const unsigned char post_page[] = {0xFF, 0xC8, (unsigned char)(page == 0 ? 0xF2 : 0xF4)};
        receiver.handle_hdlc(str(post_page, sizeof post_page), true);
    }
    t4_tx_free(coder);
    EXPECT_EQ(receiver.pages, 2u);
    EXPECT_NE(pdf_text(receiver.pdf).find("/K 4 "), std::string::npos);
    check_document(receiver.pdf);
}

INSTANTIATE_TEST_SUITE_P(codings, t38_fax, ::testing::Values("g3:1d", "g3:2d"));

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
