// Conversions between dialled, global and display forms of telephone numbers.
// The North American plan (country code "1") has rules of its own: ten-digit
// national numbers, "011" to leave the country and the 555 directory numbers
// that are dialled without an area code. Every other plan uses "0" as the
// trunk prefix and "00" to leave the country.
#include "runtime/locale/number_form.h"

#include "core/string/str.h"
#include "runtime/log/log.h"

namespace {

constexpr int log_level = 7;
constexpr int internal_length = 5;

// Country-code lengths by the first two digits after "+" (ITU-T E.164).
constexpr unsigned char code_lengths[10][10] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {2, 3, 3, 3, 3, 3, 3, 2, 2, 3},
    {2, 2, 2, 2, 2, 3, 2, 3, 3, 2}, {2, 2, 3, 2, 2, 2, 2, 2, 2, 2}, {3, 2, 2, 2, 2, 2, 2, 2, 2, 3},
    {2, 2, 2, 2, 2, 2, 2, 3, 3, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {3, 2, 2, 2, 2, 3, 2, 3, 3, 2},
    {2, 2, 2, 2, 2, 2, 3, 3, 2, 3},
};

const str plus_str("+");
const str zero_str("0");
const str plus_one_str("+1");
const str nanp_code_str("1");
const str nanp_exit_str("011");
const str exit_str("00");
const str directory_str("555");
const str long_directory_str("1555");
const str plus_directory_str("+1555");
const str no_area_str("-");
const str dash_str("-");

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool all_digits(const str& text)
{
    const unsigned char* bytes = text.peek_bytes();
    for (int i = 0; i < text.length(); i++) {
        if (!is_digit(char(bytes[i]))) return false;
    }
    return true;
}

bool starts_with(const str& text, const str& prefix)
{
    return text.length() >= prefix.length() && text.leftstr(prefix.length()) == prefix;
}

// An area code may carry one trunk prefix "0", which the global form drops.
str without_trunk_zero(const str& text)
{
    return starts_with(text, zero_str) ? text.midstr(1) : text;
}

bool is_internal(const str& number)
{
    return number.length() <= internal_length;
}

str not_convertible(const str& number)
{
    if (log_enabled(log_category::GENERAL, log_level)) {
        log_add_message(log_category::GENERAL, log_level, 0,
                        str::sprintf("Cannot convert number %s into global format", str::make_arg(number)), empty_str);
    }
    return number;
}

str north_american_global(const str& area, const str& number)
{
    int n = number.length();
    if (starts_with(number, nanp_exit_str) && n > 6) return plus_str + number.midstr(3);
    if (n == 11 && starts_with(number, nanp_code_str)) return plus_str + number;
    if (n == 10) return plus_one_str + number;
    if (n == 7 && starts_with(number, directory_str)) return plus_one_str + number;
    if (n == 8 && starts_with(number, long_directory_str)) return plus_str + number;
    if (n == 7 && area.length() == 3) return plus_one_str + area + number;
    return not_convertible(number);
}

} // namespace

int country_code_length(const str& number)
{
    if (number.length() < 3 || number[0] != '+') return 0;
    char first = number[1];
    char second = number[2];
    if (!is_digit(first) || !is_digit(second)) return 0;
    return code_lengths[first - '0'][second - '0'];
}

str convert_to_global_format(const str& country_code, const str& area_code, const str& number)
{
    if (is_internal(number) || !all_digits(number)) return number;
    if (country_code == nanp_code_str) return north_american_global(area_code, number);
    if (!country_code.is_number()) return number;
    if (starts_with(number, exit_str)) return plus_str + number.midstr(2);
    if (starts_with(number, zero_str)) return plus_str + country_code + number.midstr(1);
    if (area_code == no_area_str) return plus_str + country_code + number;
    if (!area_code.empty()) return plus_str + country_code + without_trunk_zero(area_code) + number;
    return not_convertible(number);
}

str convert_to_local_format(const str& country, const str& area_code, const str& number)
{
    if (is_internal(number) || !starts_with(number, plus_str)) return number;
    if (country == nanp_code_str) {
        if (starts_with(number, plus_one_str) && number.length() == 12) return number.midstr(2);
        if (starts_with(number, plus_directory_str)) return number.midstr(2);
        return nanp_exit_str + number.midstr(1);
    }
    if (!country.is_number()) return number;
    str digits = number.midstr(1);
    if (!starts_with(digits, country)) return exit_str + digits;
    str national = without_trunk_zero(digits.midstr(country.length()));
    str area = without_trunk_zero(area_code);
    if (!area.empty() && starts_with(national, area)) return national.midstr(area.length());
    if (area == no_area_str) return national;
    return zero_str + national;
}

str convert_to_display_format(const str& country, const str& number)
{
    if (is_internal(number) || !starts_with(number, plus_str)) return number;
    // A "+" not followed by two digits names no country code to split at.
    if (!is_digit(number[1]) || !is_digit(number[2])) return number;
    if (country == nanp_code_str) {
        if (starts_with(number, plus_one_str) && number.length() == 12) {
            return number.midstr(2, 3) + dash_str + number.midstr(5, 3) + dash_str + number.midstr(8, 4);
        }
        if (starts_with(number, plus_directory_str)) return directory_str + dash_str + number.midstr(5, 4);
        int code = country_code_length(number);
        return nanp_exit_str + dash_str + number.midstr(1, code) + dash_str + number.midstr(code + 1);
    }
    if (!country.is_number()) return number;
    if (starts_with(number.midstr(1), country)) return zero_str + number.midstr(1 + country.length());
    if (starts_with(number, plus_one_str) && number.length() == 12) {
        return plus_one_str + dash_str + number.midstr(2, 3) + dash_str + number.midstr(5, 3) + dash_str +
               number.midstr(8);
    }
    int code = country_code_length(number);
    return number.leftstr(code + 1) + dash_str + number.midstr(code + 1);
}
