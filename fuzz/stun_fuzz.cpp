// Fuzz target for STUN reading and writing: any bytes, read in either form,
// stay inside the message, pass the checks only when the attributes sit where
// the checks say, and write back into a message that reads the same and
// passes its own integrity and fingerprint checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sip/transport/stun.h"

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

// Attributes the writer writes back, and what they are kept in.
str stun_packet::*const written_fields[] = {
    &stun_packet::attribute_000f,  &stun_packet::mapped_address,   &stun_packet::xor_mapped_address,
    &stun_packet::response_address, &stun_packet::change_request,  &stun_packet::source_address,
    &stun_packet::changed_address, &stun_packet::username,         &stun_packet::password,
    &stun_packet::error_code,      &stun_packet::unknown_attributes, &stun_packet::reflected_from,
    &stun_packet::attribute_000c,  &stun_packet::attribute_000d,   &stun_packet::attribute_000e,
    &stun_packet::attribute_0010,  &stun_packet::attribute_0011,   &stun_packet::attribute_0012,
    &stun_packet::attribute_0013,  &stun_packet::attribute_0014,   &stun_packet::attribute_0015,
    &stun_packet::ice_controlled,
};

str stun_packet::*const read_only_fields[] = {
    &stun_packet::message_integrity,
    &stun_packet::priority,
    &stun_packet::ice_controlling,
    &stun_packet::fingerprint,
};

void read_and_write(const str& input, bool cookie)
{
    const int size = input.length();
    const stun_packet m(input, cookie);
    check(m.raw == input);
    check(m.type == stun_message_type(input));
    check(m.transaction_id.length() <= (size > 4 ? size - 4 : 0));
    check(m.transaction_id.length() >= (cookie ? 12 : 16) || m.transaction_id.length() == (size > (cookie ? 8 : 4) ? size - (cookie ? 8 : 4) : 0));
    check(m.unknown_types.length() % 2 == 0);
    for (str stun_packet::*field : written_fields) check((m.*field).length() <= size);
    for (str stun_packet::*field : read_only_fields) check((m.*field).length() <= size);
    check(m.use_candidate.empty() || m.use_candidate == str("use-candidate"));

    const str key("fuzz-key");
    if (m.check_fingerprint()) {
        check(size >= 28 && get_uint16(input, size - 8) == 0x8028 && get_uint16(input, size - 6) == 4);
    }
    if (m.check_integrity(key)) {
        const int at = size - (m.fingerprint.empty() ? 24 : 32);
        check(at >= 20 && get_uint16(input, at) == 0x0008 && get_uint16(input, at + 2) == 20);
    }
    str address("unset");
    int port = -1;
    if (stun_packet::decode_address(m.mapped_address, address, port)) {
        check(address.length() == 4 && port >= 0 && port <= 0xFFFF);
    } else {
        check(address == str("unset") && port == -1);
    }
    is_stun_packet(input);
    has_cookie_72c64bc6(input);
    check(size < 20 ? stun_message_size(input) == 0 : stun_message_size(input) >= 20);

    // Written again with integrity and fingerprint, the message reads back
    // the same and passes its checks wherever the id has its usual size (the
    // checks take the header to be 20 bytes, and a longer id would run into
    // the attributes in the cookie form).
    stun_packet copy = m;
    copy.set_integrity_key(key);
    copy.set_fingerprint();
    const str written = copy.serialize();
    check(written == copy.raw);
    const int header = cookie ? 20 : 4 + m.transaction_id.length();
    check(get_uint16(written, 2) == ((written.length() - header) & 0xFFFF));
    check(written.length() - header <= 0xFFFF);
    const stun_packet back(written, cookie);
    check(back.type == m.type);
    check(!back.check_integrity(str("other-key")));
    if (m.transaction_id.length() != (cookie ? 12 : 16)) return;
    check(back.check_integrity(key));
    check(back.check_fingerprint());
    check(back.transaction_id == m.transaction_id);
    check(back.unknown_types.empty());
    check(back.use_candidate == m.use_candidate);
    for (str stun_packet::*field : written_fields) check(back.*field == m.*field || (back.*field).empty());
    check(!back.message_integrity.empty() && !back.fingerprint.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 70000) return 0;
    const str input(data, int(size));
    read_and_write(input, true);
    read_and_write(input, false);
    return 0;
}
