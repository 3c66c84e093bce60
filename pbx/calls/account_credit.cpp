// Money texts are worked in 64-bit integers of the finer fraction, so that
// no rounding creeps into a credit that is debited every minute.
#include "pbx/calls/account_credit.h"

#include <cstdint>
#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"

namespace {

// Money is given to at most this many decimals; longer fractions and
// integer parts that would overflow are not money texts of ours.
constexpr int max_fraction_digits = 6;
constexpr int64_t max_units = int64_t(1) << 60;

struct amount {
    int64_t units = 0;  // the value times 10^digits
    int digits = 0;
    bool valid = false;
};

int64_t power_of_ten(int n)
{
    int64_t value = 1;
    while (n-- > 0) value *= 10;
    return value;
}

amount parse_amount(const str& text)
{
    amount result;
    const str trimmed = text.trim(str(" "));
    int i = 0;
    bool negative = false;
    if (i < trimmed.length() && (trimmed[i] == '-' || trimmed[i] == '+')) negative = trimmed[i++] == '-';
    bool any_digit = false;
    bool in_fraction = false;
    for (; i < trimmed.length(); i++) {
        const char c = trimmed[i];
        if (c == '.' && !in_fraction) {
            in_fraction = true;
            continue;
        }
        if (c < '0' || c > '9') return amount{};
        if (in_fraction && result.digits == max_fraction_digits) continue;  // finer than money: ignored
        // Checked before the digit is taken on, so that no text, however
        // long, makes the product pass the type's end.
        if (result.units > (max_units - (c - '0')) / 10) return amount{};
        result.units = result.units * 10 + (c - '0');
        if (in_fraction) result.digits++;
        any_digit = true;
    }
    if (!any_digit) return amount{};
    if (negative) result.units = -result.units;
    result.valid = true;
    return result;
}

int64_t scaled(const amount& value, int digits)
{
    return value.units * power_of_ten(digits - value.digits);
}

// Two amounts are combined at the finer of their fractions, which can take
// a value near the limit past 64 bits (2^60 units times 10^6): the sum or
// difference is worked in 128 bits, where values below 2^81 cannot wrap.
using wide_units = __int128;

wide_units wide_scaled(const amount& value, int digits)
{
    return wide_units(value.units) * power_of_ten(digits - value.digits);
}

str format_amount(int64_t units, int digits)
{
    const bool negative = units < 0;
    const int64_t magnitude = negative ? -units : units;
    const int64_t scale = power_of_ten(digits);
    str text = negative ? str("-") : str();
    text += std::to_string(magnitude / scale).c_str();
    if (digits > 0) {
        std::string fraction = std::to_string(magnitude % scale);
        while (int(fraction.size()) < digits) fraction.insert(fraction.begin(), '0');
        text += ".";
        text += fraction.c_str();
    }
    return text;
}

// A result past the limit loses its finest digits first, then is held at
// the limit, so that it stays a money text of ours.
str combined_text(wide_units units, int digits)
{
    while (digits > 0 && (units > max_units || units < -max_units)) {
        units /= 10;
        digits--;
    }
    if (units > max_units) units = max_units;
    if (units < -max_units) units = -max_units;
    return format_amount(int64_t(units), digits);
}

// Where the credit that applies is kept: the account's own, else its
// domain's; row 0 for no limit.
struct credit_place {
    bool own = false;
    int row = 0;

    str get() const REQUIRES(ctrl_run_mutex)
    {
        return own ? users.get(row, users_col::credit) : domains.get(row, domains_col::credit);
    }
    void set(const str& value) const REQUIRES(ctrl_run_mutex)
    {
        if (own)
            users.set(row, users_col::credit, value, true);
        else
            domains.set(row, domains_col::credit, value, true);
    }
};

credit_place find_credit(int account) REQUIRES(ctrl_run_mutex)
{
    if (account != 0 && !users.get(account, users_col::credit).empty()) return {true, account};
    const int domain = account_domain(account);
    if (domain != 0 && !domains.get(domain, domains_col::credit).empty()) return {false, domain};
    return {};
}

}  // namespace

bool has_enough_credit(int account, const str& amount_text)
{
    const credit_place place = find_credit(account);
    if (place.row == 0) return true;
    const amount credit = parse_amount(place.get());
    const amount price = parse_amount(amount_text);
    if (!credit.valid || !price.valid) return false;
    const int digits = credit.digits > price.digits ? credit.digits : price.digits;
    return wide_scaled(credit, digits) - wide_scaled(price, digits) >= 0;
}

void debit_credit(int account, const str& amount_text)
{
    const credit_place place = find_credit(account);
    if (place.row == 0) return;
    const amount credit = parse_amount(place.get());
    const amount price = parse_amount(amount_text);
    if (!credit.valid || !price.valid) return;
    const int digits = credit.digits > price.digits ? credit.digits : price.digits;
    place.set(combined_text(wide_scaled(credit, digits) - wide_scaled(price, digits), digits));
}

str add_amounts(const str& a, const str& b)
{
    if (a.empty()) return b;
    if (b.empty()) return a;
    const amount first = parse_amount(a);
    const amount second = parse_amount(b);
    if (!first.valid) return b;
    if (!second.valid) return a;
    const int digits = first.digits > second.digits ? first.digits : second.digits;
    return combined_text(wide_scaled(first, digits) + wide_scaled(second, digits), digits);
}

bool add_credit_amount(const str& credit, const str& amount_text, str& sum)
{
    const unsigned char* bytes = amount_text.peek_bytes();
    for (int i = 0; i < amount_text.length(); i++)
        if ((bytes[i] < '0' || bytes[i] > '9') && bytes[i] != '.') return false;
    const amount added = parse_amount(amount_text);
    if (!added.valid) return false;
    amount held = parse_amount(credit);
    if (!held.valid) held = amount{0, 0, true};
    const int digits = held.digits > added.digits ? held.digits : added.digits;
    int64_t held_units = 0;
    int64_t added_units = 0;
    int64_t total = 0;
    if (__builtin_mul_overflow(held.units, power_of_ten(digits - held.digits), &held_units) ||
        __builtin_mul_overflow(added.units, power_of_ten(digits - added.digits), &added_units) ||
        __builtin_add_overflow(held_units, added_units, &total) || total > max_units || total < -max_units)
        return false;
    sum = format_amount(total, digits);
    return true;
}

str subtract_amounts(const str& a, const str& b)
{
    if (b.empty()) return a.empty() ? str("0") : a;
    amount first = parse_amount(a);
    const amount second = parse_amount(b);
    if (!second.valid) return a.empty() ? str("0") : a;
    if (!first.valid) first = amount{0, 0, true};  // no amount to take from: nothing
    const int digits = first.digits > second.digits ? first.digits : second.digits;
    return combined_text(wide_scaled(first, digits) - wide_scaled(second, digits), digits);
}

bool amount_is_below(const str& a, const str& b)
{
    return subtract_amounts(a, b).leftstr(1) == "-";
}

int64_t amount_millionths(const str& text)
{
    const amount value = parse_amount(text);
    if (!value.valid) return 0;
    // An integer part too long for millionths in 64 bits is no amount.
    const int64_t limit = INT64_MAX / power_of_ten(max_fraction_digits - value.digits);
    if (value.units > limit || value.units < -limit) return 0;
    return scaled(value, max_fraction_digits);
}

str millionths_text(int64_t millionths)
{
    str text = format_amount(millionths, max_fraction_digits);
    int end = text.length();
    while (text[end - 1] == '0') end--;
    if (text[end - 1] == '.') end--;
    return text.leftstr(end);
}

str aoc_d_body(const str& amount_text, const str& currency)
{
    return str::sprintf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<aoc xmlns=\"http://uri.etsi.org/ngn/params/xml/simservs/aoc\">"
        "<aoc-d><charging-info>subtotal</charging-info><recorded-charges><recorded-currency-units>"
        "<currency-id>%m</currency-id><currency-amount>%m</currency-amount>"
        "</recorded-currency-units></recorded-charges></aoc-d></aoc>",
        str::make_arg(currency), str::make_arg(amount_text));
}
