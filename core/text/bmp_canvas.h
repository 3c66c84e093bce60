// bmp_image: a small 16-colour drawing surface for the load, call and
// call-quality graphs. Callers init it, set the palette colours they use,
// paint pixels and lines, and serve to_bmp as an "image/bmp" file.
#pragma once
#include <cstdint>

#include "core/string/str.h"

class bmp_image {
public:
    bmp_image() = default;
    // Copies share the pixel and palette buffers until one of them is painted.
    bmp_image(const bmp_image& other) = default;
    bmp_image& operator=(const bmp_image& other) = default;
    ~bmp_image();

    // Nothing set up yet (or width or bits 0).
    bool empty() const { return stride == 0; }
    // Sets the size and depth, a palette of zeros (2 to 23 bits per pixel)
    // and zero pixels. Painting and to_bmp work only at 4 bits per pixel. A
    // negative number, or a size whose pixels would not fit, gives an empty image.
    void init(int32_t width, int32_t height, int32_t bits);
    // Entry index becomes a, b, c, 255: in the file's order blue, green, red.
    // An index outside the palette is ignored.
    void set_palette(int index, unsigned char a, unsigned char b, unsigned char c);

    // Row 0 is the bottom row of the picture: y grows upwards. Points
    // outside the image are skipped; colours are palette indexes 0 to 15.
    void set_pixel(int32_t x, int32_t y, int colour);
    int get_pixel(int32_t x, int32_t y) const;
    // count pixels to the right from (x, y), never leaving the row.
    void hline(int32_t x, int32_t y, int colour, int32_t count);
    // count pixels upwards from (x, y), never leaving the image.
    void vline(int32_t x, int32_t y, int colour, int32_t count);
    // From (x0, y0), not painted, to (x1, y1), painted; a single point
    // when both are the same.
    void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int colour);

    // The bytes of a BMP file (bottom-up rows, uncompressed); empty unless
    // the image has 4 bits per pixel.
    str to_bmp() const;

    int32_t get_width() const { return width; }
    int32_t get_height() const { return height; }
    int32_t get_bits() const { return bits; }
    int32_t get_stride() const { return stride; }
    const str& get_pixels() const { return pixels; }
    const str& get_palette() const { return palette; }

private:
    bool paintable(int32_t x, int32_t y) const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    int32_t stride = 0;
    str pixels;
    str palette;
};
