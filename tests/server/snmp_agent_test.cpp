// The SNMPv1 agent: the INTEGER and sub-identifier codecs, BER lengths in
// both forms, the refusals (source, version, community, PDU type, malformed
// input), every figure and the trunk figures, noSuchName for unknown objects,
// responses beyond 127 bytes, and snmpget against the control loop inside a
// network namespace.
#include "server/snmp_agent.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/ber.h"
#include "server/listening_ports.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/startup.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const char* const community = "s3cret-Comm";

str bytes_of(std::initializer_list<int> values)
{
    str out;
    for (int v : values) out += char(v);
    return out;
}

str from_hex(const char* hex)
{
    std::string compact;
    for (const char* p = hex; *p; p++)
        if (*p != ' ') compact += *p;
    return hex_decode(str(compact.c_str()));
}

// The test's own BER writer, so that requests do not depend on the agent's.
str tlv(int tag, const str& content)
{
    str out;
    out += char(tag);
    const int n = content.length();
    if (n < 128) {
        out += char(n);
    } else if (n < 256) {
        out += char(0x81);
        out += char(n);
    } else {
        out += char(0x82);
        out += char(n >> 8);
        out += char(n & 0xFF);
    }
    return out + content;
}

// Dotted text to OBJECT IDENTIFIER content (the first two arcs as 40x + y).
str oid_content(const std::string& dotted)
{
    std::vector<uint32_t> arcs;
    size_t at = 0;
    while (at <= dotted.size()) {
        const size_t dot = dotted.find('.', at);
        arcs.push_back(uint32_t(std::stoul(dotted.substr(at, dot - at))));
        if (dot == std::string::npos) break;
        at = dot + 1;
    }
    str out;
    std::vector<uint32_t> subs{arcs[0] * 40 + arcs[1]};
    subs.insert(subs.end(), arcs.begin() + 2, arcs.end());
    for (uint32_t v : subs) {
        unsigned char groups[5];
        int n = 0;
        do {
            groups[n++] = v & 0x7F;
            v >>= 7;
        } while (v);
        while (n > 1) out += char(groups[--n] | 0x80);
        out += char(groups[0]);
    }
    return out;
}

str figure(const std::string& suffix)
{
    return tlv(0x06, oid_content("1.3.6.1.4.1.32473.1." + suffix));
}

str get_message(const std::vector<str>& identifiers, const char* with_community = community, int pdu_tag = 0xA0,
                int version = 0)
{
    str bindings;
    for (const str& id : identifiers) bindings += tlv(0x30, id + bytes_of({0x05, 0x00}));
    const str pdu = tlv(pdu_tag, tlv(0x02, bytes_of({0x01, 0x02, 0x03})) + tlv(0x02, bytes_of({0})) +
                                     tlv(0x02, bytes_of({0})) + tlv(0x30, bindings));
    return tlv(0x30, tlv(0x02, bytes_of({version})) + tlv(0x04, str(with_community)) + pdu);
}

// A response taken apart with the BER reader.
struct parsed_response {
    bool ok = false;
    int pdu_tag = 0;
    str request_id;
    int64_t error_status = -1;
    int64_t error_index = -1;
    std::vector<str> identifiers;  // whole TLVs
    std::vector<str> values;       // whole TLVs
};

parsed_response parse(const str& response)
{
    parsed_response r;
    ber_element message, version, comm, pdu, id, status, index, list;
    if (!ber_read(response, 0, response.length(), message) || message.end() != response.length()) return r;
    if (!ber_read(response, message.content, message.end(), version) ||
        !ber_read(response, version.end(), message.end(), comm) ||
        !ber_read(response, comm.end(), message.end(), pdu) || pdu.end() != message.end())
        return r;
    r.pdu_tag = pdu.tag;
    if (!ber_read(response, pdu.content, pdu.end(), id) || !ber_read(response, id.end(), pdu.end(), status) ||
        !ber_read(response, status.end(), pdu.end(), index) || !ber_read(response, index.end(), pdu.end(), list) ||
        list.end() != pdu.end())
        return r;
    r.request_id = response.midstr(id.start, id.size());
    ber_integer_value(response, status, r.error_status);
    ber_integer_value(response, index, r.error_index);
    for (int at = list.content; at < list.end();) {
        ber_element binding, oid, value;
        if (!ber_read(response, at, list.end(), binding) ||
            !ber_read(response, binding.content, binding.end(), oid) ||
            !ber_read(response, oid.end(), binding.end(), value) || value.end() != binding.end())
            return r;
        r.identifiers.push_back(response.midstr(oid.start, oid.size()));
        r.values.push_back(response.midstr(value.start, value.size()));
        at = binding.end();
    }
    r.ok = true;
    return r;
}

int64_t integer_of(const str& value_tlv)
{
    ber_element element;
    int64_t value = INT64_MIN;
    if (ber_read(value_tlv, 0, value_tlv.length(), element) && element.tag == 0x02)
        ber_integer_value(value_tlv, element, value);
    return value;
}

// Empties the log; the marker keeps the repeat collapse from swallowing a
// line equal to the last one before the clearing.
void fresh_log()
{
    clear_log();
    log_add_message(log_category::GENERAL, 0, 0, str("marker"), empty_str);
}

std::vector<std::string> snmp_log()
{
    std::vector<std::string> lines;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries)
        if (entry.category == log_category::SNMP) lines.push_back(text_of(entry.text));
    log_mutex.unlock();
    return lines;
}

TEST(snmp_encode_int, shortest_twos_complement)
{
    const struct {
        int32_t value;
        str bytes;
    } cases[] = {
        {0, bytes_of({0x00})},          {127, bytes_of({0x7F})},
        {128, bytes_of({0x00, 0x80})},  {256, bytes_of({0x01, 0x00})},
        {32768, bytes_of({0x00, 0x80, 0x00})},
        {-1, bytes_of({0xFF})},         {-128, bytes_of({0x80})},
        {-129, bytes_of({0xFF, 0x7F})}, {INT32_MAX, bytes_of({0x7F, 0xFF, 0xFF, 0xFF})},
        {INT32_MIN, bytes_of({0x80, 0x00, 0x00, 0x00})},
    };
    for (const auto& c : cases) EXPECT_EQ(snmp_encode_int(c.value), c.bytes) << c.value;

    str bindings;
    snmp_encode_value(bindings, figure("5"), 128);
    EXPECT_EQ(bindings.rightstr(4), bytes_of({0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(bindings.leftstr(2), bytes_of({0x30, figure("5").length() + 4}));
}

TEST(snmp_decode_number, sub_identifiers_are_bounded)
{
    const struct {
        str content;
        bool ok;
        uint32_t value;
        int consumed;
    } cases[] = {
        {str(), true, 0, 0},
        {bytes_of({0x2B, 0x06}), true, 43, 1},
        {bytes_of({0x81, 0xFD, 0x59}), true, 32473, 3},
        {bytes_of({0x8F, 0xFF, 0xFF, 0xFF, 0x7F}), true, 0xFFFFFFFFu, 5},
        {bytes_of({0x90, 0x80, 0x80, 0x80, 0x00}), false, 0, 0},  // 2^32
        {bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), false, 0, 0},
        {bytes_of({0x81}), false, 0, 0},                          // ends inside
        {bytes_of({0x80, 0x80, 0x80, 0x01}), false, 0, 0},        // padding
    };
    for (const auto& c : cases) {
        int position = 0;
        uint32_t value = 7;
        EXPECT_EQ(snmp_decode_number(c.content, position, value), c.ok) << text_of(hex_encode(c.content, false));
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(position, c.consumed);
        }
    }
}

TEST(ber, lengths_in_short_and_long_form)
{
    const struct {
        int length;
        str bytes;
    } cases[] = {
        {0, bytes_of({0x00})},
        {127, bytes_of({0x7F})},
        {128, bytes_of({0x81, 0x80})},
        {255, bytes_of({0x81, 0xFF})},
        {256, bytes_of({0x82, 0x01, 0x00})},
        {70000, bytes_of({0x83, 0x01, 0x11, 0x70})},
    };
    for (const auto& c : cases) {
        str out;
        ber_append_length(out, c.length);
        EXPECT_EQ(out, c.bytes) << c.length;
        EXPECT_EQ(ber_length_size(c.length), c.bytes.length());
        // Read back as the header of an element with that much content.
        str element = bytes_of({0x04}) + out + str((unsigned char)'x', c.length);
        ber_element read;
        ASSERT_TRUE(ber_read(element, 0, element.length(), read)) << c.length;
        EXPECT_EQ(read.content_length, c.length);
        EXPECT_EQ(read.end(), element.length());
        // One byte short of the content it announces: refused.
        ber_element shorter;
        EXPECT_FALSE(ber_read(element, 0, element.length() - 1, shorter)) << c.length;
    }
    const str refused[] = {
        bytes_of({0x30, 0x80, 0x00, 0x00}),                    // indefinite
        bytes_of({0x30, 0x85, 0, 0, 0, 0, 1, 0x00}),           // five length bytes
        bytes_of({0x30, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),  // far past the end
        bytes_of({0x1F, 0x01, 0x00}),                          // multi-byte tag
        bytes_of({0x30}),                                      // no length
        bytes_of({0x30, 0x82, 0x01}),                          // length cut off
    };
    for (const str& input : refused) {
        ber_element element;
        EXPECT_FALSE(ber_read(input, 0, input.length(), element)) << text_of(hex_encode(input, false));
    }
}

// Tables, settings and figures for the agent, with the log captured. The
// tables live in a fresh working folder, never in the source tree.
class snmp_agent_fixture : public ::testing::Test {
protected:
    working_folder folder;

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        init_registry();
        init_tables();
        ctrl_write_setting(setting::ip_snmp_community, str(community));
        ctrl_write_setting(setting::snmp_trusted_ip, str(" 10.0.0.0/8 127.0.0.1\r\n"));
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::SNMP, str("9"));
        fresh_log();
        saved_start_time = start_time;
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        cobjs.clear();
        legs.clear();
        registrations.clear();
        messages.clear();
        trunks.clear();
        snmp_figures = snmp_figure_readers();
        start_time = saved_start_time;
        set_log_level(log_category::SNMP, str("0"));
        clear_log();
        init_registry();
    }

    template <class C>
    static void add_rows(typed_table<C>& t, int n) REQUIRES(ctrl_run_mutex)
    {
        for (int i = 0; i < n; i++) t.add(false);
    }

    // Three calls, five legs (two on trunk 7, one on trunk 8), four
    // registrations of which one is a REGISTER binding, two messages, a
    // registering trunk 7 with status 200 and a gateway trunk 8.
    void fill_tables() REQUIRES(ctrl_run_mutex)
    {
        add_rows(cobjs, 3);
        for (const char* trunk : {"7", "", "7", "8", "12"}) legs.set(legs.add(false), legs_col::trunk, str(trunk), false);
        for (const char* event : {"presence", "", "message-summary", "dialog"})
            registrations.set(registrations.add(false), registrations_col::event, str(event), false);
        add_rows(messages, 2);
        trunks.set(7, trunks_col::type, str("register"), false);
        trunks.set(7, trunks_col::status, str("200"), false);
        trunks.set(8, trunks_col::type, str("gateway"), false);
        trunks.set(8, trunks_col::status, str("0"), false);
        snmp_figures.total_attempts = [] { return 11; };
        snmp_figures.total_calls = [] { return 22; };
        snmp_figures.media_load = [] { return 37; };
        snmp_figures.email_sent = [] { return 5; };
        snmp_figures.email_rejected = [] { return 6; };
        snmp_figures.sip_receive = [] { return uint64_t(0x100000080ull); };
        snmp_figures.sip_transmit = [] { return uint64_t(0x2FFFFFFFFull); };
        snmp_figures.rtp_timeout_count = [] { return 3; };
        snmp_figures.call_timeout_count = [] { return 4; };
        start_time = rtimestamp::now();
        start_time += -rtimestamp::s2ticks(100);
    }

    rtimestamp saved_start_time;
    const ip_port trusted{parse_ip_address(str("127.0.0.1")), 40000};
};

TEST_F(snmp_agent_fixture, the_known_vector_is_answered_byte_for_byte)
{
    mutex_guard control(ctrl_run_mutex);
    add_rows(cobjs, 3);
    ctrl_write_setting(setting::ip_snmp_community, str("public"));
    const str request = from_hex("30 2A 02 01 00 04 06 70 75 62 6C 69 63 A0 1D 02 02 12 34 02 01 00 02 01 00"
                                 "30 11 30 0F 06 0B 2B 06 01 04 01 81 FD 59 01 01 00 05 00");
    const str expected = from_hex("30 2B 02 01 00 04 06 70 75 62 6C 69 63 A2 1E 02 02 12 34 02 01 00 02 01 00"
                                  "30 12 30 10 06 0B 2B 06 01 04 01 81 FD 59 01 01 00 02 01 03");
    EXPECT_EQ(hex_encode(snmp_answer(request, trusted), false), hex_encode(expected, false));
}

TEST_F(snmp_agent_fixture, every_figure_reads_its_source)
{
    mutex_guard control(ctrl_run_mutex);
    fill_tables();
    const struct {
        const char* suffix;
        int64_t value;
    } cases[] = {
        {"1", 3},        {"2.0", 4},    {"3", 2},      {"4", 11},       {"5.0", 22}, {"6", 37},
        {"7", 5},        {"8", 6},      {"9", 0},      {"10", 128},     {"11", -1},  {"13", 5},
        {"14.7", 2},     {"14.8.0", 1}, {"15.7", 200}, {"15.7.1.2", 200}, {"17", 3}, {"18", 4},
        {"19", 1},
    };
    std::vector<str> ids;
    for (const auto& c : cases) ids.push_back(figure(c.suffix));
    ids.push_back(figure("12"));
    ids.push_back(figure("16"));
    const parsed_response r = parse(snmp_answer(get_message(ids), trusted));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.pdu_tag, 0xA2);
    EXPECT_EQ(r.request_id, tlv(0x02, bytes_of({0x01, 0x02, 0x03})));
    EXPECT_EQ(r.error_status, 0);
    EXPECT_EQ(r.error_index, 0);
    ASSERT_EQ(r.identifiers.size(), ids.size());
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(r.identifiers[i], ids[i]) << cases[i].suffix;  // as received, instance arcs included
        EXPECT_EQ(integer_of(r.values[i]), cases[i].value) << cases[i].suffix;
    }
    // The string allocator's bytes and the uptime.
    EXPECT_GT(integer_of(r.values[std::size(cases)]), 0);
    const int64_t uptime = integer_of(r.values[std::size(cases) + 1]);
    EXPECT_GE(uptime, 100);
    EXPECT_LE(uptime, 102);
}

TEST_F(snmp_agent_fixture, figures_without_a_source_read_zero)
{
    mutex_guard control(ctrl_run_mutex);
    const parsed_response r = parse(snmp_answer(get_message({figure("4"), figure("10"), figure("6")}), trusted));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.values.size(), 3u);
    for (const str& value : r.values) EXPECT_EQ(integer_of(value), 0);
}

TEST_F(snmp_agent_fixture, an_unknown_object_gets_no_such_name_in_identical_form)
{
    mutex_guard control(ctrl_run_mutex);
    fill_tables();
    const struct {
        const char* suffix;
        const char* log_line;  // besides the unknown identifier line
    } cases[] = {
        {"99", nullptr},
        {"20", nullptr},
        {"0", "SNMP: Unknown ID 0"},
        {"14.9", "SNMP: Invalid trunk 9 for SNMP id 14"},
        {"14", "SNMP: Invalid trunk 0 for SNMP id 14"},
        {"15.8", "SNMP: Invalid trunk type for SNMP id 15"},
        {"15.4294967295", "SNMP: Invalid trunk 4294967295 for SNMP id 15"},
    };
    for (const auto& c : cases) {
        fresh_log();
        const str unknown = figure(c.suffix);
        const str request = get_message({figure("1"), unknown, figure("99")});
        const parsed_response r = parse(snmp_answer(request, trusted));
        ASSERT_TRUE(r.ok) << c.suffix;
        EXPECT_EQ(r.pdu_tag, 0xA2);
        EXPECT_EQ(r.error_status, 2) << c.suffix;  // noSuchName
        EXPECT_EQ(r.error_index, 2) << c.suffix;   // the first unknown one
        ASSERT_EQ(r.identifiers.size(), 3u);
        EXPECT_EQ(r.identifiers[1], unknown);
        for (const str& value : r.values) EXPECT_EQ(value, bytes_of({0x05, 0x00}));
        const std::vector<std::string> lines = snmp_log();
        const std::string unknown_line =
            "SNMP: Received unknown object identifier " + text_of(hex_encode(unknown, false));
        EXPECT_NE(std::find(lines.begin(), lines.end(), unknown_line), lines.end()) << c.suffix;
        if (c.log_line) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end()) << c.suffix;
        }
    }
    // Identifiers outside the subtree, and ones too long for 32-bit arcs.
    const str others[] = {
        tlv(0x06, oid_content("1.3.6.1.2.1.1.3.0")),
        tlv(0x06, oid_content("1.3.6.1.4.1.32474.1.1")),
        tlv(0x06, oid_content("1.3.6.1.4.1.32473.2.1")),
        tlv(0x06, str()),
        tlv(0x06, oid_content("1.3.6.1.4.1.32473.1") + bytes_of({0x90, 0x80, 0x80, 0x80, 0x01})),
    };
    for (const str& other : others) {
        const parsed_response r = parse(snmp_answer(get_message({other}), trusted));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.error_status, 2);
        EXPECT_EQ(r.error_index, 1);
    }
}

TEST_F(snmp_agent_fixture, refused_requests_get_nothing_and_the_community_is_never_logged)
{
    mutex_guard control(ctrl_run_mutex);
    const ip_port untrusted{parse_ip_address(str("192.168.7.7")), 161};
    const struct {
        str datagram;
        ip_port source;
        const char* log_line;
    } cases[] = {
        {get_message({figure("1")}), untrusted, "SNMP: Received packet from non-trusted source 192.168.7.7:161"},
        {get_message({figure("1")}), ip_port(parse_ip_address(str("::1")), 5),
         "SNMP: Received packet from non-trusted source [::1]:5"},
        {bytes_of({0x02, 0x01, 0x00, 0x00, 0x00}), trusted, "SNMP: Not a SNMP PDU (packet ignored)"},
        {get_message({figure("1")}, "S3CRET-COMM"), trusted, "SNMP: Expecting SNMPv1 community *** (packet ignored)"},
        {get_message({figure("1")}, "s3cret-Com"), trusted, "SNMP: Expecting SNMPv1 community *** (packet ignored)"},
        {get_message({figure("1")}, community, 0xA0, 1), trusted,
         "SNMP: Expecting SNMPv1 community *** (packet ignored)"},  // SNMPv2c
        {get_message({figure("1")}, community, 0xA1), trusted, "SNMP: Expecting GET (packet ignored)"},
        {get_message({figure("1")}, community, 0xA3), trusted, "SNMP: Expecting GET (packet ignored)"},
        {str(), trusted, nullptr},
    };
    for (const auto& c : cases) {
        fresh_log();
        EXPECT_TRUE(snmp_answer(c.datagram, c.source).empty()) << (c.log_line ? c.log_line : "empty");
        const std::vector<std::string> lines = snmp_log();
        if (c.log_line) {
            ASSERT_EQ(lines.size(), 1u) << c.log_line;
            EXPECT_EQ(lines[0], c.log_line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }

    // At level 9 the refused PDU is dumped, but never the bytes before it.
    fresh_log();
    snmp_answer(get_message({figure("1")}, community, 0xA1), trusted);
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) {
        const std::string all = text_of(entry.text) + text_of(entry.tag);
        EXPECT_EQ(all.find(community), std::string::npos);
        EXPECT_EQ(all.find(text_of(hex_encode(str(community), false))), std::string::npos);
    }
    log_mutex.unlock();

    // Default settings trust nobody.
    init_registry();
    EXPECT_TRUE(snmp_answer(get_message({figure("1")}, "tarnis"), trusted).empty());
}

TEST_F(snmp_agent_fixture, truncated_and_inconsistent_messages_are_dropped)
{
    mutex_guard control(ctrl_run_mutex);
    const str good = get_message({figure("1"), figure("2")});
    ASSERT_FALSE(snmp_answer(good, trusted).empty());
    // Every cut of a good request: no answer, no crash.
    for (int n = 1; n < good.length(); n++) EXPECT_TRUE(snmp_answer(good.leftstr(n), trusted).empty()) << n;
    // A binding that is not a SEQUENCE, one without a value, and a request
    // id of nine bytes.
    const str bad_binding = tlv(0x04, figure("1") + bytes_of({0x05, 0x00}));
    const str no_value = tlv(0x30, figure("1"));
    const auto with_bindings = [](const str& bindings, const str& request_id) {
        const str pdu =
            tlv(0xA0, request_id + tlv(0x02, bytes_of({0})) + tlv(0x02, bytes_of({0})) + tlv(0x30, bindings));
        return tlv(0x30, tlv(0x02, bytes_of({0})) + tlv(0x04, str(community)) + pdu);
    };
    const str id = tlv(0x02, bytes_of({1}));
    EXPECT_FALSE(snmp_answer(with_bindings(tlv(0x30, figure("1") + bytes_of({0x05, 0x00})), id), trusted).empty());
    EXPECT_TRUE(snmp_answer(with_bindings(bad_binding, id), trusted).empty());
    EXPECT_TRUE(snmp_answer(with_bindings(no_value, id), trusted).empty());
    EXPECT_TRUE(snmp_answer(with_bindings(str(), tlv(0x02, str((unsigned char)1, 9))), trusted).empty());
    // A request with no bindings gets an empty list back.
    const parsed_response empty_list = parse(snmp_answer(with_bindings(str(), id), trusted));
    ASSERT_TRUE(empty_list.ok);
    EXPECT_TRUE(empty_list.identifiers.empty());
    EXPECT_EQ(empty_list.error_status, 0);
}

TEST_F(snmp_agent_fixture, requests_and_responses_beyond_127_bytes_use_long_lengths)
{
    mutex_guard control(ctrl_run_mutex);
    fill_tables();
    for (int count : {6, 40, 3000}) {
        std::vector<str> ids;
        for (int i = 0; i < count; i++) ids.push_back(figure(std::to_string(1 + i % 13) + ".0"));
        const str request = get_message(ids);
        ASSERT_GT(request.length(), 127);
        const str response = snmp_answer(request, trusted);
        const parsed_response r = parse(response);
        ASSERT_TRUE(r.ok) << count;
        EXPECT_EQ(r.error_status, 0);
        ASSERT_EQ(r.values.size(), size_t(count));
        EXPECT_EQ(integer_of(r.values[0]), 3);
        EXPECT_EQ(integer_of(r.values[size_t(count) - 1]), integer_of(r.values[(size_t(count) - 1) % 13]));
    }
    // Four-byte values for 4000 NULLs would not fit one datagram: tooBig,
    // in the request's own form.
    snmp_figures.sip_receive = [] { return uint64_t(0x12345678); };
    const std::vector<str> ids(4000, figure("10"));
    const str request = get_message(ids);
    ASSERT_LT(request.length(), 65507);
    const parsed_response r = parse(snmp_answer(request, trusted));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, 1);
    EXPECT_EQ(r.error_index, 0);
    ASSERT_EQ(r.values.size(), ids.size());
    EXPECT_EQ(r.values.back(), bytes_of({0x05, 0x00}));
}

// snmpget against the control loop, inside a network namespace.
class snmp_on_loopback : public snmp_agent_fixture {
protected:
    static void SetUpTestSuite() { ns.open("snmp"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        snmp_agent_fixture::SetUp();
        snmp_sockets.emplace_back();
        ASSERT_TRUE(snmp_sockets.back().bind(0, parse_ip_address(str("127.0.0.1")), true));
        port = snmp_sockets.back().get_port();
        fill_tables();
    }
    void TearDown() override
    {
        snmp_sockets.clear();
        run_server_hooks = run_server_duties();
        bw_clear_all();
        snmp_agent_fixture::TearDown();
    }

    peer_result snmpget(const std::string& options, const std::string& identifiers) REQUIRES(ctrl_run_mutex)
    {
        const std::string command = "snmpget -v1 -r 0 -t 2 -On -m '' " + options + " udp:127.0.0.1:" +
                                    std::to_string(port) + " " + identifiers + " 2>&1";
        return run_peer_while(ns->inside(command), []() REQUIRES(ctrl_run_mutex) { run_server_cycle(20); });
    }

    // ".1.3.6.1.4.1.32473.1.N = INTEGER: v" lines by suffix.
    static std::map<std::string, long long> values(const std::string& output)
    {
        std::map<std::string, long long> found;
        const std::string prefix = ".1.3.6.1.4.1.32473.1.";
        size_t at = 0;
        while ((at = output.find(prefix, at)) != std::string::npos) {
            const size_t eq = output.find(" = INTEGER: ", at);
            const size_t end = output.find('\n', at);
            if (eq == std::string::npos || eq > end) break;
            found[output.substr(at + prefix.size(), eq - at - prefix.size())] = std::stoll(output.substr(eq + 12));
            at = end;
        }
        return found;
    }

    inline static suite_namespace ns;
    int port = 0;
};

TEST_F(snmp_on_loopback, snmpget_reads_many_figures_in_one_request)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("snmpget");
    std::string ids;
    const char* suffixes[] = {"1.0", "2.0", "3.0", "4.0", "5.0", "6.0", "7.0", "10.0", "11.0",
                              "13.0", "14.7", "15.7", "16.0", "19.0"};
    for (const char* s : suffixes) ids += std::string(" .1.3.6.1.4.1.32473.1.") + s;
    const peer_result result = snmpget(std::string("-c ") + community, ids);
    ASSERT_EQ(result.status, 0) << result.output;
    const std::map<std::string, long long> got = values(result.output);
    const std::map<std::string, long long> expected = {
        {"1.0", 3},  {"2.0", 4},   {"3.0", 2},   {"4.0", 11}, {"5.0", 22},  {"6.0", 37},
        {"7.0", 5},  {"10.0", 128}, {"11.0", -1}, {"13.0", 5}, {"14.7", 2}, {"15.7", 200},
        {"19.0", 1},
    };
    for (const auto& [suffix, value] : expected) {
        ASSERT_TRUE(got.count(suffix)) << suffix << "\n" << result.output;
        EXPECT_EQ(got.at(suffix), value) << suffix;
    }
    ASSERT_TRUE(got.count("16.0")) << result.output;
    EXPECT_GE(got.at("16.0"), 100);
}

TEST_F(snmp_on_loopback, snmpget_sees_no_such_name_for_an_unknown_object)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("snmpget");
    const peer_result result =
        snmpget(std::string("-c ") + community, ".1.3.6.1.4.1.32473.1.1.0 .1.3.6.1.4.1.32473.1.99.0");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("noSuchName"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Failed object: .1.3.6.1.4.1.32473.1.99.0"), std::string::npos) << result.output;
}

TEST_F(snmp_on_loopback, a_wrong_community_or_an_untrusted_source_gets_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("snmpget");
    const std::string id = ".1.3.6.1.4.1.32473.1.1.0";
    const struct {
        std::string options;
        const char* log_line;
    } cases[] = {
        {"-c S3CRET-COMM", "SNMP: Expecting SNMPv1 community *** (packet ignored)"},
        {std::string("-c ") + community + " --clientaddr=127.0.0.9",
         "SNMP: Received packet from non-trusted source 127.0.0.9:"},
    };
    for (const auto& c : cases) {
        fresh_log();
        const peer_result result = snmpget(c.options, id);
        EXPECT_NE(result.status, 0) << c.options;
        EXPECT_NE(result.output.find("Timeout"), std::string::npos) << result.output;
        bool seen = false;
        for (const std::string& line : snmp_log()) seen |= line.rfind(c.log_line, 0) == 0;
        EXPECT_TRUE(seen) << c.log_line;
    }
    // The right community from the trusted address still works.
    const peer_result good = snmpget(std::string("-c ") + community, id);
    EXPECT_EQ(good.status, 0) << good.output;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
