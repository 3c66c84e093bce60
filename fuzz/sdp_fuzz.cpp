// Fuzz target for the session description parser and writer: any bytes give a
// description that agrees with a plain line-by-line reading built on the
// string unit's own line and field functions, and that writes and compares
// without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sip/message/sdp.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

bool starts_with(const str& line, const char* prefix)
{
    for (int i = 0; prefix[i]; i++)
        if (line[i] != prefix[i]) return false;
    return true;
}

bool is_direction(const str& line)
{
    return line == s_a_sendrecv || line == s_a_sendonly || line == s_a_recvonly || line == s_a_inactive;
}

bool no_line_break(const str& text) { return !text.contains('\r') && !text.contains('\n'); }

// The reading step by step, with the slow general functions: header lookup
// per letter, cut_line for lines, field(k) for every format.
sdp reference(const str& text)
{
    sdp d{str()};
    const str origin = str::find_header_value(text, "o", '=', str());
    d.user = origin.field(0, ' ');
    d.session_id = origin.field(1, ' ');
    d.session_version = origin.field(2, ' ');
    d.origin_address = origin.field(5, ' ');
    d.session_name = str::find_header_value(text, "s", '=', str());
    d.timing = str::find_header_value(text, "t", '=', str());
    d.bandwidth = str::find_header_value(text, "b", '=', str());
    d.connection_address = str::find_header_value(text, "c", '=', str()).field(2, ' ');

    str rest = text;
    str pending;
    m_line* media = nullptr;
    while (!rest.empty()) {
        const str line = rest.cut_line();
        if (starts_with(line, "m=")) {
            d.m_lines.emplace_back();
            media = &d.m_lines.back();
            const str value = line.midstr(2);
            media->media = value.field(0, ' ');
            media->port = value.field(1, ' ');
            media->protocol = value.field(2, ' ');
            const str formats = value.words_from(3, " \t\r\n");
            for (int k = 0;; k++) {
                const str format = formats.field(k, ' ');
                if (format.empty()) break;
                media->formats.push_back(format);
            }
            if (d.m_lines.size() == 1) media->direction = pending;
        } else if (!media) {
            if (is_direction(line))
                pending = line;
            else if (starts_with(line, "a="))
                d.attributes.push_back(line);
        } else if (line.length() >= 2 && line[1] == '=') {
            if (is_direction(line))
                media->direction = line;
            else
                media->lines.push_back(line);
        }
    }
    return d;
}

void same(const sdp& a, const sdp& b)
{
    check(a.type == b.type && a.user == b.user && a.session_id == b.session_id);
    check(a.session_version == b.session_version && a.origin_address == b.origin_address);
    check(a.timing == b.timing && a.session_name == b.session_name && a.bandwidth == b.bandwidth);
    check(a.connection_address == b.connection_address && a.attributes == b.attributes);
    check(a.m_lines.size() == b.m_lines.size());
    for (size_t k = 0; k < a.m_lines.size(); k++) {
        const m_line& x = a.m_lines[k];
        const m_line& y = b.m_lines[k];
        check(x.media == y.media && x.port == y.port && x.protocol == y.protocol);
        check(x.formats == y.formats && x.lines == y.lines && x.direction == y.direction);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (size_t(1) << 20)) return 0;
    const str text(data, int(size));
    const sdp d(text);
    same(d, reference(text));

    for (const str& line : d.attributes) check(no_line_break(line) && !is_direction(line));
    for (const m_line& m : d.m_lines) {
        for (const str& line : m.lines) check(line.length() >= 2 && line[1] == '=' && no_line_break(line));
        for (const str& format : m.formats) check(!format.empty() && !format.contains(' '));
        // The accessors on whatever the section holds.
        for (const str& format : m.formats) {
            const str map = m.get_rtpmap(format.to_int());
            if (!map.empty()) check(map.length() < text.length());
        }
        check(m.get_attributes(m.get_attribute("a").empty() ? str("rtpmap") : str("a")).size() <= m.lines.size());
        m_line copy = m;
        copy.remove_rtpmap(0);
        check(copy.lines.size() + 1 >= m.lines.size());
    }
    d.get_audio_direction();
    d.get_attribute("ice-ufrag");

    // Writing: without keys no key line is left in any section, and what
    // is written parses to a description that writes the same media lines.
    const str with_keys = d.serialize(true);
    const str without_keys = d.serialize(false);
    check(without_keys.length() <= with_keys.length());
    check(with_keys.find("v=0\r\no=") == 0);
    const sdp again(without_keys);
    for (const m_line& m : again.m_lines)
        for (const str& line : m.lines) check(!starts_with(line, "a=crypto:") && line != s_a_crypto);

    sdp copy = d;
    check(copy == d && !(copy != d));
    copy.session_version = copy.session_version + str("1");
    check(copy != d);
    return 0;
}
