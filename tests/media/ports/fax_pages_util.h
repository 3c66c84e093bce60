// The two-page source of the fax tests and the check of a received
// document: pages drawn so that lost or shifted bits show, coded into a TIFF
// by libtiff's tools (the sender's file), and the received PDF checked by
// qpdf and rendered by pdftoppm against the drawing; spandsp's T.38
// terminal set up to send it.
#pragma once
#include <gtest/gtest.h>

extern "C" {
#include <spandsp.h>
}

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fax_pages {

constexpr int width = 1728;
constexpr int height = 1100;

// Page content a fax machine would smear if bits were lost: checkers, a
// diagonal and scattered dots, different on each page.
inline bool source_black(int page, int x, int y)
{
    if (page == 0) return ((x / 40 + y / 40) % 2 == 0 && y < 500) || std::abs(x - y) < 3 || (y > 600 && (x * 7 + y * 3) % 97 < 20);
    return (y % 100 < 8) || (x > 200 && x < 260) || ((x + y) % 150 < 4);
}

inline void write_pbm(const std::string& name, int page)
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

inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The two-page source in the given coding ("g3:1d" or "g3:2d"), at the
// fine fax resolution.
inline bool make_tiff(const std::string& coding)
{
    for (int page = 0; page < 2; ++page) {
        std::string name = "p" + std::to_string(page);
        write_pbm(name + ".pbm", page);
        if (run("ppm2tiff -R 204,196 " + name + ".pbm " + name + ".tif") != 0) return false;
        if (run("tiffset -s 283 196 " + name + ".tif") != 0) return false;
    }
    return run("tiffcp -c " + coding + " p0.tif p1.tif source.tif") == 0;
}

// spandsp's T.38 terminal sending source.tif without error correction,
// one- or two-dimensionally as the receiver allows, under the identity.
inline t38_terminal_state_t* start_fax_sender(t38_tx_packet_handler_t* send, t30_phase_e_handler_t* done,
                                              void* user_data, const char* identity)
{
    t38_terminal_state_t* terminal = t38_terminal_init(nullptr, 1, send, user_data);
    if (terminal == nullptr) return nullptr;
    t38_set_t38_version(t38_terminal_get_t38_core_state(terminal), 0);
    t30_state_t* t30 = t38_terminal_get_t30_state(terminal);
    t30_set_tx_ident(t30, identity);
    t30_set_tx_file(t30, "source.tif", -1, -1);
    t30_set_ecm_capability(t30, 0);
    t30_set_supported_compressions(t30, T30_SUPPORT_T4_1D_COMPRESSION | T30_SUPPORT_T4_2D_COMPRESSION);
    t30_set_phase_e_handler(t30, done, user_data);
    return terminal;
}

// Grey map from pdftoppm -gray: width, height and one byte per pel.
inline bool read_pgm(const std::string& name, int& w, int& h, std::vector<unsigned char>& pels)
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

// The document at path passes qpdf's check, and each page rendered by
// pdftoppm equals its source page (made by make_tiff in the current folder).
inline void check_fax_pdf(const std::string& path)
{
    std::ifstream written(path, std::ios::binary);
    std::stringstream content;
    content << written.rdbuf();
    const std::string pdf = content.str();
    EXPECT_EQ(run("qpdf --check " + path), 0) << "qpdf (package qpdf) rejects the document";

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
                      " " + path + " " + name),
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

}  // namespace fax_pages
