// Constant-time comparison: every byte is read and the differences are folded
// together, so an attacker timing the answer learns nothing about the
// position of the first wrong byte.
#include "crypto/constant_time.h"

bool equal_constant_time(const void* a, const void* b, size_t length)
{
    // volatile keeps the compiler from turning the fold into an early exit.
    auto* x = static_cast<const volatile unsigned char*>(a);
    auto* y = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (size_t n = 0; n < length; n++) difference |= x[n] ^ y[n];
    return difference == 0;
}

bool equal_constant_time(const str& a, const str& b)
{
    if (a.length() != b.length()) return false;
    return equal_constant_time(a.get_bytes(), b.get_bytes(), size_t(a.length()));
}

void wipe(void* data, size_t length)
{
    auto* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t n = 0; n < length; n++) bytes[n] = 0;
}
