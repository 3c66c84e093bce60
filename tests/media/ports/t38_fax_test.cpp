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
#include "tests/support/working_folder.h"

namespace {

constexpr int width = 1728;
constexpr int height = 1100;

// Page content a fax machine would smear if bits were lost: checkers, a
// diagonal and scattered dots, different on each page.
bool source_black(int page, int x, int y)
{
    if (page == 0) return ((x / 40 + y / 40) % 2 == 0 && y < 500) || std::abs(x - y) < 3 || (y > 600 && (x * 7 + y * 3) % 97 < 20);
    return (y % 100 < 8) || (x > 200 && x < 260) || ((x + y) % 150 < 4);
}

void write_pbm(const std::string& name, int page)
{
    std::ofstream out(name, std::ios::binary);
    out << "P4\n" << width << " " << height << "\n";
    std::vector<unsigned char> row(width / 8);
    for (int y = 0; y < height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x)
            if (source_black(page, x, y)) row[x / 8] |= 0x80 >> (x % 8);
        out.write(reinterpret_cast<const char*>(row.data()), row.size());
    }
}

int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The two-page source in the given coding ("g3:1d" or "g3:2d"), at the
// fine fax resolution.
bool make_tiff(const std::string& coding)
{
    for (int page = 0; page < 2; ++page) {
        std::string name = "p" + std::to_string(page);
        write_pbm(name + ".pbm", page);
        if (run("ppm2tiff -R 204,196 " + name + ".pbm " + name + ".tif") != 0) return false;
        if (run("tiffset -s 283 196 " + name + ".tif") != 0) return false;
    }
    return run("tiffcp -c " + coding + " p0.tif p1.tif source.tif") == 0;
}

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

// Grey map from pdftoppm -gray: width, height and one byte per pel.
bool read_pgm(const std::string& name, int& w, int& h, std::vector<unsigned char>& pels)
{
    std::ifstream in(name, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P5" || w <= 0 || h <= 0) return false;
    pels.resize(size_t(w) * h);
    in.read(reinterpret_cast<char*>(pels.data()), pels.size());
    return bool(in);
}

std::string pdf_text(const str& pdf) { return std::string(pdf.get_chars(), pdf.length()); }

// The document passes qpdf's check, and each page rendered by pdftoppm
// equals its source page.
void check_document(const str& document)
{
    // The audio file thread writes the document under the receiver's file
    // name; its copy must be the whole document.
    run_audio_requests();
    std::ifstream written("fax.pdf", std::ios::binary);
    std::stringstream content;
    content << written.rdbuf();
    std::string pdf = content.str();
    ASSERT_EQ(pdf, pdf_text(document));
    EXPECT_EQ(run("qpdf --check fax.pdf"), 0) << "qpdf (package qpdf) rejects the document";

    // Each page holds nearly every source line.
    size_t at = 0;
    std::vector<int> heights;
    while ((at = pdf.find("/Height ", at)) != std::string::npos) heights.push_back(std::atoi(pdf.c_str() + (at += 8)));
    ASSERT_EQ(heights.size(), 2u);
    for (int h : heights) EXPECT_NEAR(h, height, 3);

    // The image fills 610.56 of the page's 612 points in width and reaches
    // from the top edge 794.88 points down; render so that one pel of the
    // source is one pel of the rendering.
    for (int page = 0; page < 2; ++page) {
        double scale_x = width / 610.56;
        double scale_y = heights[page] / 794.88;
        int w = int(612 * scale_x + 0.5);
        int h = int(792 * scale_y + 0.5);
        std::string name = "page" + std::to_string(page);
        ASSERT_EQ(run("pdftoppm -gray -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) +
                      " -singlefile -scale-to-x " + std::to_string(w) + " -scale-to-y " + std::to_string(h) +
                      " fax.pdf " + name),
                  0)
            << "pdftoppm (package poppler-utils) failed";
        int rw = 0, rh = 0;
        std::vector<unsigned char> pels;
        ASSERT_TRUE(read_pgm(name + ".pgm", rw, rh, pels));
        // A pel differs only when no rendered pel within one step of it has
        // the source's colour (scaling moves edges by a pel).
        auto differing_share = [&](int source_page) {
            long differing = 0, compared = 0;
            for (int y = 1; y < std::min(rh, heights[page]) - 1; ++y) {
                for (int x = 1; x < std::min(rw, width) - 1; ++x) {
                    bool black = source_black(source_page, x, y);
                    bool matched = false;
                    for (int dy = -1; dy <= 1 && !matched; ++dy)
                        for (int dx = -1; dx <= 1 && !matched; ++dx)
                            matched = (pels[size_t(y + dy) * rw + x + dx] < 128) == black;
                    differing += !matched;
                    compared += 1;
                }
            }
            return double(differing) / double(compared);
        };
        EXPECT_LT(differing_share(page), 0.002) << "page " << page + 1;
        // The comparison tells the pages apart, so pages in the wrong order
        // or a blank rendering would not pass.
        EXPECT_GT(differing_share(1 - page), 0.02) << "page " << page + 1;
    }
}

class t38_fax : public ::testing::TestWithParam<const char*> {};

TEST_P(t38_fax, two_pages_arrive_as_a_pdf_equal_to_the_source)
{
    working_folder folder;
    ASSERT_TRUE(make_tiff(GetParam())) << "libtiff-tools (ppm2tiff, tiffset, tiffcp) are required";

    fax_link link;
    link.receiver.set_port(3);
    link.receiver.set_callerid("Reception", "fax.pdf");
    link.sender = t38_terminal_init(nullptr, 1, sender_packet, &link);
    ASSERT_NE(link.sender, nullptr);
    t38_set_t38_version(t38_terminal_get_t38_core_state(link.sender), 0);
    t30_state_t* t30 = t38_terminal_get_t30_state(link.sender);
    t30_set_tx_ident(t30, "  +1 555 0100  ");
    t30_set_tx_file(t30, "source.tif", -1, -1);
    t30_set_ecm_capability(t30, 0);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
    t30_set_phase_e_handler(t30, sender_done, &link);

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
