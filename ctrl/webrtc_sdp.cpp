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

webrtc_sdp rewrite_webrtc_sdp(const str& sdp, bool offer, const ice_credentials& ice, const str& fingerprint)
{
    webrtc_sdp result;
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
        if (key == "c") result.address = value.field(2, ' ');
        if (key == "m") {
            result.port = value.field(1, ' ');
            if (offer)
                written = str("m=") + value.field(0, ' ') + " " + result.port + " UDP/TLS/RTP/SAVPF " +
                          value.fields_from(3, ' ');
        }
        if (value == "sendrecv") {
            result.sdp += "a=group:BUNDLE audio\r\n";
            // Answering a browser we take the passive role: the browser's
            // client offer carries the ECDSA suites its own certificate
            // needs, which ours as a client would not (see open_dtls_relay).
            result.sdp += offer ? "a=setup:actpass\r\n" : "a=setup:passive\r\n";
            result.sdp += "a=rtcp-mux\r\n";
            result.sdp += str("a=ice-ufrag:") + ice.ufrag + "\r\n";
            result.sdp += str("a=ice-pwd:") + ice.pwd + "\r\n";
            result.sdp += str("a=fingerprint:sha-256 ") + fingerprint + "\r\n";
        }
        int name_end = 0;
        while (name_end < value.length() && value[name_end] != '=' && value[name_end] != ':') name_end++;
        const str attribute = value.leftstr(name_end);
        if (attribute == "rtcp-xr" || (offer && attribute == "crypto")) continue;
        result.sdp += written + "\r\n";
    }
    return result;
}

str offer_message(const str& sdp, const str& from, const str& to)
{
    return str::sprintf("{\"invitesdp\":%j, \"from\":%j, \"to\":%j }", str::make_arg(sdp), str::make_arg(from),
                        str::make_arg(to));
}

str answer_message(const str& sdp)
{
    return str::sprintf("{\"sdp\":%j", str::make_arg(sdp)) + "}";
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
