// The kind of a picture by its first bytes: the one test every path that
// stores or hands out pictures uses, so that a name or a claimed type never
// decides what a browser is given.
#pragma once
#include "core/string/str.h"

// "image/png", "image/jpeg" or "image/gif" by the image's first bytes; empty
// for anything else (an SVG, a page, a script).
str picture_image_type(const str& image);
// PNG, JPEG or GIF by their first bytes.
bool is_picture_image(const str& image);
