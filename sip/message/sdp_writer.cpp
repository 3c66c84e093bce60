// Writing a session description for an outgoing message, and comparing two
// descriptions by what they would write. Address family and local addresses
// stay placeholders here; the message writer fills them in per packet.
#include <cstdint>
#include <cstring>

#include "sip/message/sdp.h"

namespace {

const str s_v_line("v=0\r\n");
const str s_o_prefix("o=");
const str s_in_ipv(" IN {x-pre-ipv} ");
const str s_s_prefix("s=");
const str s_c_prefix("c=IN {x-pre-ipv} ");
const str s_b_prefix("b=");
const str s_t_prefix("t=");
const str s_m_prefix("m=");
const str s_rtp_avp("RTP/AVP");
const str s_rtp_savp("RTP/SAVP");
const str s_no_format(" 0");
const str s_line_end("\r\n");

// An SDES key line: its text before the first ':' is exactly "a=crypto", so
// the bare "a=crypto" counts and "a=cryptox:..." does not.
bool is_key_line(const str& line)
{
    const int n = s_a_crypto.length();
    if (line.length() < n || std::memcmp(line.peek_bytes(), s_a_crypto.peek_bytes(), size_t(n)) != 0) return false;
    return line.length() == n || line[n] == ':';
}

// Keys may go out only over a secure path (keep_crypto); without them the
// secure profile would announce keys that are not there, so it falls back to
// plain RTP/AVP.
const str& written_protocol(const m_line& media, bool keep_crypto)
{
    if (media.protocol != s_rtp_avp && media.protocol != s_rtp_savp) return media.protocol;
    if (keep_crypto)
        for (const str& line : media.lines)
            if (is_key_line(line)) return media.protocol;
    return s_rtp_avp;
}

// The text is produced twice through the same steps: once to measure it,
// once to copy it into a block of the exact size.
struct length_sink {
    int64_t total = 0;
    void add(const str& piece) { total += piece.length(); }
};

struct copy_sink {
    unsigned char* out;
    void add(const str& piece)
    {
        const int n = piece.length();
        if (n > 0) std::memcpy(out, piece.peek_bytes(), size_t(n));
        out += n;
    }
};

template <typename sink>
void write_description(const sdp& description, bool keep_crypto, sink& text)
{
    text.add(s_v_line);
    text.add(s_o_prefix);
    text.add(description.user);
    text.add(space_str);
    text.add(description.session_id);
    text.add(space_str);
    text.add(description.session_version);
    text.add(s_in_ipv);
    text.add(description.origin_address);
    text.add(s_line_end);
    text.add(s_s_prefix);
    text.add(description.session_name);
    text.add(s_line_end);
    // Always written, even empty: the placeholder still names the family.
    text.add(s_c_prefix);
    text.add(description.connection_address);
    text.add(s_line_end);
    if (!description.bandwidth.empty()) {
        text.add(s_b_prefix);
        text.add(description.bandwidth);
        text.add(s_line_end);
    }
    text.add(s_t_prefix);
    text.add(description.timing);
    text.add(s_line_end);
    // Session-level lines go out as stored, a session "a=crypto" included.
    for (const str& line : description.attributes) {
        text.add(line);
        text.add(s_line_end);
    }
    for (const m_line& media : description.m_lines) {
        text.add(s_m_prefix);
        text.add(media.media);
        text.add(space_str);
        text.add(media.port);
        text.add(space_str);
        text.add(written_protocol(media, keep_crypto));
        if (media.formats.empty()) text.add(s_no_format);
        for (const str& format : media.formats) {
            text.add(space_str);
            text.add(format);
        }
        text.add(s_line_end);
        // The direction field is not written: whoever must announce one keeps
        // the line in lines.
        for (const str& line : media.lines) {
            if (!keep_crypto && is_key_line(line)) continue;
            text.add(line);
            text.add(s_line_end);
        }
    }
}

} // namespace

str sdp::serialize(bool keep_crypto) const
{
    length_sink measure;
    write_description(*this, keep_crypto, measure);
    // A written line is longer than the parsed one ("m=" alone becomes
    // "m=  RTP/AVP 0"), so a huge parsed text could grow past what one str
    // holds; no message comes near that, and such a text is not written.
    if (measure.total > INT32_MAX) return str();
    str result;
    result.writable(int(measure.total));
    copy_sink copy{result.get_writable_bytes()};
    write_description(*this, keep_crypto, copy);
    return result;
}

bool sdp::operator==(const sdp& other) const { return serialize(false) == other.serialize(false); }
