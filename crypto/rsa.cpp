// RSA on vint: key set-up with the CRT values, the blinded private operation
// checked against the public one, PKCS#1 v1.5 signatures (EMSA-PKCS1-v1_5),
// key generation with Miller-Rabin primes, and the DER RSAPrivateKey form.
#include "crypto/rsa.h"

#include <vector>

#include "core/string/core_log.h"
#include "core/text/random.h"
#include "crypto/constant_time.h"

namespace {

// Blinding values are renewed after this many private operations; between
// renewals each use squares them.
constexpr int blinding_renewal = 32;

// Certificate signatures from peers are checked only for keys within these.
constexpr int max_exponent_bytes = 3;
constexpr int max_modulus_bytes = 512;
constexpr int log_tls = 13;

constexpr int min_key_bits = 512;
constexpr int max_key_bits = 16384;

str strip_leading_zeros(const str& bytes)
{
    int skip = 0;
    while (skip < bytes.length() && bytes[skip] == 0) skip++;
    return skip ? bytes.midstr(skip) : bytes;
}

// The exponent and modulus without leading zero bytes when they are within
// the limits; false (and a log line) when not.
bool key_within_limits(const str& exponent, const str& modulus, str& e_bytes, str& n_bytes)
{
    e_bytes = strip_leading_zeros(exponent);
    n_bytes = strip_leading_zeros(modulus);
    if (e_bytes.length() <= max_exponent_bytes && n_bytes.length() <= max_modulus_bytes) {
        return true;
    }
    if (core_log_enabled(log_tls, 5)) {
        core_log_add(log_tls, 5,
                     str::sprintf("Rejecting certificate with %d bits",
                                  str::make_arg(8 * n_bytes.length())));
    }
    return false;
}

int byte_length(const vint& value)
{
    return (value.num_bits() + 7) / 8;
}

// 00 01, FF bytes, 00 and the payload: k bytes, at least eight of them FF.
str signature_block(const str& payload, int k)
{
    int pad = k - payload.length();
    if (pad < 11) return str();
    str block(static_cast<unsigned char>(0), 1);
    block.append(char(1));
    block += str(static_cast<unsigned char>(0xFF), pad - 3);
    block.append(char(0));
    block += payload;
    return block;
}

bool verify_block(const vint_modulus& modulus, const vint& exponent, const str& signature,
                  const str& digest_info)
{
    const vint& n = modulus.value();
    int k = byte_length(n);
    if (modulus.empty() || signature.empty() || signature.length() > k) return false;
    str expected = signature_block(digest_info, k);
    if (expected.empty() || digest_info.empty()) return false;
    vint s(signature);
    if (s >= n) return false;
    str recovered = modulus.pow(s, exponent).to_bytes_padded(k);
    return equal_constant_time(recovered, expected);
}

struct digest_info_prefix {
    rsa_hash hash;
    int digest_length;
    unsigned char prefix[19];
    int prefix_length;
};

// DER of DigestInfo up to the digest octets (RFC 8017, section 9.2, note 1).
const digest_info_prefix digest_info_prefixes[] = {
    {rsa_hash::md5, 16,
     {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05,
      0x00, 0x04, 0x10},
     18},
    {rsa_hash::sha1, 20,
     {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14},
     15},
    {rsa_hash::sha256, 32,
     {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01,
      0x05, 0x00, 0x04, 0x20},
     19},
    {rsa_hash::sha384, 48,
     {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02,
      0x05, 0x00, 0x04, 0x30},
     19},
    {rsa_hash::sha512, 64,
     {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03,
      0x05, 0x00, 0x04, 0x40},
     19},
};

// --- Key generation --------------------------------------------------------

const std::vector<uint32_t>& small_primes()
{
    static const std::vector<uint32_t> primes = [] {
        constexpr uint32_t limit = 1 << 15;
        std::vector<bool> composite(limit, false);
        std::vector<uint32_t> found;
        for (uint32_t i = 3; i < limit; i += 2) {
            if (composite[i]) continue;
            found.push_back(i);
            for (uint32_t j = i * i; j < limit; j += 2 * i) composite[j] = true;
        }
        return found;
    }();
    return primes;
}

// A value from 2 to candidate - 2.
vint random_base(const vint_modulus& modulus)
{
    const vint& n = modulus.value();
    vint upper = n - vint(2);
    while (true) {
        vint a = modulus.reduce(vint(random_bytes(byte_length(n) + 8)));
        if (a >= vint(2) && a <= upper) return a;
    }
}

bool miller_rabin(const vint& candidate, int rounds)
{
    vint_modulus modulus(candidate);
    vint minus_one = candidate - vint_one;
    int s = 0;
    while (!minus_one.bit(s)) s++;
    vint odd_part = minus_one >> s;
    for (int round = 0; round < rounds; round++) {
        vint y = modulus.pow(random_base(modulus), odd_part);
        if (y == 1 || y == minus_one) continue;
        bool witness = true;
        for (int i = 1; i < s && witness; i++) {
            y = modulus.mul(y, y);
            if (y == minus_one) witness = false;
            if (y == 1) break;
        }
        if (witness) return false;
    }
    return true;
}

// A random prime of exactly bits bits, its top two bits set (so that two of
// them make a modulus of the full size), with p - 1 prime to e.
vint random_prime(int bits, uint32_t e)
{
    const std::vector<uint32_t>& primes = small_primes();
    std::vector<uint32_t> residues(primes.size());
    constexpr int max_step = 1 << 16;
    while (true) {
        str bytes = random_bytes((bits + 7) / 8);
        unsigned char* b = bytes.get_writable_bytes();
        int excess = 8 * bytes.length() - bits;
        b[0] &= uint8_t(0xFF >> excess);
        // The top two bits: bit (bits - 1) and bit (bits - 2).
        for (int bit = bits - 2; bit < bits; bit++) {
            int position = 8 * bytes.length() - 1 - bit;
            b[position / 8] |= uint8_t(0x80 >> (position % 8));
        }
        b[bytes.length() - 1] |= 1;
        vint base(bytes);
        for (size_t i = 0; i < primes.size(); i++) residues[i] = base.mod_small(primes[i]);
        uint32_t e_residue = base.mod_small(e);
        for (int step = 0; step < max_step; step += 2) {
            bool sieved = false;
            for (size_t i = 0; i < primes.size() && !sieved; i++) {
                if (residues[i] == 0) sieved = true;
            }
            bool usable = !sieved && e_residue != 1;
            if (usable) {
                vint candidate = base + vint(step);
                if (candidate.num_bits() != bits) break;
                int rounds = bits >= 1024 ? 32 : 40;
                if (miller_rabin(candidate, rounds)) return candidate;
            }
            for (size_t i = 0; i < primes.size(); i++) {
                uint32_t r = residues[i] + 2;
                residues[i] = r >= primes[i] ? r - primes[i] : r;
            }
            e_residue = (e_residue + 2) % e;
        }
    }
}

vint gcd(vint a, vint b)
{
    while (!b.empty()) {
        vint r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// --- DER -------------------------------------------------------------------

void append_length(str& out, int length)
{
    if (length < 0x80) {
        out.append(char(length));
        return;
    }
    int count = length < 0x100 ? 1 : length < 0x10000 ? 2 : 3;
    out.append(char(0x80 | count));
    for (int i = count - 1; i >= 0; i--) out.append(char((length >> (8 * i)) & 0xFF));
}

void append_integer(str& out, const vint& value)
{
    str bytes = value.get_bytes(0);
    if (bytes.empty() || (bytes[0] & 0x80)) bytes = str(static_cast<unsigned char>(0), 1) + bytes;
    out.append(char(0x02));
    append_length(out, bytes.length());
    out += bytes;
}

struct der_reader {
    const str& text;
    int64_t position;
    int64_t end;

    // The content of the next element if it has the tag; false when the
    // element is missing, malformed or runs past the end.
    bool element(unsigned char tag, int64_t& start, int64_t& length)
    {
        if (position + 2 > end || uint8_t(text[int(position)]) != tag) return false;
        int64_t first = uint8_t(text[int(position + 1)]);
        position += 2;
        if (first & 0x80) {
            int count = int(first & 0x7F);
            if (count == 0 || count > 4 || position + count > end) return false;
            first = 0;
            for (int i = 0; i < count; i++) first = (first << 8) | uint8_t(text[int(position + i)]);
            position += count;
        }
        if (first > end - position) return false;
        start = position;
        length = first;
        position += first;
        return true;
    }

    bool integer(str& value)
    {
        int64_t start, length;
        if (!element(0x02, start, length) || length < 1) return false;
        if (uint8_t(text[int(start)]) & 0x80) return false;  // negative
        value = text.midstr(int(start), int(length));
        return true;
    }
};

}  // namespace

// --- rsa_keypair -----------------------------------------------------------

void rsa_keypair::set_public(const str& e_bytes, const str& n_bytes)
{
    e = vint(e_bytes);
    n = vint(n_bytes);
    n_mod.set(n);
    blind.reset();
}

void rsa_keypair::set_private(const str& d_bytes, const str& e_bytes, const str& n_bytes,
                              const str& p_bytes, const str& q_bytes)
{
    d = vint(d_bytes);
    e = vint(e_bytes);
    n = vint(n_bytes);
    p = vint(p_bytes);
    q = vint(q_bytes);
    n_mod.set(n);
    p_mod.clear();
    q_mod.clear();
    dp = dq = cp = cq = vint();
    blind.reset();
    // CRT values only for primes that really make up n: a key whose parts
    // disagree would otherwise give signatures that reveal a factor.
    if (p > vint_one && q > vint_one && p * q == n) {
        vint q_inverse = mod_inverse(q, p);
        vint p_inverse = mod_inverse(p, q);
        if (!q_inverse.empty() && !p_inverse.empty()) {
            dp = d % (p - vint_one);
            dq = d % (q - vint_one);
            cp = (q_inverse * q) % n;
            cq = (p_inverse * p) % n;
            p_mod.set(p);
            q_mod.set(q);
        }
    }
}

int rsa_keypair::block_size() const
{
    return byte_length(n);
}

str rsa_keypair::encrypt(const str& m)
{
    if (n_mod.empty()) return str();
    vint x(m);
    if (x >= n) return str();
    return n_mod.pow(x, e).to_bytes_padded(block_size());
}

str rsa_keypair::decrypt(const str& c)
{
    if (n_mod.empty()) return str();
    vint x(c);
    if (x >= n) return str();
    return private_operation(x).get_bytes(0);
}

str rsa_keypair::sign(const str& data)
{
    int k = block_size();
    str block = signature_block(data, k);
    if (block.empty()) return str();
    vint s = private_operation(vint(block));
    if (s.empty()) return str();
    return s.to_bytes_padded(k);
}

str rsa_keypair::sign_digest(rsa_hash hash, const str& digest)
{
    str info = pkcs1_digest_info(hash, digest);
    if (info.empty()) return str();
    return sign(info);
}

bool rsa_keypair::verify_digest(rsa_hash hash, const str& digest, const str& signature) const
{
    str info = pkcs1_digest_info(hash, digest);
    if (info.empty()) return false;
    return verify_block(n_mod, e, signature, info);
}

vint rsa_keypair::crt(const vint& x) const
{
    vint mp = p_mod.pow(x, dp);
    vint mq = q_mod.pow(x, dq);
    vint result = n_mod.mul(mp, cp) + n_mod.mul(mq, cq);
    if (result >= n) result = result - n;
    return result;
}

void rsa_keypair::refresh_blinding()
{
    blind.reset();
    for (int attempt = 0; attempt < 16; attempt++) {
        vint r = n_mod.reduce(vint(random_bytes(block_size() + 8)));
        if (r <= vint_one) continue;
        vint inverse;
        if (has_crt()) {
            // r^-1 as r^(p-2) and r^(q-2) joined by the CRT: no division, and
            // the same steps whatever r is.
            vint rp = p_mod.reduce(r);
            vint rq = q_mod.reduce(r);
            if (rp.empty() || rq.empty()) continue;
            vint ip = p_mod.pow(rp, p - vint(2));
            vint iq = q_mod.pow(rq, q - vint(2));
            inverse = n_mod.mul(ip, cp) + n_mod.mul(iq, cq);
            if (inverse >= n) inverse = inverse - n;
        }
        // Fermat's inverse needs prime p and q; a key with composite
        // factors takes the general route.
        if (inverse.empty() || n_mod.mul(r, inverse) != 1) {
            inverse = mod_inverse(r, n);
            if (inverse.empty()) continue;
            if (inverse.negative()) inverse = n - (inverse.abs() % n);
            inverse = n_mod.reduce(inverse);
        }
        blind.factor = n_mod.pow(r, e);
        blind.inverse = inverse;
        return;
    }
}

vint rsa_keypair::private_operation(const vint& x)
{
    if (n_mod.empty() || d.empty()) return vint();
    if (blind.factor.empty() || blind.uses >= blinding_renewal) refresh_blinding();
    if (blind.factor.empty()) return vint();
    // Blinding: the exponentiation sees x r^e, never x itself, so its timing
    // tells nothing about the input; r is taken off afterwards.
    vint blinded = n_mod.mul(x, blind.factor);
    vint raised = has_crt() ? crt(blinded) : n_mod.pow(blinded, d);
    vint result = n_mod.mul(raised, blind.inverse);
    // A fault in one CRT half would give away a prime through
    // gcd(s^e - x, n); one public operation rules it out. The CRT result is
    // also wrong when p or q is not prime: d itself still works then.
    bool correct = n_mod.pow(result, e) == x;
    if (!correct && has_crt()) {
        result = n_mod.mul(n_mod.pow(blinded, d), blind.inverse);
        correct = n_mod.pow(result, e) == x;
    }
    blind.factor = n_mod.mul(blind.factor, blind.factor);
    blind.inverse = n_mod.mul(blind.inverse, blind.inverse);
    blind.uses++;
    return correct ? result : vint();
}

bool rsa_keypair::generate(int bits)
{
    if (bits < min_key_bits || bits > max_key_bits) return false;
    constexpr uint32_t public_exponent = 65537;
    vint e_value = vint(int(public_exponent));
    while (true) {
        vint first = random_prime((bits + 1) / 2, public_exponent);
        vint second = random_prime(bits / 2, public_exponent);
        vint distance = first > second ? first - second : second - first;
        // Primes too close together let n be factored from its square root.
        if (distance.num_bits() <= bits / 2 - 100) continue;
        vint modulus = first * second;
        if (modulus.num_bits() != bits) continue;
        vint first_less = first - vint_one;
        vint second_less = second - vint_one;
        vint lambda = (first_less * second_less) / gcd(first_less, second_less);
        vint exponent = mod_inverse(e_value, lambda) % lambda;
        if (exponent.negative() && !exponent.empty()) exponent = exponent + lambda;
        if (exponent.num_bits() <= bits / 2) continue;
        set_private(exponent.get_bytes(0), e_value.get_bytes(0), modulus.get_bytes(0),
                    first.get_bytes(0), second.get_bytes(0));
        return true;
    }
}

str rsa_keypair::private_key_der() const
{
    if (!has_crt()) return str();
    vint q_inverse = mod_inverse(q, p) % p;
    str body;
    append_integer(body, vint());
    append_integer(body, n);
    append_integer(body, e);
    append_integer(body, d);
    append_integer(body, p);
    append_integer(body, q);
    append_integer(body, dp);
    append_integer(body, dq);
    append_integer(body, q_inverse);
    str der(static_cast<unsigned char>(0x30), 1);
    append_length(der, body.length());
    der += body;
    return der;
}

bool rsa_keypair::set_private_der(const str& der)
{
    der_reader reader{der, 0, der.length()};
    int64_t start, length;
    if (!reader.element(0x30, start, length) || reader.position != reader.end) return false;
    der_reader body{der, start, start + length};
    str version, n_bytes, e_bytes, d_bytes, p_bytes, q_bytes, dp_bytes, dq_bytes, qinv_bytes;
    if (!body.integer(version) || !body.integer(n_bytes) || !body.integer(e_bytes) ||
        !body.integer(d_bytes) || !body.integer(p_bytes) || !body.integer(q_bytes) ||
        !body.integer(dp_bytes) || !body.integer(dq_bytes) || !body.integer(qinv_bytes)) {
        return false;
    }
    // Version 0 is the two-prime form; nothing may follow its nine numbers.
    if (!vint(version).empty() || body.position != body.end) return false;
    vint n_value(n_bytes), e_value(e_bytes), d_value(d_bytes), p_value(p_bytes), q_value(q_bytes);
    if (n_value.empty() || e_value.empty() || d_value.empty()) return false;
    // Keys up to the largest size generate makes; more is no key of ours.
    if (n_value.num_bits() > max_key_bits) return false;
    if (p_value <= vint_one || q_value <= vint_one || p_value * q_value != n_value) return false;
    set_private(d_bytes, e_bytes, n_bytes, p_bytes, q_bytes);
    return has_crt();
}

// --- free functions --------------------------------------------------------

str pkcs1_digest_info(rsa_hash hash, const str& digest)
{
    for (const digest_info_prefix& entry : digest_info_prefixes) {
        if (entry.hash != hash) continue;
        if (digest.length() != entry.digest_length) return str();
        return str(entry.prefix, entry.prefix_length) + digest;
    }
    return str();
}

str rsa_signature_block(const str& exponent, const str& modulus, const str& signature)
{
    str e_bytes, n_bytes;
    if (!key_within_limits(exponent, modulus, e_bytes, n_bytes)) return str();
    if (signature.empty() || n_bytes.empty()) return str();
    // A signature longer than the modulus would only make the first
    // reduction slow; it is no valid signature anyway.
    vint n_value(n_bytes);
    if (signature.length() > n_bytes.length()) return str();
    vint s(signature);
    if (s >= n_value) return str();
    return pow_mod(s, vint(e_bytes), n_value).get_bytes(0);
}

bool rsa_verify_pkcs1(const str& exponent, const str& modulus, const str& signature,
                      const str& digest_info)
{
    str e_bytes, n_bytes;
    if (!key_within_limits(exponent, modulus, e_bytes, n_bytes)) return false;
    if (e_bytes.empty() || n_bytes.empty()) return false;
    vint_modulus prepared{vint(n_bytes)};
    return verify_block(prepared, vint(e_bytes), signature, digest_info);
}
