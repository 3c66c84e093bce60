// vint arithmetic: schoolbook operations on 32-bit digits kept in a str, the
// bit-by-bit division, binary modular inversion, and the exponentiation engine
// of vint_modulus, which works on 64-bit limbs with 128-bit products and
// Barrett reduction so that its loops neither divide nor allocate.
#include "crypto/vint.h"

#include <cstring>
#include <utility>
#include <vector>

const vint vint_one(1);

namespace {

using digit_vector = std::vector<uint32_t>;

digit_vector load(const str& digits)
{
    digit_vector out(size_t(digits.length() / 4));
    if (!out.empty()) std::memcpy(out.data(), digits.peek_bytes(), out.size() * 4);
    return out;
}

void trim(digit_vector& d)
{
    while (!d.empty() && d.back() == 0) d.pop_back();
}

int compare_digits(const uint32_t* a, int na, const uint32_t* b, int nb)
{
    while (na > 0 && a[na - 1] == 0) na--;
    while (nb > 0 && b[nb - 1] == 0) nb--;
    if (na != nb) return na > nb ? 1 : -1;
    for (int i = na - 1; i >= 0; i--) {
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    }
    return 0;
}

digit_vector add_digits(const digit_vector& a, const digit_vector& b)
{
    const digit_vector& longer = a.size() >= b.size() ? a : b;
    const digit_vector& shorter = a.size() >= b.size() ? b : a;
    digit_vector out(longer.size() + 1);
    uint64_t carry = 0;
    for (size_t i = 0; i < longer.size(); i++) {
        uint64_t sum = uint64_t(longer[i]) + (i < shorter.size() ? shorter[i] : 0) + carry;
        out[i] = uint32_t(sum);
        carry = sum >> 32;
    }
    out[longer.size()] = uint32_t(carry);
    trim(out);
    return out;
}

// a - b for a not below b.
digit_vector sub_digits(const digit_vector& a, const digit_vector& b)
{
    digit_vector out(a.size());
    int64_t borrow = 0;
    for (size_t i = 0; i < a.size(); i++) {
        int64_t diff = int64_t(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
        borrow = diff < 0;
        out[i] = uint32_t(diff);
    }
    trim(out);
    return out;
}

digit_vector mul_digits(const digit_vector& a, const digit_vector& b)
{
    if (a.empty() || b.empty()) return {};
    // Low and high halves of every digit product go into 64-bit accumulators;
    // one pass then moves the carries up. An accumulator gets at most
    // 2 * min(n, m) additions below 2^32, far from overflowing.
    std::vector<uint64_t> acc(a.size() + b.size() + 1, 0);
    for (size_t i = 0; i < a.size(); i++) {
        for (size_t j = 0; j < b.size(); j++) {
            uint64_t product = uint64_t(a[i]) * b[j];
            acc[i + j] += uint32_t(product);
            acc[i + j + 1] += product >> 32;
        }
    }
    digit_vector out(acc.size());
    uint64_t carry = 0;
    for (size_t i = 0; i < acc.size(); i++) {
        uint64_t value = acc[i] + carry;
        out[i] = uint32_t(value);
        carry = value >> 32;
    }
    trim(out);
    return out;
}

digit_vector shift_left_digits(const digit_vector& a, int bits)
{
    if (a.empty()) return {};
    int whole = bits / 32;
    int rest = bits % 32;
    digit_vector out(size_t(whole) + a.size() + 1, 0);
    uint32_t carry = 0;
    for (size_t i = 0; i < a.size(); i++) {
        out[size_t(whole) + i] = (a[i] << rest) | carry;
        carry = rest ? a[i] >> (32 - rest) : 0;
    }
    out[size_t(whole) + a.size()] = carry;
    trim(out);
    return out;
}

digit_vector shift_right_digits(const digit_vector& a, int bits)
{
    size_t whole = size_t(bits / 32);
    int rest = bits % 32;
    if (whole >= a.size()) return {};
    digit_vector out(a.size() - whole);
    for (size_t i = 0; i < out.size(); i++) {
        uint64_t above = i + whole + 1 < a.size() ? a[i + whole + 1] : 0;
        out[i] = uint32_t(((above << 32) | a[i + whole]) >> rest);
    }
    trim(out);
    return out;
}

// Restoring binary long division of magnitudes: the divisor is moved up by
// whole digits until it is not below the dividend, then walked back down one
// bit at a time, subtracting wherever it fits. Works in place on two buffers.
void divide_digits(const digit_vector& dividend, const digit_vector& divisor,
                   digit_vector* quotient, digit_vector* remainder)
{
    digit_vector q;
    digit_vector r = dividend;
    trim(r);
    digit_vector d = divisor;
    trim(d);
    if (d.empty()) {
        r.clear();
    } else if (compare_digits(r.data(), int(r.size()), d.data(), int(d.size())) >= 0) {
        size_t shift_digits = 0;
        while (compare_digits(d.data(), int(d.size()), r.data(), int(r.size())) < 0) {
            d.insert(d.begin(), 0u);
            shift_digits++;
        }
        int top_bit = int(shift_digits) * 32;
        q.assign(shift_digits + 1, 0);
        size_t n = r.size() > d.size() ? r.size() : d.size();
        r.resize(n, 0);
        d.resize(n, 0);
        int active = int(n);  // digits of d that may be non-zero
        for (int p = top_bit; p >= 0; p--) {
            while (active > 0 && d[size_t(active) - 1] == 0) active--;
            if (compare_digits(d.data(), active, r.data(), int(r.size())) <= 0) {
                int64_t borrow = 0;
                for (size_t i = 0; i < n; i++) {
                    int64_t diff = int64_t(r[i]) - (i < size_t(active) ? d[i] : 0) - borrow;
                    borrow = diff < 0;
                    r[i] = uint32_t(diff);
                }
                q[size_t(p / 32)] |= 1u << (p % 32);
            }
            for (int i = 0; i < active; i++) {
                uint32_t above = i + 1 < active ? d[size_t(i) + 1] : 0;
                d[size_t(i)] = (d[size_t(i)] >> 1) | (above << 31);
            }
        }
        trim(q);
        trim(r);
    }
    if (quotient) *quotient = std::move(q);
    if (remainder) *remainder = std::move(r);
}

vint make(const digit_vector& d, bool negative)
{
    return vint::from_digits(d.data(), int(d.size()), negative);
}

}  // namespace

vint vint::from_digits(const uint32_t* d, int count, bool negative)
{
    while (count > 0 && d[count - 1] == 0) count--;
    vint result;
    result.sign = negative;
    if (count > 0) result.digits = str(d, count * 4);
    return result;
}

vint::vint(int value)
{
    int64_t wide = value;
    sign = wide < 0;
    uint32_t magnitude = uint32_t(sign ? -wide : wide);
    if (magnitude) digits = str(&magnitude, 4);
}

vint::vint(const str& bytes)
{
    int length = bytes.length();
    const unsigned char* b = bytes.peek_bytes();
    int first = 0;
    while (first < length && b[first] == 0) first++;
    int count = (length - first + 3) / 4;
    if (count == 0) return;
    digit_vector d(size_t(count), 0);
    for (int i = length - 1, shift = 0; i >= first; i--, shift += 8) {
        d[size_t(shift / 32)] |= uint32_t(b[i]) << (shift % 32);
    }
    digits = str(d.data(), count * 4);
}

str vint::get_bytes(int min_length) const
{
    int count = num_digits();
    if (count == 0) return str();
    str out;
    out.writable(count * 4);
    unsigned char* o = out.get_writable_bytes();
    for (int i = 0; i < count; i++) {
        uint32_t value = digit(count - 1 - i);
        o[4 * i] = uint8_t(value >> 24);
        o[4 * i + 1] = uint8_t(value >> 16);
        o[4 * i + 2] = uint8_t(value >> 8);
        o[4 * i + 3] = uint8_t(value);
    }
    int skip = 0;
    while (count * 4 - skip > min_length && o[skip] == 0) skip++;
    return skip ? out.midstr(skip) : out;
}

str vint::to_bytes_padded(int length) const
{
    int needed = (num_bits() + 7) / 8;
    if (needed > length || length <= 0) return str();
    str out(static_cast<unsigned char>(0), length);
    unsigned char* o = out.get_writable_bytes();
    for (int i = 0; i < needed; i++) {
        o[length - 1 - i] = uint8_t(digit(i / 4) >> (8 * (i % 4)));
    }
    return out;
}

str vint::digit2str(uint32_t value)
{
    return str(&value, 4);
}

uint32_t vint::digit(int i) const
{
    if (i < 0 || i >= num_digits()) return 0;
    uint32_t value;
    std::memcpy(&value, digits.peek_bytes() + 4 * i, 4);
    return value;
}

bool vint::bit(int i) const
{
    if (i < 0) return false;
    return (digit(i / 32) >> (i % 32)) & 1;
}

int vint::num_bits() const
{
    int count = num_digits();
    if (count == 0) return 0;
    uint32_t top = digit(count - 1);
    int bits = 0;
    while (top) {
        bits++;
        top >>= 1;
    }
    return 32 * (count - 1) + bits;
}

bool vint::odd() const
{
    return digit(0) & 1;
}

uint32_t vint::mod_small(uint32_t divisor) const
{
    if (divisor == 0) return 0;
    uint64_t rest = 0;
    for (int i = num_digits() - 1; i >= 0; i--) rest = ((rest << 32) | digit(i)) % divisor;
    return uint32_t(rest);
}

int vint::compare_magnitude(const vint& a, const vint& b)
{
    // Both are trimmed, so the digit counts decide first.
    int na = a.num_digits(), nb = b.num_digits();
    if (na != nb) return na > nb ? 1 : -1;
    for (int i = na - 1; i >= 0; i--) {
        uint32_t x = a.digit(i), y = b.digit(i);
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

int vint::compare(const vint& a, const vint& b)
{
    bool a_negative = a.sign && !a.empty();
    bool b_negative = b.sign && !b.empty();
    if (a_negative != b_negative) return a_negative ? -1 : 1;
    int magnitude = compare_magnitude(a, b);
    return a_negative ? -magnitude : magnitude;
}

vint vint::operator+(const vint& other) const
{
    digit_vector a = load(digits);
    digit_vector b = load(other.digits);
    if (sign == other.sign) return make(add_digits(a, b), sign);
    int order = compare_digits(a.data(), int(a.size()), b.data(), int(b.size()));
    if (order == 0) return vint();
    return order > 0 ? make(sub_digits(a, b), sign) : make(sub_digits(b, a), other.sign);
}

vint vint::operator-(const vint& other) const
{
    return *this + other.negate();
}

vint vint::operator*(const vint& other) const
{
    if (empty() || other.empty()) return vint();
    return make(mul_digits(load(digits), load(other.digits)), sign != other.sign);
}

void vint::divide_magnitude(const vint& dividend, const vint& divisor, vint* quotient,
                            vint* remainder)
{
    digit_vector q, r;
    divide_digits(load(dividend.digits), load(divisor.digits), quotient ? &q : nullptr,
                  remainder ? &r : nullptr);
    if (quotient) *quotient = make(q, false);
    if (remainder) *remainder = make(r, false);
}

vint vint::operator/(const vint& divisor) const
{
    vint q;
    divide_magnitude(*this, divisor, &q, nullptr);
    if (!q.empty()) q.sign = sign != divisor.sign;
    return q;
}

vint vint::operator%(const vint& divisor) const
{
    vint r;
    divide_magnitude(*this, divisor, nullptr, &r);
    if (!r.empty()) r.sign = sign;
    return r;
}

vint vint::operator/(int divisor) const
{
    if (divisor == 2) return *this >> 1;
    return *this / vint(divisor);
}

vint vint::operator<<(int bits) const
{
    if (bits <= 0) return *this;
    return make(shift_left_digits(load(digits), bits), sign);
}

vint vint::operator>>(int bits) const
{
    if (bits <= 0) return *this;
    return make(shift_right_digits(load(digits), bits), sign);
}

vint& vint::operator+=(const vint& other)
{
    *this = *this + other;
    return *this;
}

vint& vint::operator-=(const vint& other)
{
    *this = *this - other;
    return *this;
}

vint vint::negate() const
{
    vint result = *this;
    result.sign = !sign;
    return result;
}

vint vint::abs() const
{
    vint result = *this;
    result.sign = false;
    return result;
}

bool vint::operator==(const vint& other) const
{
    return sign == other.sign && digits == other.digits;
}

bool vint::operator==(int value) const
{
    if (empty()) return value == 0;
    if (num_digits() != 1 || value == 0) return false;
    int64_t wide = value;
    bool value_negative = wide < 0;
    return sign == value_negative && digit(0) == uint32_t(value_negative ? -wide : wide);
}

vint mod_inverse(const vint& x, const vint& m)
{
    if (m.negative() || m.empty() || x.empty()) return vint();
    vint y = x.abs();
    if (m.odd()) {
        vint u = m, v = y, a, c = vint_one;
        while (!u.empty()) {
            while (!u.odd()) {
                u = u >> 1;
                if (a.odd()) a = a - m;
                a = a >> 1;
            }
            while (!v.odd()) {
                v = v >> 1;
                if (c.odd()) c = c - m;
                c = c >> 1;
            }
            if (u >= v) {
                u = u - v;
                a = a - c;
            } else {
                v = v - u;
                c = c - a;
            }
        }
        if (v != 1) return vint();
        while (c.negative() && !c.empty()) c = c + m;
        return x.negative() ? c.negate() : c;
    }
    if (!y.odd()) return vint();
    // Binary extended Euclid over y and the even modulus; neither input is
    // even together with the other, so no common power of two is taken out.
    vint u = y, v = m, a = vint_one, b, c, d = vint_one;
    while (true) {
        while (!u.odd() && !u.empty()) {
            u = u >> 1;
            if (!a.odd() && !b.odd()) {
                a = a >> 1;
                b = b >> 1;
            } else {
                a = (a + m) >> 1;
                b = (b - y) >> 1;
            }
        }
        while (!v.odd() && !v.empty()) {
            v = v >> 1;
            if (!c.odd() && !d.odd()) {
                c = c >> 1;
                d = d >> 1;
            } else {
                c = (c + m) >> 1;
                d = (d - y) >> 1;
            }
        }
        if (u >= v) {
            u = u - v;
            a = a - c;
            b = b - d;
        } else {
            v = v - u;
            c = c - a;
            d = d - b;
        }
        if (u.empty()) break;
    }
    if (v != 1) return vint();
    return x.negative() ? c.negate() : c;
}

vint barrett_reduce(const vint& x, const vint& m, const vint& mu)
{
    int k = m.num_digits();
    if (k == 0) return vint();
    // q1 = floor(x / b^(k-1)), q3 = floor(q1 mu / b^(k+1)).
    int nx = x.num_digits();
    digit_vector q1;
    for (int i = k - 1; i < nx; i++) q1.push_back(x.digit(i));
    digit_vector mus(size_t(mu.num_digits()));
    for (int i = 0; i < mu.num_digits(); i++) mus[size_t(i)] = mu.digit(i);
    digit_vector q2 = mul_digits(q1, mus);
    digit_vector q3;
    for (size_t i = size_t(k) + 1; i < q2.size(); i++) q3.push_back(q2[i]);
    // r1 = x mod b^(k+1); r2 = q3 m mod b^(k+1), formed only below b^(k+1).
    digit_vector r1(size_t(k) + 1, 0), r2(size_t(k) + 1, 0);
    for (int i = 0; i <= k; i++) r1[size_t(i)] = x.digit(i);
    for (size_t i = 0; i < q3.size() && i <= size_t(k); i++) {
        if (q3[i] == 0) continue;
        uint64_t carry = 0;
        size_t j = 0;
        for (; j < size_t(k) && i + j <= size_t(k); j++) {
            uint64_t t = uint64_t(q3[i]) * m.digit(int(j)) + r2[i + j] + carry;
            r2[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        if (i + j <= size_t(k)) r2[i + j] += uint32_t(carry);
    }
    // r = r1 - r2, plus b^(k+1) when negative: the wrap of fixed-width digits.
    digit_vector r(size_t(k) + 1);
    int64_t borrow = 0;
    for (size_t i = 0; i <= size_t(k); i++) {
        int64_t diff = int64_t(r1[i]) - r2[i] - borrow;
        borrow = diff < 0;
        r[i] = uint32_t(diff);
    }
    trim(r);
    vint result = make(r, false);
    vint modulus = m.abs();
    while (result >= modulus) result = result - modulus;
    return result;
}

// ---------------------------------------------------------------------------
// The 64-bit limb engine behind vint_modulus.

namespace {

using limb = uint64_t;
using wide = unsigned __int128;

void limbs_from(const vint& value, limb* out, int count)
{
    for (int i = 0; i < count; i++) {
        out[i] = limb(value.digit(2 * i)) | limb(value.digit(2 * i + 1)) << 32;
    }
}

vint vint_from_limbs(const limb* in, int count)
{
    digit_vector d(size_t(count) * 2);
    for (int i = 0; i < count; i++) {
        d[size_t(2 * i)] = uint32_t(in[i]);
        d[size_t(2 * i + 1)] = uint32_t(in[i] >> 32);
    }
    return make(d, false);
}

// Product scanning: each column of a product is summed in a three-limb
// accumulator and written once, so the loops carry no memory dependency from
// row to row, and truncated products simply skip columns.
struct column {
    limb c0 = 0, c1 = 0, c2 = 0;

    __attribute__((always_inline)) void add(limb a, limb b)
    {
#if defined(__x86_64__) && defined(__GNUC__)
        // The compilers do not keep the three-limb carry chain in flags.
        limb high;
        __asm__("mulq %[b]\n\t"
                "addq %%rax, %[c0]\n\t"
                "adcq %%rdx, %[c1]\n\t"
                "adcq $0, %[c2]"
                : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2), "+a"(a), "=d"(high)
                : [b] "rm"(b)
                : "cc");
#else
        wide p = wide(a) * b;
        wide low = wide(c0) + limb(p);
        c0 = limb(low);
        wide high = wide(c1) + limb(p >> 64) + limb(low >> 64);
        c1 = limb(high);
        c2 += limb(high >> 64);
#endif
    }
    void add(const column& other)
    {
        wide low = wide(c0) + other.c0;
        c0 = limb(low);
        wide high = wide(c1) + other.c1 + limb(low >> 64);
        c1 = limb(high);
        c2 += other.c2 + limb(high >> 64);
    }
    void twice()
    {
        c2 = (c2 << 1) | (c1 >> 63);
        c1 = (c1 << 1) | (c0 >> 63);
        c0 <<= 1;
    }
    // The finished low limb; the accumulator moves one column up.
    limb next()
    {
        limb out = c0;
        c0 = c1;
        c1 = c2;
        c2 = 0;
        return out;
    }
};

// Columns from..to (inclusive) of a * b into r[from..to]; the columns below
// from are not formed, so their carries are lost.
void mul_columns(limb* r, const limb* a, int na, const limb* b, int nb, int from, int to)
{
    column acc;
    for (int col = from; col <= to; col++) {
        int i = col - (nb - 1);
        if (i < 0) i = 0;
        int last = col < na - 1 ? col : na - 1;
        for (; i <= last; i++) acc.add(a[i], b[col - i]);
        r[col] = acc.next();
    }
}

// r[0 .. na + nb) = a * b.
void mul_limbs(limb* r, const limb* a, int na, const limb* b, int nb)
{
    mul_columns(r, a, na, b, nb, 0, na + nb - 1);
}

// r[0 .. 2n) = a^2: per column the cross products once, doubled, plus the
// square on the diagonal.
void sqr_limbs(limb* r, const limb* a, int n)
{
    column acc;
    for (int col = 0; col < 2 * n - 1; col++) {
        column cross;
        int i = col - (n - 1);
        if (i < 0) i = 0;
        for (int j = col - i; i < j; i++, j--) cross.add(a[i], a[j]);
        cross.twice();
        acc.add(cross);
        if ((col & 1) == 0) acc.add(a[col / 2], a[col / 2]);
        r[col] = acc.next();
    }
    r[2 * n - 1] = acc.next();
}

// The same products with every size known at compile time, for the limb
// counts of the usual RSA primes and moduli: fully unrolled, no branches.
#define VINT_INLINE inline __attribute__((always_inline))

template <int na, int nb, int col, int... i>
VINT_INLINE void column_terms(column& acc, const limb* a, const limb* b,
                         std::integer_sequence<int, i...>)
{
    constexpr int first = col - (nb - 1) > 0 ? col - (nb - 1) : 0;
    (acc.add(a[first + i], b[col - first - i]), ...);
}

template <int na, int nb, int col>
constexpr int column_length()
{
    constexpr int first = col - (nb - 1) > 0 ? col - (nb - 1) : 0;
    constexpr int last = col < na - 1 ? col : na - 1;
    return last >= first ? last - first + 1 : 0;
}

template <int na, int nb, int from, int... c>
VINT_INLINE void fixed_columns(limb* r, const limb* a, const limb* b, std::integer_sequence<int, c...>)
{
    column acc;
    ((column_terms<na, nb, from + c>(acc, a, b,
                                     std::make_integer_sequence<int, column_length<na, nb, from + c>()>()),
      r[from + c] = acc.next()),
     ...);
}

// Columns from..to of a * b, as mul_columns.
template <int na, int nb, int from, int to>
inline void fixed_mul_columns(limb* r, const limb* a, const limb* b)
{
    fixed_columns<na, nb, from>(r, a, b, std::make_integer_sequence<int, to - from + 1>());
}

template <int n, int col, int... i>
VINT_INLINE void square_column(column& acc, const limb* a, std::integer_sequence<int, i...>)
{
    constexpr int first = col - (n - 1) > 0 ? col - (n - 1) : 0;
    column cross;
    (cross.add(a[first + i], a[col - first - i]), ...);
    cross.twice();
    acc.add(cross);
    if constexpr (col % 2 == 0) acc.add(a[col / 2], a[col / 2]);
}

template <int n, int... c>
inline void fixed_square(limb* r, const limb* a, std::integer_sequence<int, c...>)
{
    column acc;
    // Pairs i < j with i + j = col: i from first to (col + 1) / 2 - 1.
    ((square_column<n, c>(acc, a,
                          std::make_integer_sequence<int, (c + 1) / 2 - (c - (n - 1) > 0 ? c - (n - 1) : 0)>()),
      r[c] = acc.next()),
     ...);
    r[2 * n - 1] = acc.next();
}

// a - b - borrow on one limb; borrow becomes 0 or 1.
VINT_INLINE limb sub_borrow(limb a, limb b, limb& borrow)
{
    wide d = wide(a) - b - borrow;
    borrow = limb(d >> 64) & 1;
    return limb(d);
}

// out = (x - r2) mod b^(k+1), then m taken off while that does not go
// below zero (at most three times, as the rest is below 4m). r and spare
// hold k + 1 limbs each.
VINT_INLINE void barrett_finish(const limb* x, const limb* r2, limb* r, limb* spare,
                                const limb* m, int k, limb* out)
{
    limb borrow = 0;
    for (int i = 0; i <= k; i++) r[i] = sub_borrow(x[i], r2[i], borrow);
    while (true) {
        borrow = 0;
        for (int i = 0; i < k; i++) spare[i] = sub_borrow(r[i], m[i], borrow);
        spare[k] = sub_borrow(r[k], 0, borrow);
        if (borrow) break;
        limb* swap = r;
        r = spare;
        spare = swap;
    }
    for (int i = 0; i < k; i++) out[i] = r[i];
}

// One modulus in limb form with room for the work of a reduction. Barrett
// reduction (Handbook of Applied Cryptography 14.42) with b = 2^64.
struct barrett {
    int k;           // limbs of m
    int mu_length;   // limbs of mu (k + 1, or k + 2 when m is a power of 2^64)
    const limb* m;
    const limb* mu;
    limb* work;      // 2k + 4 limbs for q1 mu, then 3 (k + 1) for r2, r and a spare

    static int work_limbs(int k) { return 5 * k + 8; }

    // out[0 .. k) = x mod m for x[0 .. 2k) below 2^(128k).
    void reduce(const limb* x, limb* out) const
    {
        switch (mu_length == k + 1 ? k : 0) {
        case 8: return reduce_fixed<8>(x, out);
        case 16: return reduce_fixed<16>(x, out);
        case 24: return reduce_fixed<24>(x, out);
        case 32: return reduce_fixed<32>(x, out);
        default: break;
        }
        const limb* q1 = x + (k - 1);  // k + 1 limbs
        limb* q2 = work;
        // Only the columns from k - 1 up: the ones below move q3 by at most
        // one, which the final subtractions absorb.
        mul_columns(q2, q1, k + 1, mu, mu_length, k - 1, k + mu_length);
        const limb* q3 = q2 + (k + 1);
        int q3_length = mu_length < k + 1 ? mu_length : k + 1;
        limb* r2 = work + 2 * k + 4;
        // q3 m below b^(k+1): columns 0 to k only.
        mul_columns(r2, q3, q3_length, m, k, 0, k);
        barrett_finish(x, r2, r2 + k + 1, r2 + 2 * (k + 1), m, k, out);
    }

    template <int n>
    void reduce_fixed(const limb* x, limb* out) const
    {
        limb* q2 = work;
        fixed_mul_columns<n + 1, n + 1, n - 1, 2 * n + 1>(q2, x + (n - 1), mu);
        limb* r2 = work + 2 * n + 4;
        fixed_mul_columns<n + 1, n, 0, n>(r2, q2 + (n + 1), m);
        barrett_finish(x, r2, r2 + n + 1, r2 + 2 * (n + 1), m, n, out);
    }

    void mul(const limb* a, const limb* b, limb* product, limb* out) const
    {
        switch (k) {
        case 8: fixed_mul_columns<8, 8, 0, 15>(product, a, b); break;
        case 16: fixed_mul_columns<16, 16, 0, 31>(product, a, b); break;
        case 24: fixed_mul_columns<24, 24, 0, 47>(product, a, b); break;
        case 32: fixed_mul_columns<32, 32, 0, 63>(product, a, b); break;
        default: mul_limbs(product, a, k, b, k); break;
        }
        reduce(product, out);
    }

    void sqr(const limb* a, limb* product, limb* out) const
    {
        switch (k) {
        case 8: fixed_square<8>(product, a, std::make_integer_sequence<int, 15>()); break;
        case 16: fixed_square<16>(product, a, std::make_integer_sequence<int, 31>()); break;
        case 24: fixed_square<24>(product, a, std::make_integer_sequence<int, 47>()); break;
        case 32: fixed_square<32>(product, a, std::make_integer_sequence<int, 63>()); break;
        default: sqr_limbs(product, a, k); break;
        }
        reduce(product, out);
    }
};

int window_bits(int exponent_bits)
{
    if (exponent_bits <= 64) return 1;
    if (exponent_bits <= 160) return 3;
    if (exponent_bits <= 512) return 4;
    return 5;
}

}  // namespace

void vint_modulus::clear()
{
    m = vint();
    limb_data.clear();
    limb_count = 0;
}

void vint_modulus::set(const vint& modulus)
{
    clear();
    if (modulus.empty() || modulus.negative()) return;
    m = modulus;
    int k = (modulus.num_digits() + 1) / 2;
    // mu = floor(2^(128k) / m): the one division per modulus.
    vint mu = (vint_one << (128 * k)) / modulus;
    int mu_length = (mu.num_digits() + 1) / 2;
    std::vector<limb> data(size_t(k) + size_t(mu_length) + 1, 0);
    limbs_from(modulus, data.data(), k);
    limbs_from(mu, data.data() + k, mu_length);
    data[size_t(k + mu_length)] = limb(mu_length);
    limb_data = str(data.data(), int(data.size() * sizeof(limb)));
    limb_count = k;
}

namespace {

// The limbs of the modulus and mu copied into an aligned work area.
struct engine {
    std::vector<limb> storage;
    barrett ctx;

    engine(const str& limb_data, int k, int extra_limbs)
    {
        int total = limb_data.length() / int(sizeof(limb));
        storage.assign(size_t(total) + size_t(barrett::work_limbs(k)) + size_t(extra_limbs), 0);
        std::memcpy(storage.data(), limb_data.peek_bytes(), size_t(total) * sizeof(limb));
        ctx.k = k;
        ctx.mu_length = int(storage[size_t(total) - 1]);
        ctx.m = storage.data();
        ctx.mu = storage.data() + k;
        ctx.work = storage.data() + total;
    }
    limb* extra() { return ctx.work + barrett::work_limbs(ctx.k); }
};

}  // namespace

vint vint_modulus::reduce(const vint& x) const
{
    if (empty()) return vint();
    int k = limb_count;
    if (x.num_digits() > 4 * k) return x.abs() % m;
    engine e(limb_data, k, 3 * k);
    limb* wide_x = e.extra();
    limb* out = wide_x + 2 * k;
    limbs_from(x, wide_x, 2 * k);
    e.ctx.reduce(wide_x, out);
    return vint_from_limbs(out, k);
}

vint vint_modulus::mul(const vint& a, const vint& b) const
{
    if (empty()) return vint();
    int k = limb_count;
    engine e(limb_data, k, 5 * k);
    limb* x = e.extra();
    limb* y = x + k;
    limb* product = y + k;
    limb* out = product + 2 * k;
    limbs_from(a, x, k);
    limbs_from(b, y, k);
    e.ctx.mul(x, y, product, out);
    return vint_from_limbs(out, k);
}

vint vint_modulus::pow(const vint& base, const vint& exponent) const
{
    if (exponent.empty()) return vint_one;
    if (empty()) return vint();
    if (m == 1) return vint();
    int k = limb_count;
    int bits = exponent.num_bits();
    int w = window_bits(bits);
    int table_size = 1 << w;
    engine e(limb_data, k, (table_size + 5) * k);
    const barrett& ctx = e.ctx;
    limb* table = e.extra();
    limb* acc = table + table_size * k;
    limb* picked = acc + k;
    limb* product = picked + k;
    limb* spare = product + 2 * k;

    // table[i] = base^i mod m, table[0] = 1.
    table[0] = 1;
    if (base.num_digits() > 4 * k) {
        limbs_from(base.abs() % m, table + k, k);
    } else {
        limbs_from(base, product, 2 * k);
        ctx.reduce(product, table + k);
    }
    for (int i = 2; i < table_size; i++) {
        ctx.mul(table + (i - 1) * k, table + k, product, table + i * k);
    }

    if (w == 1) {
        // Short exponents are public ones (RSA's e): plain square and multiply.
        for (int i = 0; i < k; i++) acc[i] = table[k + i];
        for (int i = bits - 2; i >= 0; i--) {
            ctx.sqr(acc, product, spare);
            if (exponent.bit(i)) {
                ctx.mul(spare, table + k, product, acc);
            } else {
                for (int j = 0; j < k; j++) acc[j] = spare[j];
            }
        }
        return vint_from_limbs(acc, k);
    }

    // Fixed windows from the top: w squarings and one multiplication per
    // window whatever its bits, the entry taken by scanning the whole table.
    auto window_at = [&](int low) {
        int value = 0;
        for (int b = w - 1; b >= 0; b--) value = (value << 1) | int(exponent.bit(low + b));
        return value;
    };
    auto select = [&](int index) {
        // Two limbs per vector operation where the compiler has vectors.
        typedef limb pair __attribute__((vector_size(16)));
        int j = 0;
        for (; j + 8 <= k; j += 8) {
            pair v0 = {0, 0}, v1 = {0, 0}, v2 = {0, 0}, v3 = {0, 0};
            for (int t = 0; t < table_size; t++) {
                limb mask = limb(0) - limb(t == index);
                pair m2 = {mask, mask};
                const limb* entry = table + t * k + j;
                pair e0, e1, e2, e3;
                std::memcpy(&e0, entry, 16);
                std::memcpy(&e1, entry + 2, 16);
                std::memcpy(&e2, entry + 4, 16);
                std::memcpy(&e3, entry + 6, 16);
                v0 |= e0 & m2;
                v1 |= e1 & m2;
                v2 |= e2 & m2;
                v3 |= e3 & m2;
            }
            std::memcpy(picked + j, &v0, 16);
            std::memcpy(picked + j + 2, &v1, 16);
            std::memcpy(picked + j + 4, &v2, 16);
            std::memcpy(picked + j + 6, &v3, 16);
        }
        for (; j < k; j++) {
            limb value = 0;
            for (int t = 0; t < table_size; t++) value |= table[t * k + j] & (limb(0) - limb(t == index));
            picked[j] = value;
        }
    };
    int windows = (bits + w - 1) / w;
    select(window_at((windows - 1) * w));
    for (int j = 0; j < k; j++) acc[j] = picked[j];
    for (int win = windows - 2; win >= 0; win--) {
        for (int s = 0; s < w; s++) {
            ctx.sqr(acc, product, spare);
            for (int j = 0; j < k; j++) acc[j] = spare[j];
        }
        select(window_at(win * w));
        ctx.mul(acc, picked, product, spare);
        for (int j = 0; j < k; j++) acc[j] = spare[j];
    }
    return vint_from_limbs(acc, k);
}

vint pow_mod(const vint& base, const vint& exponent, const vint& modulus)
{
    if (exponent.empty()) return vint_one;
    if (modulus.empty() || modulus.negative()) return vint();
    vint_modulus prepared(modulus);
    return prepared.pow(base.abs(), exponent);
}
