// Fuzz target for the SNMP agent's request reader: any datagram, raw or
// wrapped as the variable bindings of a well-formed GetRequest from a trusted
// source with the right community, is refused or answered with a
// well-formed GetResponse whose lengths match what it holds; object
// identifiers and sub-identifiers of any bytes are read within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/string/str.h"
#include "db/schema.h"
#include "fuzz/fuzz_check.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/ber.h"
#include "server/settings.h"
#include "server/snmp_agent.h"

namespace {

const char community[] = "public";

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    // The tables read their folders from the working directory: an empty one.
    char folder[] = "/tmp/vantrel_snmp_fuzz_XXXXXX";
    check(mkdtemp(folder) != nullptr);
    check(chdir(folder) == 0);
    init_registry();
    init_tables();
    ctrl_write_setting(setting::ip_snmp_community, str(community));
    ctrl_write_setting(setting::snmp_trusted_ip, str("127.0.0.1 ::1"));
    trunks.set(7, trunks_col::type, str("register"), false);
    trunks.set(7, trunks_col::status, str("200"), false);
    trunks.set(8, trunks_col::type, str("gateway"), false);
    legs.set(legs.add(false), legs_col::trunk, str("7"), false);
    // Format every log line, so their paths run too; keep few in memory.
    logging_active = true;
    set_log_length(8);
    set_log_level(log_category::SNMP, str("9"));
}

str tlv(unsigned char tag, const str& content)
{
    str out;
    ber_append(out, tag, content);
    return out;
}

// A response is one SEQUENCE of version 0, the community and a GetResponse
// of request id, status, index and bindings of identifier and INTEGER (or,
// in an error response, whatever value the request had).
void check_response(const str& response, int request_bindings)
{
    ber_element message, version, comm, pdu, id, status, index, list;
    check(ber_read(response, 0, response.length(), message) && message.end() == response.length());
    check(message.tag == ber_tag::sequence);
    check(ber_read(response, message.content, message.end(), version) && version.tag == ber_tag::integer);
    check(ber_read(response, version.end(), message.end(), comm) && comm.tag == ber_tag::octet_string);
    check(response.midstr(comm.content, comm.content_length) == str(community));
    check(ber_read(response, comm.end(), message.end(), pdu) && pdu.end() == message.end());
    check(pdu.tag == ber_tag::get_response);
    check(ber_read(response, pdu.content, pdu.end(), id) && id.tag == ber_tag::integer);
    check(ber_read(response, id.end(), pdu.end(), status) && status.tag == ber_tag::integer);
    check(ber_read(response, status.end(), pdu.end(), index) && index.tag == ber_tag::integer);
    check(ber_read(response, index.end(), pdu.end(), list) && list.end() == pdu.end());
    int64_t error_status = -1, error_index = -1;
    check(ber_integer_value(response, status, error_status) && ber_integer_value(response, index, error_index));
    check(error_status >= 0 && error_status <= 2);
    int count = 0;
    for (int at = list.content; at < list.end(); count++) {
        ber_element binding, oid, value;
        check(ber_read(response, at, list.end(), binding) && binding.tag == ber_tag::sequence);
        check(ber_read(response, binding.content, binding.end(), oid) && oid.tag == ber_tag::object_identifier);
        check(ber_read(response, oid.end(), binding.end(), value) && value.end() == binding.end());
        if (error_status == 0)
            check(value.tag == ber_tag::integer && value.content_length >= 1 && value.content_length <= 4);
        at = binding.end();
    }
    check(count <= request_bindings);
    if (error_status == 2) check(error_index >= 1 && error_index <= count);
    if (error_status != 2) check(error_index == 0);
}

int count_bindings(const str& datagram)
{
    // Upper bound: every binding takes at least its own two header bytes.
    return datagram.length() / 2;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    if (size > 70000) return 0;
    set_up();
    const str input(data, int(size));
    const ip_port source(parse_ip_address(str("127.0.0.1")), 1161);

    // The bytes as a whole datagram.
    const str raw = snmp_answer(input, source);
    if (!raw.empty()) check_response(raw, count_bindings(input));

    // The bytes as the bindings of a well-formed request.
    const str zero = tlv(ber_tag::integer, str("\x00", 1));
    const str pdu =
        tlv(ber_tag::get_request, tlv(ber_tag::integer, str("\x01", 1)) + zero + zero + tlv(ber_tag::sequence, input));
    const str wrapped = tlv(ber_tag::sequence, zero + tlv(ber_tag::octet_string, str(community)) + pdu);
    const str answer = snmp_answer(wrapped, source);
    if (!answer.empty()) check_response(answer, count_bindings(input));

    // The bytes as one identifier, and as sub-identifiers.
    str bindings;
    if (snmp_lookup(input, bindings)) check(!bindings.empty());
    int position = 0;
    uint32_t value = 0;
    while (position < input.length()) {
        const int before = position;
        if (!snmp_decode_number(input, position, value)) break;
        check(position > before && position - before <= 5 && position <= input.length());
    }
    return 0;
}
