// Wildcard number patterns. The pattern is a chain of elements, each of which
// moves the set of text positions reached so far; "*" and "%" widen the set
// instead of trying every split point, so many of them cost no more than one.
#include "core/pattern/number_pattern.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

bool is_dial(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-';
}

// The text bytes a set "[...]" lets through. Members are walked in order and
// the first range whose last byte is not above its first ends the walk: bytes
// not met before it fail, bytes met before it still match.
void set_members(const unsigned char* members, int count, bool accept[256])
{
    std::memset(accept, 0, 256 * sizeof(bool));
    int i = 0;
    while (i < count) {
        if (i + 1 < count && members[i + 1] == '-') {
            const int first = static_cast<signed char>(members[i]);
            const int last = i + 2 < count ? static_cast<signed char>(members[i + 2]) : 0;
            if (last <= first) return;
            for (int v = first; v <= last; v++) accept[static_cast<unsigned char>(v)] = true;
            i += 3;
        } else {
            accept[members[i]] = true;
            i++;
        }
    }
}

// The text positions (0 to n) from which the rest of the pattern is still to
// be matched. Consuming a byte at the end of the text stays at the end: the
// text reads as byte 0 there.
class position_set {
public:
    position_set(int text_length, unsigned char* storage) : n(text_length), reached(storage)
    {
        std::memset(reached, 0, size_t(n) + 1);
        reached[0] = 1;
    }

    bool empty() const { return low > high; }
    bool holds_end() const { return reached[n] != 0; }

    // Every position from the lowest reached one to the end.
    void widen_to_end()
    {
        std::memset(reached + low, 1, size_t(n - low) + 1);
        high = n;
    }

    // Every position reached by stepping over dial characters from a reached one.
    void widen_over_dial(const unsigned char* text)
    {
        bool carry = false;
        const int last_reached = high;
        for (int s = low; s <= n; s++) {
            if (reached[s] || carry) {
                reached[s] = 1;
                if (s > high) high = s;
                carry = s < n && is_dial(text[s]);
            } else if (s > last_reached) {
                break;
            }
        }
    }

    // Moves every reached position whose byte passes the test one byte on.
    template <typename test>
    void step(const unsigned char* text, bool needs_byte, test passes)
    {
        int new_low = n + 1, new_high = -1;
        for (int s = high; s >= low; s--) {
            if (!reached[s]) continue;
            reached[s] = 0;
            if (s == n && needs_byte) continue;
            const unsigned char byte = s < n ? text[s] : 0;
            if (!passes(byte)) continue;
            const int to = s < n ? s + 1 : n;
            reached[to] = 1;
            if (to < new_low) new_low = to;
            if (to > new_high) new_high = to;
        }
        low = new_low;
        high = new_high;
    }

private:
    int n;
    unsigned char* reached;
    int low = 0;
    int high = 0;
};

}  // namespace

bool match_pattern(const str& text, const str& pattern)
{
    // Read in place: nothing below copies or releases a value sharing these buffers.
    const unsigned char* t = text.peek_bytes();
    const int n = text.length();
    const unsigned char* p = pattern.peek_bytes();
    const int m = pattern.length();

    unsigned char small[256];
    std::vector<unsigned char> large;
    unsigned char* storage = small;
    if (int64_t(n) + 1 > int64_t(sizeof small)) {
        large.resize(size_t(n) + 1);
        storage = large.data();
    }
    position_set positions(n, storage);

    int i = 0;
    while (i < m) {
        if (positions.empty()) return false;
        const unsigned char c = p[i];
        if (c == '*') {
            positions.widen_to_end();
            i++;
        } else if (c == '%') {
            positions.widen_over_dial(t);
            i++;
        } else if (c == '?') {
            positions.step(t, true, [](unsigned char) { return true; });
            i++;
        } else if (c == '$') {
            positions.step(t, true, is_dial);
            i++;
        } else if (c == '[') {
            const void* close = std::memchr(p + i + 1, ']', size_t(m - i - 1));
            if (!close) return false;
            const int end = int(static_cast<const unsigned char*>(close) - p);
            if (end == i + 1) return false;
            bool accept[256];
            set_members(p + i + 1, end - i - 1, accept);
            positions.step(t, false, [&accept](unsigned char byte) { return accept[byte]; });
            i = end + 1;
        } else {
            // A lone backslash at the end of the pattern stands for itself.
            unsigned char literal = c;
            if (c == '\\' && i + 1 < m) literal = p[++i];
            positions.step(t, false, [literal](unsigned char byte) { return byte == literal; });
            i++;
        }
    }
    return positions.holds_end();
}

bool uri_matches_pattern(const str& user, const str& host, const str& pattern, int domain_id,
                         int (*find_domain)(const str& name))
{
    if (pattern.field(0, ':') != "t") return false;
    if (!find_domain || find_domain(host) != domain_id) return false;
    return match_pattern(user, pattern.fields_from(1, ':'));
}
