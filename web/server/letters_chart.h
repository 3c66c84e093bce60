// A tiny bar chart drawn from a string of letters, one bar a letter: "a" is
// an empty column, "b" one pixel, "z" 25. The router serves it for
// "performance/<letters>.bmp" as "image/bmp".
#pragma once
#include "core/string/str.h"

// The longest text drawn; bytes beyond it are ignored, so a long path
// cannot ask for a large picture.
constexpr int max_chart_letters = 256;

// The chart as a BMP file: one column a byte, as high as the tallest bar
// (at least 1 pixel). The first bar is red, the others green, on white;
// bytes below "a" draw nothing.
str letters_bar_chart(const str& letters);
