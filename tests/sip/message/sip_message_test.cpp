// Tests of the SIP message model: the header storing rule and look-ups, the
// lenient parser (start lines, folding, compact names, body framing,
// multipart bodies) and the writer (header order, compact form, SDES keys,
// placeholders, Content-Length, write-back of unchanged messages).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/address_placeholders.h"
#include "sip/message/sip_message.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str ipv4_peer = str(static_cast<unsigned char>(192), 0, 2, 1);

str write(const sip_message& message, transport_type transport = transport_type::udp) REQUIRES(srv_run_mutex)
{
    return message.serialize(ipv4_peer, transport, 0);
}

// Lines of a written message up to the empty line.
std::vector<str> header_lines(const str& text)
{
    std::vector<str> lines;
    str rest = text;
    while (!rest.empty()) {
        str line = rest.cut_line();
        if (line.empty()) break;
        lines.push_back(line);
    }
    return lines;
}

class sip_message_test : public ::testing::Test {
protected:
    void SetUp() override { set_engine_setting(setting::short_header, str()); }
    void TearDown() override { set_engine_setting(setting::short_header, str()); }
};

const char invite_text[] =
    "INVITE sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;rport\r\n"
    "Route: <sip:p1.example.com;lr>\r\n"
    "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: a84b4c76e66710@192.0.2.10\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:alice@192.0.2.10:5060;transport=udp>\r\n"
    "Allow: INVITE, ACK, CANCEL, BYE\r\n"
    "Supported: replaces, timer\r\n"
    "User-Agent: desk phone 1.0\r\n"
    "Content-Type: application/sdp\r\n"
    "Content-Length: 137\r\n"
    "\r\n"
    "v=0\r\n"
    "o=- 8000 8001 IN IP4 192.0.2.10\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\n"
    "m=audio 49170 RTP/AVP 0 8 101\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n";

const char register_text[] =
    "REGISTER sip:example.com SIP/2.0\r\n"
    "Via: SIP/2.0/TCP 192.0.2.20:5060;branch=z9hG4bKnashds7\r\n"
    "From: <sip:201@example.com>;tag=456248\r\n"
    "To: <sip:201@example.com>\r\n"
    "Call-ID: 843817637684230@998sdasdh09\r\n"
    "CSeq: 1826 REGISTER\r\n"
    "Max-Forwards: 70\r\n"
    "Contact: <sip:201@192.0.2.20:5060;transport=tcp>;expires=3600\r\n"
    "Authorization: Digest username=\"201\", realm=\"example.com\", nonce=\"abc\", "
    "uri=\"sip:example.com\", response=\"0123456789abcdef0123456789abcdef\"\r\n"
    "User-Agent: desk phone 1.0\r\n"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// ---- parser ----------------------------------------------------------------

TEST_F(sip_message_test, start_lines)
{
    sip_message busy(str("SIP/2.0 486 Busy Here\r\n\r\n"));
    EXPECT_FALSE(busy.is_request);
    EXPECT_EQ(busy.status, 486);
    EXPECT_EQ(busy.reason, "Busy Here");
    EXPECT_EQ(busy.method, "SIP/2.0");

    sip_message invite(str("INVITE sip:100@pbx SIP/2.0\r\n\r\n"));
    EXPECT_TRUE(invite.is_request);
    EXPECT_EQ(invite.method, "INVITE");
    sip_uri uri = invite.request_uri;
    EXPECT_EQ(uri.serialize(), "sip:100@pbx");
    EXPECT_EQ(invite.version, "SIP/2.0");
    EXPECT_EQ(invite.status, 0);

    // Inner blanks of a reason stay; a lower-case version makes a request.
    sip_message spaced(str("SIP/2.0 500 Server   Internal  Error \r\n"));
    EXPECT_EQ(spaced.reason, "Server   Internal  Error");
    EXPECT_TRUE(sip_message(str("sip/2.0 200 OK\r\n")).is_request);

    EXPECT_TRUE(sip_message(str()).empty());
    EXPECT_FALSE(sip_message(str()).is_request);
    sip_message blank_first(str("\r\nINVITE sip:a@b SIP/2.0\r\n"));
    EXPECT_TRUE(blank_first.is_request);
    EXPECT_TRUE(blank_first.empty());
    sip_message no_code(str("SIP/2.0\r\n"));
    EXPECT_EQ(no_code.status, 0);
    EXPECT_TRUE(no_code.empty());
}

TEST_F(sip_message_test, line_ends_of_any_kind_parse_alike)
{
    mutex_guard engine(srv_run_mutex);
    str crlf(invite_text);
    str lf;
    for (int i = 0; i < crlf.length(); i++)
        if (crlf[i] != '\r') lf.append(crlf[i]);
    sip_message a{crlf};
    // The LF-only body is shorter by its seven CRs: the length is told anew.
    sip_message b(str(lf).leftstr(lf.find("Content-Length")) + "Content-Length: 130\n\n" +
                  lf.midstr(lf.find("v=0")));
    EXPECT_EQ(b.call_id, a.call_id);
    EXPECT_EQ(b.vias, a.vias);
    EXPECT_EQ(b.cseq, a.cseq);
    EXPECT_EQ(b.other_headers.size(), a.other_headers.size());
    ASSERT_EQ(b.sdps.size(), 1u);
    EXPECT_EQ(b.sdps[0].serialize(true), a.sdps[0].serialize(true));
    EXPECT_EQ(write(b), write(a));

    // Lone CRs and LF CR pairs end lines too.
    sip_message c(str("OPTIONS sip:a@b SIP/2.0\rCall-ID: x1\n\rCSeq: 2 OPTIONS\r\r"));
    EXPECT_EQ(c.call_id, "x1");
    EXPECT_EQ(c.cseq, 2u);
}

TEST_F(sip_message_test, folded_and_compact_header_lines)
{
    sip_message m(str("MESSAGE sip:a@b SIP/2.0\r\n"
                      "Subject: a\r\n b\r\n"
                      "X-Long:  one\r\n\t  two \r\n   \r\n three\r\n"
                      "i: compact-id\r\n"
                      "f: <sip:x@y>;tag=9\r\n"
                      "T: sip:z@y\r\n"
                      "k: 100rel\r\n"
                      "NoColon\r\n"
                      ":::Odd: value\r\n"
                      "\r\n"));
    EXPECT_EQ(m.get_header("Subject"), "a b");
    EXPECT_EQ(m.get_header("x-long"), "one two  three");
    EXPECT_EQ(m.call_id, "compact-id");
    EXPECT_EQ(m.from.tag(), "9");
    EXPECT_EQ(m.to.addr_spec().get_user(), "z");
    // One-letter names outside the model's table stay other headers.
    EXPECT_EQ(m.get_other_header("Supported", "k"), "100rel");
    EXPECT_EQ(m.get_other_header("NoColon", ""), "");
    ASSERT_EQ(m.other_headers.size(), 5u);
    EXPECT_EQ(m.other_headers[3].name, "NoColon");
    EXPECT_EQ(m.other_headers[4].name, "Odd");
    EXPECT_EQ(m.other_headers[4].value, "value");
}

TEST_F(sip_message_test, body_framing)
{
    // Content-Length counts bytes; text after the declared body is ignored.
    sip_message five(str("MESSAGE sip:a@b SIP/2.0\r\nl: 5\r\n\r\nv=0\r\nX"));
    ASSERT_EQ(five.bodies.size(), 1u);
    EXPECT_EQ(five.bodies[0], "v=0\r\n");

    const str no_length("MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\n\r\nhello");
    // On a stream the length header frames the body: none without it.
    sip_message stream(no_length);
    EXPECT_TRUE(stream.bodies.empty());
    sip_message tcp(no_length, transport_type::tcp);
    EXPECT_TRUE(tcp.bodies.empty());
    EXPECT_EQ(tcp.transport, transport_type::tcp);
    // A datagram ends where its message ends (RFC 3261 §18.3).
    sip_message udp(no_length, transport_type::udp);
    ASSERT_EQ(udp.bodies.size(), 1u);
    EXPECT_EQ(udp.bodies[0], "hello");
    sip_message udp_zero(str("MESSAGE sip:a@b SIP/2.0\r\nContent-Length: 0\r\n\r\nhello"), transport_type::udp);
    EXPECT_TRUE(udp_zero.bodies.empty());

    struct {
        const char* length;
        const char* body;
    } cases[] = {
        {"3", "hel"},        {"99", "hello"},     {"-1", nullptr},
        {"junk", nullptr},   {"0", nullptr},      {"99999999999999999999", "hello"},
        {"+2", "he"},        {"-99999999999999999999", nullptr},
    };
    for (const auto& c : cases) {
        sip_message m(str("MESSAGE sip:a@b SIP/2.0\r\nContent-Length: ") + c.length + "\r\n\r\nhello");
        if (c.body) {
            ASSERT_EQ(m.bodies.size(), 1u) << c.length;
            EXPECT_EQ(m.bodies[0], c.body) << c.length;
        } else {
            EXPECT_TRUE(m.bodies.empty()) << c.length;
        }
    }
    // The last length line counts.
    sip_message twice(str("MESSAGE sip:a@b SIP/2.0\r\nl: 1\r\nContent-Length: 4\r\n\r\nhello"));
    ASSERT_EQ(twice.bodies.size(), 1u);
    EXPECT_EQ(twice.bodies[0], "hell");

    // Without an empty line every line is a header and there is no body.
    sip_message headers_only(str("OPTIONS sip:a@b SIP/2.0\r\nCall-ID: 1\r\nv=0\r\nSubject: s"));
    EXPECT_EQ(headers_only.call_id, "1");
    EXPECT_EQ(headers_only.get_other_header("Subject", ""), "s");
    EXPECT_EQ(headers_only.get_other_header("v=0", ""), "");
    EXPECT_EQ(headers_only.other_headers.size(), 2u);
    EXPECT_TRUE(headers_only.bodies.empty());

    // An SDP body without Content-Length is no body on a stream.
    sip_message sdp_only(str("INVITE sip:a@b SIP/2.0\r\nContent-Type: application/sdp\r\n\r\nv=0\r\n"));
    EXPECT_TRUE(sdp_only.sdps.empty());
    EXPECT_TRUE(sdp_only.bodies.empty());
}

TEST_F(sip_message_test, bodies_are_classified_by_content_type)
{
    sip_message capitals(str("INVITE sip:a@b SIP/2.0\r\nContent-Type: Application/SDP ; x=y\r\nl: 5\r\n\r\nv=0\r\n"));
    EXPECT_EQ(capitals.sdps.size(), 1u);
    EXPECT_TRUE(capitals.bodies.empty());

    const str isup(static_cast<const void*>("\x01\x00\x49\x00\x00\x03\x02\x00\x07\r\n"), 11);
    const str multipart_body = str("--unique-boundary-1\r\n"
                                   "Content-Type: application/sdp\r\n"
                                   "\r\n"
                                   "v=0\r\n"
                                   "o=- 1 2 IN IP4 192.0.2.5\r\n"
                                   "m=audio 4000 RTP/AVP 0\r\n"
                                   "\r\n"
                                   "--unique-boundary-1\r\n"
                                   "content-type: application/ISUP;version=itu-t92+\r\n"
                                   "Content-Disposition: signal; handling=optional\r\n"
                                   "\r\n") +
                               isup + "--unique-boundary-1--\r\n";
    sip_message mixed(str("INVITE sip:a@b SIP/2.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"unique-boundary-1\"\r\n"
                          "Content-Length: ") +
                      str(multipart_body.length(), 0) + "\r\n\r\n" + multipart_body);
    ASSERT_EQ(mixed.sdps.size(), 1u);
    ASSERT_EQ(mixed.sdps[0].m_lines.size(), 1u);
    EXPECT_EQ(mixed.sdps[0].m_lines[0].port, "4000");
    ASSERT_EQ(mixed.bodies.size(), 1u);
    EXPECT_EQ(mixed.bodies[0], isup);
    // The part header name ignores case (RFC 2045); the message keeps the
    // type of the last typed part.
    EXPECT_EQ(mixed.content_type, "application/ISUP;version=itu-t92+");

    // A part without its own type is classified by the one before it; a
    // preamble without an empty line is no content.
    const str untyped = "preamble\r\n"
                        "--b1\r\n"
                        "Content-Type: application/sdp\r\n\r\n"
                        "v=0\r\n"
                        "--b1\r\n"
                        "X-Note: no type\r\n\r\n"
                        "v=1\r\n"
                        "--b1\r\n"
                        "\r\n"
                        "v=2\r\n"
                        "--b1--\r\n"
                        "epilogue";
    sip_message chained(str("MESSAGE sip:a@b SIP/2.0\r\nContent-Type: multipart/related;boundary=b1\r\nl: ") +
                        str(untyped.length(), 0) + "\r\n\r\n" + untyped);
    ASSERT_EQ(chained.sdps.size(), 3u);
    EXPECT_TRUE(chained.bodies.empty());
    EXPECT_EQ(chained.content_type, "application/sdp");

    sip_message other(str("MESSAGE sip:a@b SIP/2.0\r\nContent-Type: text/plain\r\nl: 2\r\n\r\nhi"));
    ASSERT_EQ(other.bodies.size(), 1u);
    EXPECT_EQ(other.bodies[0], "hi");
}

TEST_F(sip_message_test, numbers_read_without_overflow)
{
    struct {
        const char* text;
        uint32_t as_unsigned;
        int as_int;
    } cases[] = {
        {"0", 0, 0},
        {"  42abc", 42, 42},
        {"+7", 7, 7},
        {"-7", 0, -7},
        {"4294967295", 4294967295u, INT_MAX},
        {"4294967296", 4294967295u, INT_MAX},
        {"4294967301", 4294967295u, INT_MAX},
        {"36893488147419103232", 4294967295u, INT_MAX},
        {"2147483647", 2147483647u, INT_MAX},
        {"-2147483648", 0, INT_MIN},
        {"-2147483649", 0, INT_MIN},
        {"-99999999999999999999999", 0, INT_MIN},
        {"", 0, 0},
        {"x1", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_header_unsigned(str(c.text)), c.as_unsigned) << c.text;
        EXPECT_EQ(read_header_int(str(c.text)), c.as_int) << c.text;
    }

    sip_message big(str("SIP/2.0 4294967301 better not break the receiver\r\n"
                        "CSeq: 9292394834772304023312 OPTIONS\r\n"
                        "Max-Forwards: 99999999999\r\n"
                        "Expires: 100000000000000000000\r\n\r\n"));
    EXPECT_EQ(big.status, INT_MAX);
    EXPECT_EQ(big.cseq, 4294967295u);
    EXPECT_EQ(big.cseq_method, "OPTIONS");
    EXPECT_EQ(big.max_forwards, INT_MAX);
    EXPECT_EQ(read_header_unsigned(big.expires), 4294967295u);
}

// IPv6 references as RFC 5118 shows them: in the request URI, in Via
// (sent-by and received), in Contact and in the SDP; written for an IPv6
// peer the SDP names its family IP6.
TEST_F(sip_message_test, ipv6_references)
{
    mutex_guard engine(srv_run_mutex);
    const char text[] = "REGISTER sip:[2001:db8::10]:5070 SIP/2.0\r\n"
                        "To: sip:user@example.com\r\n"
                        "From: sip:user@example.com;tag=81x2\r\n"
                        "Via: SIP/2.0/UDP [2001:db8::9:1]:6050;branch=z9hG4bKas3-111;received=[2001:db8::9:255]\r\n"
                        "Call-ID: SSG9559905523997077@hlau_4100\r\n"
                        "Max-Forwards: 70\r\n"
                        "Contact: \"Caller\" <sip:caller@[2001:db8::1]>, <sip:caller@[::ffff:192.0.2.1];transport=tcp>\r\n"
                        "CSeq: 98176 REGISTER\r\n"
                        "Content-Type: application/sdp\r\n"
                        "Content-Length: 94\r\n"
                        "\r\n"
                        "v=0\r\n"
                        "o=assistant 971731711378798081 0 IN IP6 2001:db8::20\r\n"
                        "s=-\r\n"
                        "c=IN IP6 2001:db8::20\r\n"
                        "t=0 0\r\n";
    sip_message m{str(text)};
    EXPECT_EQ(m.request_uri.get_host(), "[2001:db8::10]");
    EXPECT_EQ(m.request_uri.get_port(), "5070");
    ASSERT_EQ(m.vias.size(), 1u);
    EXPECT_EQ(m.vias[0], "SIP/2.0/UDP [2001:db8::9:1]:6050;branch=z9hG4bKas3-111;received=[2001:db8::9:255]");
    ASSERT_EQ(m.contacts.size(), 2u);
    EXPECT_EQ(m.contacts[0].addr_spec().get_host(), "[2001:db8::1]");
    EXPECT_EQ(m.contacts[1].addr_spec().get_host(), "[::ffff:192.0.2.1]");
    EXPECT_EQ(m.contacts[1].addr_spec().get_parameter(str("transport")), "tcp");
    ASSERT_EQ(m.sdps.size(), 1u);
    EXPECT_EQ(m.sdps[0].connection_address, "2001:db8::20");
    EXPECT_EQ(m.sdps[0].origin_address, "2001:db8::20");

    str written = m.serialize(parse_ip_address(str("2001:db8::10")), transport_type::udp, 0);
    EXPECT_NE(written.find("c=IN IP6 2001:db8::20\r\n"), -1);
    EXPECT_NE(written.find("Contact: \"Caller\" <sip:caller@[2001:db8::1]>\r\n"), -1);
    EXPECT_EQ(write(sip_message(written)), write(m));
}

// ---- storing rule and look-ups ---------------------------------------------

TEST_F(sip_message_test, storing_rule)
{
    sip_message m;
    m.add_header(str("Call-Id"), str("c1"));
    EXPECT_EQ(m.call_id, "c1");
    m.add_header(str("i"), str("c2"));
    EXPECT_EQ(m.call_id, "c2");
    m.add_header(str("CSEQ"), str("  12    BYE  "));
    EXPECT_EQ(m.cseq, 12u);
    EXPECT_EQ(m.cseq_method, "BYE");
    m.add_header(str("content-length"), str("99"));
    m.add_header(str("l"), str("99"));
    m.add_header(str("Expires"), str("60"));
    m.add_header(str("max-forwards"), str("-3"));
    m.add_header(str("c"), str("text/plain"));
    m.add_header(str("PATH"), str("<sip:p1@a;lr>, <sip:p2@b;lr>"));
    m.add_header(str("Record-Route"), str("<sip:rr@a;lr>"));
    m.add_header(str("Route"), str("<sip:r1@a;lr>,<sip:r2@a;lr>"));
    m.add_header(str(), str("dropped"));
    EXPECT_EQ(m.expires, "60");
    EXPECT_EQ(m.max_forwards, -3);
    EXPECT_EQ(m.content_type, "text/plain");
    EXPECT_EQ(m.paths.size(), 2u);
    EXPECT_EQ(m.record_routes.size(), 1u);
    EXPECT_EQ(m.routes.size(), 2u);
    // Neither Content-Length nor an empty name is kept anywhere.
    EXPECT_TRUE(m.other_headers.empty());

    EXPECT_EQ(m.get_header("CSeq"), "12 BYE");
    EXPECT_EQ(m.get_header("Max-Forwards"), "-3");
    EXPECT_EQ(m.get_header("i"), "c2");
    EXPECT_EQ(m.get_header("Route"), "");
    // Path has no field of its own among the look-ups: only the list answers.
    EXPECT_EQ(m.get_header("Path"), "");
    EXPECT_EQ(m.get_header_values("path"), (std::vector<str>{"sip:p1@a;lr", "sip:p2@b;lr"}));
}

TEST_F(sip_message_test, repeated_headers_are_looked_up_last_first)
{
    sip_message m(str("OPTIONS sip:a@b SIP/2.0\r\n"
                      "Allow: INVITE, ACK\r\n"
                      "Supported: timer\r\n"
                      "Allow: BYE,,CANCEL\r\n\r\n"));
    EXPECT_EQ(m.get_other_header("Allow", ""), "BYE,,CANCEL");
    EXPECT_EQ(m.get_header("allow"), "BYE,,CANCEL");
    EXPECT_EQ(m.get_header_values("Allow"), (std::vector<str>{"BYE", "CANCEL", "INVITE", " ACK"}));

    // Headers added in code come after every received one in look-ups.
    m.add_other_header(str("Allow"), str("PRACK"));
    EXPECT_EQ(m.get_other_header("Allow", ""), "BYE,,CANCEL");
    EXPECT_EQ(m.get_other_headers("allow", "", false, ','),
              (std::vector<str>{"BYE,,CANCEL", "INVITE, ACK", "PRACK"}));
    // A header stored as received afterwards is still the latest received.
    m.add_header(str("Allow"), str("INFO"));
    EXPECT_EQ(m.get_other_header("Allow", ""), "INFO");
    EXPECT_EQ(m.get_other_headers("Allow", "", false, ','),
              (std::vector<str>{"INFO", "BYE,,CANCEL", "INVITE, ACK", "PRACK"}));

    // Credentials are not split at their commas; compact names match too.
    sip_message auth(str("REGISTER sip:a SIP/2.0\r\nAuthorization: Digest a=\"1\", b=\"2\"\r\nk: x, y\r\n\r\n"));
    EXPECT_EQ(auth.get_header_values("Authorization"), (std::vector<str>{"Digest a=\"1\", b=\"2\""}));
    EXPECT_EQ(auth.get_other_headers("Supported", "k", true, ','), (std::vector<str>{"x", " y"}));

    EXPECT_EQ(m.get_header_values("Expires"), (std::vector<str>{""}));
    EXPECT_EQ(m.get_header_values("Unknown"), std::vector<str>{});
}

TEST_F(sip_message_test, address_lists)
{
    sip_message m;
    m.add_contact(str("\"Desk, 1\" <sip:100@pbx;x=\"a,b\">;expires=60 , ,<sip:101@pbx>"));
    ASSERT_EQ(m.contacts.size(), 2u);
    EXPECT_EQ(m.contacts[0].display_name(), "Desk, 1");
    EXPECT_EQ(m.contacts[0].get_parameter(str("expires")), "60");
    EXPECT_EQ(m.contacts[1].addr_spec().get_user(), "101");
    // An escaped quote does not close the display name; an escaped
    // backslash before the quote does.
    m.add_contact(str("\"a\\\", b\" <sip:102@pbx>, \"c\\\\\" <sip:103@pbx>"));
    ASSERT_EQ(m.contacts.size(), 4u);
    EXPECT_EQ(m.contacts[3].addr_spec().get_user(), "103");
    // An item that never closes its quote or bracket is dropped.
    m.add_contact(str("<sip:104@pbx>, \"open <sip:105@pbx>"));
    m.add_contact(str("<sip:106@pbx>, <sip:107@pbx"));
    ASSERT_EQ(m.contacts.size(), 6u);
    EXPECT_EQ(m.contacts[4].addr_spec().get_user(), "104");
    EXPECT_EQ(m.contacts[5].addr_spec().get_user(), "106");

    EXPECT_EQ(m.get_header("Contact"), "");
    EXPECT_EQ(m.get_header_values("m").size(), 6u);
    EXPECT_EQ(m.get_header_values("Contact")[0], "sip:100@pbx;x=\"a,b\"");

    // An empty Via item ends the list.
    m.add_via(str("SIP/2.0/UDP a;branch=1 , \t , SIP/2.0/UDP b;branch=2"));
    EXPECT_EQ(m.vias, (std::vector<str>{"SIP/2.0/UDP a;branch=1"}));
    m.add_via(str("SIP/2.0/UDP c;x=\"1,2\",SIP/2.0/TCP d"));
    EXPECT_EQ(m.vias.size(), 3u);
    EXPECT_EQ(m.vias[1], "SIP/2.0/UDP c;x=\"1,2\"");
    EXPECT_EQ(m.get_header_values("v"), m.vias);
    EXPECT_EQ(m.get_header("Via"), "");
}

TEST_F(sip_message_test, changing_other_headers)
{
    sip_message m(str("OPTIONS sip:a@b SIP/2.0\r\nX-A: 1\r\nx-a: 2\r\nX-B: 3\r\n\r\n"));
    m.other_headers.push_back(header());
    m.add_other_header(str("X-C"), str("4"));
    m.set_other_header(str("X-A"), str("5"));
    ASSERT_EQ(m.other_headers.size(), 3u);
    EXPECT_EQ(m.other_headers[0].name, "X-B");
    EXPECT_EQ(m.other_headers[1].name, "X-C");
    EXPECT_EQ(m.other_headers[2].value, "5");
    // The received X-B is still looked up before the added X-C.
    m.add_other_header(str("X-B"), str("6"));
    EXPECT_EQ(m.get_other_header("X-B", ""), "3");
    m.remove_other_header(str("x-b"), str("X-C"));
    ASSERT_EQ(m.other_headers.size(), 1u);
    EXPECT_EQ(m.get_other_header("X-A", ""), "5");
    // A new received header after the removals stands before the added one.
    m.add_header(str("X-D"), str("7"));
    EXPECT_EQ(m.other_headers[0].name, "X-D");
    EXPECT_EQ(m.other_headers[1].name, "X-A");
}

TEST_F(sip_message_test, constructors_and_clear)
{
    mutex_guard engine(srv_run_mutex);
    sip_message invite{str(invite_text)};
    invite.socket_name = "udp:1";
    invite.port_slot = 7;
    invite.domain_id = 3;
    invite.add_header(str("Record-Route"), str("<sip:rr@pbx;lr>"));
    invite.add_header(str("Path"), str("<sip:path@pbx;lr>"));

    sip_message ringing(180, str("Ringing"), invite);
    EXPECT_FALSE(ringing.is_request);
    EXPECT_EQ(ringing.method, "SIP/2.0");
    EXPECT_EQ(ringing.status, 180);
    EXPECT_EQ(ringing.max_forwards, 0);
    EXPECT_EQ(ringing.call_id, invite.call_id);
    EXPECT_EQ(ringing.cseq, 314159u);
    EXPECT_EQ(ringing.cseq_method, "INVITE");
    EXPECT_EQ(ringing.vias, invite.vias);
    EXPECT_EQ(ringing.record_routes.size(), 1u);
    EXPECT_EQ(ringing.paths.size(), 1u);
    EXPECT_EQ(ringing.socket_name, "udp:1");
    EXPECT_EQ(ringing.port_slot, 7);
    EXPECT_EQ(ringing.domain_id, 3);
    EXPECT_TRUE(ringing.to.tag().empty());
    EXPECT_TRUE(ringing.contacts.empty());
    EXPECT_TRUE(ringing.routes.empty());
    EXPECT_TRUE(ringing.other_headers.empty());
    EXPECT_TRUE(ringing.sdps.empty());
    sip_uri no_uri = ringing.request_uri;
    EXPECT_EQ(no_uri.serialize(), "");
    str written = write(ringing);
    EXPECT_EQ(header_lines(written)[0], "SIP/2.0 180 Ringing");
    EXPECT_EQ(written.find("Max-Forwards"), -1);

    sip_message bye(str("BYE"), from_to_spec(str("<sip:a@b>;tag=1")), from_to_spec(str("<sip:c@d>")), str("id"),
                    str());
    EXPECT_TRUE(bye.is_request);
    EXPECT_EQ(bye.cseq_method, "BYE");
    EXPECT_EQ(bye.cseq, 0u);
    EXPECT_EQ(bye.max_forwards, 70);
    EXPECT_EQ(bye.port_slot, -1);
    sip_message cancel(str("CANCEL"), from_to_spec(), from_to_spec(), str("id"), str("INVITE"));
    EXPECT_EQ(cancel.cseq_method, "INVITE");

    sip_message copy = invite;
    copy.clear();
    EXPECT_TRUE(copy.is_request);
    EXPECT_EQ(copy.max_forwards, 70);
    EXPECT_EQ(copy.port_slot, 7);
    EXPECT_EQ(copy.socket_name, "udp:1");
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy.raw.empty());
    EXPECT_TRUE(copy.call_id.empty());
    EXPECT_EQ(copy.cseq, 0u);
    EXPECT_TRUE(copy.vias.empty());
    EXPECT_TRUE(copy.contacts.empty());
    EXPECT_TRUE(copy.other_headers.empty());
    EXPECT_TRUE(copy.sdps.empty());
    EXPECT_TRUE(copy.from.empty());
    // The original is untouched by changes of the copy.
    EXPECT_EQ(invite.sdps.size(), 1u);
    EXPECT_EQ(invite.other_headers.size(), 3u);
}

// ---- writer ----------------------------------------------------------------

TEST_F(sip_message_test, unchanged_messages_write_back_byte_for_byte)
{
    mutex_guard engine(srv_run_mutex);
    for (const char* text : {invite_text, register_text}) {
        sip_message m{str(text)};
        EXPECT_EQ(write(m), str(text));
    }
    // A response too.
    const char response[] = "SIP/2.0 200 OK\r\n"
                            "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;received=192.0.2.10\r\n"
                            "From: \"Alice\" <sip:alice@example.com>;tag=1928301774\r\n"
                            "To: <sip:bob@example.com>;tag=a6c85cf\r\n"
                            "Call-ID: a84b4c76e66710@192.0.2.10\r\n"
                            "CSeq: 314159 INVITE\r\n"
                            "Contact: <sip:bob@192.0.2.4>\r\n"
                            "Content-Length: 0\r\n"
                            "\r\n";
    EXPECT_EQ(write(sip_message(str(response))), str(response));
}

TEST_F(sip_message_test, headers_keep_the_order_they_came_in)
{
    mutex_guard engine(srv_run_mutex);
    sip_message m(str("OPTIONS sip:a@b SIP/2.0\r\n"
                      "Allow: INVITE\r\n"
                      "Supported: timer\r\n"
                      "Allow: BYE\r\n"
                      "k: path\r\n\r\n"));
    m.add_other_header(str("X-Added"), str("1"));
    std::vector<str> lines = header_lines(write(m));
    std::vector<str> others(lines.begin() + 6, lines.begin() + 11);
    EXPECT_EQ(others, (std::vector<str>{"Allow: INVITE", "Supported: timer", "Allow: BYE", "k: path", "X-Added: 1"}));
}

TEST_F(sip_message_test, written_order_and_compact_names)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::short_header, str("TRUE"));
    sip_message m(str("OPTIONS"), from_to_spec(str("<sip:a@b>;tag=1")), from_to_spec(str("<sip:c@d>")), str("id9"),
                  str());
    m.request_uri = str("sip:c@d");
    m.add_via(str("SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1"));
    m.add_contact(str("<sip:a@192.0.2.1>"));
    std::vector<str> lines = header_lines(write(m));
    ASSERT_EQ(lines.size(), 9u);
    const char* prefixes[] = {"OPTIONS sip:c@d SIP/2.0", "v: ", "f: ", "t: ", "i: ", "CSeq: ", "Max-Forwards: ",
                              "m: ", "l: 0"};
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i].leftstr(int(std::strlen(prefixes[i]))), prefixes[i]) << i;

    set_engine_setting(setting::short_header, str("yes"));
    m.add_header(str("Route"), str("<sip:r@x;lr>"));
    m.add_header(str("Record-Route"), str("<sip:rr@x;lr>"));
    m.add_header(str("Path"), str("<sip:p@x;lr>"));
    m.add_header(str("Subject"), str("s"));
    m.expires = "30";
    m.content_type = "text/plain";
    m.bodies.push_back(str("hello"));
    lines = header_lines(write(m));
    std::vector<str> names;
    for (const str& line : lines) names.push_back(line.field(0, ':'));
    EXPECT_EQ(names, (std::vector<str>{"OPTIONS sip", "Via", "Route", "Record-Route", "Path", "From", "To", "Call-ID",
                                       "CSeq", "Max-Forwards", "Contact", "Subject", "Expires", "Content-Type",
                                       "Content-Length"}));
    EXPECT_EQ(lines.back(), "Content-Length: 5");

    // Empty Expires and Content-Type write no line, bodies or not.
    m.expires.clear();
    m.content_type.clear();
    str written = write(m);
    EXPECT_EQ(written.find("Expires"), -1);
    EXPECT_EQ(written.find("Content-Type"), -1);
    EXPECT_EQ(written.rightstr(10), "5\r\n\r\nhello");
}

TEST_F(sip_message_test, keys_go_into_requests_only_over_tls)
{
    mutex_guard engine(srv_run_mutex);
    sip_message offer{str(invite_text)};
    offer.sdps[0].m_lines[0].protocol = "RTP/SAVP";
    offer.sdps[0].m_lines[0].lines.push_back(str("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"));
    str udp = write(offer, transport_type::udp);
    str tcp = write(offer, transport_type::tcp);
    str tls = write(offer, transport_type::tls);
    EXPECT_EQ(udp.find("a=crypto"), -1);
    EXPECT_NE(udp.find("RTP/AVP"), -1);
    EXPECT_EQ(tcp.find("a=crypto"), -1);
    EXPECT_NE(tls.find("a=crypto:1"), -1);
    EXPECT_NE(tls.find("m=audio 49170 RTP/SAVP"), -1);

    sip_message answer(200, str("OK"), offer);
    answer.sdps = offer.sdps;
    EXPECT_NE(write(answer, transport_type::udp).find("a=crypto:1"), -1);

    // Content-Length is the length of what was written, after expansion.
    sip_message plain{str(invite_text)};
    plain.sdps[0].origin_address = "{x-pre-adrs}";
    str text = write(plain, transport_type::udp);
    int body_at = text.find("\r\n\r\n") + 4;
    str length_line = text.midstr(text.find("Content-Length: ")).cut_line();
    EXPECT_EQ(length_line, str("Content-Length: ") + str(text.length() - body_at, 0));
    EXPECT_EQ(text.find("{x-pre"), -1);
}

TEST_F(sip_message_test, placeholders_are_filled_in_where_the_engine_writes_addresses)
{
    mutex_guard engine(srv_run_mutex);
    sip_identity_function saved = sip_identity_source;
    sip_identity_source = [](ip_port& result, const str&, transport_type, const str&) {
        result = ip_port(str(static_cast<unsigned char>(10), 0, 0, 5), 5070);
    };
    const str marker = "{x-pre-adr}:{x-pre-port}";
    sip_message m(str("INVITE"), from_to_spec(str("<sip:a@") + marker + ">;tag=1"),
                  from_to_spec(str("<sip:c@") + marker + ">"), marker, str());
    m.request_uri = str("sip:c@") + marker;
    m.add_via(str("SIP/2.0/{x-pre-trans} ") + marker + ";branch=z9hG4bK-1");
    m.add_route(str("<sip:") + marker + ";lr>");
    m.add_contact(str("<sip:a@") + marker + ">");
    m.add_other_header(str("X-Where"), marker);
    m.expires = marker;
    m.content_type = marker;
    m.bodies.push_back(marker);
    std::vector<str> lines = header_lines(write(m, transport_type::tls));
    sip_identity_source = saved;

    EXPECT_EQ(lines[0], "INVITE sip:c@10.0.0.5:5070 SIP/2.0");
    EXPECT_EQ(lines[1], "Via: SIP/2.0/tls 10.0.0.5:5070;branch=z9hG4bK-1");
    EXPECT_EQ(lines[2], "Route: <sip:10.0.0.5:5070;lr>");
    EXPECT_EQ(lines[3], str("From: <sip:a@") + marker + ">;tag=1");
    EXPECT_EQ(lines[4], str("To: <sip:c@") + marker + ">");
    EXPECT_EQ(lines[5], str("Call-ID: ") + marker);
    EXPECT_EQ(lines[8], "Contact: <sip:a@10.0.0.5:5070>");
    EXPECT_EQ(lines[9], "X-Where: 10.0.0.5:5070");
    EXPECT_EQ(lines[10], str("Expires: ") + marker);
    EXPECT_EQ(lines[11], str("Content-Type: ") + marker);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
