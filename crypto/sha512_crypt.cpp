// SHA-512-crypt: reading the setting, the salted and iterated digest, and the
// scheme's own base-64 form of the 64 digest bytes.
#include "crypto/sha512_crypt.h"

#include <cstdint>
#include <cstring>

#include "core/string/decimal.h"
#include "crypto/constant_time.h"
#include "crypto/sha512.h"

namespace {

constexpr int default_rounds = 5000;
constexpr int min_rounds = 1000;
constexpr int max_rounds = 999999999;
constexpr int max_salt = 16;

const char crypt_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool starts_with(const str& text, const char* prefix)
{
    int n = int(std::strlen(prefix));
    return text.length() >= n && std::memcmp(text.get_bytes(), prefix, size_t(n)) == 0;
}

// The leading decimal number of text as str::to_int reads it (blanks and
// tabs, '+', '-', digits), but saturating instead of wrapping, so that a huge
// value stays out of range rather than wrapping into it.
int64_t read_rounds(const str& text)
{
    const unsigned char* p = text.get_bytes();
    const unsigned char* stop = p + text.length();
    while (p < stop && (*p == ' ' || *p == '\t')) p++;
    if (p < stop && *p == '+') p++;
    bool negative = false;
    if (p < stop && *p == '-') {
        negative = true;
        p++;
    }
    const decimal_run digits = read_decimal(p, int(stop - p), max_rounds);
    const int64_t value = digits.over ? int64_t(max_rounds) + 1 : int64_t(digits.value);
    return negative ? -value : value;
}

void update(sha512& digest, const unsigned char* bytes, int length)
{
    digest.update(bytes, size_t(length));
}

// length bytes of source (of 64 bytes) repeated, into out.
void repeat_digest(const unsigned char* source, unsigned char* out, int length)
{
    for (int n = 0; n < length; n += 64) std::memcpy(out + n, source, size_t(length - n < 64 ? length - n : 64));
}

void encode_group(str& text, unsigned value, int characters)
{
    for (int n = 0; n < characters; n++) {
        text.append(crypt_alphabet[value & 63]);
        value >>= 6;
    }
}

}  // namespace

str sha512_crypt(const str& key_text, const str& setting)
{
    if (key_text.length() > sha512_crypt_max_key) return str();

    str rest = setting;
    if (starts_with(rest, "$6$")) rest = rest.midstr(3);
    int rounds = default_rounds;
    bool rounds_shown = false;
    if (starts_with(rest, "rounds=")) {
        rest = rest.midstr(7);
        int dollar = rest.find("$");
        if (dollar >= 0) {
            int64_t value = read_rounds(rest.leftstr(dollar));
            if (value >= min_rounds && value <= max_rounds) {
                rounds = int(value);
                rounds_shown = true;
            }
            rest = rest.midstr(dollar + 1);
        }
    }
    int salt_end = rest.find("$");
    str salt_text = (salt_end >= 0 ? rest.leftstr(salt_end) : rest).leftstr(max_salt);

    const unsigned char* key = key_text.get_bytes();
    const unsigned char* salt = salt_text.get_bytes();
    int key_length = key_text.length();
    int salt_length = salt_text.length();

    sha512 digest;
    unsigned char b[64], a[64], dp[64], ds[64];

    update(digest, key, key_length);
    update(digest, salt, salt_length);
    update(digest, key, key_length);
    digest.finish(b);

    update(digest, key, key_length);
    update(digest, salt, salt_length);
    int left = key_length;
    for (; left > 64; left -= 64) update(digest, b, 64);
    update(digest, b, left);
    for (int bits = key_length; bits > 0; bits >>= 1) {
        if (bits & 1) update(digest, b, 64);
        else update(digest, key, key_length);
    }
    digest.finish(a);

    for (int n = 0; n < key_length; n++) update(digest, key, key_length);
    digest.finish(dp);
    unsigned char p[sha512_crypt_max_key];
    repeat_digest(dp, p, key_length);

    for (int n = 0; n < 16 + a[0]; n++) update(digest, salt, salt_length);
    digest.finish(ds);
    unsigned char s[max_salt];
    repeat_digest(ds, s, salt_length);

    // a carries the previous round's digest from here on.
    for (int r = 0; r < rounds; r++) {
        if (r & 1) update(digest, p, key_length);
        else update(digest, a, 64);
        if (r % 3) update(digest, s, salt_length);
        if (r % 7) update(digest, p, key_length);
        if (r & 1) update(digest, a, 64);
        else update(digest, p, key_length);
        digest.finish(a);
    }

    str text("$6$");
    if (rounds_shown) {
        text += "rounds=";
        text += str(rounds, 0);
        text += "$";
    }
    text += salt_text;
    text += "$";
    for (int k = 0; k < 21; k++) {
        // Groups (0, 21, 42), (22, 43, 1), (44, 2, 23), (3, 24, 45)...: the
        // byte triple k, k + 21, k + 42 rotated by k mod 3.
        int first, second, third;
        if (k % 3 == 0) first = k, second = k + 21, third = k + 42;
        else if (k % 3 == 1) first = k + 21, second = k + 42, third = k;
        else first = k + 42, second = k, third = k + 21;
        encode_group(text, unsigned(a[first]) << 16 | unsigned(a[second]) << 8 | a[third], 4);
    }
    encode_group(text, a[63], 2);

    wipe(a, sizeof a);
    wipe(b, sizeof b);
    wipe(dp, sizeof dp);
    wipe(ds, sizeof ds);
    wipe(p, sizeof p);
    wipe(s, sizeof s);
    return text;
}
