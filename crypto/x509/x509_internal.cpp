// Helpers shared by the certificate files: object identifiers, byte and name
// helpers, and the conversions between validity times and seconds since 1970.
#include "crypto/x509/x509_internal.h"

#include "core/string/decimal.h"
#include "crypto/x509/der.h"

namespace {

const unsigned char rsa_encryption_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const unsigned char md2_with_rsa_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
const unsigned char md5_with_rsa_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
const unsigned char sha1_with_rsa_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
const unsigned char sha256_with_rsa_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const unsigned char sha384_with_rsa_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
const unsigned char sha512_with_rsa_bytes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
// ecdsa-with-SHA256 and ecdsa-with-SHA384 (RFC 5758 3.2).
const unsigned char ecdsa_with_sha256_bytes[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const unsigned char ecdsa_with_sha384_bytes[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
const unsigned char common_name_bytes[] = {0x55, 0x04, 0x03};
const unsigned char organization_bytes[] = {0x55, 0x04, 0x0A};
const unsigned char organizational_unit_bytes[] = {0x55, 0x04, 0x0B};
const unsigned char subject_key_identifier_bytes[] = {0x55, 0x1D, 0x0E};
const unsigned char key_usage_bytes[] = {0x55, 0x1D, 0x0F};
const unsigned char subject_alt_name_bytes[] = {0x55, 0x1D, 0x11};
const unsigned char basic_constraints_bytes[] = {0x55, 0x1D, 0x13};
const unsigned char ext_key_usage_bytes[] = {0x55, 0x1D, 0x25};
const unsigned char server_auth_bytes[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
const unsigned char client_auth_bytes[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
const unsigned char any_extended_key_usage_bytes[] = {0x55, 0x1D, 0x25, 0x00};

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

int days_in_month(int64_t year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Two or four decimal digits, zero-filled.
void put_digits(str& text, int64_t value, int count)
{
    char buffer[4];
    for (int i = count - 1; i >= 0; i--) {
        buffer[i] = char('0' + value % 10);
        value /= 10;
    }
    text.append(buffer, count);
}

}  // namespace

#define X509_OID(name) const x509_oid name = {name##_bytes, int(sizeof name##_bytes)}
namespace oid {
X509_OID(rsa_encryption);
X509_OID(md2_with_rsa);
X509_OID(md5_with_rsa);
X509_OID(sha1_with_rsa);
X509_OID(sha256_with_rsa);
X509_OID(sha384_with_rsa);
X509_OID(sha512_with_rsa);
X509_OID(ecdsa_with_sha256);
X509_OID(ecdsa_with_sha384);
X509_OID(common_name);
X509_OID(organization);
X509_OID(organizational_unit);
X509_OID(subject_key_identifier);
X509_OID(key_usage);
X509_OID(subject_alt_name);
X509_OID(basic_constraints);
X509_OID(ext_key_usage);
X509_OID(server_auth);
X509_OID(client_auth);
X509_OID(any_extended_key_usage);
}  // namespace oid
#undef X509_OID

bool x509_oid::matches(const str& oid) const
{
    return oid.length() == length && oid.compare_sensitiv(bytes, length);
}

str strip_leading_zeros(const str& bytes)
{
    int skip = 0;
    while (skip < bytes.length() && bytes[skip] == 0) skip++;
    return skip ? bytes.midstr(skip) : bytes;
}

str algorithm_oid(const str& algorithm)
{
    str rest = algorithm;
    return der_take(0x06, rest);
}

int modulus_bits(const str& modulus)
{
    str value = strip_leading_zeros(modulus);
    if (value.empty()) return 0;
    int bits = 8 * value.length();
    for (unsigned top = static_cast<unsigned char>(value[0]); !(top & 0x80); top <<= 1) bits--;
    return bits;
}

int64_t year_of(int64_t seconds)
{
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    return year;
}

bool read_x509_time(int tag, const str& text, int64_t& seconds)
{
    const unsigned char* p = text.peek_bytes();
    const int n = text.length();
    int position = 0;
    auto digits = [&](int count, int& value) {
        if (position + count > n) return false;
        const decimal_run run = read_decimal(p + position, count);
        if (run.digits != count) return false;
        value = int(run.value);
        position += count;
        return true;
    };
    int year = 0;
    if (tag == 0x17) {
        if (!digits(2, year)) return false;
        year += year >= 50 ? 1900 : 2000;
    } else if (tag == 0x18) {
        if (!digits(4, year)) return false;
    } else {
        return false;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(2, month) || !digits(2, day) || !digits(2, hour) || !digits(2, minute)) return false;
    // Seconds are required by RFC 5280 but missing in some old certificates.
    if (position < n && is_digit(p[position]) && !digits(2, second)) return false;
    if (tag == 0x18 && position < n && (p[position] == '.' || p[position] == ',')) {
        position++;
        while (position < n && is_digit(p[position])) position++;
    }
    int64_t offset = 0;
    if (position < n && p[position] == 'Z') {
        position++;
    } else if (position < n && (p[position] == '+' || p[position] == '-')) {
        const int sign = p[position] == '-' ? -1 : 1;
        position++;
        int offset_hours = 0, offset_minutes = 0;
        if (!digits(2, offset_hours) || !digits(2, offset_minutes)) return false;
        if (offset_hours > 23 || offset_minutes > 59) return false;
        offset = sign * (offset_hours * 3600 + offset_minutes * 60);
    } else {
        return false;
    }
    if (position != n) return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
    if (hour > 23 || minute > 59 || second > 60) return false;
    seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return true;
}

str x509_time_element(int64_t seconds)
{
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t in_day = seconds - days * 86400;
    int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    const bool utc_time = year >= 1950 && year < 2050;
    str text;
    put_digits(text, utc_time ? year % 100 : year, utc_time ? 2 : 4);
    put_digits(text, month, 2);
    put_digits(text, day, 2);
    put_digits(text, in_day / 3600, 2);
    put_digits(text, in_day / 60 % 60, 2);
    put_digits(text, in_day % 60, 2);
    text.append('Z');
    return der_element(utc_time ? 0x17 : 0x18, text);
}

str printable_name(const str& name)
{
    str result = name;
    for (int i = 0; i < result.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(result[i]);
        if (c < 0x20 || c == 0x7F) result.set_at(i, '?');
    }
    return result;
}
