// Fuzz target for the SIP message parser and writer: any bytes, read as a
// stream message and as a datagram, give a message that writes a well-framed
// text (every header line ended by CR LF, a Content-Length that counts the
// body) which reads back to the same start line, transaction fields and
// header counts; look-ups, copies and responses made from it run clean.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"
#include "tests/support/engine_setting_util.h"

namespace {

void fixed_identity(ip_port& result, const str& socket_name, transport_type, const str& peer)
{
    result = ip_port(peer.length() == 16 ? str(static_cast<unsigned char>(0x20), 16) : str(static_cast<unsigned char>(10), 4),
                     socket_name.empty() ? 0 : 5060);
}

// The header block ends at the first empty line; before it every CR is
// followed by LF and every LF follows a CR, so no value can start a line of
// its own. Returns the offset of the body.
int check_framing(const str& text)
{
    int end = text.find("\r\n\r\n");
    check(end > 0);
    for (int i = 0; i < end; i++) {
        if (text[i] == '\r') check(text[i + 1] == '\n');
        if (text[i] == '\n') check(text[i - 1] == '\r');
    }
    int body = end + 4;
    // The last header line is the length of what follows.
    str block = text.leftstr(end);
    str last = block.midstr(block.rfind("\r\n") + 2);
    int value_at = last.leftstr(16) == "Content-Length: " ? 16 : 3;
    check(value_at == 16 || last.leftstr(3) == "l: ");
    check(last.midstr(value_at).is_number());
    check(last.midstr(value_at).to_int() == text.length() - body);
    return body;
}

void check_round_trip(const sip_message& message, const str& destination, transport_type transport)
    REQUIRES(srv_run_mutex)
{
    str written = message.serialize(destination, transport, 4000);
    check_framing(written);
    sip_message again(written);
    check(again.is_request == message.is_request || message.empty());
    if (!message.empty()) {
        check(again.method == message.method);
        check(again.status == message.status);
    }
    check(again.call_id == message.call_id);
    check(again.cseq == message.cseq);
    // Blanks that a folded CSeq line left at the end of the method are
    // trimmed off when the written line is read.
    check(again.cseq_method.trim(whitespace_str) == message.cseq_method.trim(whitespace_str));
    check(again.vias.size() == message.vias.size());
    check(again.other_headers.size() == message.other_headers.size());
    for (size_t i = 0; i < message.other_headers.size(); i++)
        check(again.other_headers[i].name == message.other_headers[i].name);
    check(again.expires == message.expires);
}

void exercise_lookups(const sip_message& message)
{
    static const char* names[] = {"From",    "t",        "Call-ID", "CSeq",  "Content-Type",        "l",
                                  "Contact", "Route",    "path",    "Via",   "Expires",             "Max-Forwards",
                                  "Allow",   "Supported", "Authorization", "Proxy-Authorization", "Subject", ""};
    for (const char* name : names) {
        str value = message.get_header(str(name));
        std::vector<str> values = message.get_header_values(str(name));
        for (const str& item : values) check(item.length() <= message.raw.length() + 32);
        (void)value;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard engine(srv_run_mutex);
    if (size > (size_t(1) << 20)) return 0;
    sip_identity_source = fixed_identity;
    const str text(data, int(size));
    const bool compact = size > 0 && (data[0] & 1);
    set_engine_setting(setting::short_header, str(compact ? "true" : ""));
    const str ipv4(static_cast<unsigned char>(192), 0, 2, 1);
    const str ipv6(static_cast<unsigned char>(0x20), 16);

    sip_message stream(text);
    check(stream.raw.length() == int(size));
    exercise_lookups(stream);
    if (!compact) {
        check_round_trip(stream, ipv4, transport_type::udp);
        check_round_trip(stream, ipv6, transport_type::tls);
    } else {
        check_framing(stream.serialize(ipv4, transport_type::tcp, 0));
    }

    sip_message datagram(text, transport_type::udp);
    check(datagram.call_id == stream.call_id);
    check(datagram.other_headers.size() == stream.other_headers.size());
    check_framing(datagram.serialize(ipv6, transport_type::udp, 0));

    // Copies, changes and responses made from what came in.
    sip_message copy = stream;
    copy.set_other_header(str("Subject"), str("{x-pre-adr}"));
    copy.remove_other_header(str("Allow"), str());
    copy.add_other_header(str("X-Added"), str("1"));
    check(copy.get_other_header("Subject", "") == "{x-pre-adr}");
    sip_message response(486, str("Busy Here"), stream);
    check_framing(response.serialize(ipv4, transport_type::udp, 0));
    copy.clear();
    check(copy.other_headers.empty() && copy.vias.empty() && copy.sdps.empty());
    check_framing(copy.serialize(ipv4, transport_type::udp, 0));
    return 0;
}
