// The letters bar chart on the 4-bit canvas: white ground, the first bar red
// and the rest green, each bar standing on the bottom row.
#include "web/server/letters_chart.h"

#include <cstdint>

#include "core/text/bmp_canvas.h"

namespace {

enum chart_colour { white = 0, black = 1, red = 2, green = 3 };

// A letter's bar: "a" 0, "z" 25. Bytes below "a" are negative as signed
// bytes, and so are those of 225 and up, which wrap.
int8_t bar_of(char letter)
{
    return static_cast<int8_t>(static_cast<unsigned char>(letter) - 'a');
}

}  // namespace

str letters_bar_chart(const str& letters)
{
    const str drawn = letters.length() > max_chart_letters ? letters.leftstr(max_chart_letters) : letters;
    const int width = drawn.length();
    int height = 1;
    for (int x = 0; x < width; x++) {
        const int bar = bar_of(drawn[x]);
        if (bar > height) height = bar;
    }
    bmp_image chart;
    chart.init(width, height, 4);
    // Palette entries are blue, green, red as the file keeps them.
    chart.set_palette(white, 255, 255, 255);
    chart.set_palette(black, 0, 0, 0);
    chart.set_palette(red, 0, 0, 255);
    chart.set_palette(green, 0, 255, 0);
    for (int x = 0; x < width; x++) {
        const int bar = bar_of(drawn[x]);
        if (bar > 0) chart.vline(x, 0, x == 0 ? red : green, bar);
    }
    return chart.to_bmp();
}
