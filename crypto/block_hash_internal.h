// Helpers shared by the digest units only: byte-order loads and stores and the
// block driver of the 64-byte-block digests (MD4, MD5, SHA-1), which buffers
// partial blocks and compresses whole input blocks in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint32_t load_le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t load_be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline uint64_t load_be64(const unsigned char* p)
{
    return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}

inline void store_le32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline void store_be32(unsigned char* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void store_be64(unsigned char* p, uint64_t v)
{
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}

// Feeds bytes to a digest whose block has block_size bytes. count is the number
// of bytes hashed so far (it tells how much of buffer is in use); compress
// takes a pointer to one whole block. Whole blocks of the input are compressed
// where they lie; only the ragged ends pass through the buffer.
template <size_t block_size, typename compressor>
void block_update(uint64_t& count, unsigned char* buffer, const void* data, size_t length,
                  compressor compress)
{
    if (length == 0) return;
    auto* input = static_cast<const unsigned char*>(data);
    size_t used = size_t(count % block_size);
    count += length;
    if (used) {
        size_t room = block_size - used;
        if (length < room) {
            std::memcpy(buffer + used, input, length);
            return;
        }
        std::memcpy(buffer + used, input, room);
        compress(buffer);
        input += room;
        length -= room;
    }
    for (; length >= block_size; input += block_size, length -= block_size) compress(input);
    if (length) std::memcpy(buffer, input, length);
}

// The closing padding of MD4, MD5 and SHA-1: 0x80, zeros up to 56 bytes into
// the block and the message length in bits as 8 bytes, little-endian for the
// MD family and big-endian for SHA-1.
template <typename compressor>
void block_finish_64(uint64_t count, unsigned char* buffer, bool big_endian_length,
                     compressor compress)
{
    size_t used = size_t(count % 64);
    buffer[used++] = 0x80;
    if (used > 56) {
        std::memset(buffer + used, 0, 64 - used);
        compress(buffer);
        used = 0;
    }
    std::memset(buffer + used, 0, 56 - used);
    uint64_t bits = count << 3;
    if (big_endian_length) {
        store_be64(buffer + 56, bits);
    } else {
        store_le32(buffer + 56, uint32_t(bits));
        store_le32(buffer + 60, uint32_t(bits >> 32));
    }
    compress(buffer);
}
