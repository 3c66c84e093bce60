// CRC-32, a byte at a time with the 256-entry table of the polynomial.
#include "crypto/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_crc_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc_table = make_crc_table();

}  // namespace

uint32_t crc32(const unsigned char* bytes, int64_t length)
{
    uint32_t c = 0xFFFFFFFFu;
    for (int64_t i = 0; i < length; i++) c = crc_table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t crc32(const str& bytes)
{
    return crc32(bytes.peek_bytes(), bytes.length());
}
