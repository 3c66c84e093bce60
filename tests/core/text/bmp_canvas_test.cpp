// The 16-colour canvas: nibble layout, clipped lines, the exact BMP bytes,
// and a drawn chart read back by ImageMagick (identify and convert), which
// must see its size, palette colours and bottom-up rows as we meant them.
#include "core/text/bmp_canvas.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

using point = std::pair<int, int>;

uint32_t get32(const str& file, int at)
{
    const unsigned char* b = file.peek_bytes() + at;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t get16(const str& file, int at)
{
    const unsigned char* b = file.peek_bytes() + at;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8;
}

std::set<point> painted(const bmp_image& image)
{
    std::set<point> result;
    for (int y = 0; y < image.get_height(); y++) {
        for (int x = 0; x < image.get_width(); x++) {
            if (image.get_pixel(x, y) != 0) result.insert({x, y});
        }
    }
    return result;
}

bool all_zero(const str& bytes)
{
    for (int i = 0; i < bytes.length(); i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Runs a shell command; its standard output, and false unless it exited 0.
bool run(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    return pclose(pipe) == 0;
}

TEST(bmp_image, set_up)
{
    bmp_image image;
    EXPECT_TRUE(image.empty());
    image.init(0, 10, 4);
    EXPECT_TRUE(image.empty());
    image.init(241, 101, 4);
    EXPECT_FALSE(image.empty());
    EXPECT_EQ(image.get_stride(), 124);
    EXPECT_EQ(image.get_pixels().length(), 12524);
    EXPECT_TRUE(all_zero(image.get_pixels()));
    EXPECT_EQ(image.get_palette().length(), 64);
    EXPECT_TRUE(all_zero(image.get_palette()));

    struct size_case {
        int width, height, bits, stride, palette;
    };
    const size_case cases[] = {
        {1, 1, 4, 4, 64},      {8, 2, 4, 4, 64},    {9, 2, 4, 8, 64},   {3, 1, 1, 4, 0},
        {3, 1, 8, 4, 1024},    {3, 1, 24, 12, 0},   {-5, 3, 4, 0, 0},   {10, -1, 4, 0, 0},
        {2000000000, 2000000000, 4, 0, 0},
    };
    for (const size_case& c : cases) {
        image.init(c.width, c.height, c.bits);
        EXPECT_EQ(image.get_stride(), c.stride) << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(image.get_palette().length(), c.palette) << c.width << "x" << c.height << "x" << c.bits;
        EXPECT_EQ(image.get_pixels().length(), int64_t(c.stride) * (c.stride ? c.height : 0));
    }
}

TEST(bmp_image, pixels_share_bytes_two_to_one)
{
    bmp_image image;
    image.init(241, 101, 4);
    image.set_pixel(2, 0, 5);
    image.set_pixel(3, 0, 7);
    EXPECT_EQ(static_cast<unsigned char>(image.get_pixels()[1]), 0x57);
    EXPECT_EQ(image.get_pixel(2, 0), 5);
    EXPECT_EQ(image.get_pixel(3, 0), 7);
    image.set_pixel(2, 0, 1);
    EXPECT_EQ(image.get_pixel(3, 0), 7) << "the neighbour in the same byte stays";
    image.set_pixel(240, 100, 15);
    EXPECT_EQ(static_cast<unsigned char>(image.get_pixels()[100 * 124 + 120]), 0xF0);
    image.set_pixel(5, 1, 0x13);
    EXPECT_EQ(image.get_pixel(4, 1), 0) << "a colour above 15 does not spill";
    EXPECT_EQ(image.get_pixel(5, 1), 3);

    // Outside the image nothing changes and reading gives 0.
    str before = image.get_pixels();
    const point outside[] = {{-1, 0}, {241, 0}, {0, -1}, {0, 101}, {-2147483647 - 1, 5}};
    for (const point& p : outside) {
        image.set_pixel(p.first, p.second, 9);
        EXPECT_EQ(image.get_pixel(p.first, p.second), 0);
    }
    EXPECT_EQ(image.get_pixels(), before);

    bmp_image deep;
    deep.init(8, 8, 8);
    deep.set_pixel(1, 1, 3);
    deep.hline(0, 0, 3, 4);
    deep.vline(0, 0, 3, 4);
    deep.line(0, 0, 5, 5, 3);
    EXPECT_EQ(deep.get_pixel(1, 1), 0);
    EXPECT_TRUE(all_zero(deep.get_pixels()));
    EXPECT_TRUE(deep.to_bmp().empty());
}

TEST(bmp_image, copies_share_until_painted)
{
    bmp_image image;
    image.init(16, 4, 4);
    image.set_pixel(1, 1, 4);
    bmp_image copy(image);
    copy.set_pixel(1, 1, 9);
    copy.set_palette(0, 1, 2, 3);
    EXPECT_EQ(image.get_pixel(1, 1), 4);
    EXPECT_EQ(copy.get_pixel(1, 1), 9);
    EXPECT_TRUE(all_zero(image.get_palette()));
}

TEST(bmp_image, lines)
{
    struct line_case {
        const char* name;
        void (*draw)(bmp_image&);
        std::set<point> expected;
    };
    const line_case cases[] = {
        {"hline stops at the row end", [](bmp_image& i) { i.hline(238, 0, 1, 10); }, {{238, 0}, {239, 0}, {240, 0}}},
        {"hline count", [](bmp_image& i) { i.hline(5, 7, 1, 3); }, {{5, 7}, {6, 7}, {7, 7}}},
        {"hline from outside", [](bmp_image& i) { i.hline(-2, 0, 1, 5); }, {}},
        {"vline stops at the top", [](bmp_image& i) { i.vline(0, 99, 1, 5); }, {{0, 99}, {0, 100}}},
        {"vline count", [](bmp_image& i) { i.vline(7, 3, 1, 2); }, {{7, 3}, {7, 4}}},
        {"vline zero count", [](bmp_image& i) { i.vline(7, 3, 1, 0); }, {}},
        {"line leaves out its start", [](bmp_image& i) { i.line(0, 0, 3, 1, 2); }, {{1, 0}, {2, 1}, {3, 1}}},
        {"line of one point", [](bmp_image& i) { i.line(4, 4, 4, 4, 2); }, {{4, 4}}},
        {"steep line", [](bmp_image& i) { i.line(0, 0, 1, 3, 2); }, {{0, 1}, {1, 2}, {1, 3}}},
        {"leftwards", [](bmp_image& i) { i.line(3, 0, 0, 0, 2); }, {{2, 0}, {1, 0}, {0, 0}}},
        // Falling lines reach their end point like rising ones.
        {"falling", [](bmp_image& i) { i.line(0, 1, 3, 0, 2); }, {{1, 1}, {2, 0}, {3, 0}}},
        {"back down", [](bmp_image& i) { i.line(2, 1, 0, 0, 2); }, {{1, 0}, {0, 0}}},
        {"steep falling", [](bmp_image& i) { i.line(0, 3, 1, 0, 2); }, {{0, 2}, {1, 1}, {1, 0}}},
        {"clipped at the edges", [](bmp_image& i) { i.line(-2, 50, 2, 50, 2); }, {{0, 50}, {1, 50}, {2, 50}}},
    };
    for (const line_case& c : cases) {
        bmp_image image;
        image.init(241, 101, 4);
        c.draw(image);
        EXPECT_EQ(painted(image), c.expected) << c.name;
    }
    // A line far wider than the image paints its whole row at once.
    bmp_image wide;
    wide.init(241, 101, 4);
    wide.line(-2000000000, 7, 2000000000, 7, 2);
    std::set<point> row;
    for (int x = 0; x < 241; x++) row.insert({x, 7});
    EXPECT_EQ(painted(wide), row);
}

TEST(bmp_image, file_bytes)
{
    bmp_image image;
    image.init(241, 101, 4);
    image.set_palette(1, 255, 0, 0);
    image.set_palette(16, 1, 1, 1);  // outside the palette: ignored
    image.set_pixel(0, 0, 1);
    str file = image.to_bmp();
    ASSERT_EQ(file.length(), 12642);
    EXPECT_EQ(file.leftstr(2), "BM");
    struct field {
        int offset, size;
        uint32_t value;
    };
    const field fields[] = {{2, 4, 12642}, {6, 4, 0},    {10, 4, 118}, {14, 4, 40}, {18, 4, 241},
                            {22, 4, 101},  {26, 2, 1},   {28, 2, 4},   {30, 4, 0},  {34, 4, 0},
                            {38, 4, 3780}, {42, 4, 3780}, {46, 4, 16}, {50, 4, 16}};
    for (const field& f : fields) {
        EXPECT_EQ(f.size == 4 ? get32(file, f.offset) : get16(file, f.offset), f.value) << "offset " << f.offset;
    }
    EXPECT_EQ(file.midstr(54 + 4, 4), str("\xff\x00\x00\xff", 4));
    EXPECT_EQ(file.midstr(54, 4), str("\0\0\0\0", 4));
    EXPECT_EQ(static_cast<unsigned char>(file[118]), 0x10) << "row 0 comes first";
}

// The graphs' size, drawn and read back by ImageMagick.
TEST(bmp_image, chart_read_by_imagemagick)
{
    std::string output;
    if (!run("command -v identify >/dev/null 2>&1 && command -v convert >/dev/null 2>&1", output)) {
        if (std::getenv("CI")) FAIL() << "ImageMagick (identify, convert) is missing";
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    bmp_image chart;
    chart.init(241, 101, 4);
    chart.set_palette(0, 255, 255, 255);  // white background
    chart.set_palette(1, 0, 0, 0);        // black axes
    chart.set_palette(2, 0, 0, 255);      // red curve (blue, green, red order)
    chart.set_palette(3, 255, 0, 0);      // blue grid
    chart.hline(0, 0, 1, 241);
    chart.vline(0, 0, 1, 101);
    for (int y = 20; y < 101; y += 20) chart.hline(1, y, 3, 240);
    int values[] = {10, 40, 35, 90, 60, 100, 5};
    for (int i = 0; i + 1 < 7; i++) chart.line(i * 40, values[i], (i + 1) * 40, values[i + 1], 2);
    str file = chart.to_bmp();
    ASSERT_EQ(file.length(), 12642);

    char pattern[] = "/tmp/bmp_canvas_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.peek_bytes(), size_t(file.length())), ssize_t(file.length()));
    close(fd);
    std::string path = pattern;

    ASSERT_TRUE(run("identify -format '%m %w %h %b\\n' 'bmp:" + path + "' 2>&1", output)) << output;
    EXPECT_EQ(output, "BMP3 241 101 12642B\n") << "a version 3 BMP (40-byte header)";

    // Every pixel as ImageMagick sees it ("x,y: (...)  #RRGGBB ..."); its
    // row 0 is the top of the picture, ours the bottom.
    ASSERT_TRUE(run("convert 'bmp:" + path + "' -depth 8 txt:- 2>&1", output)) << output.substr(0, 200);
    unlink(path.c_str());
    std::vector<std::string> seen(241 * 101);
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        at = end + 1;
        int x, y;
        size_t hash = line.find('#');
        if (line.empty() || line[0] == '#' || hash == std::string::npos) continue;
        if (std::sscanf(line.c_str(), "%d,%d:", &x, &y) != 2 || x < 0 || x >= 241 || y < 0 || y >= 101) continue;
        seen[size_t(y) * 241 + size_t(x)] = line.substr(hash, 7);
    }
    const char* expected_colour[] = {"#FFFFFF", "#000000", "#FF0000", "#0000FF"};
    int mismatches = 0;
    for (int y = 0; y < 101; y++) {
        for (int x = 0; x < 241; x++) {
            const std::string& got = seen[size_t(100 - y) * 241 + size_t(x)];
            if (got != expected_colour[chart.get_pixel(x, y)] && ++mismatches <= 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << " reads " << got;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(chart.get_pixel(0, 0), 1);
    EXPECT_EQ(chart.get_pixel(240, 5), 2) << "the curve's last point";
    EXPECT_EQ(chart.get_pixel(100, 40), 3);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
