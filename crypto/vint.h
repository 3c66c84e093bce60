// vint: the signed big integer under all RSA arithmetic, with the modular
// operations RSA needs (pow_mod, mod_inverse, Barrett reduction). Values enter
// and leave as big-endian bytes; vint_modulus keeps a modulus ready for many
// exponentiations (RSA keys hold one per prime and one for n).
#pragma once
#include <cstdint>

#include "core/string/str.h"

class vint {
public:
    vint() {}
    vint(int value);
    // The unsigned big-endian integer written in the bytes; never negative.
    explicit vint(const str& bytes);

    // The magnitude as big-endian bytes, four per digit, with leading zero
    // bytes dropped while the text is longer than min_length (never padded).
    str get_bytes(int min_length) const;
    // The magnitude as exactly length big-endian bytes, zero-filled on the
    // left; empty when the value does not fit.
    str to_bytes_padded(int length) const;
    // The four bytes of one digit as it is stored.
    static str digit2str(uint32_t digit);

    int num_digits() const { return digits.length() / 4; }
    int get_length() const { return digits.length(); }
    int num_bits() const;
    bool empty() const { return digits.empty(); }
    bool odd() const;
    bool negative() const { return sign; }
    // Digit i from the lowest; 0 past the top.
    uint32_t digit(int i) const;
    // Bit i of the magnitude.
    bool bit(int i) const;

    vint operator+(const vint& other) const;
    vint operator-(const vint& other) const;
    vint operator*(const vint& other) const;
    // Truncated division; a zero divisor gives zero for both.
    vint operator/(const vint& divisor) const;
    // The remainder carries the dividend's sign (as in C).
    vint operator%(const vint& divisor) const;
    vint operator/(int divisor) const;
    vint operator<<(int bits) const;
    vint operator>>(int bits) const;
    vint& operator+=(const vint& other);
    vint& operator-=(const vint& other);
    vint negate() const;
    vint abs() const;

    // Sign and digits both; a "negative zero" differs from zero here.
    bool operator==(const vint& other) const;
    bool operator!=(const vint& other) const { return !(*this == other); }
    // Zero equals 0 whatever its sign.
    bool operator==(int value) const;
    bool operator!=(int value) const { return !(*this == value); }
    bool operator>(const vint& other) const { return compare(*this, other) > 0; }
    bool operator>=(const vint& other) const { return compare(*this, other) >= 0; }
    bool operator<(const vint& other) const { return compare(*this, other) < 0; }
    bool operator<=(const vint& other) const { return compare(*this, other) <= 0; }

    // Signed order: -1, 0 or 1 (zeros of either sign are equal).
    static int compare(const vint& a, const vint& b);
    // Order of the magnitudes.
    static int compare_magnitude(const vint& a, const vint& b);
    // Quotient and remainder of the magnitudes (restoring binary division).
    static void divide_magnitude(const vint& dividend, const vint& divisor, vint* quotient,
                                 vint* remainder);
    // From little-endian 32-bit digits; trims the top.
    static vint from_digits(const uint32_t* digits, int count, bool negative);
    // The remainder of the magnitude by a small divisor (above 0).
    uint32_t mod_small(uint32_t divisor) const;

private:
    bool sign = false;  // true when negative
    str digits;         // 32-bit digits, least significant first, host order
};

extern const vint vint_one;

// base^exponent mod modulus for non-negative base and exponent; one for an
// exponent of zero, zero for a modulus of zero or below.
vint pow_mod(const vint& base, const vint& exponent, const vint& modulus);
// A value congruent to x^-1 mod modulus, or zero when there is none.
vint mod_inverse(const vint& x, const vint& modulus);
// x mod modulus for 0 <= x < 2^(64k) (k digits of the modulus), with
// mu = floor(2^(64k) / modulus). Digits of 32 bits, as stored.
vint barrett_reduce(const vint& x, const vint& modulus, const vint& mu);

// A positive modulus with its Barrett constant worked out once, for callers
// that reduce by the same modulus many times. The arithmetic runs on 64-bit
// limbs without allocating inside the loops.
class vint_modulus {
public:
    vint_modulus() {}
    explicit vint_modulus(const vint& modulus) { set(modulus); }
    // A zero or negative modulus leaves the object empty.
    void set(const vint& modulus);
    void clear();
    bool empty() const { return limb_count == 0; }
    const vint& value() const { return m; }
    int limbs() const { return limb_count; }

    // x mod m for any non-negative x.
    vint reduce(const vint& x) const;
    // a * b mod m for non-negative a and b below m.
    vint mul(const vint& a, const vint& b) const;
    // base^exponent mod m for non-negative base and exponent. The sequence of
    // squarings and multiplications depends only on the exponent's length,
    // and the table of powers is read without secret-dependent addresses.
    vint pow(const vint& base, const vint& exponent) const;

private:
    vint m;
    str limb_data;  // the m limbs, then the k + 1 limbs of mu, 64 bits each
    int limb_count = 0;
};
