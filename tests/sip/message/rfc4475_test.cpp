// The 49 torture messages of RFC 4475 (tests/data/rfc4475, byte for byte as
// the RFC's archive holds them): every one parses without a fault and writes a
// text that reads back to itself; for each, the fields the RFC is about are
// checked (folding, compact names, escapes, multipart bodies, lengths).
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "sip/message/sip_message.h"

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/sip/message/torture_messages.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str load(const char* name)
{
    const std::string bytes = torture_message(name);
    return str(bytes.data(), int(bytes.size()));
}

str uri_text(const sip_uri& uri)
{
    sip_uri copy = uri;
    return copy.serialize();
}

str other(const sip_message& m, const char* name)
{
    return m.get_other_header(str(name), str());
}

const str peer = str(static_cast<unsigned char>(192), 0, 2, 1);

struct torture_case {
    const char* file;
    // The RFC calls the message well-formed (sections 3.1.1, 3.2 to 3.4).
    bool well_formed;
    std::function<void(const sip_message&)> check;
};

const torture_case torture_cases[] = {
    // 3.1.1.1 A short tortuous INVITE: folding, odd blanks, compact names.
    {"wsinv", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "INVITE");
         EXPECT_EQ(uri_text(m.request_uri), "sip:vivekg@chair-dnrc.example.com;unknownparam");
         EXPECT_EQ(m.to.addr_spec().get_user(), "vivekg");
         EXPECT_EQ(m.to.addr_spec().get_host(), "chair-dnrc.example.com");
         EXPECT_EQ(m.to.tag(), "1918181833n");
         EXPECT_EQ(m.from.display_name(), "J Rosenberg \\\"");
         EXPECT_EQ(m.from.tag(), "98asjd8");
         EXPECT_EQ(m.max_forwards, 68);
         EXPECT_EQ(m.call_id, "wsinv.ndaksdj@192.0.2.1");
         EXPECT_EQ(m.cseq, 9u);
         EXPECT_EQ(m.cseq_method, "INVITE");
         ASSERT_EQ(m.vias.size(), 3u);
         EXPECT_EQ(m.vias[0], "SIP  /   2.0 /UDP 192.0.2.2;branch=390skdjuw");
         EXPECT_EQ(m.vias[1], "SIP  / 2.0  / TCP     spindle.example.com   ; branch  =   z9hG4bK9ikj8");
         EXPECT_EQ(m.vias[2], "SIP  /    2.0   / UDP  192.168.255.111   ; branch= z9hG4bK30239");
         ASSERT_EQ(m.other_headers.size(), 3u);
         EXPECT_EQ(m.other_headers[0].name, "s");
         EXPECT_EQ(m.other_headers[0].value, "");
         EXPECT_EQ(other(m, "NewFangledHeader"), "newfangled value continued newfangled value");
         EXPECT_EQ(other(m, "UnknownHeaderWithUnusualValue"), ";;,,;;,;");
         ASSERT_EQ(m.routes.size(), 1u);
         EXPECT_TRUE(m.routes[0].addr_spec().has_parameter(str("LR")));
         EXPECT_TRUE(m.routes[0].addr_spec().has_parameter(str("unknown-no-value")));
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].display_name(), "Quoted string \"\"");
         EXPECT_EQ(m.contacts[0].get_parameter(str("newparam")), "newvalue");
         EXPECT_EQ(m.contacts[0].get_parameter(str("q")), "0.33");
         EXPECT_EQ(m.content_type, "application/sdp");
         ASSERT_EQ(m.sdps.size(), 1u);
         EXPECT_EQ(m.sdps[0].origin_address, "192.0.2.3");
         EXPECT_EQ(m.sdps[0].connection_address, "192.0.2.4");
         EXPECT_EQ(m.sdps[0].m_lines.size(), 2u);
     }},
    // 3.1.1.2 Wide range of valid characters.
    {"intmeth", true,
     [](const sip_message& m) {
         const str method = "!interesting-Method0123456789_*+`.%indeed'~";
         EXPECT_EQ(m.method, method);
         EXPECT_EQ(m.cseq_method, method);
         EXPECT_EQ(m.cseq, 139122385u);
         EXPECT_EQ(m.request_uri.get_user(), "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*");
         EXPECT_EQ(m.request_uri.get_pass(), "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)");
         EXPECT_EQ(m.request_uri.get_host(), "example.com");
         EXPECT_EQ(m.to.display_name(), str("BEL:\x07 NUL:", 10) + str(static_cast<unsigned char>(0), 1) + " DEL:\x7f");
         EXPECT_EQ(m.from.display_name(), "token1~` token2'+_ token3*%!.-");
         EXPECT_EQ(m.from.tag(), "_token~1'+`*%!-.");
         EXPECT_EQ(m.from.get_parameter(str("fromParam''~+*_!.-%")),
                   "\xd1\x80\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x82\xd0\xb0\xd1\x8e\xd1\x89\xd0\xb8\xd0\xb9");
         EXPECT_EQ(m.call_id, "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
         EXPECT_EQ(m.max_forwards, 255);
         EXPECT_EQ(other(m, "extensionheader-!.%*+_`'~"), "\xef\xbb\xbf\xe5\xa4\xa7\xe5\x81\x9c\xe9\x9b\xbb");
     }},
    // 3.1.1.3 Valid use of the % escaping mechanism.
    {"esc01", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.request_uri.get_user(), "sips:user@example.com");
         EXPECT_EQ(m.request_uri.get_host(), "example.net");
         EXPECT_EQ(m.to.addr_spec().get_user(), "user");
         EXPECT_EQ(m.from.addr_spec().get_user(), "I have spaces");
         EXPECT_EQ(m.call_id, "esc01.239409asdfakjkn23onasd0-3234");
         EXPECT_EQ(m.content_type, "application/sdp");
         ASSERT_EQ(m.contacts.size(), 1u);
         const sip_uri& contact = m.contacts[0].addr_spec();
         EXPECT_EQ(contact.get_user(), "caller");
         EXPECT_TRUE(contact.has_parameter(str("lr")));
         EXPECT_EQ(contact.get_parameter(str("name")), "value%41");
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.1.1.4 Escaped nulls in URIs.
    {"escnull", true,
     [](const sip_message& m) {
         const str nul(static_cast<unsigned char>(0), 1);
         EXPECT_EQ(m.to.addr_spec().get_user(), str("null-") + nul + "-null");
         EXPECT_EQ(m.from.tag(), "839923423");
         ASSERT_EQ(m.contacts.size(), 2u);
         EXPECT_EQ(m.contacts[0].addr_spec().get_user(), nul);
         EXPECT_EQ(m.contacts[1].addr_spec().get_user(), nul + nul);
         EXPECT_TRUE(m.bodies.empty());
     }},
    // 3.1.1.5 Use of % when it is not an escape.
    {"esc02", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "RE%47IST%45R");
         EXPECT_EQ(m.cseq_method, "RE%47IST%45R");
         EXPECT_EQ(m.to.display_name(), "%Z%45");
         EXPECT_EQ(m.vias[0], "SIP/2.0/TCP host.example.com;branch=z9hG4bK209%fzsnel234");
         // "C%6Fntact" is an unknown header, not a Contact.
         ASSERT_EQ(m.contacts.size(), 2u);
         EXPECT_EQ(m.contacts[1].addr_spec().get_host(), "host3.example.com");
         EXPECT_EQ(other(m, "C%6Fntact"), "<sip:alias2@host2.example.com>");
     }},
    // 3.1.1.6 Message with no LWS between display name and <.
    {"lwsdisp", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.from.display_name(), "caller");
         EXPECT_EQ(m.from.addr_spec().get_user(), "caller");
         EXPECT_EQ(m.from.tag(), "323");
     }},
    // 3.1.1.7 Long values in header fields.
    {"longreq", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.to.display_name(),
                   "I have a user name of extremeextremeextremeextremeextremeextremeextremeextremeextremeextreme "
                   "proportion");
         EXPECT_EQ(m.to.addr_spec().get_port(), "6000");
         EXPECT_EQ(m.to.addr_spec().get_parameter(str("longparamnamenamenamenamenamenamenamenamenamenamenamenamenamenamena"
                                                      "menamenamenamenamenamenamenamenamenamename")),
                   "shortvalue");
         EXPECT_EQ(m.from.addr_spec().get_host(), "example.net");
         EXPECT_EQ(m.from.tag().length(), 155);
         ASSERT_EQ(m.vias.size(), 34u);
         EXPECT_EQ(m.vias[0], "SIP/2.0/TCP sip33.example.com");
         EXPECT_EQ(m.vias[11], "SIP/2.0/TCP sip22.example.com");
         EXPECT_EQ(m.vias[33].leftstr(47), "SIP/2.0/TCP host.example.com;received=192.0.2.5");
         EXPECT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.cseq, 3882340u);
         ASSERT_EQ(m.sdps.size(), 1u);
         EXPECT_EQ(m.sdps[0].m_lines.size(), 2u);
     }},
    // 3.1.1.8 Two requests in one datagram: only the first counts.
    {"dblreq", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "REGISTER");
         EXPECT_EQ(m.call_id, "dblreq.0ha0isndaksdj99sdfafnl3lk233412");
         EXPECT_EQ(m.contacts.size(), 1u);
         EXPECT_TRUE(m.bodies.empty());
         EXPECT_TRUE(m.sdps.empty());
     }},
    // 3.1.1.9 Semicolon-separated parameters in the user part.
    {"semiuri", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.request_uri.get_user(), "user;par=u@example.net");
         EXPECT_EQ(m.request_uri.get_host(), "example.com");
         EXPECT_EQ(m.request_uri.num_parameters(), 0);
         EXPECT_EQ(m.get_header_values("Accept"),
                   (std::vector<str>{"application/sdp", " application/pkcs7-mime", " multipart/mixed",
                                     " multipart/signed", " message/sip", " message/sipfrag"}));
     }},
    // 3.1.1.10 Variety of transport types.
    {"transports", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.call_id, "transports.kijh4akdnaqjkwendsasfdj");
         ASSERT_EQ(m.vias.size(), 5u);
         EXPECT_EQ(m.vias[1], "SIP/2.0/SCTP t2.example.com;branch=z9hG4bKklasjdhf");
         EXPECT_EQ(m.vias[3], "SIP/2.0/UNKNOWN t4.example.com;branch=z9hG4bKasd0f3en");
     }},
    // 3.1.1.11 Multipart MIME message.
    {"mpart01", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "MESSAGE");
         ASSERT_EQ(m.routes.size(), 1u);
         EXPECT_EQ(m.routes[0].addr_spec().get_port(), "5080");
         EXPECT_TRUE(m.sdps.empty());
         ASSERT_EQ(m.bodies.size(), 2u);
         EXPECT_EQ(m.bodies[0], "Hello\r\n");
         // The signature part: binary bytes up to the CR LF before the close
         // delimiter.
         EXPECT_EQ(m.bodies[1].length(), 344);
         EXPECT_EQ(m.bodies[1].rightstr(2), "\r\n");
         EXPECT_EQ(m.content_type, "application/octet-stream");
         EXPECT_EQ(other(m, "Content-Transfer-Encoding"), "binary");
     }},
    // 3.1.1.12 Unusual reason phrase.
    {"unreason", true,
     [](const sip_message& m) {
         EXPECT_FALSE(m.is_request);
         EXPECT_EQ(m.status, 200);
         // Everything after the code, UTF-8 and blanks included.
         EXPECT_EQ(m.reason, m.raw.midstr(12, m.raw.find("\r\n") - 12));
         EXPECT_EQ(m.reason.length(), 74);
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.1.1.13 Empty reason phrase.
    {"noreason", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.status, 100);
         EXPECT_EQ(m.reason, "");
         EXPECT_FALSE(m.empty());
     }},
    // 3.1.2.1 Extraneous header field separators.
    {"badinv01", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.vias, (std::vector<str>{"SIP/2.0/UDP 192.0.2.15;;", ";"}));
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].display_name(), "Joe");
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.1.2.2 Content-Length larger than the message: the shorter body.
    {"clerr", false,
     [](const sip_message& m) {
         ASSERT_EQ(m.sdps.size(), 1u);
         EXPECT_EQ(m.sdps[0].m_lines.size(), 2u);
     }},
    // 3.1.2.3 Negative Content-Length: no body.
    {"ncl", false,
     [](const sip_message& m) {
         EXPECT_TRUE(m.sdps.empty());
         EXPECT_TRUE(m.bodies.empty());
         EXPECT_EQ(m.max_forwards, 254);
     }},
    // 3.1.2.4 Request scalar fields with overlarge values.
    {"scalar02", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.cseq, 4294967295u);
         EXPECT_EQ(m.cseq_method, "REGISTER");
         EXPECT_EQ(m.max_forwards, 300);
         EXPECT_EQ(read_header_unsigned(m.expires), 4294967295u);
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].get_parameter(str("expires")), "280297596632815");
     }},
    // 3.1.2.5 Response scalar fields with overlarge values.
    {"scalarlg", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.status, 503);
         EXPECT_EQ(m.cseq, 4294967295u);
         EXPECT_EQ(read_header_unsigned(other(m, "Retry-After")), 4294967295u);
         EXPECT_EQ(other(m, "Warning"), "1812 overture \"In Progress\"");
     }},
    // 3.1.2.6 Unterminated quoted string in display name.
    {"quotbal", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.call_id, "quotbal.aksdj");
         EXPECT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.1.2.7 <> enclosing Request-URI.
    {"ltgtruri", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "INVITE");
         EXPECT_EQ(uri_text(m.request_uri), "<sip:user@example.com>");
         EXPECT_EQ(m.version, "SIP/2.0");
     }},
    // 3.1.2.8 Malformed SIP Request-URI (embedded LWS).
    {"lwsruri", false,
     [](const sip_message& m) {
         EXPECT_EQ(uri_text(m.request_uri), "sip:user@example.com;");
         EXPECT_EQ(m.version, "lr");
         EXPECT_EQ(m.cseq, 2130706432u);
     }},
    // 3.1.2.9 Multiple SP separating Request-Line elements.
    {"lwsstart", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "INVITE");
         EXPECT_EQ(uri_text(m.request_uri), "sip:user@example.com");
         EXPECT_EQ(m.version, "SIP/2.0");
     }},
    // 3.1.2.10 SP characters at end of Request-Line.
    {"trws", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.version, "SIP/2.0");
         EXPECT_EQ(m.cseq, 238923u);
     }},
    // 3.1.2.11 Escaped headers in SIP Request-URI.
    {"escruri", false,
     [](const sip_message& m) { EXPECT_EQ(m.request_uri.get_header("Route"), "<sip:example.com>"); }},
    // 3.1.2.12 Invalid time zone in Date header field.
    {"baddate", false,
     [](const sip_message& m) { EXPECT_EQ(other(m, "Date"), "Fri, 01 Jan 2010 16:00:00 EST"); }},
    // 3.1.2.13 Failure to enclose name-addr URI in <>.
    {"regbadct", false,
     [](const sip_message& m) {
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].addr_spec().get_header("Route"), "<sip:sip.example.com>");
     }},
    // 3.1.2.14 Spaces within addr-spec.
    {"badaspec", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.to.display_name(), "Watson, Thomas");
         EXPECT_EQ(m.to.addr_spec().get_user(), "t.watson");
         EXPECT_EQ(m.from.display_name(), "Bell, Alexander");
     }},
    // 3.1.2.15 Non-token characters in display name.
    {"baddn", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.from.display_name(), "Bell, Alexander");
         EXPECT_EQ(m.from.tag(), "43");
         EXPECT_EQ(m.max_forwards, 70);
     }},
    // 3.1.2.16 Unknown protocol version.
    {"badvers", false, [](const sip_message& m) { EXPECT_EQ(m.version, "SIP/7.0"); }},
    // 3.1.2.17 Start line and CSeq method mismatch.
    {"mismatch01", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "OPTIONS");
         EXPECT_EQ(m.cseq_method, "INVITE");
     }},
    // 3.1.2.18 Unknown method with CSeq method mismatch.
    {"mismatch02", false,
     [](const sip_message& m) {
         EXPECT_EQ(m.method, "NEWMETHOD");
         EXPECT_EQ(m.cseq_method, "INVITE");
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.1.2.19 Overlarge response code: never wraps to a small one.
    {"bigcode", false,
     [](const sip_message& m) {
         EXPECT_FALSE(m.is_request);
         EXPECT_EQ(m.status, INT_MAX);
         EXPECT_EQ(m.reason, "better not break the receiver");
     }},
    // 3.2.1 Missing transaction identifier.
    {"badbranch", true,
     [](const sip_message& m) { EXPECT_EQ(m.vias[0], "SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK"); }},
    // 3.3.1 Missing required header fields.
    {"insuf", true,
     [](const sip_message& m) {
         EXPECT_TRUE(m.from.empty());
         EXPECT_TRUE(m.to.empty());
         EXPECT_TRUE(m.call_id.empty());
         EXPECT_EQ(m.max_forwards, 70);
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.3.2 Request-URI with unknown scheme.
    {"unkscm", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.request_uri.get_scheme(), "nobodyKnowsThisScheme");
         EXPECT_EQ(uri_text(m.request_uri), "nobodyKnowsThisScheme:totallyopaquecontent");
     }},
    // 3.3.3 Request-URI with known but atypical scheme.
    {"novelsc", true,
     [](const sip_message& m) { EXPECT_EQ(uri_text(m.request_uri), "soap.beep://192.0.2.103:3002"); }},
    // 3.3.4 Unknown URI schemes in header fields.
    {"unksm2", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.to.addr_spec().get_scheme(), "isbn");
         EXPECT_EQ(m.from.tag(), "3234233");
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].addr_spec().get_scheme(), "name");
     }},
    // 3.3.5 Proxy-Require and Require.
    {"bext01", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.get_header_values("Require"),
                   (std::vector<str>{"nothingSupportsThis", " nothingSupportsThisEither"}));
         EXPECT_EQ(other(m, "proxy-require"), "noProxiesSupportThis, norDoAnyProxiesSupportThis");
     }},
    // 3.3.6 Unknown Content-Type.
    {"invut", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.content_type, "application/unknownformat");
         ASSERT_EQ(m.bodies.size(), 1u);
         EXPECT_EQ(m.bodies[0], "<audio>\r\n <pcmu port=\"443\"/>\r\n</audio>\r\n");
     }},
    // 3.3.7 Unknown authorization scheme.
    {"regaut01", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.get_header_values("authorization"),
                   (std::vector<str>{"NoOneKnowsThisScheme opaque-data=here"}));
     }},
    // 3.3.8 Multiple values in single-value required fields: the last wins.
    {"multi01", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.cseq, 59u);
         EXPECT_EQ(m.call_id, "multi01.98asdh@192.0.2.2");
         EXPECT_EQ(m.to.addr_spec().get_host(), "example.net");
         EXPECT_EQ(m.from.tag(), "2923420123");
         EXPECT_EQ(m.max_forwards, 5);
         EXPECT_EQ(m.contacts.size(), 2u);
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.3.9 Multiple Content-Length values: the last one frames the body.
    {"mcl01", true,
     [](const sip_message& m) {
         ASSERT_EQ(m.bodies.size(), 1u);
         EXPECT_EQ(m.bodies[0], "There");
         EXPECT_EQ(m.max_forwards, 60);
     }},
    // 3.3.10 200 OK response with broadcast Via header field value.
    {"bcast", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.status, 200);
         ASSERT_EQ(m.vias.size(), 2u);
         EXPECT_EQ(m.vias[1], "SIP/2.0/UDP 255.255.255.255;branch=z9hG4bK1saber23");
     }},
    // 3.3.11 Max-Forwards of zero.
    {"zeromf", true, [](const sip_message& m) { EXPECT_EQ(m.max_forwards, 0); }},
    // 3.3.12 REGISTER with a Contact header parameter.
    {"cparam01", true,
     [](const sip_message& m) {
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].addr_spec().num_parameters(), 0);
         EXPECT_EQ(m.contacts[0].addr_spec().get_user(), "+19725552222");
     }},
    // 3.3.13 REGISTER with a URL parameter.
    {"cparam02", true,
     [](const sip_message& m) {
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_TRUE(m.contacts[0].addr_spec().has_parameter(str("unknownparam")));
     }},
    // 3.3.14 REGISTER with a URL escaped header.
    {"regescrt", true,
     [](const sip_message& m) {
         ASSERT_EQ(m.contacts.size(), 1u);
         EXPECT_EQ(m.contacts[0].addr_spec().get_header("Route"), "<sip:sip.example.com>");
         EXPECT_TRUE(m.bodies.empty());
     }},
    // 3.3.15 Unacceptable Accept offering.
    {"sdp01", true,
     [](const sip_message& m) {
         EXPECT_EQ(other(m, "Accept"), "text/nobodyKnowsThis");
         EXPECT_EQ(m.sdps.size(), 1u);
     }},
    // 3.4.1 INVITE with RFC 2543 syntax: no Content-Length, so on a stream
    // no body (the datagram case is checked below).
    {"inv2543", true,
     [](const sip_message& m) {
         EXPECT_EQ(m.from.addr_spec().get_parameter(str("user")), "phone");
         ASSERT_EQ(m.record_routes.size(), 1u);
         EXPECT_EQ(m.record_routes[0].addr_spec().get_parameter(str("maddr")), "ss1.example.com");
         EXPECT_EQ(m.max_forwards, 70);
         EXPECT_TRUE(m.sdps.empty());
     }},
};

void PrintTo(const torture_case& c, std::ostream* out)
{
    *out << c.file;
}

class rfc4475_test : public ::testing::TestWithParam<torture_case> {};

TEST_P(rfc4475_test, parses_and_writes_back_stably)
{
    mutex_guard engine(srv_run_mutex);
    const torture_case& c = GetParam();
    str text = load(c.file);
    ASSERT_FALSE(text.empty()) << c.file;
    sip_message message(text);
    EXPECT_FALSE(message.empty());
    if (c.well_formed) {
        EXPECT_EQ(message.is_request, message.status == 0);
    }
    c.check(message);

    // The written text is the writer's own form: read again, it writes the
    // same bytes, and every header survives the trip. A malformed name-address
    // (an unclosed quote) is read one way and written another, so such a
    // message settles only after its second writing.
    str written = message.serialize(peer, transport_type::udp, 0);
    ASSERT_FALSE(written.empty());
    sip_message again(written);
    str rewritten = again.serialize(peer, transport_type::udp, 0);
    if (c.well_formed) EXPECT_EQ(rewritten, written) << c.file;
    else EXPECT_EQ(sip_message(rewritten).serialize(peer, transport_type::udp, 0), rewritten) << c.file;
    EXPECT_EQ(again.other_headers.size(), message.other_headers.size());
    EXPECT_EQ(again.vias, message.vias);
    EXPECT_EQ(again.call_id, message.call_id);
    EXPECT_EQ(again.cseq, message.cseq);

    // Read as a datagram, it differs only where Content-Length is missing.
    sip_message datagram(text, transport_type::udp);
    EXPECT_EQ(datagram.serialize(peer, transport_type::udp, 0) == written, str(c.file) != str("inv2543")) << c.file;
}

INSTANTIATE_TEST_SUITE_P(torture, rfc4475_test, ::testing::ValuesIn(torture_cases),
                         [](const ::testing::TestParamInfo<torture_case>& info) { return std::string(info.param.file); });

TEST(rfc4475_table, covers_all_49_messages)
{
    EXPECT_EQ(std::size(torture_cases), 49u);
}

TEST(rfc4475_datagram, rfc2543_invite_keeps_its_body_over_udp)
{
    sip_message m(load("inv2543"), transport_type::udp);
    ASSERT_EQ(m.sdps.size(), 1u);
    EXPECT_EQ(m.sdps[0].connection_address, "192.0.2.5");
    ASSERT_EQ(m.sdps[0].m_lines.size(), 1u);
    EXPECT_EQ(m.sdps[0].m_lines[0].port, "49217");
}

// The archive's extra sample: a start line without version, a header line
// without colon.
TEST(rfc4475_sample, test_dat)
{
    sip_message m(load("test"));
    EXPECT_EQ(m.method, "INVITE");
    EXPECT_EQ(m.version, "");
    EXPECT_EQ(m.max_forwards, 68);
    EXPECT_EQ(m.to.addr_spec().get_host(), "jasomi.com");
    EXPECT_EQ(m.get_other_header("Foobar roobar", ""), "");
    EXPECT_EQ(m.get_other_header("Xyzzy-2", ""), "this is the number ten : 10");
    ASSERT_EQ(m.sdps.size(), 1u);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
