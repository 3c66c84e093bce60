// SDP rewriting for browsers, line by line: a line ends at CR, LF, CR LF
// or LF CR, and every line written ends with CR LF.
#include "ctrl/webrtc_sdp.h"

#include "core/string/json_escape.h"
#include "core/text/random.h"

ice_credentials make_ice_credentials()
{
    return ice_credentials{random_string(16), random_string(24)};
}

str sip_text_header(const str& text, const char* name)
{
    int at = 0;
    const int n = text.length();
    while (at < n) {
        int end = at;
        while (end < n && text[end] != '\r' && text[end] != '\n') end++;
        const str line = text.midstr(at, end - at);
        // The empty line ends the headers.
        if (line.empty()) break;
        if (line.field(0, ':').trim(str(" \t")).equals_nocase(name)) return line.fields_from(1, ':').trim(str(" \t"));
        at = end;
        if (at < n && text[at] == '\r') at++;
        if (at < n && text[at] == '\n') at++;
    }
    return str();
}

str sdp_of_sip_text(const str& text)
{
    const int length = sip_text_header(text, "Content-Length").to_int();
    if (length <= 0 || length > text.length()) return str();
    return text.midstr(text.length() - length, length);
}

namespace {

// The attributes a browser's WebRTC stack needs in the audio section. We
// offer actpass and the browser answers active; answering a browser we take
// the passive role: the browser's client offer carries the ECDSA suites its
// own certificate needs, which ours as a client would not (see
// open_dtls_relay).
str webrtc_attributes(bool offer, const ice_credentials& ice, const str& fingerprint)
{
    return str("a=mid:audio\r\n") + (offer ? "a=setup:actpass\r\n" : "a=setup:passive\r\n") + "a=rtcp-mux\r\n" +
           "a=ice-ufrag:" + ice.ufrag + "\r\na=ice-pwd:" + ice.pwd + "\r\na=fingerprint:sha-256 " + fingerprint +
           "\r\n";
}

// Lines of the engine's text that the rewrite writes itself, or that a
// DTLS-SRTP section must not carry (SDES keys, extended reports).
bool dropped_attribute(const str& attribute)
{
    static const char* const names[] = {"crypto", "rtcp-xr", "setup",       "rtcp-mux", "ice-ufrag",
                                        "ice-pwd", "fingerprint", "mid", "group"};
    for (const char* name : names)
        if (attribute == name) return true;
    return false;
}

}  // namespace

webrtc_sdp rewrite_webrtc_sdp(const str& sdp, bool offer, const ice_credentials& ice, const str& fingerprint,
                              const str& address)
{
    webrtc_sdp result;
    const str family = address.contains(':') ? str("IP6") : str("IP4");
    // Where the walk is: before the first media section, in the first audio
    // section (whose attributes are not written yet), or past it.
    enum { session, audio, later } where = session;
    bool attributes_written = false;
    const auto end_audio = [&] {
        if (where == audio && !attributes_written) result.sdp += webrtc_attributes(offer, ice, fingerprint);
        attributes_written = true;
    };
    int at = 0;
    const int n = sdp.length();
    while (at < n) {
        int end = at;
        while (end < n && sdp[end] != '\r' && sdp[end] != '\n') end++;
        const str line = sdp.midstr(at, end - at);
        // One line end: CR, LF, CR LF or LF CR.
        if (end < n) {
            const char first = sdp[end];
            end++;
            if (end < n && (sdp[end] == '\r' || sdp[end] == '\n') && sdp[end] != first) end++;
        }
        at = end;

        const str key = line.field(0, '=');
        const str value = line.fields_from(1, '=');
        str written = line;
        if (key == "o" && !address.empty())
            written = str("o=") + value.field(0, ' ') + " " + value.field(1, ' ') + " " + value.field(2, ' ') +
                      " IN " + family + " " + address;
        if (key == "c") {
            result.address = address.empty() ? value.field(2, ' ') : address;
            if (!address.empty()) written = str("c=IN ") + family + " " + address;
        }
        if (key == "m") {
            end_audio();
            const bool first_audio = value.field(0, ' ') == "audio" && result.port.empty();
            if (first_audio) {
                // The browser bundles its one audio section.
                if (where == session) result.sdp += "a=group:BUNDLE audio\r\n";
                result.port = value.field(1, ' ');
                written = str("m=audio ") + result.port + " UDP/TLS/RTP/SAVPF " + value.fields_from(3, ' ');
                where = audio;
                attributes_written = false;
            } else {
                where = later;
            }
        }
        int name_end = 0;
        while (name_end < value.length() && value[name_end] != '=' && value[name_end] != ':') name_end++;
        if (key == "a" && dropped_attribute(value.leftstr(name_end))) continue;
        // The section's own attributes follow ours: its c= line stays
        // before them, as a section is written.
        if (key == "a" && where == audio) end_audio();
        result.sdp += written + "\r\n";
    }
    end_audio();
    return result;
}

str offer_message(const str& sdp, const str& from, const str& to)
{
    return str::sprintf("{\"invitesdp\":%j, \"from\":%j, \"to\":%j }", str::make_arg(sdp), str::make_arg(from),
                        str::make_arg(to));
}

str answer_message(const str& sdp, const str& far_end)
{
    return str::sprintf("{\"sdp\":%j, \"to\":%j}", str::make_arg(sdp), str::make_arg(far_end));
}

str offer_candidate_message(const str& address, const str& port)
{
    const str candidate =
        str::sprintf("a=candidate:3410491555 1 udp 2113937161 %s %s typ host generation 0\r\n",
                     str::make_arg(address), str::make_arg(port));
    return str::sprintf("{\"candidate\":%j", str::make_arg(candidate)) + "}";
}

str answer_candidate_message(const str& address, const str& port)
{
    const str candidate = str::sprintf("candidate:0 1 UDP 2128609535 %s %s typ host generation 0\r\n",
                                       str::make_arg(address), str::make_arg(port));
    return str::sprintf("{\"candidate\":%j", str::make_arg(candidate)) + "}";
}
