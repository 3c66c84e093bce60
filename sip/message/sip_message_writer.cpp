// The SIP message writer: the wire text of a message for one packet, in one
// fixed header order, with address headers rebuilt, Content-Length computed
// and the address placeholders filled in for the local socket.
#include <cstring>
#include <string>

#include "runtime/settings/engine_settings.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"

namespace {

constexpr int64_t max_message_text = int64_t(1) << 30;

void add(std::string& out, const str& text)
{
    out.append(reinterpret_cast<const char*>(text.peek_bytes()), size_t(text.length()));
}

void add_unsigned(std::string& out, uint32_t value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n) out.push_back(digits[--n]);
}

void add_int(std::string& out, int value)
{
    if (value < 0) {
        out.push_back('-');
        add_unsigned(out, 0u - static_cast<uint32_t>(value));
    } else {
        add_unsigned(out, uint32_t(value));
    }
}

void add_line(std::string& out, const char* name, const str& value)
{
    out.append(name);
    add(out, value);
    out.append("\r\n");
}

} // namespace

str sip_message::serialize(const str& destination, transport_type packet_transport, int media_port) const
{
    const bool compact = srv_read_registry(setting::short_header).equals_nocase("true");
    placeholder_filler filler(socket_name, packet_transport, destination, media_port);

    // The body first: Content-Length comes before it. Keys (a=crypto) go
    // into a request only over TLS; a response answers an offer that had them.
    std::string body;
    const bool keep_crypto = !is_request || packet_transport == transport_type::tls;
    for (const sdp& description : sdps) add(body, filler.expand(description.serialize(keep_crypto)));
    for (const str& text : bodies) add(body, text);

    std::string out;
    out.reserve(body.size() + 1024);
    if (is_request) {
        add(out, method);
        out.push_back(' ');
        sip_uri uri(request_uri);
        add(out, filler.expand(uri.serialize()));
        out.append(" SIP/2.0\r\n");
    } else {
        out.append("SIP/2.0 ");
        add_int(out, status);
        out.push_back(' ');
        add(out, reason);
        out.append("\r\n");
    }
    for (const str& via : vias) add_line(out, compact ? "v: " : "Via: ", filler.expand(via));
    for (const from_to_spec& route : routes) add_line(out, "Route: ", filler.expand(route.name_addr()));
    for (const from_to_spec& route : record_routes)
        add_line(out, "Record-Route: ", filler.expand(route.name_addr()));
    for (const from_to_spec& path : paths) add_line(out, "Path: ", filler.expand(path.name_addr()));
    add_line(out, compact ? "f: " : "From: ", from.name_addr());
    add_line(out, compact ? "t: " : "To: ", to.name_addr());
    add_line(out, compact ? "i: " : "Call-ID: ", call_id);
    out.append("CSeq: ");
    add_unsigned(out, cseq);
    out.push_back(' ');
    add(out, cseq_method);
    out.append("\r\n");
    if (is_request) {
        out.append("Max-Forwards: ");
        add_int(out, max_forwards);
        out.append("\r\n");
    }
    for (const from_to_spec& contact : contacts)
        add_line(out, compact ? "m: " : "Contact: ", filler.expand(contact.name_addr()));
    // Received headers in the order they came (RFC 3261 §7.3.1), then those
    // added in code; a compact name stays compact.
    for (const header& entry : other_headers) {
        add(out, entry.name);
        out.append(": ");
        add(out, filler.expand(entry.value));
        out.append("\r\n");
    }
    if (!expires.empty()) add_line(out, "Expires: ", expires);
    if (!content_type.empty()) add_line(out, compact ? "c: " : "Content-Type: ", content_type);
    out.append(compact ? "l: " : "Content-Length: ");
    add_unsigned(out, uint32_t(body.size()));
    out.append("\r\n\r\n");
    out.append(body);
    // Bodies of a built message are not bounded by any received text; a
    // message that no str can hold is no message to send.
    if (out.size() > size_t(max_message_text)) return str();
    return str(out.data(), int(out.size()));
}
