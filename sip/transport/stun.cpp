// Reading, writing and checking STUN messages (RFC 3489 and RFC 5389 forms),
// with the CRC-32 of FINGERPRINT. Every offset and length taken from received
// bytes is worked out in 64 bits and bounded by the message before use.
#include "sip/transport/stun.h"


#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/crc32.h"
#include "crypto/hmac.h"
#include "runtime/log/log.h"

namespace {

constexpr int type_message_integrity = 0x0008;
constexpr int type_use_candidate = 0x0025;
constexpr int type_fingerprint = 0x8028;
constexpr uint32_t fingerprint_xor = 0x5354554E;
constexpr unsigned char magic_cookie[4] = {0x21, 0x12, 0xA4, 0x42};
constexpr int header_size = 20;
constexpr int integrity_size = 24;   // attribute header and HMAC-SHA1
constexpr int fingerprint_size = 8;  // attribute header and CRC-32
constexpr int64_t max_length_field = 0xFFFF;

struct attribute_field {
    int type;
    str stun_packet::*field;
};

// The fields every received type lands in. USE-CANDIDATE is a flag and is
// handled apart.
constexpr attribute_field known_attributes[] = {
    {0x0001, &stun_packet::mapped_address},
    {0x0020, &stun_packet::xor_mapped_address},
    {0x0002, &stun_packet::response_address},
    {0x0003, &stun_packet::change_request},
    {0x0004, &stun_packet::source_address},
    {0x0005, &stun_packet::changed_address},
    {0x0006, &stun_packet::username},
    {0x0007, &stun_packet::password},
    {0x0008, &stun_packet::message_integrity},
    {0x0009, &stun_packet::error_code},
    {0x000A, &stun_packet::unknown_attributes},
    {0x000B, &stun_packet::reflected_from},
    {0x000C, &stun_packet::attribute_000c},
    {0x000D, &stun_packet::attribute_000d},
    {0x000E, &stun_packet::attribute_000e},
    {0x000F, &stun_packet::attribute_000f},
    {0x0010, &stun_packet::attribute_0010},
    {0x0011, &stun_packet::attribute_0011},
    {0x0012, &stun_packet::attribute_0012},
    {0x0013, &stun_packet::attribute_0013},
    {0x0014, &stun_packet::attribute_0014},
    {0x0015, &stun_packet::attribute_0015},
    {0x0024, &stun_packet::priority},
    {0x8029, &stun_packet::ice_controlled},
    {0x802A, &stun_packet::ice_controlling},
    {0x8028, &stun_packet::fingerprint},
};

// What serialize writes, in this order. MS-TURN's MAGIC-COOKIE goes first so
// that its value sits at bytes 24 to 27, where has_cookie_72c64bc6 looks.
constexpr attribute_field written_attributes[] = {
    {0x000F, &stun_packet::attribute_000f},
    {0x0001, &stun_packet::mapped_address},
    {0x0020, &stun_packet::xor_mapped_address},
    {0x0002, &stun_packet::response_address},
    {0x0003, &stun_packet::change_request},
    {0x0004, &stun_packet::source_address},
    {0x0005, &stun_packet::changed_address},
    {0x0006, &stun_packet::username},
    {0x0007, &stun_packet::password},
    {0x0009, &stun_packet::error_code},
    {0x000A, &stun_packet::unknown_attributes},
    {0x000B, &stun_packet::reflected_from},
    {0x000C, &stun_packet::attribute_000c},
    {0x000D, &stun_packet::attribute_000d},
    {0x000E, &stun_packet::attribute_000e},
    {0x0010, &stun_packet::attribute_0010},
    {0x0011, &stun_packet::attribute_0011},
    {0x0012, &stun_packet::attribute_0012},
    {0x0013, &stun_packet::attribute_0013},
    {0x0014, &stun_packet::attribute_0014},
    {0x0015, &stun_packet::attribute_0015},
    {0x8029, &stun_packet::ice_controlled},
};

void append_uint16(str& out, int value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    out.append(bytes, 2);
}

// The length field of a message being written; STUN counts it in 16 bits.
void set_length_field(str& message, int64_t value)
{
    message.set_at(2, static_cast<char>((value >> 8) & 0xFF));
    message.set_at(3, static_cast<char>(value & 0xFF));
}

void append_attribute(str& out, int type, const str& value)
{
    append_uint16(out, type);
    append_uint16(out, value.length());
    out += value;
    static constexpr unsigned char padding[3] = {0, 0, 0};
    const int rest = value.length() % 4;
    if (rest) out.append(padding, 4 - rest);
}

str stun_packet::*field_of(int type)
{
    for (const attribute_field& known : known_attributes)
        if (known.type == type) return known.field;
    return nullptr;
}

// 16-bit value at an offset of a byte array, bytes past its end read as 0.
int read_uint16(const unsigned char* bytes, int64_t size, int64_t offset)
{
    const int high = offset >= 0 && offset < size ? bytes[offset] : 0;
    const int low = offset + 1 >= 0 && offset + 1 < size ? bytes[offset + 1] : 0;
    return (high << 8) | low;
}

} // namespace

stun_packet::stun_packet(int message_type, const str& id, bool cookie)
    : type(message_type), transaction_id(id), with_cookie(cookie)
{
    if (transaction_id.empty()) transaction_id = random_string(cookie ? 12 : 16);
}

stun_packet::stun_packet(const str& bytes, bool cookie) : with_cookie(cookie)
{
    parse(bytes);
}

void stun_packet::parse(const str& bytes)
{
    // Nothing of an earlier reading may survive into this one.
    for (const attribute_field& known : known_attributes) (this->*known.field).clear();
    use_candidate.clear();
    unknown_types.clear();
    raw = bytes;
    const unsigned char* data = raw.get_bytes();
    const int64_t size = raw.length();
    type = read_uint16(data, size, 0);
    const int64_t length_field = read_uint16(data, size, 2);

    // The id fills what the length field leaves after the header: 12 bytes
    // after the cookie, or 16 from offset 4, in a well-formed message. When
    // the length field claims more than arrived, the message is truncated and
    // the id keeps its usual size, so that no offset can fall before the
    // attributes' start or outside the bytes received.
    const int64_t id_start = with_cookie ? 8 : 4;
    const int64_t usual_id = with_cookie ? 12 : 16;
    int64_t id_length = size - length_field - id_start;
    if (id_length < usual_id) id_length = usual_id;
    if (id_length > size - id_start) id_length = size - id_start > 0 ? size - id_start : 0;
    transaction_id = raw.midstr(int(id_start), int(id_length));

    int64_t position = with_cookie ? header_size : id_start + id_length;
    while (position < size) {
        const int attribute_type = read_uint16(data, size, position);
        const int64_t value_length = read_uint16(data, size, position + 2);
        const int64_t value_start = position + 4;
        int64_t available = size - value_start;
        if (available < 0) available = 0;
        const int64_t taken = value_length < available ? value_length : available;
        // A value cut short by the end of the message keeps what arrived.
        const str value = taken > 0 ? raw.midstr(int(value_start), int(taken)) : str();

        if (attribute_type == type_use_candidate) {
            use_candidate = "use-candidate";
        } else if (str stun_packet::*field = field_of(attribute_type)) {
            this->*field = value;
        } else {
            if (log_enabled(log_category::SIP, 8))
                log_add_message(log_category::SIP, 8, 0,
                                str::sprintf("STUN: Unknown message attribute type %d", str::make_arg(attribute_type)),
                                str());
            // Types from 0x8000 up may be ignored by a receiver that does not
            // know them; only the others have to be reported back.
            if (attribute_type < 0x8000) append_uint16(unknown_types, attribute_type);
        }
        position = value_start + value_length + ((4 - value_length % 4) % 4);
    }
}

str stun_packet::serialize()
{
    raw.clear();
    append_uint16(raw, type);
    append_uint16(raw, 0);
    if (with_cookie) raw.append(magic_cookie, 4);
    raw += transaction_id;
    const int64_t header = with_cookie ? header_size : 4 + int64_t(transaction_id.length());

    // The length field counts the attributes in 16 bits. An attribute that
    // would carry it past that (room kept for MESSAGE-INTEGRITY and
    // FINGERPRINT) is left out, rather than sent under a length that makes
    // the peer read the rest of the message out of step.
    const int64_t reserved =
        (integrity_key.empty() ? 0 : integrity_size) + (want_fingerprint == true_str ? fingerprint_size : 0);
    auto fits = [&](int64_t value_length) {
        const int64_t attribute = 4 + value_length + (4 - value_length % 4) % 4;
        return raw.length() - header + attribute + reserved <= max_length_field;
    };
    for (const attribute_field& written : written_attributes) {
        const str& value = this->*written.field;
        if (!value.empty() && fits(value.length())) append_attribute(raw, written.type, value);
    }
    if (!use_candidate.empty() && fits(0)) append_attribute(raw, type_use_candidate, str());

    if (!integrity_key.empty()) {
        // The length counts the MESSAGE-INTEGRITY attribute that the HMAC
        // is about to cover (RFC 5389 section 15.4).
        set_length_field(raw, raw.length() - header + integrity_size);
        const str mac = hmac_sha1(integrity_key, raw);
        append_uint16(raw, type_message_integrity);
        append_uint16(raw, 20);
        raw += mac;
    } else {
        set_length_field(raw, raw.length() - header);
    }

    if (want_fingerprint == true_str) {
        set_length_field(raw, raw.length() - header + fingerprint_size);
        const uint32_t crc = crc32(raw.get_bytes(), raw.length()) ^ fingerprint_xor;
        append_uint16(raw, type_fingerprint);
        append_uint16(raw, 4);
        raw += uint32_be(crc);
    }
    return str(raw);
}

bool stun_packet::check_integrity(const str& key) const
{
    const int64_t size = raw.length();
    const int64_t position = size - integrity_size - (fingerprint.empty() ? 0 : fingerprint_size);
    if (position < header_size) return false;
    const unsigned char* data = raw.get_bytes();
    if (read_uint16(data, size, position) != type_message_integrity) return false;
    if (read_uint16(data, size, position + 2) != 20) return false;

    str covered = raw.leftstr(int(position));
    set_length_field(covered, position - header_size + integrity_size);
    // The HMAC is compared with the bytes of the attribute found at the
    // expected place, in time that does not tell where they first differ.
    const str received = raw.midstr(int(position) + 4, 20);
    return equal_constant_time(hmac_sha1(key, covered), received);
}

bool stun_packet::check_fingerprint() const
{
    const int64_t size = raw.length();
    const int64_t position = size - fingerprint_size;
    if (position < header_size) return false;
    const unsigned char* data = raw.get_bytes();
    if (read_uint16(data, size, position) != type_fingerprint) return false;
    if (read_uint16(data, size, position + 2) != 4) return false;
    const uint32_t expected = crc32(data, position) ^ fingerprint_xor;
    return get_uint32(raw.midstr(int(position) + 4, 4)) == expected;
}

bool stun_packet::decode_address(const str& value, str& address, int& port)
{
    if (value.length() != 8) {
        if (log_enabled(log_category::SIP, 2))
            log_add_message(log_category::SIP, 2, 0,
                            str::sprintf("Cannot extract address (wrong size %d)", str::make_arg(value.length())),
                            str());
        return false;
    }
    if (value[1] != 1) {
        if (log_enabled(log_category::SIP, 2))
            log_add_message(log_category::SIP, 2, 0, str("Cannot extract address (No IPv4 address)"), str());
        return false;
    }
    port = get_uint16(value, 2);
    address = value.midstr(4, 4);
    return true;
}

str stun_address_value(int family, const str& address, int port)
{
    str value;
    const unsigned char head[4] = {0, static_cast<unsigned char>(family), static_cast<unsigned char>(port >> 8),
                                   static_cast<unsigned char>(port)};
    value.append(head, 4);
    value += address;
    return value;
}

str uint32_be(uint32_t value)
{
    return str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
               static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

int get_uint16(const str& text, int offset)
{
    return read_uint16(text.get_bytes(), text.length(), offset);
}

uint32_t get_uint32(const str& text)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; i++) value = (value << 8) | static_cast<unsigned char>(text[i]);
    return value;
}

int stun_message_size(const str& text)
{
    if (text.length() < header_size) return 0;
    return get_uint16(text, 2) + header_size;
}

int stun_message_type(const str& text)
{
    return get_uint16(text, 0);
}

bool is_stun_packet(const str& text)
{
    return text.length() > 7 && text.midstr(4, 4).compare_sensitiv(magic_cookie, 4);
}

bool has_cookie_72c64bc6(const str& text)
{
    static constexpr unsigned char ms_turn_cookie[4] = {0x72, 0xC6, 0x4B, 0xC6};
    return text.length() > 27 && text.midstr(24, 4).compare_sensitiv(ms_turn_cookie, 4);
}
