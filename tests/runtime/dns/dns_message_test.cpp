// The DNS wire format: queries byte for byte, names with compression (the
// RFC 1035 4.1.4 layout) and every way a pointer can loop, and responses
// decoded from the RFCs' own examples: SRV (RFC 2782), NAPTR (RFC 3403 and
// RFC 3263), AAAA (RFC 3596), CNAME chains and NXDOMAIN with an SOA.
#include "runtime/dns/dns_message.h"

#include <gtest/gtest.h>

#include "tests/runtime/dns/dns_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace dns_test;

namespace {

const std::string ten_0_0_1("\x0a\x00\x00\x01", 4);

std::string hex(const str& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes.length(); i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(dns_query, is_built_byte_for_byte)
{
    EXPECT_EQ(hex(build_dns_query(str("a.b"), 0x1234, dns_code_srv)),
              "12 34 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 21 00 01");

    struct {
        const char* name;
        int type;
        const char* expected;
    } cases[] = {
        // Upper case goes out lower case; leading, trailing and repeated dots
        // make no empty label; blanks around a label are trimmed.
        {"A.B.", dns_code_a, "00 07 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 01 00 01"},
        {"..a..b", dns_code_a, "00 07 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 01 00 01"},
        {" a .b", dns_code_cname, "00 07 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 01 00 01"},
        {"a.b", dns_code_naptr, "00 07 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 23 00 01"},
        {"a.b", dns_code_aaaa, "00 07 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 1c 00 01"},
        {"a.b", 9, "00 07 01 00 00 01 00 00 00 00 00 00 01 61 01 62 00 00 01 00 01"},
        {"", dns_code_a, "00 07 01 00 00 01 00 00 00 00 00 00 00 00 01 00 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(hex(build_dns_query(str(c.name), 7, c.type)), c.expected) << c.name;

    EXPECT_EQ(dns_message_id(build_dns_query(str("x"), 0xfedc, 0)), 0xfedc);
    EXPECT_EQ(dns_message_id(str()), 0);
}

TEST(dns_query, refuses_names_no_server_could_read)
{
    const std::string label63(63, 'x'), label64(64, 'x');
    EXPECT_FALSE(build_dns_query(value_of(label63 + ".example"), 1, 0).empty());
    EXPECT_TRUE(build_dns_query(value_of(label64 + ".example"), 1, 0).empty());
    // 4 labels of 63 bytes: 4 * 64 + 1 = 257 wire bytes.
    const std::string four = label63 + "." + label63 + "." + label63 + "." + label63;
    EXPECT_TRUE(build_dns_query(value_of(four), 1, 0).empty());
    // 3 * 64 + 62 + 1 = 255: the longest name there is.
    const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'y');
    const str query = build_dns_query(value_of(longest), 1, 0);
    ASSERT_FALSE(query.empty());
    str back;
    int next = 0;
    EXPECT_TRUE(read_dns_name(query, 12, back, next));
    EXPECT_EQ(text_of(back), longest);
    EXPECT_EQ(next, 12 + 255);
}

// RFC 1035 4.1.4: F.ISI.ARPA at 20, FOO.F.ISI.ARPA at 40 pointing to 20,
// ARPA at 64 pointing to 26, the root at 92.
TEST(dns_name, reads_the_compression_example_of_rfc_1035)
{
    std::string m(100, '\x7f');
    m.replace(20, 12, name("F.ISI.ARPA"));
    m.replace(40, 6, "\3FOO" + pointer(20));
    m.replace(64, 2, pointer(26));
    m[92] = 0;
    const str message = value_of(m);

    struct {
        int position;
        const char* name;
        int next;
    } cases[] = {
        {20, "f.isi.arpa", 32},
        {22, "isi.arpa", 32},
        {40, "foo.f.isi.arpa", 46},
        {64, "arpa", 66},
        {92, "", 93},
    };
    for (const auto& c : cases) {
        str result;
        int next = -1;
        ASSERT_TRUE(read_dns_name(message, c.position, result, next)) << c.position;
        EXPECT_EQ(text_of(result), c.name) << c.position;
        EXPECT_EQ(next, c.next) << c.position;
    }
}

TEST(dns_name, loops_forward_pointers_and_overruns_end_the_reading)
{
    struct {
        const char* what;
        std::string bytes;
        int position;
    } cases[] = {
        {"pointer to itself", std::string(12, '\0') + pointer(12), 12},
        {"pointer forward", std::string(12, '\0') + pointer(14) + name("a"), 12},
        {"two pointers at each other", std::string(12, '\0') + "\1a" + pointer(16) + pointer(12), 16},
        {"label after a pointer back into the name", std::string(12, '\0') + "\1a\1b" + pointer(14), 12},
        {"label past the end", std::string(12, '\0') + "\5ab", 12},
        {"no root byte", std::string(12, '\0') + "\1a", 12},
        {"pointer cut in half", std::string(12, '\0') + "\xc0", 12},
        {"extended label type", std::string(12, '\0') + "\x41" + "abc" + '\0', 12},
        {"reserved label type", std::string(12, '\0') + "\x81" + "abc" + '\0', 12},
        {"position past the end", std::string(12, '\0'), 40},
        {"negative position", std::string(12, '\0'), -3},
    };
    for (const auto& c : cases) {
        str result;
        int next = 0;
        EXPECT_FALSE(read_dns_name(value_of(c.bytes), c.position, result, next)) << c.what;
    }

    // A chain of pointers each to the one before, backwards, reads; a name
    // that grows past 255 wire bytes through them does not.
    std::string chain(12, '\0');
    chain += name("end");
    for (int i = 0; i < 3; i++) {
        int previous = int(chain.size()) - (i == 0 ? 5 : 4);
        chain += "\1x" + pointer(previous);
    }
    str result;
    int next = 0;
    ASSERT_TRUE(read_dns_name(value_of(chain), int(chain.size()) - 4, result, next));
    EXPECT_EQ(text_of(result), "x.x.x.end");

    std::string deep(12, '\0');
    deep += name(std::string(63, 'a'));
    for (int i = 0; i < 4; i++) {
        int previous = int(deep.size()) - (i == 0 ? 65 : 66);
        deep += std::string("\x3f") + std::string(63, 'b') + pointer(previous);
    }
    EXPECT_FALSE(read_dns_name(value_of(deep), int(deep.size()) - 66, result, next));
}

TEST(dns_name, valid_names_keep_the_cached_layout_intact)
{
    struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"sip.example.com", true}, {"_sip._udp.example.com", true}, {"", true}, {"a-b.c", true},
        {"evil\xc0.com", false},   {"with blank.com", false},      {"cr\r.com", false},
        {"lf\n.com", false},       {"tab\t.com", false},           {"del\x7f.com", false},
        {std::string("nul\0x", 5), false}, {"xn--bcher-kva.example", true}, {"b\xc3\xbc" "cher.example", false},
        {"\x80.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_dns_name(value_of(c.name)), c.valid) << c.name;
}

// ---- Responses -----------------------------------------------------------------

dns_answer decoded(const std::string& bytes)
{
    dns_answer answer;
    EXPECT_TRUE(decode_dns_answer(value_of(bytes), answer));
    return answer;
}

std::vector<std::string> values(const dns_answer& answer)
{
    std::vector<std::string> out;
    for (const dns_record& r : answer.answers) out.push_back(text_of(r.value));
    return out;
}

// RFC 2782's example zone: _foobar._tcp.example.com with four targets; the
// targets are compressed against the question where they can be.
TEST(dns_answer, srv_records_of_rfc_2782)
{
    const int example_com = 12 + 8 + 5;  // "_foobar" and "_tcp" labels before it
    std::string m = header(0x4242, 0x8580, 1, 4, 0, 0) + question("_foobar._tcp.example.com", 33);
    auto srv = [&](int priority, int weight, int port, const std::string& target, uint32_t ttl) {
        return rr(pointer(12), 33, ttl, u16(priority) + u16(weight) + u16(port) + target);
    };
    m += srv(0, 1, 9, "\14old-slow-box" + pointer(example_com), 3600);
    m += srv(0, 3, 9, "\14new-fast-box" + pointer(example_com), 600);
    m += srv(1, 0, 9, "\15sysadmins-box" + pointer(example_com), 3600);
    m += srv(1, 0, 9, name("server.example.com"), 3600);

    dns_answer a = decoded(m);
    EXPECT_EQ(a.id, 0x4242);
    EXPECT_EQ(a.rcode, 0);
    EXPECT_EQ(a.question_count, 1);
    EXPECT_EQ(text_of(a.question_name), "_foobar._tcp.example.com");
    EXPECT_EQ(a.question_type, 33);
    EXPECT_EQ(a.question_class, 1);
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(values(a), (std::vector<std::string>{"0 1 old-slow-box.example.com 9", "0 3 new-fast-box.example.com 9",
                                                   "1 0 sysadmins-box.example.com 9", "1 0 server.example.com 9"}));
    for (const dns_record& r : a.answers) {
        EXPECT_EQ(text_of(r.owner), "_foobar._tcp.example.com");
        EXPECT_EQ(r.type, 33);
        EXPECT_EQ(r.problem, dns_record::usable);
    }
    EXPECT_EQ(a.answers[1].ttl, 600);
}

// RFC 3403 section 6.1 (the CID example: empty flags and service, replacement
// the root) and the SIP records of RFC 3263 section 4.1.
TEST(dns_answer, naptr_records_of_rfc_3403_and_rfc_3263)
{
    std::string m = header(1, 0x8180, 1, 1, 0, 0) + question("cid.urn.arpa", 35);
    m += rr(pointer(12), 35, 86400,
            u16(100) + u16(10) + character_string("") + character_string("") +
                character_string("!^urn:cid:.+@([^\\.]+\\.)(.*)$!\\2!i") + name(""));
    EXPECT_EQ(values(decoded(m)), (std::vector<std::string>{"100 10 - - !^urn:cid:.+@([^\\.]+\\.)(.*)$!\\2!i "}));

    m = header(2, 0x8180, 1, 3, 0, 0) + question("example.com", 35);
    auto naptr = [](int order, const char* service, const std::string& replacement) {
        return rr(pointer(12), 35, 3600,
                  u16(order) + u16(50) + character_string("s") + character_string(service) + character_string("") +
                      replacement);
    };
    m += naptr(50, "SIPS+D2T", "\5_sips\4_tcp" + pointer(12));
    m += naptr(90, "SIP+D2T", "\4_sip\4_tcp" + pointer(12));
    m += naptr(100, "SIP+D2U", "\4_sip\4_udp" + pointer(12));
    EXPECT_EQ(values(decoded(m)),
              (std::vector<std::string>{"50 50 s SIPS+D2T - _sips._tcp.example.com",
                                        "90 50 s SIP+D2T - _sip._tcp.example.com",
                                        "100 50 s SIP+D2U - _sip._udp.example.com"}));
}

// RFC 3596 2.5's address 4321:0:1:2:3:4:567:89ab, and an A record beside it.
TEST(dns_answer, aaaa_and_a_records)
{
    const std::string v6("\x43\x21\x00\x00\x00\x01\x00\x02\x00\x03\x00\x04\x05\x67\x89\xab", 16);
    std::string m = header(3, 0x8180, 1, 2, 0, 0) + question("host.example", 28);
    m += rr(pointer(12), 28, 300, v6);
    m += rr(pointer(12), 1, 300, std::string("\xc0\x00\x02\x0a", 4));
    EXPECT_EQ(values(decoded(m)), (std::vector<std::string>{"[4321:0:1:2:3:4:567:89ab]", "192.0.2.10"}));

    // RDATA of the wrong length is malformed, not read with zeros.
    m = header(3, 0x8180, 1, 2, 0, 0) + question("host.example", 28);
    m += rr(pointer(12), 28, 300, v6.substr(0, 15));
    m += rr(pointer(12), 1, 300, std::string("\xc0\x00\x02\x0a\x01", 5));
    dns_answer a = decoded(m);
    ASSERT_EQ(a.answers.size(), 2u);
    EXPECT_EQ(a.answers[0].problem, dns_record::malformed);
    EXPECT_EQ(a.answers[1].problem, dns_record::malformed);
    EXPECT_EQ(values(a), (std::vector<std::string>{"", ""}));
}

TEST(dns_answer, cname_chain_with_compressed_targets)
{
    std::string m = header(4, 0x8180, 1, 3, 0, 0) + question("www.example.com", 1);
    const int web = int(m.size()) + 2 + 10;  // owner pointer, fixed fields
    m += rr(pointer(12), 5, 600, "\3web" + pointer(16));
    m += rr(pointer(web), 5, 600, "\4host" + pointer(16));
    const int host = web + 6 + 12;
    m += rr(pointer(host), 1, 60, std::string("\xc0\x00\x02\x0b", 4));
    dns_answer a = decoded(m);
    ASSERT_EQ(a.answers.size(), 3u);
    EXPECT_EQ(text_of(a.answers[0].owner), "www.example.com");
    EXPECT_EQ(text_of(a.answers[0].target), "web.example.com");
    EXPECT_EQ(text_of(a.answers[1].owner), "web.example.com");
    EXPECT_EQ(text_of(a.answers[1].target), "host.example.com");
    EXPECT_EQ(text_of(a.answers[2].owner), "host.example.com");
    EXPECT_EQ(text_of(a.answers[2].value), "192.0.2.11");
}

// RFC 2308 5: the negative lifetime is the SOA's MINIMUM, bounded by the
// SOA record's own TTL.
TEST(dns_answer, nxdomain_takes_its_lifetime_from_the_soa)
{
    struct {
        uint32_t soa_ttl, refresh, minimum;
        int64_t expected;
    } cases[] = {
        {3600, 7200, 300, 300},
        {120, 7200, 300, 120},
        {0x80000000u, 7200, 300, 0},  // a TTL with the top bit set counts as 0
        {3600, 10, 0xffffffffu, 0},
    };
    for (const auto& c : cases) {
        std::string m = header(5, 0x8183, 1, 0, 1, 0) + question("nothere.example.com", 1);
        const std::string soa = name("ns.example.com") + "\12hostmaster" + pointer(20) + u32(2024010101) +
                                u32(c.refresh) + u32(900) + u32(604800) + u32(c.minimum);
        m += rr(pointer(20), 6, c.soa_ttl, soa);
        dns_answer a = decoded(m);
        EXPECT_EQ(a.rcode, 3);
        EXPECT_TRUE(a.answers.empty());
        EXPECT_EQ(a.negative_ttl, c.expected) << c.soa_ttl << " " << c.minimum;
    }

    // No SOA: no lifetime from the server; a record that is not an SOA is
    // not read as one.
    std::string m = header(5, 0x8183, 1, 0, 1, 0) + question("nothere.example.com", 1);
    m += rr(pointer(20), 2, 3600, name("ns.example.com"));
    EXPECT_EQ(decoded(m).negative_ttl, -1);
}

TEST(dns_answer, non_responses_and_unknown_rcodes_are_rejected)
{
    const std::string body = question("a.example", 1);
    struct {
        const char* what;
        std::string message;
        bool accepted;
    } cases[] = {
        {"response", header(1, 0x8180, 1, 0, 0, 0) + body, true},
        {"truncated, used as received", header(1, 0x8380, 1, 0, 0, 0) + body, true},
        {"server failure", header(1, 0x8182, 1, 0, 0, 0) + body, true},
        {"refused", header(1, 0x8185, 1, 0, 0, 0) + body, true},
        {"query", header(1, 0x0100, 1, 0, 0, 0) + body, false},
        {"opcode 1", header(1, 0x8980, 1, 0, 0, 0) + body, false},
        {"format error", header(1, 0x8181, 1, 0, 0, 0) + body, false},
        {"not implemented", header(1, 0x8184, 1, 0, 0, 0) + body, false},
        {"rcode 6", header(1, 0x8186, 1, 0, 0, 0) + body, false},
        {"rcode 15", header(1, 0x818f, 1, 0, 0, 0) + body, false},
        {"short header", header(1, 0x8180, 1, 0, 0, 0).substr(0, 11), false},
        {"question cut", header(1, 0x8180, 1, 0, 0, 0) + body.substr(0, body.size() - 2), false},
        {"question name loops", header(1, 0x8180, 1, 0, 0, 0) + pointer(12) + u16(1) + u16(1), false},
        {"over 65535 bytes", header(1, 0x8180, 1, 0, 0, 0) + body + std::string(65536, '\0'), false},
    };
    for (const auto& c : cases) {
        dns_answer a;
        EXPECT_EQ(decode_dns_answer(value_of(c.message), a), c.accepted) << c.what;
    }
}

TEST(dns_answer, broken_records_stop_the_reading_and_bad_texts_are_flagged)
{
    // ANCOUNT promises three, the message holds one and a half.
    std::string m = header(6, 0x8180, 1, 3, 0, 0) + question("a.example", 1);
    m += rr(pointer(12), 1, 60, ten_0_0_1);
    m += rr(pointer(12), 1, 60, std::string("\x0a\x00\x00\x02", 4)).substr(0, 9);
    dns_answer a = decoded(m);
    EXPECT_FALSE(a.complete);
    EXPECT_EQ(values(a), (std::vector<std::string>{"10.0.0.1"}));

    // RDLENGTH beyond the end.
    m = header(6, 0x8180, 1, 1, 0, 0) + question("a.example", 1) + pointer(12) + u16(1) + u16(1) + u32(60) +
        u16(400) + ten_0_0_1;
    a = decoded(m);
    EXPECT_FALSE(a.complete);
    EXPECT_TRUE(a.answers.empty());

    // Class CH and unknown types are skipped; a name that runs out of its
    // RDATA is malformed; targets and strings with blanks, CR or LF are flagged.
    m = header(6, 0x8180, 1, 6, 0, 0) + question("a.example", 33);
    m += rr(pointer(12), 1, 60, ten_0_0_1, 3);
    m += rr(pointer(12), 16, 60, character_string("text"));
    m += rr(pointer(12), 33, 60, u16(0) + u16(0) + u16(5060) + name("bad\r\nname.example"));
    m += rr(pointer(12), 33, 60, u16(0) + u16(0) + u16(0) + name("sip.example"));
    m += rr(pointer(12), 35, 60,
            u16(1) + u16(1) + character_string("s") + character_string("SIP+D2U") + character_string("a b") +
                name("x.example"));
    m += rr(pointer(12), 5, 60, "\3www");  // the target's labels leave the RDATA
    a = decoded(m);
    EXPECT_TRUE(a.complete);
    ASSERT_EQ(a.answers.size(), 4u);
    EXPECT_EQ(a.answers[0].problem, dns_record::invalid_name);
    EXPECT_EQ(text_of(a.answers[0].offending), "bad\r\nname.example");
    EXPECT_EQ(a.answers[1].problem, dns_record::srv_port_zero);
    EXPECT_EQ(a.answers[2].problem, dns_record::invalid_name);
    EXPECT_EQ(text_of(a.answers[2].offending), "a b");
    EXPECT_EQ(a.answers[3].problem, dns_record::malformed);
    for (const dns_record& r : a.answers) EXPECT_TRUE(r.value.empty());

    // A server failure carries no records, even when it lists some.
    m = header(6, 0x8182, 1, 1, 0, 0) + question("a.example", 1) + rr(pointer(12), 1, 60, ten_0_0_1);
    EXPECT_TRUE(decoded(m).answers.empty());

    // More records than any answer holds: reading stops at the bound.
    m = header(6, 0x8180, 1, 0xffff, 0, 0) + question("a.example", 1);
    for (int i = 0; i < max_dns_answer_records + 10; i++) m += rr(pointer(12), 1, 60, ten_0_0_1);
    a = decoded(m);
    EXPECT_FALSE(a.complete);
    EXPECT_EQ(int(a.answers.size()), max_dns_answer_records);
}

// NAPTR texts are UTF-8 (RFC 3403 4.1): well-formed sequences pass, broken
// ones would swallow the bytes after them wherever the text is decoded.
TEST(dns_answer, naptr_texts_must_be_well_formed_utf8_without_blanks)
{
    struct {
        std::string regexp;
        bool usable;
    } cases[] = {
        {"!^.*$!sip:info@example.com!", true},
        {"!^.*$!sip:m\xc3\xbcller@example.com!", true},        // u with diaeresis
        {"!^.*$!sip:\xe2\x82\xac@example.com!", true},         // euro sign
        {"!^.*$!sip:\xf0\x9f\x93\x9e@example.com!", true},    // 4 bytes
        {"!^.*$!sip:\xe0&\r\n@example.com!", false},           // lead byte eating CR LF
        {"!^.*$!sip:\xc3@example.com!", false},                 // missing continuation
        {"!^.*$!sip:\xc0\xaf@example.com!", false},             // overlong
        {"!^.*$!sip:\xed\xa0\x80@example.com!", false},         // a surrogate
        {"!^.*$!sip:\xf4\x90\x80\x80@example.com!", false},     // beyond U+10FFFF
        {"!^.*$!sip:x@example.com!\xe2\x82", false},            // cut at the end
        {"!^.*$! sip:x@example.com!", false},
    };
    for (const auto& c : cases) {
        std::string m = header(9, 0x8180, 1, 1, 0, 0) + question("example.com", 35);
        m += rr(pointer(12), 35, 60,
                u16(10) + u16(100) + character_string("u") + character_string("E2U+sip") +
                    character_string(c.regexp) + name(""));
        dns_answer a = decoded(m);
        ASSERT_EQ(a.answers.size(), 1u);
        EXPECT_EQ(a.answers[0].problem == dns_record::usable, c.usable) << c.regexp;
        if (c.usable) {
            EXPECT_EQ(text_of(a.answers[0].value), "10 100 u E2U+sip " + c.regexp + " ");
        }
    }
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
