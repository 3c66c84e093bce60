// The SNMPv1 agent: checks a datagram's source, version and community, reads
// the GetRequest with a bounded BER reader, looks every object up, and sends
// one GetResponse. As RFC 1157 wants, a request naming any object the agent
// does not know is answered in identical form with noSuchName and the index
// of the first such object, so a station never mistakes a missing figure for
// a read one. The community is a password and never reaches the log.
#include "server/snmp_agent.h"

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/boundary.h"
#include "server/ber.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/startup.h"

namespace {

constexpr int error_no_error = 0;
constexpr int error_too_big = 1;
constexpr int error_no_such_name = 2;
// The largest datagram payload IPv4 carries; a response beyond it could not
// be sent whole.
constexpr int max_response = 65507;

// 1.3.6.1.4.1.32473.1 as sub-identifiers; the first stands for "1.3".
constexpr uint32_t figure_prefix[] = {43, 6, 1, 4, 1, 32473, 1};
constexpr uint32_t last_id = 19;
constexpr uint32_t trunk_legs_id = 14;
constexpr uint32_t trunk_status_id = 15;

void log_snmp(int level, const str& text, const str& tag = empty_str)
{
    if (log_enabled(log_category::SNMP, level)) log_add_message(log_category::SNMP, level, 0, text, tag);
}

template <typename value>
value read_figure(value (*reader)())
{
    return reader ? reader() : value(0);
}

// The value of figure id (1 to 19 but the trunk ones). Counters wider than
// 32 bits report their low 32 bits, as INTEGER wants a signed 32-bit value.
int32_t figure_value(uint32_t id) REQUIRES(ctrl_run_mutex)
{
    switch (id) {
    case 1: return cobjs.size();
    case 2: return registrations.size();
    case 3: return messages.size();
    case 4: return read_figure(snmp_figures.total_attempts);
    case 5: return read_figure(snmp_figures.total_calls);
    case 6: return read_figure(snmp_figures.media_load);
    case 7: return read_figure(snmp_figures.email_sent);
    case 8: return read_figure(snmp_figures.email_rejected);
    case 9: return 0;  // no mail is counted as an alert apart from the others
    case 10: return int32_t(uint32_t(read_figure(snmp_figures.sip_receive)));
    case 11: return int32_t(uint32_t(read_figure(snmp_figures.sip_transmit)));
    case 12: return str::get_allocated_size();
    case 13: return legs.size();
    case 16: return rtimestamp::now().seconds_since(start_time);
    case 17: return read_figure(snmp_figures.rtp_timeout_count);
    case 18: return read_figure(snmp_figures.call_timeout_count);
    case 19: return registrations.count(registrations_col::event, str());
    default: return 0;
    }
}

// The elements of a GetRequest, as positions into the datagram.
struct get_request {
    ber_element community;
    ber_element request_id;
    ber_element bindings;  // the SEQUENCE OF VarBind
};

enum class parse_result { request, refused };

// Steps through the message; every refusal has logged its reason.
parse_result parse_message(const str& datagram, get_request& request)
{
    const int size = datagram.length();
    ber_element message, version, pdu;
    if (!ber_read(datagram, 0, size, message)) {
        log_snmp(5, str("SNMP: Malformed message (packet ignored)"));
        return parse_result::refused;
    }
    int64_t version_number = -1;
    const bool v1 = ber_read(datagram, message.content, message.end(), version) &&
                    version.tag == ber_tag::integer && ber_integer_value(datagram, version, version_number) &&
                    version_number == 0;
    const str expected = ctrl_read_registry(setting::ip_snmp_community);
    const bool community_ok =
        v1 && ber_read(datagram, version.end(), message.end(), request.community) &&
        request.community.tag == ber_tag::octet_string &&
        equal_constant_time(datagram.midstr(request.community.content, request.community.content_length), expected);
    if (!community_ok) {
        log_snmp(5, str("SNMP: Expecting SNMPv1 community *** (packet ignored)"));
        return parse_result::refused;
    }
    if (!ber_read(datagram, request.community.end(), message.end(), pdu)) {
        log_snmp(5, str("SNMP: Malformed message (packet ignored)"));
        return parse_result::refused;
    }
    if (pdu.tag != ber_tag::get_request) {
        // Only the PDU goes into the log: the bytes before it hold the community.
        str dump;
        if (get_log_level(log_category::SNMP) >= 9)
            dump = hex_encode(datagram.midstr(pdu.start, message.end() - pdu.start), false);
        log_snmp(5, str("SNMP: Expecting GET (packet ignored)"), dump);
        return parse_result::refused;
    }
    ber_element error_status, error_index;
    const bool well_formed =
        ber_read(datagram, pdu.content, pdu.end(), request.request_id) && request.request_id.tag == ber_tag::integer &&
        request.request_id.content_length >= 1 && request.request_id.content_length <= 8 &&
        ber_read(datagram, request.request_id.end(), pdu.end(), error_status) &&
        error_status.tag == ber_tag::integer && ber_read(datagram, error_status.end(), pdu.end(), error_index) &&
        error_index.tag == ber_tag::integer && ber_read(datagram, error_index.end(), pdu.end(), request.bindings) &&
        request.bindings.tag == ber_tag::sequence;
    if (!well_formed) {
        log_snmp(5, str("SNMP: Malformed message (packet ignored)"));
        return parse_result::refused;
    }
    return parse_result::request;
}

// The identifier of one VarBind (a SEQUENCE of an OBJECT IDENTIFIER and a
// value); false when the binding is not of that form.
bool binding_identifier(const str& datagram, const ber_element& binding, ber_element& identifier)
{
    ber_element value;
    return binding.tag == ber_tag::sequence && ber_read(datagram, binding.content, binding.end(), identifier) &&
           identifier.tag == ber_tag::object_identifier &&
           ber_read(datagram, identifier.end(), binding.end(), value) && value.end() == binding.end();
}

str integer_element(int32_t value)
{
    str out;
    ber_append(out, ber_tag::integer, snmp_encode_int(value));
    return out;
}

str build_response(const str& datagram, const get_request& request, int error_status, int error_index,
                   const str& bindings)
{
    str pdu = datagram.midstr(request.request_id.start, request.request_id.size());
    pdu += integer_element(error_status);
    pdu += integer_element(error_index);
    ber_append(pdu, ber_tag::sequence, bindings);
    str message = integer_element(0);
    ber_append(message, ber_tag::octet_string,
               datagram.midstr(request.community.content, request.community.content_length));
    ber_append(message, ber_tag::get_response, pdu);
    str response;
    ber_append(response, ber_tag::sequence, message);
    return response;
}

}  // namespace

snmp_figure_readers snmp_figures;
VANTREL_BOUNDARY(snmp_figures, total_attempts, total_calls, email_sent, email_rejected, sip_receive, sip_transmit,
                 rtp_timeout_count, call_timeout_count, media_load)

str snmp_encode_int(int32_t value)
{
    // Most significant byte first; a byte is dropped while it only repeats
    // the sign of the byte after it.
    unsigned char bytes[4] = {(unsigned char)(uint32_t(value) >> 24), (unsigned char)(uint32_t(value) >> 16),
                              (unsigned char)(uint32_t(value) >> 8), (unsigned char)value};
    int first = 0;
    while (first < 3) {
        const bool redundant = (bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) ||
                               (bytes[first] == 0xFF && (bytes[first + 1] & 0x80));
        if (!redundant) break;
        first++;
    }
    return str(bytes + first, 4 - first);
}

void snmp_encode_value(str& bindings, const str& identifier, int32_t value)
{
    str binding = identifier;
    ber_append(binding, ber_tag::integer, snmp_encode_int(value));
    ber_append(bindings, ber_tag::sequence, binding);
}

bool snmp_decode_number(const str& content, int& position, uint32_t& value)
{
    value = 0;
    if (position >= content.length()) return true;
    // X.690 forbids a leading 0x80: a run of them would be a sub-identifier
    // of unbounded length that still reads as a small number.
    if ((unsigned char)content[position] == 0x80) return false;
    uint64_t result = 0;
    for (;;) {
        if (position >= content.length()) return false;  // ended inside a sub-identifier
        const unsigned char byte = (unsigned char)content[position++];
        result = result << 7 | (byte & 0x7F);
        if (result > 0xFFFFFFFFu) return false;
        if (!(byte & 0x80)) break;
    }
    value = uint32_t(result);
    return true;
}

bool snmp_lookup(const str& identifier, str& bindings)
{
    ber_element element;
    if (!ber_read(identifier, 0, identifier.length(), element) || element.tag != ber_tag::object_identifier ||
        element.end() != identifier.length())
        return false;
    const str content = identifier.midstr(element.content, element.content_length);
    int position = 0;
    uint32_t number = 0;
    for (uint32_t expected : figure_prefix) {
        if (!snmp_decode_number(content, position, number) || number != expected) return false;
    }
    uint32_t id = 0;
    if (!snmp_decode_number(content, position, id) || id > last_id) return false;
    if (id == 0) {
        log_snmp(8, str::sprintf("SNMP: Unknown ID %d", str::make_arg(0)));
        return false;
    }
    if (id != trunk_legs_id && id != trunk_status_id) {
        snmp_encode_value(bindings, identifier, figure_value(id));
        return true;
    }
    uint32_t trunk = 0;
    if (!snmp_decode_number(content, position, trunk) || trunk > uint32_t(table::max_row_id) ||
        !trunks.exists(int(trunk))) {
        log_snmp(8, str::sprintf("SNMP: Invalid trunk %s for SNMP id %d", str::make_arg(str(unsigned(trunk), 1)),
                                 str::make_arg(int(id))));
        return false;
    }
    const str trunk_text(int(trunk), 1);
    if (id == trunk_legs_id) {
        snmp_encode_value(bindings, identifier, legs_count(leg_column::trunk, trunk_text));
        return true;
    }
    if (trunks.get(int(trunk), trunks_col::type) != "register") {
        log_snmp(8, str::sprintf("SNMP: Invalid trunk type for SNMP id %d", str::make_arg(int(id))));
        return false;
    }
    snmp_encode_value(bindings, identifier, trunks.get(int(trunk), trunks_col::status).to_int());
    return true;
}

str snmp_answer(const str& datagram, const ip_port& source)
{
    const str trusted = ctrl_read_registry(setting::snmp_trusted_ip).trim(str(" \t\r\n"));
    if (!ip_in_list(source.address, trusted)) {
        log_snmp(5, str::sprintf("SNMP: Received packet from non-trusted source %s",
                                 str::make_arg(ip_port_to_text(source))));
        return str();
    }
    if (datagram.empty()) return str();
    if ((unsigned char)datagram[0] != ber_tag::sequence) {
        log_snmp(5, str("SNMP: Not a SNMP PDU (packet ignored)"));
        return str();
    }
    get_request request;
    if (parse_message(datagram, request) != parse_result::request) return str();

    str bindings;
    int unknown_index = 0;
    int index = 0;
    for (int at = request.bindings.content; at < request.bindings.end();) {
        ber_element binding, identifier;
        if (!ber_read(datagram, at, request.bindings.end(), binding) ||
            !binding_identifier(datagram, binding, identifier)) {
            log_snmp(5, str("SNMP: Malformed message (packet ignored)"));
            return str();
        }
        at = binding.end();
        index++;
        const str oid = datagram.midstr(identifier.start, identifier.size());
        if (!snmp_lookup(oid, bindings)) {
            log_snmp(8, str::sprintf("SNMP: Received unknown object identifier %s",
                                     str::make_arg(hex_encode(oid, false))));
            if (unknown_index == 0) unknown_index = index;
        }
    }

    const str requested = datagram.midstr(request.bindings.content, request.bindings.content_length);
    if (unknown_index != 0) return build_response(datagram, request, error_no_such_name, unknown_index, requested);
    const str response = build_response(datagram, request, error_no_error, 0, bindings);
    if (response.length() <= max_response) return response;
    return build_response(datagram, request, error_too_big, 0, requested);
}

void snmp_input(udp& socket, const str& datagram, const ip_port& source)
{
    const str response = snmp_answer(datagram, source);
    if (response.empty()) return;
    if (!socket.set(source)) return;
    socket.send(response);
}

