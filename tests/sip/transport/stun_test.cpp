// stun_packet: the RFC 5769 vectors read, checked and written again; the
// wire form of what the writer makes; reading of odd and cut-short input;
// the byte helpers; and Debian's stun client served by a responder built on
// stun_packet over UDP on loopback, as the SIP ports answer binding requests.
#include "sip/transport/stun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/md5.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/poller.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"

extern char** environ;

namespace VANTREL_TEST_FILE_ID {

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Hex digits with blanks between them, as the RFC prints its messages.
str hex(const char* digits)
{
    std::string packed;
    for (const char* p = digits; *p; p++)
        if (*p != ' ' && *p != '\n') packed += *p;
    return hex_decode(str(packed.c_str()));
}

std::string hex_of(const str& bytes)
{
    return text_of(hex_encode(bytes, false));
}

// Keeps the SIP lines of the system log for the test to read.
class log_capture : public system_log_capture {
public:
    log_capture() : system_log_capture({log_category::SIP}, log_category::SIP) {}
    // The level of the SIP line with that text, -1 when there is none.
    int level_of(const std::string& text) const { return level_in(log_category::SIP, text); }
};

// ---- RFC 5769 ----------------------------------------------------------

const char short_term_password[] = "VOkJxbRl1RmTxUk/WvJxBt";

// The long-term key is MD5(username ":" realm ":" password), the password
// after SASLprep ("TheMatrIX").
str long_term_key()
{
    return md5_binary(hex("e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9") + str(":example.org:TheMatrIX"));
}

struct rfc5769_vector {
    const char* name;
    const char* message;
    bool long_term;
    bool has_fingerprint;
};

const rfc5769_vector rfc5769_vectors[] = {
    {"2.1 sample request",
     "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
     "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
     "00 24 00 04 6e 00 01 ff"
     "80 29 00 08 93 2f f9 b1 51 26 3b 36"
     "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
     "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
     "80 28 00 04 e5 7a 3b cf",
     false, true},
    {"2.2 IPv4 response",
     "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
     "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
     "00 20 00 08 00 01 a1 47 e1 12 a6 43"
     "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
     "80 28 00 04 c0 7d 4c 96",
     false, true},
    {"2.3 IPv6 response",
     "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
     "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
     "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
     "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
     "80 28 00 04 c8 fb 0b 4c",
     false, true},
    {"2.4 request with long-term credentials",
     "00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
     "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00"
     "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46 53 54 76 79 36 34 73 41"
     "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00"
     "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66",
     true, false},
};

str key_of(const rfc5769_vector& v)
{
    return v.long_term ? long_term_key() : str(short_term_password);
}

TEST(stun_rfc5769, vectors_pass_the_integrity_and_fingerprint_checks)
{
    for (const rfc5769_vector& v : rfc5769_vectors) {
        SCOPED_TRACE(v.name);
        const str message = hex(v.message);
        ASSERT_EQ(stun_message_size(message), message.length());
        EXPECT_TRUE(is_stun_packet(message));

        const stun_packet received(message, true);
        EXPECT_EQ(received.transaction_id, message.midstr(8, 12));
        EXPECT_EQ(received.message_integrity, message.midstr(message.length() - (v.has_fingerprint ? 28 : 20), 20));
        EXPECT_TRUE(received.check_integrity(key_of(v)));
        EXPECT_EQ(received.check_fingerprint(), v.has_fingerprint);
        EXPECT_FALSE(received.check_integrity(str("VOkJxbRl1RmTxUk/WvJxBT")));
        EXPECT_FALSE(received.check_integrity(str()));
    }
}

TEST(stun_rfc5769, vectors_give_their_attributes)
{
    const stun_packet request(hex(rfc5769_vectors[0].message), true);
    EXPECT_EQ(request.type, 0x0001);
    EXPECT_EQ(request.username, str("evtj:h6vY"));
    EXPECT_EQ(hex_of(request.priority), "6e0001ff");
    EXPECT_EQ(hex_of(request.ice_controlled), "932ff9b151263b36");
    EXPECT_EQ(hex_of(request.fingerprint), "e57a3bcf");
    // SOFTWARE (0x8022) may be ignored, so it is not reported as unknown.
    EXPECT_TRUE(request.unknown_types.empty());

    // The addresses come XORed with the cookie (and the id for IPv6).
    const stun_packet v4(hex(rfc5769_vectors[1].message), true);
    EXPECT_EQ(v4.type, 0x0101);
    ASSERT_EQ(v4.xor_mapped_address.length(), 8);
    EXPECT_EQ(get_uint16(v4.xor_mapped_address, 2) ^ 0x2112, 32853);
    EXPECT_EQ(get_uint32(v4.xor_mapped_address.midstr(4)) ^ 0x2112A442u, 0xC0000201u);
    const stun_packet v6(hex(rfc5769_vectors[2].message), true);
    ASSERT_EQ(v6.xor_mapped_address.length(), 20);
    EXPECT_EQ(v6.xor_mapped_address[1], 2);
    const str mask = str(0x21, 0x12, 0xA4, 0x42) + v6.transaction_id;
    EXPECT_EQ(hex_of(str::bit_xor(v6.xor_mapped_address.midstr(4), mask)), "20010db8123456780011223344556677");

    // NONCE and REALM share their numbers with MS-TURN types.
    const stun_packet long_term(hex(rfc5769_vectors[3].message), true);
    EXPECT_EQ(long_term.username.length(), 18);
    EXPECT_EQ(long_term.attribute_0015, str("f//499k954d6OL34oL9FSTvy64sA"));
    EXPECT_EQ(long_term.attribute_0014, str("example.org"));
    EXPECT_TRUE(long_term.fingerprint.empty());
}

// The writer takes the id bytes as they are, so each vector's attributes up
// to MESSAGE-INTEGRITY (with the RFC's space padding) can ride along behind
// its 12-byte id. What the writer adds after them, the length field, the
// HMAC and the CRC, must then give the vector byte for byte.
TEST(stun_rfc5769, writer_reproduces_the_vectors)
{
    for (const rfc5769_vector& v : rfc5769_vectors) {
        SCOPED_TRACE(v.name);
        const str message = hex(v.message);
        const int tail = 24 + (v.has_fingerprint ? 8 : 0);
        stun_packet sent(stun_message_type(message), message.midstr(8, message.length() - 8 - tail), true);
        sent.set_integrity_key(key_of(v));
        if (v.has_fingerprint) sent.set_fingerprint();
        EXPECT_EQ(hex_of(sent.serialize()), hex_of(message));
        EXPECT_EQ(sent.raw, message);
    }
}

TEST(stun_rfc5769, a_changed_byte_fails_every_check_that_covers_it)
{
    for (const rfc5769_vector& v : rfc5769_vectors) {
        SCOPED_TRACE(v.name);
        const str message = hex(v.message);
        for (int i = 0; i < message.length(); i++) {
            str changed = message;
            changed.set_at(i, char(message[i] ^ 0x01));
            const stun_packet received(changed, true);
            // The check writes the length field itself, as the sender did,
            // and the FINGERPRINT's length and CRC lie outside the HMAC.
            const bool outside = i == 2 || i == 3 || (v.has_fingerprint && i >= message.length() - 6);
            EXPECT_EQ(received.check_integrity(key_of(v)), outside) << "byte " << i;
            if (v.has_fingerprint) { EXPECT_FALSE(received.check_fingerprint()) << "byte " << i; }
        }
    }
}

// ---- Writing -------------------------------------------------------------

bool from_token_alphabet(const str& id)
{
    for (int i = 0; i < id.length(); i++) {
        const char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

TEST(stun_writer, new_binding_requests_in_both_forms)
{
    struct form_case {
        bool cookie;
        int id_length;
        int id_at;
    } cases[] = {{true, 12, 8}, {false, 16, 4}};
    for (const form_case& c : cases) {
        SCOPED_TRACE(c.cookie ? "cookie form" : "form without cookie");
        stun_packet request(0x0001, str(), c.cookie);
        ASSERT_EQ(request.transaction_id.length(), c.id_length);
        EXPECT_TRUE(from_token_alphabet(request.transaction_id));
        const str bytes = request.serialize();
        ASSERT_EQ(bytes.length(), 20);
        EXPECT_EQ(hex_of(bytes.leftstr(4)), "00010000");
        EXPECT_EQ(is_stun_packet(bytes), c.cookie);
        EXPECT_EQ(bytes.midstr(c.id_at), request.transaction_id);
        EXPECT_EQ(stun_message_size(bytes), 20);

        // Read back in the same form, the message is the one written.
        const stun_packet again(bytes, c.cookie);
        EXPECT_EQ(again.type, 1);
        EXPECT_EQ(again.transaction_id, request.transaction_id);
        EXPECT_EQ(again.raw, bytes);
    }
    // Fresh ids differ from one message to the next.
    EXPECT_NE(stun_packet(1, str(), false).transaction_id, stun_packet(1, str(), false).transaction_id);
}

// A fixed sequence of "random" bytes: the id must be drawn from the shared
// random source, not from a generator of its own.
void counting_source(void* buffer, int n)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < n; i++) bytes[i] = static_cast<unsigned char>(i);
}

TEST(stun_writer, ids_come_from_the_random_source)
{
    random_source = counting_source;
    const str first = stun_packet(1, str(), true).transaction_id;
    const str second = stun_packet(1, str(), true).transaction_id;
    const str expected = random_string(12);
    random_source = system_random;
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, expected);
}

TEST(stun_writer, attributes_are_padded_and_written_in_fixed_order)
{
    stun_packet m(0x0101, str("abcdefghijkl"), true);
    m.username = "alice";
    const str one = m.serialize();
    EXPECT_EQ(hex_of(one.midstr(20)), "00060005" "616c696365" "000000");
    EXPECT_EQ(get_uint16(one, 2), 12);

    // Every written field set, each with a value that names its type; the
    // fields filled only by reading are set too and must not appear.
    stun_packet all(0x0001, str("0123456789ab"), true);
    struct field_case {
        str stun_packet::*field;
        int type;
    } written[] = {
        {&stun_packet::attribute_000f, 0x000F}, {&stun_packet::mapped_address, 0x0001},
        {&stun_packet::xor_mapped_address, 0x0020}, {&stun_packet::response_address, 0x0002},
        {&stun_packet::change_request, 0x0003}, {&stun_packet::source_address, 0x0004},
        {&stun_packet::changed_address, 0x0005}, {&stun_packet::username, 0x0006},
        {&stun_packet::password, 0x0007}, {&stun_packet::error_code, 0x0009},
        {&stun_packet::unknown_attributes, 0x000A}, {&stun_packet::reflected_from, 0x000B},
        {&stun_packet::attribute_000c, 0x000C}, {&stun_packet::attribute_000d, 0x000D},
        {&stun_packet::attribute_000e, 0x000E}, {&stun_packet::attribute_0010, 0x0010},
        {&stun_packet::attribute_0011, 0x0011}, {&stun_packet::attribute_0012, 0x0012},
        {&stun_packet::attribute_0013, 0x0013}, {&stun_packet::attribute_0014, 0x0014},
        {&stun_packet::attribute_0015, 0x0015}, {&stun_packet::ice_controlled, 0x8029},
    };
    for (const field_case& f : written) all.*f.field = str(f.type, 0) + str("v");
    all.priority = "p";
    all.ice_controlling = "c";
    all.message_integrity = "m";
    all.fingerprint = "f";
    all.use_candidate = "x";
    const str bytes = all.serialize();

    std::vector<int> order;
    for (int at = 20; at < bytes.length();) {
        const int length = get_uint16(bytes, at + 2);
        order.push_back(get_uint16(bytes, at));
        at += 4 + length + (4 - length % 4) % 4;
    }
    std::vector<int> expected;
    for (const field_case& f : written) expected.push_back(f.type);
    expected.push_back(0x0025);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(hex_of(bytes.rightstr(4)), "00250000");
    EXPECT_EQ(get_uint16(bytes, 2), bytes.length() - 20);

    const stun_packet back(bytes, true);
    for (const field_case& f : written) EXPECT_EQ(back.*f.field, all.*f.field) << f.type;
    EXPECT_EQ(back.use_candidate, str("use-candidate"));
    EXPECT_TRUE(back.priority.empty() && back.ice_controlling.empty());
    EXPECT_TRUE(back.message_integrity.empty() && back.fingerprint.empty());
    EXPECT_TRUE(back.unknown_types.empty());
}

TEST(stun_writer, ms_turn_magic_cookie_lands_at_byte_24)
{
    stun_packet m(0x0001, str(), false);
    m.username = "user";
    m.attribute_000f = hex("72c64bc6");
    const str bytes = m.serialize();
    EXPECT_TRUE(has_cookie_72c64bc6(bytes));
    EXPECT_FALSE(has_cookie_72c64bc6(bytes.leftstr(27)));
    m.attribute_000f.clear();
    EXPECT_FALSE(has_cookie_72c64bc6(m.serialize()));
}

// What the media ports send and answer: integrity, fingerprint or both, in
// either form.
TEST(stun_writer, integrity_and_fingerprint_round_trip)
{
    struct round_case {
        const char* name;
        bool cookie;
        bool key;
        bool fingerprint;
    } cases[] = {
        {"cookie, key and fingerprint", true, true, true},
        {"cookie, key only", true, true, false},
        {"cookie, fingerprint only", true, false, true},
        {"no cookie, key and fingerprint", false, true, true},
        {"no cookie, key only", false, true, false},
    };
    const str key("local-ice-password");
    for (const round_case& c : cases) {
        SCOPED_TRACE(c.name);
        stun_packet m(0x0101, str(), c.cookie);
        m.username = "ufragA:ufragB";
        m.ice_controlled = hex("0102030405060708");
        m.xor_mapped_address = stun_address_value(1, str(127, 0, 0, 1), 4000);
        if (c.key) m.set_integrity_key(key);
        if (c.fingerprint) m.set_fingerprint();
        const str bytes = m.serialize();

        EXPECT_EQ(get_uint16(bytes, 2), bytes.length() - 20);
        int end = bytes.length();
        if (c.fingerprint) {
            EXPECT_EQ(hex_of(bytes.midstr(end - 8, 4)), "80280004");
            end -= 8;
        }
        if (c.key) { EXPECT_EQ(hex_of(bytes.midstr(end - 24, 4)), "00080014"); }

        const stun_packet received(bytes, c.cookie);
        EXPECT_EQ(received.check_integrity(key), c.key);
        EXPECT_FALSE(received.check_integrity(str("other-password")));
        EXPECT_EQ(received.check_fingerprint(), c.fingerprint);
        EXPECT_EQ(received.username, m.username);
        EXPECT_EQ(received.transaction_id, m.transaction_id);

        // One changed byte among the attributes fails every check.
        str changed = bytes;
        changed.set_at(25, char(bytes[25] ^ 0x40));
        const stun_packet tampered(changed, c.cookie);
        EXPECT_FALSE(tampered.check_integrity(key));
        EXPECT_FALSE(tampered.check_fingerprint());
    }
    // Anything else in want_fingerprint asks for none.
    stun_packet m(1, str(), true);
    m.want_fingerprint = "TRUE";
    EXPECT_EQ(m.serialize().length(), 20);
}

TEST(stun_writer, attributes_that_overflow_the_length_field_are_left_out)
{
    stun_packet m(1, str(), true);
    m.username = str('u', 0x10000);
    m.password = "p";
    str bytes = m.serialize();
    EXPECT_EQ(bytes.length(), 28);
    EXPECT_EQ(stun_packet(bytes, true).password, str("p"));

    // 65500 + 8 bytes of attributes fit; with room kept for the integrity
    // and fingerprint attributes the password no longer does.
    m.username = str('u', 65496);
    bytes = m.serialize();
    EXPECT_EQ(get_uint16(bytes, 2), 65508);
    EXPECT_EQ(stun_packet(bytes, true).password, str("p"));
    m.set_integrity_key(str("key"));
    m.set_fingerprint();
    bytes = m.serialize();
    EXPECT_EQ(get_uint16(bytes, 2), 65500 + 32);
    EXPECT_EQ(bytes.length(), 20 + 65500 + 32);
    const stun_packet back(bytes, true);
    EXPECT_TRUE(back.password.empty());
    EXPECT_EQ(back.username.length(), 65496);
    EXPECT_TRUE(back.check_integrity(str("key")));
    EXPECT_TRUE(back.check_fingerprint());
}

// ---- Reading -------------------------------------------------------------

TEST(stun_reader, unknown_types_are_logged_and_listed_when_required)
{
    log_capture log;
    const str bytes = hex("0001 001c 2112a442 000000000000000000000000"
                          "0022 0002 abcd 0000"
                          "8022 0001 ff 000000"
                          "0023 0000"
                          "0025 0004 01020304");
    const stun_packet m(bytes, true);
    EXPECT_EQ(hex_of(m.unknown_types), "00220023");
    EXPECT_EQ(m.use_candidate, str("use-candidate"));
    EXPECT_EQ(log.level_of("STUN: Unknown message attribute type 34"), 8);
    EXPECT_EQ(log.level_of("STUN: Unknown message attribute type 32802"), 8);
    EXPECT_EQ(log.level_of("STUN: Unknown message attribute type 35"), 8);
}

TEST(stun_reader, a_later_attribute_replaces_an_earlier_one)
{
    const stun_packet m(hex("0101 0010 2112a442 000000000000000000000000"
                            "0006 0001 61 000000"
                            "0006 0002 6263 0000"),
                        true);
    EXPECT_EQ(m.username, str("bc"));
}

TEST(stun_reader, the_form_decides_where_the_id_ends)
{
    const str bytes = hex("0001 0008 2112a442 0102030405060708090a0b0c 0006 0003 616263 00");
    const stun_packet cookie(bytes, true);
    EXPECT_EQ(hex_of(cookie.transaction_id), "0102030405060708090a0b0c");
    EXPECT_EQ(cookie.username, str("abc"));

    // Read without the cookie, the cookie becomes the start of a 16-byte
    // id, and a response built with it carries the cookie again.
    const stun_packet classic(bytes, false);
    EXPECT_EQ(hex_of(classic.transaction_id), "2112a4420102030405060708090a0b0c");
    EXPECT_EQ(classic.username, str("abc"));
    stun_packet response(0x0101, classic.transaction_id, false);
    const str answer = response.serialize();
    EXPECT_TRUE(is_stun_packet(answer));
    EXPECT_EQ(answer.midstr(8), cookie.transaction_id);
}

// Datagrams from anyone: cut short, with lengths that claim more than came,
// or with padding missing at the end. Nothing may be read past the bytes
// received, and what did arrive is kept.
TEST(stun_reader, cut_short_and_overlong_lengths_stay_inside_the_message)
{
    const str whole = hex("0001 0014 2112a442 0102030405060708090a0b0c"
                          "0006 0005 6162636465 000000"
                          "0020 0004 0a0b0c0d");
    for (int n = 0; n <= whole.length(); n++) {
        SCOPED_TRACE(n);
        const str cut = whole.leftstr(n);
        for (bool cookie : {true, false}) {
            const stun_packet m(cut, cookie);
            EXPECT_EQ(m.raw, cut);
            EXPECT_LE(m.transaction_id.length(), cookie ? 12 : 16);
            EXPECT_LE(m.username.length(), 5);
            EXPECT_EQ(m.username, str("abcde").leftstr(m.username.length()));
            EXPECT_FALSE(m.check_fingerprint());
            EXPECT_FALSE(m.check_integrity(str("k")));
        }
        // The length field says 20 more than arrived, so the id keeps its
        // place and the username whatever part of it came.
        const stun_packet m(cut, true);
        if (n >= 20) { EXPECT_EQ(hex_of(m.transaction_id), "0102030405060708090a0b0c"); }
        if (n >= 25) { EXPECT_EQ(m.username, str("abcde").leftstr(n - 24)); }
    }

    struct odd_case {
        const char* name;
        const char* bytes;
        const char* username;
    } cases[] = {
        {"value length past the end", "0001 0007 2112a442 000000000000000000000000 0006 ffff 616263", "abc"},
        {"header cut after the type", "0001 0002 2112a442 000000000000000000000000 0006", ""},
        {"length field larger than the message", "0001 ffff 2112a442 000000000000000000000000 0006 0002 6869",
         "hi"},
        {"no padding after the last value", "0001 0005 2112a442 000000000000000000000000 0006 0001 7a", "z"},
    };
    for (const odd_case& c : cases) {
        SCOPED_TRACE(c.name);
        const stun_packet m(hex(c.bytes), true);
        EXPECT_EQ(m.username, str(c.username));
        EXPECT_EQ(m.transaction_id.length(), 12);
    }
}

// ---- Addresses and byte helpers -----------------------------------------

TEST(stun_address, decode_reads_ipv4_mapped_addresses_only)
{
    log_capture log;
    str address("unchanged");
    int port = 7;
    EXPECT_TRUE(stun_packet::decode_address(hex("0001 13c4 c0000201"), address, port));
    EXPECT_EQ(port, 5060);
    EXPECT_EQ(hex_of(address), "c0000201");

    address = "unchanged";
    port = 7;
    const str ipv6 = stun_address_value(2, hex("20010db8000000000000000000000001"), 5060);
    EXPECT_EQ(ipv6.length(), 20);
    EXPECT_FALSE(stun_packet::decode_address(ipv6, address, port));
    EXPECT_EQ(log.level_of("Cannot extract address (wrong size 20)"), 2);
    EXPECT_FALSE(stun_packet::decode_address(hex("0002 13c4 c0000201"), address, port));
    EXPECT_EQ(log.level_of("Cannot extract address (No IPv4 address)"), 2);
    EXPECT_FALSE(stun_packet::decode_address(str(), address, port));
    EXPECT_EQ(log.level_of("Cannot extract address (wrong size 0)"), 2);
    EXPECT_EQ(address, str("unchanged"));
    EXPECT_EQ(port, 7);

    EXPECT_EQ(hex_of(stun_address_value(1, str(10, 0, 0, 1), 65535)), "0001ffff0a000001");
}

TEST(stun_bytes, helpers_read_zero_past_the_end)
{
    EXPECT_EQ(hex_of(uint32_be(0x2112A442)), "2112a442");
    EXPECT_EQ(get_uint32(hex("2112a442ff")), 0x2112A442u);
    EXPECT_EQ(get_uint32(hex("2112")), 0x21120000u);
    EXPECT_EQ(get_uint16(hex("0102"), 0), 0x0102);
    EXPECT_EQ(get_uint16(hex("0102"), 1), 0x0200);
    EXPECT_EQ(get_uint16(hex("0102"), 2), 0);
    EXPECT_EQ(get_uint16(hex("0102"), -1), 0x0001);
    EXPECT_EQ(stun_message_type(hex("01")), 0x0100);

    struct size_case {
        const char* bytes;
        int size;
    } sizes[] = {
        {"", 0},
        {"0001 0008 2112a442 0000000000000000000000", 0},  // 19 bytes
        {"0001 0008 2112a442 000000000000000000000000", 28},
        {"0101 ffff 2112a442 000000000000000000000000", 65555},
    };
    for (const size_case& s : sizes) EXPECT_EQ(stun_message_size(hex(s.bytes)), s.size) << s.bytes;

    struct cookie_case {
        const char* bytes;
        bool stun;
    } cookies[] = {
        {"00010000 2112a4", false},   // 7 bytes, even though bytes 4 to 6 match
        {"00010000 2112a442", true},
        {"00010000 2112a443", false},
        {"", false},
    };
    for (const cookie_case& c : cookies) EXPECT_EQ(is_stun_packet(hex(c.bytes)), c.stun) << c.bytes;
}

// ---- Debian's stun client ------------------------------------------------

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream split(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(split, dir, ':'))
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// What the SIP ports do with a datagram taken as STUN: read it without the
// cookie and answer a binding request with the sender's address.
bool answer_binding_request(udp& socket, const str& data, const ip_port& source, stun_packet& request)
{
    request = stun_packet(data, false);
    if (request.type != 0x0001) return false;
    stun_packet response(0x0101, request.transaction_id, false);
    response.mapped_address = stun_address_value(source.is_ipv6() ? 2 : 1, source.address, source.port);
    socket.set(source);
    return socket.send(response.serialize());
}

TEST(stun_client, debian_stun_client_learns_its_address_from_our_answer)
{
    if (!on_path("stun")) {
        if (in_ci()) FAIL() << "stun is missing; the CI run installs stun-client through scripts/test";
        GTEST_SKIP() << "stun (Debian's stun-client) is not installed";
    }
    udp server;
    ASSERT_TRUE(server.bind(0, str(127, 0, 0, 1), true));
    const std::string out = "/tmp/vantrel-stun-client-" + std::to_string(getpid()) + ".txt";
    const std::string target = "127.0.0.1:" + std::to_string(server.get_port());

    // Test 1 of the client: one binding request, the answer printed.
    std::vector<std::string> arguments = {"stun", target, "1", "-v"};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    const int spawn_failed = posix_spawnp(&pid, "stun", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawn_failed, 0);

    poller wait_for;
    ASSERT_TRUE(wait_for.add(server.get_socket(), poller::want_read));
    int answered = 0;
    ip_port client;
    stun_packet request(str(), false);
    bool exited = false;
    int status = 0;
    const auto deadline = steady_clock::now() + seconds(15);
    while (!exited && steady_clock::now() < deadline) {
        if (wait_for.wait(100) == 1) {
            str data;
            ip_port source;
            server.recv(data, source);
            if (!data.empty() && answer_binding_request(server, data, source, request)) {
                answered++;
                client = source;
            }
        }
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string printed = read_file(out);
    unlink(out.c_str());
    ASSERT_TRUE(exited) << "the stun client did not finish:\n" << printed;
    ASSERT_GE(answered, 1) << printed;

    // The client's request: 16-byte id, CHANGE-REQUEST of no change.
    EXPECT_EQ(request.transaction_id.length(), 16);
    EXPECT_EQ(hex_of(request.change_request), "00000000");
    EXPECT_TRUE(request.unknown_types.empty());
    const std::string mapped = "MappedAddress = 127.0.0.1:" + std::to_string(client.port);
    EXPECT_NE(printed.find("Got a response"), std::string::npos) << printed;
    EXPECT_NE(printed.find(mapped), std::string::npos) << "expected " << mapped << " in:\n" << printed;
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
