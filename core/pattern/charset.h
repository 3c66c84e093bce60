// charset: a fixed set of byte values, and the alphabets of SIP texts built
// from it. The URI writer escapes every byte outside an alphabet; is_token
// checks header words. The sets are compile-time constants, so any thread may
// read them at any time, also before main.
#pragma once
#include <cstdint>

class charset {
public:
    // Every byte of members up to its terminating zero is in the set.
    constexpr explicit charset(const char* members)
    {
        for (const char* p = members; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            bits[c >> 6] |= uint64_t(1) << (c & 63);
        }
    }

    // Takes the byte as char or int alike; only its low eight bits count.
    constexpr bool contains(int byte) const
    {
        unsigned c = static_cast<unsigned>(byte) & 0xFF;
        return (bits[c >> 6] >> (c & 63)) & 1;
    }

private:
    uint64_t bits[4] = {0, 0, 0, 0};
};

// Letters and digits (alphanum of RFC 3261).
inline constexpr charset charset_alphanum{
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"};
inline constexpr charset charset_alpha{"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"};
inline constexpr charset charset_digit{"0123456789"};
inline constexpr charset charset_hex{"0123456789abcdefABCDEF"};
// unreserved of RFC 3261.
inline constexpr charset charset_unreserved{
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()"};
// Left unescaped in the user and password parts of a SIP URI.
inline constexpr charset charset_user{
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()&=+$,;?/"};
// Left unescaped in URI parameters.
inline constexpr charset charset_param{
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()[]/:&+$"};
// Left unescaped in URI headers.
inline constexpr charset charset_header{
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_.!~*'()[]/?:+$"};
// token of RFC 3261, the grave accent included.
inline constexpr charset charset_token{
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-.!%*_+`'~"};
