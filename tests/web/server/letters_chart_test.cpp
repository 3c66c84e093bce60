// The letters bar chart: sizes and bars read back out of the BMP file, the
// palette, the letter limit, and two pictures compared with files checked
// by eye and by ImageMagick (tests/data/letters_chart).
#include "web/server/letters_chart.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/str_test_util.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A 4-bit BMP file as the chart writes it, read by its own header fields.
struct bmp_file {
    explicit bmp_file(const std::string& bytes) : bytes(bytes) {}

    uint32_t u32(size_t at) const
    {
        uint32_t value = 0;
        for (int k = 3; k >= 0; k--) value = value << 8 | static_cast<unsigned char>(bytes.at(at + k));
        return value;
    }
    int32_t width() const { return int32_t(u32(18)); }
    int32_t height() const { return int32_t(u32(22)); }
    uint32_t stride() const { return (uint32_t(width()) * 4 + 31) / 32 * 4; }
    // Rows from the bottom up, two pixels a byte, the left one high.
    int pixel(int x, int y) const
    {
        const unsigned char byte = static_cast<unsigned char>(bytes.at(u32(10) + y * stride() + x / 2));
        return x % 2 ? byte & 15 : byte >> 4;
    }
    // Height of the run of colour from the bottom row of column x, and
    // whether everything above it is white.
    int bar(int x, int& colour) const
    {
        colour = pixel(x, 0);
        int run = 0;
        while (colour != 0 && run < height() && pixel(x, run) == colour) run++;
        for (int y = run; y < height(); y++)
            if (pixel(x, y) != 0) return -1;
        return run;
    }

    std::string bytes;
};

std::string chart_of(const std::string& letters)
{
    return text_of(letters_bar_chart(value_of(letters)));
}

constexpr int white = 0, red = 2, green = 3;

TEST(letters_bar_chart, one_bar_a_letter)
{
    struct bar {
        int height;
        int colour;
    };
    const struct {
        std::string letters;
        int width;
        int height;
        std::vector<bar> bars;
    } cases[] = {
        {"bdz", 3, 25, {{1, red}, {3, green}, {25, green}}},
        {"ab", 2, 1, {{0, white}, {1, green}}},
        {"aaa", 3, 1, {{0, white}, {0, white}, {0, white}}},
        {"AZ09", 4, 1, {{0, white}, {0, white}, {0, white}, {0, white}}},
        {"", 0, 1, {}},
        // 0xE0 is the tallest bar a byte can ask for; from 0xE1 on the
        // value wraps below "a" and draws nothing.
        {"c\xe0\xe1\xff", 4, 127, {{2, red}, {127, green}, {0, white}, {0, white}}},
    };
    for (const auto& c : cases) {
        const bmp_file file(chart_of(c.letters));
        ASSERT_EQ(file.width(), c.width) << c.letters;
        ASSERT_EQ(file.height(), c.height) << c.letters;
        EXPECT_EQ(file.bytes.size(), 54 + 64 + file.stride() * c.height) << c.letters;
        for (int x = 0; x < c.width; x++) {
            int colour;
            EXPECT_EQ(file.bar(x, colour), c.bars[x].height) << c.letters << " column " << x;
            EXPECT_EQ(colour, c.bars[x].colour) << c.letters << " column " << x;
        }
    }
}

TEST(letters_bar_chart, palette_white_black_red_green)
{
    const bmp_file file(chart_of("b"));
    // Blue, green, red, 255 per entry; the twelve unused entries stay zero.
    std::string expected("\xff\xff\xff\xff" "\x00\x00\x00\xff" "\x00\x00\xff\xff" "\x00\xff\x00\xff", 16);
    expected += std::string(48, '\0');
    EXPECT_EQ(file.bytes.substr(54, 64), expected);
    EXPECT_EQ(file.bytes.substr(0, 2), "BM");
    EXPECT_EQ(file.u32(2), file.bytes.size());
}

TEST(letters_bar_chart, draws_at_most_max_chart_letters)
{
    const std::string letters(max_chart_letters + 100, 'z');
    const bmp_file file(chart_of(letters));
    EXPECT_EQ(file.width(), max_chart_letters);
    EXPECT_EQ(file.height(), 25);
    EXPECT_EQ(chart_of(letters), chart_of(letters.substr(0, max_chart_letters)));
}

TEST(letters_bar_chart, matches_the_stored_pictures)
{
    for (const std::string letters : {"ABC", "bdz"}) {
        std::ifstream in(tests_source() / "data/letters_chart" / (letters + ".bmp"), std::ios::binary);
        ASSERT_TRUE(in) << letters;
        const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(chart_of(letters), stored) << letters;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
