// The regular-expression engine and the substitution rules. Expressions are
// not compiled: every call reads the expression text afresh and matches it
// against the text framed by a start and an end marker. Work and recursion
// are bounded, so an expression from outside cannot hold a thread.
#include "core/pattern/regex.h"

#include <cstdint>
#include <cstring>

match_set::match_set() = default;
// The slots are an array, so they are released from the last to the first.
match_set::~match_set() = default;

namespace {

// A quantified atom re-matches the rest of its sequence for every repetition
// count, so a few of them make the work grow like a power of the text length,
// and expressions arrive from outside (NAPTR records, provisioning requests).
// A search that needs more steps than this gives no match. The per-byte part
// keeps long texts searchable by plain expressions, which cost a few steps
// per start position.
constexpr int64_t regex_base_steps = 2000000;
constexpr int64_t regex_steps_per_byte = 16;
// Groups and the look-ahead of a quantifier both recurse; an expression that
// needs deeper nesting than this gives no match instead of exhausting the stack.
constexpr int regex_max_depth = 200;
constexpr int regex_unbounded = 2147483647;

// A range [begin, end) of the expression text.
struct expr_range {
    int begin;
    int end;
};

enum class atom_kind { char_class, group, escape, any, literal };

struct regex_atom {
    atom_kind kind = atom_kind::literal;
    unsigned char byte = 0;  // the byte of an escape or a literal
    expr_range inner{0, 0};  // the text between the brackets or parentheses
};

// One search. The text is matched as units: unit 0 is the start marker, unit
// i (1 to length) the byte i - 1, unit length + 1 the end marker.
struct regex_run {
    const str& text;
    const unsigned char* bytes;
    int length;
    const str& expression;
    const unsigned char* expr;
    bool ignore_case;
    match_set& captures;
    int64_t steps_left;
    int depth = 0;
    bool aborted = false;

    int unit_count() const { return length + 2; }
    bool is_char(int unit) const { return unit >= 1 && unit <= length; }
    bool spend(int64_t steps)
    {
        steps_left -= steps;
        if (steps_left < 0) aborted = true;
        return !aborted;
    }
};

struct depth_guard {
    regex_run& run;
    explicit depth_guard(regex_run& r) : run(r)
    {
        if (++run.depth > regex_max_depth) run.aborted = true;
    }
    ~depth_guard() { run.depth--; }
};

unsigned char regex_fold_case(unsigned char byte, bool ignore_case)
{
    if (ignore_case && byte >= 'A' && byte <= 'Z') return static_cast<unsigned char>(byte + ('a' - 'A'));
    return byte;
}

// The text of units [unit, unit + count), markers dropped.
str regex_decode(const regex_run& run, int unit, int count)
{
    int first = unit < 1 ? 1 : unit;
    int last = unit + count - 1;
    if (last > run.length) last = run.length;
    if (last < first) return str();
    return run.text.midstr(first - 1, last - first + 1);
}

// The position of the "]" closing the class that opens at pos, or -1. The
// search starts at the class's third byte (fourth after "^"), so a "]" right
// after the opening bracket is a member.
int class_close(const unsigned char* expr, int pos, int end)
{
    int from = pos + 2;
    if (pos + 1 < end && expr[pos + 1] == '^') from = pos + 3;
    for (int i = from; i < end; i++)
        if (expr[i] == ']') return i;
    return -1;
}

// Reads the atom at pos (below range.end) and moves pos past it; false when
// the atom is malformed.
bool regex_next_atom(regex_run& run, expr_range range, int& pos, regex_atom& atom)
{
    const unsigned char* expr = run.expr;
    const unsigned char c = expr[pos];
    if (c == '[') {
        int close = class_close(expr, pos, range.end);
        run.spend((close < 0 ? range.end : close) - pos + 1);
        if (close < 0) return false;
        atom.kind = atom_kind::char_class;
        atom.inner = {pos + 1, close};
        pos = close + 1;
        return true;
    }
    if (c == '(') {
        // Backslashes do not hide parentheses here; only a class is skipped whole.
        int depth = 0;
        int i = pos;
        while (i < range.end) {
            const unsigned char b = expr[i];
            if (b == '[') {
                int close = class_close(expr, i, range.end);
                if (close < 0) break;
                i = close + 1;
                continue;
            }
            if (b == '(') {
                depth++;
            } else if (b == ')' && --depth == 0) {
                run.spend(i - pos + 1);
                atom.kind = atom_kind::group;
                atom.inner = {pos + 1, i};
                pos = i + 1;
                return true;
            }
            i++;
        }
        run.spend(range.end - pos);
        return false;
    }
    run.spend(1);
    if (c == '\\') {
        atom.kind = atom_kind::escape;
        // A lone backslash at the end stands for itself.
        atom.byte = pos + 1 < range.end ? expr[pos + 1] : '\\';
        pos += pos + 1 < range.end ? 2 : 1;
        return true;
    }
    atom.kind = c == '.' ? atom_kind::any : atom_kind::literal;
    atom.byte = c;
    pos++;
    return true;
}

// Reads the quantifier at pos, if any, and moves pos past it; the result is
// the quantifier's text (empty for none).
expr_range regex_next_quantifier(regex_run& run, expr_range range, int& pos)
{
    if (pos >= range.end) return {pos, pos};
    const unsigned char c = run.expr[pos];
    if (c == '*' || c == '+' || c == '?') {
        pos++;
        return {pos - 1, pos};
    }
    if (c == '{') {
        const void* close = std::memchr(run.expr + pos + 1, '}', size_t(range.end - pos - 1));
        if (!close) {
            run.spend(range.end - pos);
            return {pos, pos};  // no quantifier: the "{" is the next atom
        }
        int start = pos;
        pos = int(static_cast<const unsigned char*>(close) - run.expr) + 1;
        run.spend(pos - start + 8);  // reading the bounds costs a few steps more
        return {start, pos};
    }
    return {pos, pos};
}

// Minimum and maximum count of a quantifier text.
void regex_quantifier_bounds(const str& expression, expr_range quantifier, int& min, int& max)
{
    const int n = quantifier.end - quantifier.begin;
    min = max = 1;
    if (n == 0) return;
    const char c = expression[quantifier.begin];
    if (c == '*' || c == '+') {
        min = c == '*' ? 0 : 1;
        max = regex_unbounded;
        return;
    }
    if (c == '?') {
        min = 0;
        return;
    }
    // "{...}": fields as str::field cuts them, so '{,3}' reads as exactly 3.
    const str inside = expression.midstr(quantifier.begin + 1, n - 2);
    min = inside.field(0, ',').to_int();
    if (!inside.empty() && inside[inside.length() - 1] == ',') {
        max = regex_unbounded;
    } else {
        const int second = inside.field(1, ',').to_int();
        max = second > 0 ? second : min;
    }
}

// Whether the byte belongs to the class whose text (between the brackets) is
// the range. Backslashes are dropped before ranges are seen, and ranges
// compare signed bytes.
bool regex_class_contains(unsigned char byte, const unsigned char* expr, expr_range range, bool ignore_case)
{
    int i = range.begin;
    const int end = range.end;
    bool negated = false;
    if (i < end && expr[i] == '^') {
        negated = true;
        i++;
    }
    auto next_member = [&]() -> int {
        if (i >= end) return -1;
        const unsigned char m = expr[i];
        if (m == '\\' && i + 1 < end) {
            i += 2;
            return expr[i - 1];
        }
        i++;
        return m;  // a lone backslash at the end is a member
    };
    const unsigned char folded = regex_fold_case(byte, ignore_case);
    int first = next_member(), second = next_member(), third = next_member();
    bool found = false;
    while (first >= 0) {
        if (second == '-' && third >= 0) {
            const signed char low = static_cast<signed char>(regex_fold_case(static_cast<unsigned char>(first), ignore_case));
            const signed char high = static_cast<signed char>(regex_fold_case(static_cast<unsigned char>(third), ignore_case));
            const signed char value = static_cast<signed char>(folded);
            if (low <= value && value <= high) {
                found = true;
                break;
            }
            first = next_member();
            second = next_member();
            third = next_member();
        } else {
            if (regex_fold_case(static_cast<unsigned char>(first), ignore_case) == folded) {
                found = true;
                break;
            }
            first = second;
            second = third;
            third = next_member();
        }
    }
    return found != negated;
}

int regex_match(regex_run& run, expr_range range, int unit);

// Tries the atom once at the unit; the result is the units it consumed.
int try_atom(regex_run& run, const regex_atom& atom, int unit)
{
    if (!run.spend(1)) return 0;
    switch (atom.kind) {
    case atom_kind::char_class:
        if (!run.is_char(unit) || !run.spend(atom.inner.end - atom.inner.begin)) return 0;
        return regex_class_contains(run.bytes[unit - 1], run.expr, atom.inner, run.ignore_case) ? 1 : 0;
    case atom_kind::group: {
        // Numbers are handed out per attempt and given back only when the
        // content itself fails.
        const int number = run.captures.next_group;
        if (number < regex_unbounded) run.captures.next_group = number + 1;
        const int consumed = regex_match(run, atom.inner, unit);
        if (consumed == 0) {
            run.captures.next_group = number;
            return 0;
        }
        if (number >= 0 && number < 10) run.captures.slots[number] = regex_decode(run, unit, consumed);
        return consumed;
    }
    case atom_kind::escape:
        return run.is_char(unit) && run.bytes[unit - 1] == atom.byte ? 1 : 0;
    case atom_kind::any:
        return run.is_char(unit) ? 1 : 0;
    case atom_kind::literal:
        if (run.is_char(unit)) return run.bytes[unit - 1] == atom.byte ? 1 : 0;
        if (unit == 0) return atom.byte == '^' ? 1 : 0;
        return unit == run.length + 1 && atom.byte == '$' ? 1 : 0;
    }
    return 0;
}

// Matches a range without top-level "|" at the unit. Each quantifier stops at
// the smallest count from which the rest of the sequence matches and is never
// revisited; the result is the units consumed, 0 for no match.
int regex_match_sequence(regex_run& run, expr_range range, int unit)
{
    depth_guard guard(run);
    if (run.aborted || !run.spend(1)) return 0;
    const int start = unit;
    int pos = range.begin;
    while (pos < range.end) {
        regex_atom atom;
        if (!regex_next_atom(run, range, pos, atom)) return 0;
        int min, max;
        regex_quantifier_bounds(run.expression, regex_next_quantifier(run, range, pos), min, max);
        if (run.aborted) return 0;
        const expr_range rest{pos, range.end};
        int count = 0;
        while (unit < run.unit_count() && count < max) {
            // The rest starts at an atom of this sequence, so it holds no
            // top-level "|" and matching it as an expression is matching it as
            // a sequence. An empty rest never consumes anything.
            if (count >= min && rest.begin < rest.end && regex_match_sequence(run, rest, unit) > 0) break;
            if (run.aborted) return 0;
            const int consumed = try_atom(run, atom, unit);
            if (consumed == 0) break;
            unit += consumed;
            count++;
        }
        if (run.aborted || count < min) return 0;
    }
    return unit - start;
}

// Matches an expression with alternatives at the unit: the first alternative
// that consumes something wins, even where a later one would consume more.
int regex_match(regex_run& run, expr_range range, int unit)
{
    int pos = range.begin;
    while (!run.aborted) {
        const expr_range rest{pos, range.end};
        const void* bar = std::memchr(run.expr + pos, '|', size_t(range.end - pos));
        if (!bar) return regex_match_sequence(run, rest, unit);
        run.spend(static_cast<const unsigned char*>(bar) - (run.expr + pos) + 1);
        int split = -1;
        int p = pos;
        while (p < range.end) {
            if (run.expr[p] == '|') {
                split = p;
                break;
            }
            regex_atom atom;
            if (!regex_next_atom(run, rest, p, atom)) return 0;
            regex_next_quantifier(run, rest, p);
        }
        if (run.aborted) return 0;
        if (split < 0) return regex_match_sequence(run, rest, unit);
        const int consumed = regex_match_sequence(run, {pos, split}, unit);
        if (consumed > 0 && !run.aborted) return consumed;
        pos = split + 1;
    }
    return 0;
}

// The first non-empty match of the expression, trying every start position
// from the start marker to the end marker.
str search_text(const str& text, const str& expression, bool ignore_case, match_set& captures)
{
    const int length = text.length();
    if (length == 0 || expression.empty() || length > regex_unbounded - 2) return str();
    // The captures share the text's block, so its bytes are pinned for the search.
    regex_run run{text,
                  text.get_bytes(),
                  length,
                  expression,
                  expression.get_bytes(),
                  ignore_case,
                  captures,
                  regex_base_steps + regex_steps_per_byte * int64_t(length)};
    const expr_range whole{0, expression.length()};
    for (int unit = 0; unit < run.unit_count(); unit++) {
        captures.next_group = 1;
        const int consumed = regex_match(run, whole, unit);
        if (run.aborted) return str();
        if (consumed > 0) {
            str found = regex_decode(run, unit, consumed);
            if (!found.empty()) return found;
        }
    }
    return str();
}

struct regex_rule {
    str expression;
    str replacement;
    str flags;
};

// The first byte is the delimiter; it cannot be escaped.
regex_rule split_rule(const str& rule)
{
    regex_rule parts;
    const int n = rule.length();
    if (n == 0) return parts;
    const unsigned char* p = rule.get_bytes();
    const unsigned char delimiter = p[0];
    str* const outputs[3] = {&parts.expression, &parts.replacement, &parts.flags};
    int start = 1;
    for (str* output : outputs) {
        if (start > n) break;
        int stop = start;
        while (stop < n && p[stop] != delimiter) stop++;
        *output = rule.midstr(start, stop - start);
        start = stop + 1;
    }
    return parts;
}

bool is_run_byte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '/';
}

// True when the expression starts with a run of plain bytes that every match
// must contain and the text lacks it, so searching can be skipped.
bool lacks_required_run(const str& text, const str& expression)
{
    const unsigned char* e = expression.get_bytes();
    const int n = expression.length();
    int run = 0;
    while (run < n && is_run_byte(e[run])) run++;
    if (run == 0 || run == n) return false;
    if (std::memchr(e, '|', size_t(n))) return false;
    const unsigned char after = e[run];
    if (after == '*' || after == '?') return false;
    if (after == '{') {
        const void* close = std::memchr(e + run + 1, '}', size_t(n - run - 1));
        if (close) {
            const int end = int(static_cast<const unsigned char*>(close) - e) + 1;
            int min, max;
            regex_quantifier_bounds(expression, {run, end}, min, max);
            if (min <= 0) return false;
        }
    }
    return text.find(expression.leftstr(run)) < 0;
}

}  // namespace

str regex_search(const str& text, const str& expression, bool ignore_case)
{
    match_set captures;
    return search_text(text, expression, ignore_case, captures);
}

str regex_substitute(const str& text, const str& rule)
{
    return regex_substitute_vars(text, rule, regex_variables());
}

str regex_substitute_vars(const str& text, const str& rule, const regex_variables& variables)
{
    const regex_rule parts = split_rule(rule);
    // Without a replacement the rule text itself is a bare expression.
    const str expression = parts.replacement.empty() ? rule : parts.expression;
    const bool ignore_case = parts.flags.contains('i');
    if (lacks_required_run(text, expression)) return str();

    match_set captures;
    const str found = search_text(text, expression, ignore_case, captures);
    if (found.empty()) return str();
    captures.slots[0] = found;
    if (parts.replacement.empty()) return found;

    str result;
    const unsigned char* r = parts.replacement.get_bytes();
    const int n = parts.replacement.length();
    for (int i = 0; i < n; i++) {
        if (r[i] != '\\') {
            result.append(char(r[i]));
            continue;
        }
        if (i + 1 == n) {
            result.append('\\');  // a lone backslash at the end stands for itself
            break;
        }
        const unsigned char c = r[++i];
        if (c >= '1' && c <= '9') {
            result += captures.slots[c - '0'];
            continue;
        }
        auto variable = variables.find(c);
        if (variable != variables.end())
            result += variable->second;
        else
            result.append(char(c));
    }
    return result;
}

str enum_domain(const str& number, const str& suffix)
{
    const unsigned char* p = number.peek_bytes();
    const int n = number.length();
    // A leading "+" is kept and then dropped again, so only digits count.
    str digits;
    for (int i = 0; i < n; i++) {
        const unsigned char c = p[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return str();
        if (c >= '0' && c <= '9') digits.append(char(c));
    }
    str result;
    const unsigned char* d = digits.peek_bytes();
    for (int i = digits.length() - 1; i >= 0; i--) {
        result.append(char(d[i]));
        result.append('.');
    }
    result += suffix;
    return result;
}
