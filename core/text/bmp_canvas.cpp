// The 4-bit canvas: two pixels per byte (even x in the high half), rows of a
// whole number of 4-byte words, and the BMP file with a 40-byte information
// header and the palette in front of the pixel rows.
#include "core/text/bmp_canvas.h"

#include <cstring>

namespace {

constexpr int bmp_header_bytes = 54;
constexpr int32_t pixels_per_metre = 3780;  // 96 dots per inch
// Pixel bytes one image may hold; far above any graph and well inside a str.
constexpr int64_t max_pixel_bytes = int64_t(1) << 28;

void put16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, uint32_t value)
{
    put16(at, value);
    put16(at + 2, value >> 16);
}

// The pixel (x, y) of a checked position.
void paint(unsigned char* pixels, int32_t stride, int32_t x, int32_t y, int colour)
{
    unsigned char& byte = pixels[int64_t(y) * stride + x / 2];
    // Masked, so that a colour above 15 cannot spill into the neighbour pixel.
    colour &= 0x0F;
    if (x & 1) byte = static_cast<unsigned char>((byte & 0xF0) | colour);
    else byte = static_cast<unsigned char>((byte & 0x0F) | (colour << 4));
}

// n / d rounded to the nearest integer, halves away from zero. Adding d / 2
// alone before a truncating division rounds a negative quotient towards zero,
// which moves every falling line up by a pixel and misses its end point.
int64_t nearest(int64_t n, int64_t d)
{
    return ((n < 0) == (d < 0) ? n + d / 2 : n - d / 2) / d;
}

} // namespace

bmp_image::~bmp_image()
{
    palette.clear();
    pixels.clear();
}

void bmp_image::init(int32_t new_width, int32_t new_height, int32_t new_bits)
{
    int64_t row = (int64_t(new_width) * new_bits + 31) / 32 * 4;
    bool fits = new_width >= 0 && new_height >= 0 && new_bits >= 0 && row * new_height <= max_pixel_bytes;
    if (!fits) new_width = new_height = new_bits = 0, row = 0;
    width = new_width;
    height = new_height;
    bits = new_bits;
    stride = int32_t(row);
    palette.clear();
    if (bits > 1 && bits < 24) {
        int n = (1 << bits) * 4;
        palette.writable(n);
        std::memset(palette.get_writable_bytes(), 0, size_t(n));
    }
    pixels.clear();
    int n = int(int64_t(stride) * height);
    if (n > 0) {
        pixels.writable(n);
        std::memset(pixels.get_writable_bytes(), 0, size_t(n));
    }
}

void bmp_image::set_palette(int index, unsigned char a, unsigned char b, unsigned char c)
{
    if (index < 0 || int64_t(index) * 4 + 4 > palette.length()) return;
    unsigned char* entry = palette.get_writable_bytes() + index * 4;
    entry[0] = a;
    entry[1] = b;
    entry[2] = c;
    entry[3] = 255;
}

bool bmp_image::paintable(int32_t x, int32_t y) const
{
    return bits == 4 && x >= 0 && x < width && y >= 0 && y < height;
}

void bmp_image::set_pixel(int32_t x, int32_t y, int colour)
{
    if (!paintable(x, y)) return;
    paint(pixels.get_writable_bytes(), stride, x, y, colour);
}

int bmp_image::get_pixel(int32_t x, int32_t y) const
{
    if (!paintable(x, y)) return 0;
    unsigned char byte = pixels.peek_bytes()[int64_t(y) * stride + x / 2];
    return (x & 1) ? (byte & 0x0F) : (byte >> 4);
}

void bmp_image::hline(int32_t x, int32_t y, int colour, int32_t count)
{
    if (!paintable(x, y)) return;
    unsigned char* bytes = pixels.get_writable_bytes();
    for (; count > 0 && x < width; x++, count--) paint(bytes, stride, x, y, colour);
}

void bmp_image::vline(int32_t x, int32_t y, int colour, int32_t count)
{
    if (!paintable(x, y)) return;
    unsigned char* bytes = pixels.get_writable_bytes();
    for (; count > 0 && y < height; y++, count--) paint(bytes, stride, x, y, colour);
}

void bmp_image::line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour)
{
    int64_t dx = int64_t(x1) - x0;
    int64_t dy = int64_t(y1) - y0;
    if (dx == 0 && dy == 0) {
        set_pixel(x0, y0, colour);
        return;
    }
    if (bits != 4 || width <= 0 || height <= 0) return;
    unsigned char* bytes = pixels.get_writable_bytes();
    bool along_x = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    int64_t run = along_x ? dx : dy;
    int64_t rise = along_x ? dy : dx;
    int64_t origin = along_x ? x0 : y0;
    int64_t limit = along_x ? width : height;
    // Only the steps whose leading coordinate lies inside the image can paint,
    // so a line far outside costs nothing; the points painted are the same.
    int64_t first, last;
    if (run > 0) {
        first = 1 > -origin ? 1 : -origin;
        last = run < limit - 1 - origin ? run : limit - 1 - origin;
    } else {
        first = run > -origin ? run : -origin;
        last = -1 < limit - 1 - origin ? -1 : limit - 1 - origin;
    }
    for (int64_t i = first; i <= last; i++) {
        int64_t lead = origin + i;
        int64_t side = (along_x ? y0 : x0) + nearest(rise * i, run);
        int64_t x = along_x ? lead : side;
        int64_t y = along_x ? side : lead;
        if (x >= 0 && x < width && y >= 0 && y < height) paint(bytes, stride, int32_t(x), int32_t(y), colour);
    }
}

str bmp_image::to_bmp() const
{
    str file;
    if (bits != 4) return file;
    uint32_t palette_bytes = uint32_t(palette.length());
    uint32_t pixel_bytes = uint32_t(pixels.length());
    uint32_t total = bmp_header_bytes + palette_bytes + pixel_bytes;
    file.writable(int(total));
    unsigned char* out = file.get_writable_bytes();
    std::memset(out, 0, bmp_header_bytes);
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, total);
    put32(out + 10, bmp_header_bytes + palette_bytes);
    put32(out + 14, 40);
    put32(out + 18, uint32_t(width));
    put32(out + 22, uint32_t(height));
    put16(out + 26, 1);
    put16(out + 28, uint32_t(bits));
    put32(out + 38, pixels_per_metre);
    put32(out + 42, pixels_per_metre);
    put32(out + 46, 1u << bits);
    put32(out + 50, 1u << bits);
    if (palette_bytes) std::memcpy(out + bmp_header_bytes, palette.peek_bytes(), palette_bytes);
    if (pixel_bytes) std::memcpy(out + bmp_header_bytes + palette_bytes, pixels.peek_bytes(), pixel_bytes);
    return file;
}
