// RC4 key scheduling and keystream generation.
#include "crypto/rc4.h"

#include <utility>

cipher_rc4::cipher_rc4()
{
    for (int x = 0; x < 256; x++) state[x] = x;
}

void cipher_rc4::set_key(const str& key)
{
    const unsigned char* bytes = key.get_bytes();
    int length = key.length();
    i = 0;
    j = 0;
    for (int x = 0; x < 256; x++) state[x] = x;
    int k = 0;
    for (int x = 0; x < 256; x++) {
        int key_byte = length > 0 ? bytes[k] : 0;
        if (++k >= length) k = 0;
        j = (j + state[x] + key_byte) & 255;
        std::swap(state[x], state[j]);
    }
    j = 0;
}

void cipher_rc4::crypt(const unsigned char* in, unsigned char* out, size_t length)
{
    int32_t x = i, y = j;
    for (size_t n = 0; n < length; n++) {
        x = (x + 1) & 255;
        int32_t sx = state[x];
        y = (y + sx) & 255;
        int32_t sy = state[y];
        state[x] = sy;
        state[y] = sx;
        out[n] = uint8_t(in[n] ^ state[(sx + sy) & 255]);
    }
    i = x;
    j = y;
}

str cipher_rc4::crypt(const str& input)
{
    if (input.empty()) return str();
    str output(input.get_bytes(), input.length());
    unsigned char* bytes = output.get_writable_bytes();
    crypt(bytes, bytes, size_t(output.length()));
    return output;
}
