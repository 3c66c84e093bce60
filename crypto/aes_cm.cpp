#include "crypto/aes_cm.h"

#include <cstring>

#include "crypto/constant_time.h"

aes_cm::~aes_cm()
{
    wipe(chain, sizeof chain);
    wipe(counter, sizeof counter);
}

void aes_cm::clear()
{
    block_cipher = aes();
    std::memset(chain, 0, sizeof chain);
    std::memset(counter, 0, sizeof counter);
    keyed = false;
}

bool aes_cm::init(const str& key, const str& iv)
{
    clear();
    if (key.length() < key_size) return false;
    block_cipher.init(128, aes::mode_cbc);
    if (!block_cipher.set_encrypt_key(key.leftstr(key_size), str(static_cast<unsigned char>(0), block_size)))
        return false;
    unsigned char block[block_size] = {};
    const int n = iv.length() < block_size ? iv.length() : block_size;
    if (n > 0) std::memcpy(block, iv.get_bytes(), size_t(n));
    set_iv(block);
    keyed = true;
    return true;
}

void aes_cm::set_iv(const unsigned char iv[block_size])
{
    std::memcpy(counter, iv, block_size - 2);
    counter[14] = counter[15] = 0;
}

void aes_cm::next_block(unsigned char out[block_size])
{
    unsigned char input[block_size];
    for (int i = 0; i < block_size; i++) input[i] = counter[i] ^ chain[i];
    block_cipher.encrypt(input, out, block_size);
    std::memcpy(chain, out, block_size);
    // Only the 16-bit block counter moves; the packet's index stays put.
    if (++counter[15] == 0) ++counter[14];
}

void aes_cm::crypt(const unsigned char* in, unsigned char* out, size_t length)
{
    if (!keyed) return;
    unsigned char stream[block_size];
    for (size_t done = 0; done < length; done += block_size) {
        next_block(stream);
        const size_t n = length - done < size_t(block_size) ? length - done : size_t(block_size);
        for (size_t i = 0; i < n; i++) out[done + i] = in[done + i] ^ stream[i];
    }
    wipe(stream, sizeof stream);
}

str aes_cm::crypt(const str& data)
{
    if (!keyed || data.empty()) return str();
    str out(data);
    unsigned char* bytes = out.get_writable_bytes();
    crypt(bytes, bytes, size_t(out.length()));
    return out;
}
