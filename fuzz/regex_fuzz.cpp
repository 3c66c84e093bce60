// Fuzz target for the regular expressions, the substitution rules and the
// wildcard number patterns: any text and expression must finish within the
// work bounds, and results must be consistent with the text they came from.
// Short wildcard patterns are also checked against the plain recursive reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/pattern/number_pattern.h"
#include "core/pattern/regex.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

bool is_dial(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

// The wildcard patterns read the recursive way, trying every split point.
bool recursive_match(const std::string& t, size_t ti, const std::string& p, size_t pi)
{
    auto at = [&](size_t i) -> unsigned char { return i < t.size() ? static_cast<unsigned char>(t[i]) : 0; };
    const size_t next = ti < t.size() ? ti + 1 : ti;
    if (pi == p.size()) return ti == t.size();
    const unsigned char c = static_cast<unsigned char>(p[pi]);
    if (c == '[') {
        const size_t close = p.find(']', pi + 1);
        if (close == std::string::npos || close == pi + 1) return false;
        for (size_t i = pi + 1; i < close;) {
            if (i + 1 < close && p[i + 1] == '-') {
                const int first = static_cast<signed char>(p[i]);
                const int last = i + 2 < close ? static_cast<signed char>(p[i + 2]) : 0;
                if (last <= first) return false;
                const int b = static_cast<signed char>(at(ti));
                if (first <= b && b <= last) return recursive_match(t, next, p, close + 1);
                i += 3;
            } else {
                if (static_cast<unsigned char>(p[i]) == at(ti)) return recursive_match(t, next, p, close + 1);
                i++;
            }
        }
        return false;
    }
    if (c == '\\' && pi + 1 < p.size())
        return at(ti) == static_cast<unsigned char>(p[pi + 1]) && recursive_match(t, next, p, pi + 2);
    if (c == '*' || c == '%') {
        for (size_t k = ti; k <= t.size(); k++) {
            if (recursive_match(t, k, p, pi + 1)) return true;
            if (c == '%' && (k == t.size() || !is_dial(at(k)))) return false;
        }
        return false;
    }
    if (c == '?') return ti < t.size() && recursive_match(t, ti + 1, p, pi + 1);
    if (c == '$') return is_dial(at(ti)) && recursive_match(t, ti + 1, p, pi + 1);
    return at(ti) == c && recursive_match(t, next, p, pi + 1);
}

bool contains_text(const str& text, const str& piece)
{
    return piece.empty() || text.find(piece) >= 0;
}

}  // namespace

// Input: one flag byte, one byte giving the text's share of the rest, then
// the text and the expression (or rule, or pattern).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const unsigned flags = data[0];
    const size_t rest = size - 2;
    const size_t text_length = rest == 0 ? 0 : data[1] % (rest + 1);
    const str text(data + 2, int(text_length));
    const str expression(data + 2 + text_length, int(rest - text_length));
    const bool ignore_case = flags & 1;

    const str found = regex_search(text, expression, ignore_case);
    check(contains_text(text, found));

    // The input as a rule of its own, and the expression inside a rule that
    // reaches every back-reference and a variable.
    regex_variables variables;
    variables['r'] = text.leftstr(3);
    variables['0'] = expression.leftstr(2);
    const str own = regex_substitute_vars(text, expression, variables);
    (void)own;
    if (!expression.contains('\x01')) {
        str rule("\x01");
        rule += expression;
        rule += "\x01<\\1\\2\\3\\4\\5\\6\\7\\8\\9|\\r|\\0|\\\\>\x01";
        if (ignore_case) rule += "i";
        const str expanded = regex_substitute_vars(text, rule, variables);
        // The rule matches exactly when the bare search does.
        check(expanded.empty() == found.empty());
        str bare("\x01");
        bare += expression;
        bare += "\x01\x01";
        if (ignore_case) bare += "i";
        // Without a replacement the whole rule text is the expression.
        check(contains_text(text, regex_substitute(text, bare)));
    }

    const bool matched = match_pattern(text, expression);
    int wildcards = 0;
    for (int i = 0; i < expression.length(); i++)
        if (expression[i] == '*' || expression[i] == '%') wildcards++;
    if (wildcards <= 3 && text.length() <= 24 && expression.length() <= 24) {
        const std::string t(text.get_chars(), size_t(text.length()));
        const std::string p(expression.get_chars(), size_t(expression.length()));
        check(matched == recursive_match(t, 0, p, 0));
    }

    const str domain = enum_domain(text, expression);
    check(domain.empty() || domain.length() >= expression.length());
    return 0;
}
