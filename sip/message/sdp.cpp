// Session descriptions: the constants, clearing, the parser and the accessors
// of sdp and m_line. The parser is shallow and never fails; writing and
// comparing live in sdp_writer.cpp.
#include "sip/message/sdp.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "core/string/decimal.h"
#include "core/text/random.h"
#include "core/text/string_constants.h"

const str s_a_recvonly("a=recvonly");
const str s_a_sendonly("a=sendonly");
const str s_a_inactive("a=inactive");
const str s_a_sendrecv("a=sendrecv");
const str s_a_crypto("a=crypto");
const str s_offer("offer");
const str s_answer("answer");

namespace {

const str s_audio("audio");
const str s_format_separators(" \t\r\n");
const str s_default_timing("0 0");

inline bool is_line_break(unsigned char c) { return c == '\r' || c == '\n'; }

bool same_bytes(const unsigned char* p, int n, const str& text)
{
    return n == text.length() && (n == 0 || std::memcmp(p, text.peek_bytes(), size_t(n)) == 0);
}

// Direction lines count only as the exact whole line: "a=sendrecv " with a
// trailing blank is an ordinary attribute line.
bool is_direction_line(const unsigned char* p, int n)
{
    if (n != 10 || p[0] != 'a' || p[1] != '=') return false;
    return same_bytes(p, n, s_a_sendrecv) || same_bytes(p, n, s_a_sendonly) || same_bytes(p, n, s_a_recvonly) ||
           same_bytes(p, n, s_a_inactive);
}

// Where the value of an attribute line named exactly name starts; false when
// the line is no attribute line or has another name.
bool attribute_value(const str& line, const str& name, int& value_start)
{
    const unsigned char* p = line.peek_bytes();
    const int n = line.length();
    if (n <= 2 || p[0] != 'a' || p[1] != '=') return false;
    int colon = 2;
    while (colon < n && p[colon] != ':') colon++;
    if (!same_bytes(p + 2, colon - 2, name)) return false;
    int start = colon;
    while (start < n && p[start] == ':') start++;
    value_start = start;
    return true;
}

// The first of the given single-letter lines, looked up as the header lookup
// with '=' does it: lines may fold (CR LF then a blank), the key is the first
// field before '=' compared ignoring case, and the value is the rest of the
// line after that '=', untrimmed. One pass for all letters.
struct single_values {
    static constexpr int letters = 5; // o s t b c
    str value[letters];
    bool found[letters] = {};
};

int letter_index(unsigned char c)
{
    switch (c | 0x20) {
    case 'o': return 0;
    case 's': return 1;
    case 't': return 2;
    case 'b': return 3;
    case 'c': return 4;
    default: return -1;
    }
}

void find_single_values(const str& text, const unsigned char* p, single_values& out)
{
    const int length = text.length();
    int remaining = single_values::letters;
    for (int start = 0; start < length && remaining > 0;) {
        // Scan one line, folding CR LF followed by a blank or tab into it.
        int i = start, stop = length, next = length;
        while (i < length) {
            const unsigned char c = p[i];
            if (!is_line_break(c)) {
                i++;
                continue;
            }
            const unsigned char partner = c == '\r' ? '\n' : '\r';
            if (i + 1 < length && p[i + 1] == partner) {
                if (c == '\r' && i + 2 < length && (p[i + 2] == ' ' || p[i + 2] == '\t')) {
                    i += 2;
                    continue;
                }
                stop = i;
                next = i + 2;
            } else {
                stop = i;
                next = i + 1;
            }
            break;
        }
        // The key: the first run of bytes that are neither '=' nor a line
        // break, after leading '=' bytes.
        int key_start = start;
        while (key_start < stop && p[key_start] == '=') key_start++;
        int key_stop = key_start;
        while (key_stop < stop && p[key_stop] != '=' && !is_line_break(p[key_stop])) key_stop++;
        if (key_stop - key_start == 1) {
            const int index = letter_index(p[key_start]);
            if (index >= 0 && !out.found[index]) {
                out.found[index] = true;
                remaining--;
                if (key_stop + 1 < stop) out.value[index] = text.midstr(key_stop + 1, stop - key_stop - 1);
            }
        }
        start = next;
    }
}

// The next line of text from position; line ends are CR, LF, CR LF and LF CR,
// each pair counting once. Returns the position after the line end.
int next_line(const unsigned char* p, int length, int position, int& line_stop)
{
    int i = position;
    while (i < length && !is_line_break(p[i])) i++;
    line_stop = i;
    if (i == length) return i;
    const unsigned char partner = p[i] == '\r' ? '\n' : '\r';
    return i + 1 < length && p[i + 1] == partner ? i + 2 : i + 1;
}

bool is_media_line(const unsigned char* p, int n) { return n >= 2 && p[0] == 'm' && p[1] == '='; }

// An "m=" line: media, port and protocol are fields split at runs of blanks;
// the formats are the words from the fourth on (separated by blank, tab, CR or
// LF), split again at runs of blanks.
void parse_media_line(const str& line, m_line& media)
{
    const str rest = line.midstr(2);
    media.media = rest.field(0, ' ');
    media.port = rest.field(1, ' ');
    media.protocol = rest.field(2, ' ');
    const str formats = rest.words_from(3, s_format_separators);
    // One linear walk rather than field(k) for every k, which would be
    // quadratic in a line of many formats. The line holds no line breaks, so
    // runs of blanks are the only separators and an empty field can only be
    // the end of the text. The parser has pinned the block, so p stays valid.
    const unsigned char* p = formats.peek_bytes();
    const int n = formats.length();
    int count = 0;
    for (int k = 0; k < n; k++)
        if (p[k] != ' ' && (k == 0 || p[k - 1] == ' ')) count++;
    media.formats.reserve(size_t(count));
    int i = 0;
    while (i < n && p[i] == ' ') i++;
    while (i < n) {
        int stop = i;
        while (stop < n && p[stop] != ' ') stop++;
        media.formats.push_back(formats.midstr(i, stop - i));
        i = stop;
        while (i < n && p[i] == ' ') i++;
    }
}

// A decimal int as str::to_int reads it (blanks, a sign, digits), except that
// a text without digits or with a value outside int reads as nothing.
bool read_int(const unsigned char* p, int n, int& value)
{
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    if (i < n && p[i] == '+') i++;
    bool negative = false;
    if (i < n && p[i] == '-') {
        negative = true;
        i++;
    }
    const decimal_run run = read_decimal(p + i, n - i, uint64_t(INT_MAX) + 1);
    if (run.digits == 0 || run.over) return false;
    int64_t result = int64_t(run.value);
    if (negative) result = -result;
    if (result > INT_MAX || result < INT_MIN) return false;
    value = int(result);
    return true;
}

// Index of the first rtpmap line in lines for the payload type, or -1.
int find_rtpmap(const std::vector<str>& lines, int payload_type)
{
    for (int k = 0; k < int(lines.size()); k++) {
        int start;
        if (!attribute_value(lines[k], s_rtpmap, start)) continue;
        // The payload type is the first blank-separated field of the value.
        const unsigned char* p = lines[k].peek_bytes();
        const int n = lines[k].length();
        while (start < n && p[start] == ' ') start++;
        int stop = start;
        while (stop < n && p[stop] != ' ' && !is_line_break(p[stop])) stop++;
        int value;
        if (read_int(p + start, stop - start, value) && value == payload_type) return k;
    }
    return -1;
}

} // namespace

// ---- m_line ----------------------------------------------------------------

str m_line::get_attribute(const str& name) const
{
    for (const str& line : lines) {
        int start;
        if (attribute_value(line, name, start)) return line.midstr(start);
    }
    return str();
}

std::vector<str> m_line::get_attributes(const str& name) const
{
    std::vector<str> values;
    for (const str& line : lines) {
        int start;
        if (attribute_value(line, name, start)) values.push_back(line.midstr(start));
    }
    return values;
}

str m_line::get_rtpmap(int payload_type) const
{
    const int k = find_rtpmap(lines, payload_type);
    if (k < 0) return str();
    int start = 0;
    attribute_value(lines[k], s_rtpmap, start);
    return lines[k].midstr(start);
}

void m_line::remove_rtpmap(int payload_type)
{
    const int k = find_rtpmap(lines, payload_type);
    if (k >= 0) lines.erase(lines.begin() + k);
}

str m_line::get_ptime() const { return get_attribute(s_ptime); }

// ---- sdp -------------------------------------------------------------------

sdp::sdp() { clear(); }

sdp::sdp(const str& text) { parse(text); }

void sdp::clear()
{
    type.clear();
    origin_address.clear();
    bandwidth.clear();
    connection_address.clear();
    connection.clear();
    attributes.clear();
    m_lines.clear();
    user = s_minus;
    session_name = s_minus;
    timing = s_default_timing;
    session_id = str(random_int(), 0);
    session_version = session_id;
}

void sdp::parse(const str& source)
{
    type.clear();
    attributes.clear();
    m_lines.clear();

    // get_bytes pins the block: the substrings made and dropped below must
    // not let the string unit move the bytes while p points at them.
    const str text(source);
    const unsigned char* p = text.get_bytes();
    const int length = text.length();

    single_values single;
    find_single_values(text, p, single);
    const str& origin = single.value[0];
    user = origin.field(0, ' ');
    session_id = origin.field(1, ' ');
    session_version = origin.field(2, ' ');
    origin_address = origin.field(5, ' ');
    session_name = single.value[1];
    timing = single.value[2];
    bandwidth = single.value[3];
    connection_address = single.value[4].field(2, ' ');
    connection = single.value[4];

    // Counting first sizes every list once: a growing vector copies its str
    // values (they have no move), and copying an m_line copies its lists.
    int position = 0, stop, session_lines = 0, sections = 0;
    while (position < length) {
        const int start = position;
        position = next_line(p, length, start, stop);
        const int n = stop - start;
        if (is_media_line(p + start, n))
            sections++;
        else if (sections == 0 && n >= 2 && p[start] == 'a' && p[start + 1] == '=')
            session_lines++;
    }
    attributes.reserve(size_t(session_lines));
    m_lines.reserve(size_t(sections));

    // Session part: up to the first media line.
    position = 0;
    str pending_direction;
    while (position < length) {
        const int start = position;
        position = next_line(p, length, start, stop);
        const int n = stop - start;
        if (is_media_line(p + start, n)) {
            position = start;
            break;
        }
        if (is_direction_line(p + start, n))
            pending_direction = text.midstr(start, n);
        else if (n >= 2 && p[start] == 'a' && p[start + 1] == '=')
            attributes.push_back(text.midstr(start, n));
    }

    // Media sections; only the first inherits the session's direction.
    bool first = true;
    while (position < length) {
        int start = position;
        position = next_line(p, length, start, stop);
        m_lines.emplace_back();
        m_line& media = m_lines.back();
        parse_media_line(text.midstr(start, stop - start), media);
        if (first) media.direction = pending_direction;
        first = false;
        int section_lines = 0;
        for (int ahead = position; ahead < length;) {
            start = ahead;
            ahead = next_line(p, length, start, stop);
            if (is_media_line(p + start, stop - start)) break;
            if (stop - start >= 2 && p[start + 1] == '=') section_lines++;
        }
        media.lines.reserve(size_t(section_lines));
        while (position < length) {
            start = position;
            const int after = next_line(p, length, start, stop);
            const int n = stop - start;
            if (is_media_line(p + start, n)) break;
            position = after;
            if (n < 2 || p[start + 1] != '=') continue;
            if (is_direction_line(p + start, n))
                media.direction = text.midstr(start, n);
            else
                media.lines.push_back(text.midstr(start, n));
        }
    }
}

str sdp::get_audio_direction() const
{
    for (const m_line& media : m_lines)
        if (media.media == s_audio) return media.direction.midstr(2);
    return s_sendrecv;
}

void sdp::set_audio_direction(const str& word)
{
    const str line = s_a_eq + word;
    for (m_line& media : m_lines)
        if (media.media == s_audio) media.direction = line;
}

bool sdp::no_media() const { return m_lines.empty() || m_lines.front().formats.empty(); }

str sdp::get_attribute(const str& name) const
{
    for (const str& line : attributes) {
        int start;
        if (attribute_value(line, name, start)) return line.midstr(start);
    }
    return str();
}

str sdp::get_port(const str& media_type) const
{
    for (const m_line& media : m_lines)
        if (media.media == media_type) return media.port;
    return str();
}
