// CBC record plaintexts and their constant-time check. The check reads every
// possible padding byte, computes the MAC with as many SHA-1 compressions as
// the longest content the record could hold, and picks the received MAC out
// of every position it could occupy; only the final verdict branches.
#include "crypto/tls/cbc_record.h"

#include <cstring>

#include "crypto/constant_time.h"
#include "crypto/hmac.h"
#include "crypto/sha1.h"

namespace {

// Masks: all ones for true, zero for false. Operands stay below 2^31.
uint32_t mask_less(uint32_t a, uint32_t b)
{
    return 0u - ((a - b) >> 31);
}

uint32_t mask_equal(uint32_t a, uint32_t b)
{
    uint32_t x = a ^ b;
    return 0u - (((x | (0u - x)) >> 31) ^ 1u);
}

void mac_header(unsigned char header[13], uint64_t sequence, int type, const unsigned char version[2], int length)
{
    for (int i = 7; i >= 0; i--) {
        header[i] = static_cast<unsigned char>(sequence);
        sequence >>= 8;
    }
    header[8] = static_cast<unsigned char>(type);
    header[9] = version[0];
    header[10] = version[1];
    header[11] = static_cast<unsigned char>(length >> 8);
    header[12] = static_cast<unsigned char>(length);
}

// SHA-1 compressions for a message of m bytes, padding included.
int sha1_blocks(int64_t m)
{
    return int((m + 8) / 64 + 1);
}

// HMAC-SHA1 over header and length bytes of data, followed by the dummy
// compressions that bring the inner hash to the count for max_length bytes.
void hmac_sha1_fixed_time(const str& secret, const unsigned char header[13], const unsigned char* data, int length,
                          int max_length, unsigned char out[20])
{
    unsigned char key[64] = {};
    str key_bytes = secret.length() > 64 ? sha1_binary(secret) : secret;
    std::memcpy(key, key_bytes.get_bytes(), size_t(key_bytes.length()));
    unsigned char pad[64];
    for (int i = 0; i < 64; i++) pad[i] = key[i] ^ 0x36;

    sha1_ctx inner;
    sha1_reset(inner);
    sha1_update(inner, pad, 64);
    sha1_update(inner, header, 13);
    sha1_update(inner, data, size_t(length));
    unsigned char inner_digest[20];
    sha1_finish(inner, inner_digest);

    int extra = sha1_blocks(64 + 13 + int64_t(max_length)) - sha1_blocks(64 + 13 + int64_t(length));
    uint32_t dummy_state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    for (int i = 0; i < extra; i++) sha1_transform(dummy_state, pad);
    // Keeps the dummy work from being optimised away.
    volatile uint32_t sink = dummy_state[0];
    (void)sink;

    for (int i = 0; i < 64; i++) pad[i] = key[i] ^ 0x5c;
    sha1_ctx outer;
    sha1_reset(outer);
    sha1_update(outer, pad, 64);
    sha1_update(outer, inner_digest, 20);
    sha1_finish(outer, out);
    wipe(key, sizeof key);
    wipe(pad, sizeof pad);
}

}  // namespace

str cbc_record_plaintext(const str& mac_secret, uint64_t sequence, int type, const unsigned char version[2],
                         const str& content, int block_size)
{
    unsigned char header[13];
    mac_header(header, sequence, type, version, content.length());
    str mac = hmac_sha1(mac_secret, str(header, 13) + content);
    int r = (content.length() + mac.length() + 1) % block_size;
    int padding = r == 0 ? 0 : block_size - r;
    str plain = content + mac;
    plain += str(static_cast<unsigned char>(padding), padding + 1);
    return plain;
}

int cbc_record_check(const str& mac_secret, uint64_t sequence, int type, const unsigned char version[2],
                     const unsigned char* plain, int length, int block_size)
{
    // The length is public: it is on the wire.
    if (length < cbc_mac_size + 1 || block_size <= 0 || length % block_size != 0) return -1;

    uint32_t padding = plain[length - 1];
    uint32_t good = mask_less(padding + cbc_mac_size, uint32_t(length));
    int checked = length < 256 ? length : 256;
    for (int i = 0; i < checked; i++) {
        uint32_t in_padding = mask_less(uint32_t(i), padding + 1);
        uint32_t differs = ~mask_equal(plain[length - 1 - i], padding);
        good &= ~(in_padding & differs);
    }
    // With bad padding the MAC is taken over the longest content instead, so
    // that the work done matches that of a record with no padding.
    padding &= good;
    int content_length = length - 1 - int(padding) - cbc_mac_size;
    int max_content = length - 1 - cbc_mac_size;

    unsigned char header[13];
    mac_header(header, sequence, type, version, content_length);
    unsigned char expected[cbc_mac_size];
    hmac_sha1_fixed_time(mac_secret, header, plain, content_length, max_content, expected);

    // The received MAC starts at content_length, somewhere in the last
    // 256 + 20 bytes before the length byte: read all of them.
    unsigned char received[cbc_mac_size] = {};
    int scan_from = max_content - 255 > 0 ? max_content - 255 : 0;
    for (int k = scan_from; k < length - 1; k++) {
        uint32_t offset = uint32_t(k - content_length);
        for (int j = 0; j < cbc_mac_size; j++)
            received[j] |= static_cast<unsigned char>(plain[k] & mask_equal(offset, uint32_t(j)));
    }
    unsigned char difference = 0;
    for (int j = 0; j < cbc_mac_size; j++) difference |= received[j] ^ expected[j];
    good &= mask_equal(difference, 0);
    return good ? content_length : -1;
}
