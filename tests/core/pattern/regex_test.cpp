// Tests of the regular-expression engine and the substitution rules: where
// the engine departs from POSIX (groups are not re-tried, quantifiers stop
// early, '{,3}'), back-references and variables, the bounds on work and
// nesting, and ENUM domain names.
#include "core/pattern/regex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string search(const std::string& text, const std::string& expression, bool ignore_case = false)
{
    return text_of(regex_search(value_of(text), value_of(expression), ignore_case));
}

std::string substitute(const std::string& text, const std::string& rule)
{
    return text_of(regex_substitute(value_of(text), value_of(rule)));
}

std::string repeat(const std::string& piece, int times)
{
    std::string result;
    for (int i = 0; i < times; i++) result += piece;
    return result;
}

// The matching steps read literally: marked text as two-byte units, every
// part of the expression copied out, alternatives by recursion and the rest of
// a sequence matched as a full expression. Slow, so only for short inputs; the
// engine must give the same results.
class literal_matcher {
public:
    literal_matcher(const std::string& text, bool ignore_case) : ignore_case(ignore_case)
    {
        units = std::string("\1\0", 2);
        for (char c : text) units += std::string(1, '\0') + c;
        units += std::string("\1\1", 2);
    }

    std::string search(const std::string& expression)
    {
        for (size_t u = 0; u < count(); u++) {
            next_group = 1;
            const std::string found = decode(u, match(expression, u));
            if (!found.empty()) return found;
        }
        return "";
    }

    std::string slots[10];

private:
    size_t count() const { return units.size() / 2; }
    bool is_char(size_t u) const { return units[2 * u] == 0; }
    unsigned char byte(size_t u) const { return static_cast<unsigned char>(units[2 * u + 1]); }

    std::string decode(size_t u, size_t n) const
    {
        std::string out;
        for (size_t i = u; i < u + n; i++)
            if (is_char(i)) out += char(byte(i));
        return out;
    }

    static size_t atom_length(const std::string& e, size_t pos)
    {
        if (e[pos] == '[') {
            const size_t close = e.find(']', pos + 1 < e.size() && e[pos + 1] == '^' ? pos + 3 : pos + 2);
            return close == std::string::npos ? 0 : close - pos + 1;
        }
        if (e[pos] == '(') {
            int depth = 0;
            for (size_t i = pos; i < e.size();) {
                if (e[i] == '[') {
                    const size_t n = atom_length(e, i);
                    if (n == 0) return 0;
                    i += n;
                    continue;
                }
                if (e[i] == '(') depth++;
                if (e[i] == ')' && --depth == 0) return i - pos + 1;
                i++;
            }
            return 0;
        }
        if (e[pos] == '\\') return pos + 1 < e.size() ? 2 : 1;
        return 1;
    }

    static size_t quantifier_length(const std::string& e, size_t pos)
    {
        if (pos >= e.size()) return 0;
        if (e[pos] == '*' || e[pos] == '+' || e[pos] == '?') return 1;
        if (e[pos] != '{') return 0;
        const size_t close = e.find('}', pos + 1);
        return close == std::string::npos ? 0 : close - pos + 1;
    }

    static void bounds(const std::string& q, int& min, int& max)
    {
        min = max = 1;
        if (q == "*" || q == "+") {
            min = q == "*" ? 0 : 1;
            max = 2147483647;
        } else if (q == "?") {
            min = 0;
        } else if (!q.empty()) {
            const str inside = value_of(q.substr(1, q.size() - 2));
            min = inside.field(0, ',').to_int();
            const int second = inside.field(1, ',').to_int();
            max = q[q.size() - 2] == ',' ? 2147483647 : second > 0 ? second : min;
        }
    }

    unsigned char fold(unsigned char c) const
    {
        return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    }

    bool class_contains(unsigned char b, std::string cls) const
    {
        const bool negated = !cls.empty() && cls[0] == '^';
        if (negated) cls.erase(0, 1);
        std::string m;
        for (size_t i = 0; i < cls.size(); i++) m += cls[i] == '\\' && i + 1 < cls.size() ? cls[++i] : cls[i];
        size_t i = 0;
        bool found = false;
        while (i < m.size() && !found) {
            if (i + 2 < m.size() && m[i + 1] == '-') {
                const signed char v = static_cast<signed char>(fold(b));
                found = static_cast<signed char>(fold(m[i])) <= v && v <= static_cast<signed char>(fold(m[i + 2]));
                i += 3;
            } else {
                found = fold(m[i]) == fold(b);
                i++;
            }
        }
        return found != negated;
    }

    size_t match(const std::string& e, size_t u)
    {
        if (e.find('|') == std::string::npos) return sequence(e, u);
        for (size_t pos = 0; pos < e.size();) {
            if (e[pos] == '|') {
                const size_t left = match(e.substr(0, pos), u);
                return left > 0 ? left : match(e.substr(pos + 1), u);
            }
            const size_t n = atom_length(e, pos);
            if (n == 0) return 0;
            pos += n;
            pos += quantifier_length(e, pos);
        }
        return sequence(e, u);
    }

    size_t sequence(std::string rest, size_t u)
    {
        const size_t start = u;
        while (!rest.empty()) {
            const size_t n = atom_length(rest, 0);
            if (n == 0) return 0;
            const std::string atom = rest.substr(0, n);
            const size_t q = quantifier_length(rest, n);
            int min, max;
            bounds(rest.substr(n, q), min, max);
            rest = rest.substr(n + q);
            int repeats = 0;
            while (u < count() && repeats < max) {
                if (repeats >= min && match(rest, u) > 0) break;
                const size_t consumed = try_atom(atom, u);
                if (consumed == 0) break;
                u += consumed;
                repeats++;
            }
            if (repeats < min) return 0;
        }
        return u - start;
    }

    size_t try_atom(const std::string& atom, size_t u)
    {
        const char c = atom[0];
        if (c == '[') return is_char(u) && class_contains(byte(u), atom.substr(1, atom.size() - 2)) ? 1 : 0;
        if (c == '(') {
            const int number = next_group++;
            const size_t consumed = match(atom.substr(1, atom.size() - 2), u);
            if (consumed == 0) {
                next_group = number;
                return 0;
            }
            if (number < 10) slots[number] = decode(u, consumed);
            return consumed;
        }
        const unsigned char x = static_cast<unsigned char>(c == '\\' && atom.size() == 2 ? atom[1] : c);
        if (c == '\\') return is_char(u) && byte(u) == x ? 1 : 0;
        if (c == '.') return is_char(u) ? 1 : 0;
        if (is_char(u)) return byte(u) == x ? 1 : 0;
        return (u == 0 && x == '^') || (u + 1 == count() && x == '$') ? 1 : 0;
    }

    std::string units;
    bool ignore_case;
    int next_group = 0;
};

struct search_case {
    const char* text;
    const char* expression;
    bool ignore_case;
    const char* found;
};

TEST(regex, search_is_first_non_empty_match)
{
    const search_case cases[] = {
        // empty matches at the start marker and at "b" do not count
        {"bab", "a*", false, "a"},
        {"abc", "b", false, "b"},
        {"abc", "", false, ""},
        {"", "a*", false, ""},
        // markers alone are never a result
        {"abc", "^", false, ""},
        {"abc", "$", false, ""},
        {"abc", "^$", false, ""},
        {"", "^$", false, ""},
        {"abc", "^abc$", false, "abc"},
        {"xabc", "^abc", false, ""},
        // "^" and "$" also match themselves as characters
        {"a^9", "^9", false, "^9"},
        {"9$x", "9$", false, "9$"},
        // no escape classes: \d is the letter d, \. a dot
        {"5", "\\d", false, ""},
        {"d", "\\d", false, "d"},
        {"a.b", "a\\.b", false, "a.b"},
        {"axb", "a\\.b", false, ""},
        {"a.b", "a.b", false, "a.b"},
        // literals and escapes compare exactly whatever the flag says
        {"ABC", "abc", true, ""},
        {"B", "b", true, ""},
        {"B", "[a-c]", true, "B"},
        {"B", "[a-c]", false, ""},
        {"b", "[A-C]", true, "b"},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " in " + c.text);
        EXPECT_EQ(search(c.text, c.expression, c.ignore_case), c.found);
    }
}

TEST(regex, groups_are_matched_on_their_own_and_never_retried)
{
    const search_case cases[] = {
        // the first ".*" stops as early as the rest can match
        {"a:b:c", ".*:(.*)", false, "a:b:c"},
        // the group takes everything and is not backed off to leave the ":"
        {"a:b:c", "(.*):(.*)", false, ""},
        // the first alternative wins inside the group, and the group is not re-tried
        {"abc", "(a|ab)c", false, ""},
        {"abc", "(ab|a)c", false, "abc"},
        {"abc", "ab|abc", false, "ab"},
        {"abc", "x|bc|b", false, "bc"},
        // an alternative that can consume nothing counts as not matching
        {"ab", "x*|b", false, "b"},
        // a quantifier whose rest cannot match repeats as often as it can
        {"aaa", "a*a", false, "a"},
        {"aaab", "a*b", false, "aaab"},
        {"aaab", "a*ab", false, "aaab"},
        {"1234", "(12|1)34", false, "1234"},
        {"1234", "(1|12)34", false, ""},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " in " + c.text);
        EXPECT_EQ(search(c.text, c.expression, c.ignore_case), c.found);
    }
}

TEST(regex, quantifiers_and_braces)
{
    const search_case cases[] = {
        // '{,2}' reads its first field as the minimum and means exactly two
        {"a", "a{,2}", false, ""},
        {"aaa", "a{,2}", false, "aa"},
        {"a", "a{2,}", false, ""},
        {"aaaa", "a{2,}", false, "aaaa"},
        {"aaaa", "a{2,3}", false, "aaa"},
        {"aaaa", "a{2,0}", false, "aa"},
        {"xxxx", "x{3,1}", false, ""},
        {"aaa", "a{,}", false, "aaa"},
        // "{}" and "{0}" skip the atom
        {"ac", "ab{}c", false, "ac"},
        {"abc", "ab{0}c", false, ""},
        {"ac", "ab{0}c", false, "ac"},
        // a "{" without "}" is a literal atom
        {"a{b", "a{b", false, "a{b"},
        // a second quantifier byte is the next atom, a literal
        {"aa*", "a**", false, "aa*"},
        {"+", "+", false, "+"},
        {"ab", "ab?", false, "ab"},
        {"a", "ab?", false, "a"},
        {"abbb", "ab+", false, "abbb"},
        {"a", "ab+", false, ""},
        // an atom stops at the end marker, so "{5}" fails on a shorter text
        {"aaa", "a{5}", false, ""},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " in " + c.text);
        EXPECT_EQ(search(c.text, c.expression, c.ignore_case), c.found);
    }
}

TEST(regex, classes)
{
    const search_case cases[] = {
        // a "]" right after "[" or "[^" is a member
        {"]", "[]x]", false, "]"},
        {"x", "[]x]", false, "x"},
        {"y", "[]x]", false, ""},
        {"y", "[^]x]", false, "y"},
        {"]", "[^]x]", false, ""},
        {"+", "[^0-9]", false, "+"},
        {"5", "[^0-9]", false, ""},
        // backslashes go before ranges are seen: "\-" still makes a range
        {"m", "[a\\-z]", false, "m"},
        {"-", "[a\\-z]", false, ""},
        // the class ends at the first "]", so "\]" does not escape it
        {"a\\]", "[\\]]", false, "\\]"},
        // "-" at the start or the end is a member
        {"-", "[-a]", false, "-"},
        {"-", "[a-]", false, "-"},
        // ranges compare signed bytes: 0x80 sorts below "a"
        {"\x80", "[\x01-a]", false, ""},
        {"\x80", "[\xff-a]", false, ""},
        {"\xff", "[\x80-a]", false, "\xff"},
        // a negated class never matches a marker
        {"", "[^a]", false, ""},
        {"ab", "[^a]", false, "b"},
        // malformed: no closing bracket
        {"a", "[a", false, ""},
        {"]", "[]", false, ""},
        {"a", "[^]", false, ""},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " in " + c.text);
        EXPECT_EQ(search(c.text, c.expression, c.ignore_case), c.found);
    }
}

TEST(regex, malformed_expressions_give_no_match)
{
    const search_case cases[] = {
        {"ab", "(ab", false, ""},
        {"ab", "(a[b)", false, ""},
        // a class inside a group is skipped whole, brackets and parentheses alike
        {"a)", "([)]a)", false, ""},
        {")a", "([)]a)", false, ")a"},
        {"a", "([)]|a)", false, "a"},
        // a malformed alternative after one that matches does not matter
        {"ya", "a|(", false, "a"},
        {"y(", "a|(", false, ""},
        // with "|" the walk up to the first "|" sees the malformed atom first
        {"a", "[x|a", false, ""},
        {"a", "a|[x", false, "a"},
        // a ")" where an atom is expected is a literal
        {"a)", "a)", false, "a)"},
        // backslashes do not hide parentheses in a group
        {"(a)", "(\\(a\\))", false, "(a)"},
        {"(", "(\\()", false, ""},
        // a lone backslash at the end stands for a backslash
        {"a\\", "a\\", false, "a\\"},
    };
    for (const search_case& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " in " + c.text);
        EXPECT_EQ(search(c.text, c.expression, c.ignore_case), c.found);
    }
}

struct rule_case {
    const char* text;
    const char* rule;
    const char* result;
};

TEST(regex, substitution_rules)
{
    const rule_case cases[] = {
        {"9123", "!^9(.*)$!\\1!", "123"},
        {"8123", "!^9(.*)$!\\1!", ""},
        // the start marker fails the group, the next position matches; "u" is ignored
        {"2001", "!(.*)!\\1!u!", "2001"},
        // only the expanded replacement is the result
        {"abc123", "!([0-9]*)!x\\1!", "x123"},
        // groups that do not exist insert nothing
        {"12", "!(1)(2)!<\\5>!", "<>"},
        {"12", "!(1)(2)!\\2\\1!", "21"},
        // a repeated group takes a new number for every repetition
        {"abc", "!(.)*!\\3\\2\\1!", "cba"},
        // a group after a quantified atom also fills later slots with copies
        {"a:b:c", "!.*:(.*)!\\1|\\2!", "b:c|b:c"},
        // slots are not cleared between start positions
        {"ac", "!(a)b|c!<\\1>!", "<a>"},
        // two backslashes give one; "\0" is "0" without a variable of that name
        {"a", "!(a)!\\\\\\1!", "\\a"},
        {"a", "!(a)!\\0!", "0"},
        {"a", "!a!\\q!", "q"},
        // a lone backslash at the end of the replacement stands for itself
        {"a", "!a!x\\!", "x\\"},
        // flags: "i" anywhere switches classes to ignore case
        {"ABC", "![a-c]+!X!i", "X"},
        {"ABC", "![a-c]+!X!", ""},
        {"ABC", "![a-c]+!X!xiy", "X"},
        // a missing flags part is empty; other delimiters work the same
        {"a", "!a!b", "b"},
        {"12", "#^(1)#\\1x#", "1x"},
        // without a replacement the rule text is a bare expression
        {"912", "^9.*", "912"},
        {"912", "!9.*!!", ""},
        {"x!912!!", "!9.*!!", "!912!!"},
        {"", "!(.*)!x!", ""},
        {"abc", "", ""},
        // the leading-run shortcut: "12" is not required when "2" may repeat zero times
        {"13", "!12*!x!", "x"},
        {"13", "!12+!x!", ""},
        {"13", "!12{0}!x!", "x"},
        {"13", "!12?3!x!", "x"},
        // "|" switches the shortcut off
        {"0041", "!0049|004!x!", "x"},
        {"0041", "!0049(.*)!\\1!", ""},
        {"00491", "!0049(.*)!\\1!", "1"},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " on " + c.text);
        EXPECT_EQ(substitute(c.text, c.rule), c.result);
    }
}

TEST(regex, rule_variables)
{
    regex_variables variables;
    variables['r'] = str("localhost");
    variables['0'] = str("zero");
    EXPECT_EQ(text_of(regex_substitute_vars(str("+4930123@host"), str("!^(\\+?[0-9]*)@.*!sip:\\1@\\r;user=phone!i"),
                                            variables)),
              "sip:+4930123@localhost;user=phone");
    EXPECT_EQ(text_of(regex_substitute_vars(str("a"), str("!(a)!\\0\\1\\s!"), variables)), "zeroas");
    // a variable named like a digit 1 to 9 never shadows a group
    variables['1'] = str("var");
    EXPECT_EQ(text_of(regex_substitute_vars(str("a"), str("!(a)!\\1!"), variables)), "a");
    // no match gives an empty text, not the variables
    EXPECT_EQ(text_of(regex_substitute_vars(str("b"), str("!a!\\r!"), variables)), "");
}

TEST(regex, nesting_and_alternatives_within_bounds)
{
    // legitimate nesting and many alternatives still work
    std::string nested = repeat("(", 50) + "a" + repeat(")", 50);
    EXPECT_EQ(search("xa", nested), "a");
    EXPECT_EQ(text_of(regex_substitute(str("xa"), value_of("!" + nested + "!<\\9>!"))), "<a>");
    EXPECT_EQ(search("a", repeat("x|", 20000) + "a"), "a");
    // a long text with a plain expression is searched to its end
    EXPECT_EQ(search(repeat("0123456789", 20000) + "#", "9#"), "9#");
    // quadratic work on a realistic text stays within the bounds
    std::string long_text = repeat("ab:", 100) + "end";
    EXPECT_EQ(text_of(regex_substitute(value_of(long_text), str("!.*:(.*)!\\1!"))), repeat("ab:", 99) + "end");
    EXPECT_EQ(text_of(regex_substitute(value_of(long_text), str("!.*:(e.*)!\\1!"))), "end");
    EXPECT_EQ(search("1:2:3:4", ".*:.*:.*:(.*)"), "1:2:3:4");
}

TEST(regex, pathological_expressions_finish_with_no_match)
{
    // every quantifier re-matches the rest for every count: exponential work
    std::string text = repeat("a", 40);
    EXPECT_EQ(search(text, repeat("a*", 25) + "b"), "");
    EXPECT_EQ(substitute(text, "!" + repeat("(a*)*", 12) + "b!x!"), "");
    EXPECT_EQ(search(text, repeat(".*.*", 15) + "$b"), "");
    // nesting deeper than the bound gives no match instead of a stack overflow
    std::string deep = repeat("(", 100000) + "a" + repeat(")", 100000);
    EXPECT_EQ(search("a", deep), "");
    EXPECT_EQ(search("a", repeat("(", 100000)), "");
    EXPECT_EQ(search(repeat("a", 2000), repeat("a?", 2000) + "b"), "");
}

TEST(regex, agrees_with_literal_reading_of_the_steps)
{
    // Small alphabets so that groups, classes, braces and markers meet often.
    const std::string expression_bytes = "ab.*+?{},1()|[]^$\\-";
    const std::string text_bytes = "abB1-]^$(";
    std::mt19937 random(4711);
    auto pick = [&](const std::string& from, int max_length) {
        std::string out;
        const int n = int(random() % unsigned(max_length + 1));
        for (int i = 0; i < n; i++) out += from[random() % from.size()];
        return out;
    };
    int found = 0;
    for (int round = 0; round < 100000; round++) {
        const std::string expression = pick(expression_bytes, 9);
        const std::string text = pick(text_bytes, 6);
        const bool ignore_case = random() % 4 == 0;
        literal_matcher literal(text, ignore_case);
        const std::string expected = literal.search(expression);
        // The captures, through a rule whose delimiter is outside the alphabets.
        std::string captures = "<";
        for (int i = 1; i <= 9; i++) captures += "\\" + std::to_string(i) + "|";
        const std::string rule = "!" + expression + "!" + captures + "!" + (ignore_case ? "i" : "");
        std::string expected_rule;
        if (!expected.empty()) {
            expected_rule = "<";
            for (int i = 1; i <= 9; i++) expected_rule += literal.slots[i] + "|";
        }
        ASSERT_EQ(search(text, expression, ignore_case), expected) << "'" << expression << "' in '" << text << "'";
        ASSERT_EQ(substitute(text, rule), expected_rule) << rule << " on '" << text << "'";
        found += expected.empty() ? 0 : 1;
    }
    EXPECT_GT(found, 2000);
}

TEST(regex, enum_domain)
{
    const struct {
        const char* number;
        const char* suffix;
        const char* domain;
    } cases[] = {
        {"+49 (30) 123-0", "tail", "0.3.2.1.0.3.9.4.tail"},
        {"+4930", "tail", "0.3.9.4.tail"},
        {"4930", "e164.arpa", "0.3.9.4.e164.arpa"},
        {"49a0", "tail", ""},
        {"Z", "tail", ""},
        {"", "tail", "tail"},
        {"++-", "tail", "tail"},
        {"1+2", "x", "2.1.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(text_of(enum_domain(str(c.number), str(c.suffix))), c.domain);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
