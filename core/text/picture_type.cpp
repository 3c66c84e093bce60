// Pictures recognised by their bytes; see picture_type.h.
#include "core/text/picture_type.h"

str picture_image_type(const str& image)
{
    const int n = image.length();
    if (n >= 8 && image.leftstr(8) == str("\x89PNG\r\n\x1a\n")) return str("image/png");
    if (n >= 3 && static_cast<unsigned char>(image[0]) == 0xff && static_cast<unsigned char>(image[1]) == 0xd8 &&
        static_cast<unsigned char>(image[2]) == 0xff)
        return str("image/jpeg");
    if (n >= 6 && (image.leftstr(6) == "GIF87a" || image.leftstr(6) == "GIF89a")) return str("image/gif");
    return str();
}

bool is_picture_image(const str& image)
{
    return !picture_image_type(image).empty();
}
