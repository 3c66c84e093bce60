// The check of a received session description (sdp_check.h).
#include "sip/message/sdp_check.h"

#include "runtime/net/ip_address.h"

namespace {

const str s_blank(" ");

bool all_of(const str& text, const char* allowed)
{
    for (int i = 0; i < text.length(); i++) {
        bool found = false;
        for (const char* c = allowed; *c != '\0' && !found; c++) found = text[i] == *c;
        if (!found) return false;
    }
    return true;
}

// A "c=" value: "IN", the family and an address of that family (with a
// "/ttl" or "/count" after an IPv4 multicast address), or a host name.
bool connection_well_formed(const str& value)
{
    if (value.word(0, s_blank) != "IN" || !value.word(3, s_blank).empty()) return false;
    const str family = value.word(1, s_blank);
    const str address = value.word(2, s_blank).field(0, '/');
    if (address.empty()) return false;
    if (all_of(address, "0123456789.")) return family == "IP4" && is_ipv4_text(address);
    if (address.contains(':')) return family == "IP6" && parse_ip_address(address).length() == 16;
    return (family == "IP4" || family == "IP6") && all_of(address, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-");
}

bool is_rtp_profile(const str& protocol)
{
    return protocol.leftstr(4) == "RTP/" || protocol.find(str_view(str("/RTP/"))) >= 0;
}

bool number_in(const str& text, int low, int high)
{
    if (text.empty() || text.length() > 5 || !all_of(text, "0123456789")) return false;
    const int value = text.to_int();
    return value >= low && value <= high;
}

}  // namespace

str sdp_fault(const sdp& description)
{
    if (description.m_lines.empty()) return str("no media line");
    if (!description.connection.empty() && !connection_well_formed(description.connection)) {
        return str("session connection line does not parse");
    }
    for (const m_line& media : description.m_lines) {
        if (!number_in(media.port.field(0, '/'), 0, 65535)) return str("media port does not parse");
        for (const str& line : media.lines) {
            if (line.leftstr(2) == "c=" && !connection_well_formed(line.midstr(2))) {
                return str("media connection line does not parse");
            }
        }
        if (!is_rtp_profile(media.protocol)) continue;
        if (int(media.formats.size()) > max_rtp_formats) return str("too many payload types");
        for (const str& format : media.formats) {
            if (!number_in(format, 0, 127)) return str("payload type does not parse");
        }
    }
    return str();
}
