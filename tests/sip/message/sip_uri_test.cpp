// sip_uri: the split of received URIs (RFC 3261 examples, IPv6 references as
// RFC 5118 describes them, the escaped URIs of the RFC 4475 torture messages),
// byte-exact write-back of unchanged URIs, the rebuild of changed ones, and
// URI comparison.
#include "sip/message/sip_uri.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "core/string/str.h"
#include "tests/sip/message/torture_messages.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The request-URI: the second blank-separated word of the first line.
str request_uri_of(const std::string& message)
{
    size_t start = message.find(' ') + 1;
    size_t stop = message.find(' ', start);
    return str(message.data() + start, int(stop - start));
}

struct parts_case {
    const char* text;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;  // as get_host gives it
    const char* port;
};

void expect_parts(const parts_case& c)
{
    SCOPED_TRACE(c.text);
    sip_uri uri{str(c.text)};
    EXPECT_EQ(uri.get_scheme(), c.scheme);
    EXPECT_EQ(uri.get_user(), c.user);
    EXPECT_EQ(uri.get_pass(), c.password);
    EXPECT_EQ(uri.get_host(), c.host);
    EXPECT_EQ(uri.get_port(), c.port);
    // Reading parts never changes what is written.
    EXPECT_EQ(uri.serialize(), c.text);
}

TEST(sip_uri, splits_received_uris_and_writes_them_back_unchanged)
{
    const parts_case cases[] = {
        {"sip:100@pbx", "sip", "100", "", "pbx", ""},
        {"SIP:Alice@PBX.Example.COM", "SIP", "Alice", "", "pbx.example.com", ""},
        // The escaped at sign belongs to the user; the bare one ends it.
        {"sip:a%40b@pbx", "sip", "a@b", "", "pbx", ""},
        // An escaped colon neither ends the user nor the password.
        {"sip:a%3Ab:se%3acret@pbx", "sip", "a:b", "se:cret", "pbx", ""},
        {"sip:alice:@pbx", "sip", "alice", "", "pbx", ""},
        {"alice@atlanta.com", "", "alice", "", "atlanta.com", ""},
        {"pbx.example.com:5062", "", "", "", "pbx.example.com", "5062"},
        {"pbx:5062;transport=tcp", "", "", "", "pbx", "5062"},
        // The digits before a stray letter are the port; the rest is dropped.
        {"sip:pbx:5060abc", "sip", "", "", "pbx", "5060"},
        {"sip:pbx:", "sip", "", "", "pbx", ""},
        {"tel:+49-30-1234;phone-context=example.com", "tel", "+49-30-1234", "", "+49-30-1234", ""},
        // A local tel number keeps its scheme although it looks like a port.
        {"tel:1234;phone-context=+4930", "tel", "1234", "", "1234", ""},
        // Too large for a port: an unknown scheme with an opaque part.
        {"isbn:2983792873", "isbn", "", "", "2983792873", ""},
        {"", "", "", "", "", ""},
        // RFC 3261 §19.1.3.
        {"sip:alice@atlanta.com", "sip", "alice", "", "atlanta.com", ""},
        {"sip:alice:secretword@atlanta.com;transport=tcp", "sip", "alice", "secretword", "atlanta.com", ""},
        {"sips:alice@atlanta.com?subject=project%20x&priority=urgent", "sips", "alice", "", "atlanta.com", ""},
        {"sip:+1-212-555-1212:1234@gateway.com;user=phone", "sip", "+1-212-555-1212", "1234", "gateway.com", ""},
        {"sips:1212@gateway.com", "sips", "1212", "", "gateway.com", ""},
        {"sip:alice@192.0.2.4", "sip", "alice", "", "192.0.2.4", ""},
        {"sip:atlanta.com;method=REGISTER?to=alice%40atlanta.com", "sip", "", "", "atlanta.com", ""},
        {"sip:alice;day=tuesday@atlanta.com", "sip", "alice;day=tuesday", "", "atlanta.com", ""},
    };
    for (const parts_case& c : cases) expect_parts(c);
}

// RFC 5118: an IPv6 reference keeps its brackets and its colons never split
// host from port; only a colon after the "]" introduces one.
TEST(sip_uri, reads_ipv6_references)
{
    const parts_case cases[] = {
        {"sip:[2001:db8::10]", "sip", "", "", "[2001:db8::10]", ""},
        {"sip:user@[2001:db8::10]", "sip", "user", "", "[2001:db8::10]", ""},
        {"sip:caller@[2001:DB8::1]", "sip", "caller", "", "[2001:db8::1]", ""},
        // Port ambiguous: 5070 is the last group of the address, not a port.
        {"sip:[2001:db8::10:5070]", "sip", "", "", "[2001:db8::10:5070]", ""},
        {"sip:user@[2001:db8::10:5070]", "sip", "user", "", "[2001:db8::10:5070]", ""},
        // Port unambiguous.
        {"sip:[2001:db8::10]:5070", "sip", "", "", "[2001:db8::10]", "5070"},
        {"sip:user@[2001:db8::10]:5070;transport=tcp", "sip", "user", "", "[2001:db8::10]", "5070"},
        // The IPv4-embedded forms of the RFC 3261 ABNF bug, two and three colons.
        {"sip:[2001:db8::192.0.2.1]", "sip", "", "", "[2001:db8::192.0.2.1]", ""},
        {"sip:[2001:db8:::192.0.2.1]", "sip", "", "", "[2001:db8:::192.0.2.1]", ""},
        {"sip:[::ffff:192.0.2.10]:5060", "sip", "", "", "[::ffff:192.0.2.10]", "5060"},
        // Without brackets the address cannot be told from a port: the first
        // colon ends the host. The URI is still written back unchanged.
        {"sip:user@2001:db8::10", "sip", "user", "", "2001", ""},
    };
    for (const parts_case& c : cases) expect_parts(c);

    sip_uri uri(str("sip:[2001:db8::10]:5070;transport=tcp"));
    EXPECT_EQ(uri.get_host_port(), "[2001:db8::10]:5070");
    EXPECT_EQ(uri.get_parameter(str("transport")), "tcp");
    uri.set_port(str("5080"));
    EXPECT_EQ(uri.serialize(), "sip:[2001:db8::10]:5080;transport=tcp");
}

TEST(sip_uri, trims_blanks_on_first_parse)
{
    sip_uri uri(str(" \tsip:100@pbx\r\n"));
    // Unparsed, the text goes out exactly as it came.
    EXPECT_EQ(uri.serialize(), " \tsip:100@pbx\r\n");
    EXPECT_EQ(uri.get_host(), "pbx");
    EXPECT_EQ(uri.serialize(), "sip:100@pbx");
}

TEST(sip_uri, reads_parameters_and_headers)
{
    sip_uri route(str("sip:gw;lr;Transport=TCP;;maddr=10.0.0.1"));
    EXPECT_TRUE(route.has_parameter(str("LR")));
    EXPECT_EQ(route.get_parameter(str("lr")), "");
    EXPECT_EQ(route.get_parameter(str("transport")), "TCP");
    EXPECT_EQ(route.get_parameter(str("maddr")), "10.0.0.1");
    EXPECT_FALSE(route.has_parameter(str("ttl")));
    // The empty name between ";;" is no parameter.
    EXPECT_EQ(route.num_parameters(), 3);

    sip_uri with_headers(str("sip:u@h;x=1?subject&priority=urgent&=lost&body=a;b"));
    EXPECT_EQ(with_headers.num_parameters(), 1);
    EXPECT_EQ(with_headers.get_header("subject"), "");
    EXPECT_EQ(with_headers.get_header("PRIORITY"), "urgent");
    // After the "?" a ";" is part of a header value, not a parameter.
    EXPECT_EQ(with_headers.get_header("body"), "a;b");
    EXPECT_FALSE(with_headers.has_parameter(str("b")));

    sip_uri decoded(str("sip:u@h;n%61me=v%61lue%25%34%31?Route=%3Csip:example.com%3E"));
    EXPECT_EQ(decoded.get_parameter(str("name")), "value%41");
    EXPECT_EQ(decoded.get_header("route"), "<sip:example.com>");
}

TEST(sip_uri, rebuilds_changed_uris_with_escapes)
{
    struct rebuild_case {
        const char* text;
        void (*change)(sip_uri&);
        const char* written;
    };
    const rebuild_case cases[] = {
        {"sip:a%40b@pbx", [](sip_uri& u) { u.set_port(str("5070")); }, "sip:a%40b@pbx:5070"},
        {"sip:pbx:5060abc;x=y", [](sip_uri& u) { u.set_user(str("u")); }, "sip:u@pbx:5060"},
        // A parameter without a value stays bare.
        {"sip:gw;lr", [](sip_uri& u) { u.set_parameter(str("transport"), str("tcp")); },
         "sip:gw;lr;transport=tcp"},
        {"sip:gw;lr=", [](sip_uri& u) { u.set_port(str("5060")); }, "sip:gw:5060;lr"},
        // The stored name keeps its case; only the value changes.
        {"sip:gw;Transport=udp", [](sip_uri& u) { u.set_parameter(str("TRANSPORT"), str("tcp")); },
         "sip:gw;Transport=tcp"},
        {"sip:u@h?subject=x", [](sip_uri& u) { u.clear_headers(); }, "sip:u@h"},
        {"sip:u@h", [](sip_uri& u) { u.set_header(str("subject"), str("a&b=c d")); },
         "sip:u@h?subject=a%26b%3Dc%20d"},
        {"sip:u@h", [](sip_uri& u) { u.set_parameter(str("x"), str("a=b;c")); }, "sip:u@h;x=a%3Db%3Bc"},
        {"sip:u@h", [](sip_uri& u) { u.set_user(str("John Doe:1@x")); }, "sip:John%20Doe%3A1%40x@h"},
        // Host and port are never escaped.
        {"sip:u@h", [](sip_uri& u) { u.set_host(str("[2001:db8::1]")); }, "sip:u@[2001:db8::1]"},
        // Without a host, parameters and headers are not written.
        {"sip:u@h;lr?a=b", [](sip_uri& u) { u.set_host(str()); }, "sip:u@"},
        {"tel:+4930;phone-context=x", [](sip_uri& u) { u.set_scheme(str("sip")); },
         "sip:+4930;phone-context=x"},
    };
    for (const rebuild_case& c : cases) {
        SCOPED_TRACE(c.text);
        sip_uri uri{str(c.text)};
        c.change(uri);
        EXPECT_EQ(uri.serialize(), c.written);
        // The rebuilt text is stored and, where it holds every part (a URI
        // without host drops its lists), parses back to the same parts.
        sip_uri again(uri.serialize());
        if (!uri.get_host().empty()) {
            EXPECT_TRUE(again == uri);
        }
    }
}

TEST(sip_uri, builds_uris_from_parts_and_keeps_placeholders)
{
    sip_uri empty_uri;
    EXPECT_TRUE(empty_uri.empty());
    EXPECT_EQ(empty_uri.serialize(), "");

    sip_uri contact(str("sip"), str("alice smith"), str("{x-pre-adr}"), str("{x-pre-port}"));
    contact.set_parameter(str("transport"), str("{x-pre-trans}"));
    EXPECT_FALSE(contact.empty());
    EXPECT_EQ(contact.serialize(), "sip:alice%20smith@{x-pre-adr}:{x-pre-port};transport={x-pre-trans}");

    sip_uri no_host;
    no_host.set_scheme(str("sip"));
    no_host.set_user(str("100"));
    no_host.set_parameter(str("lr"), str());
    EXPECT_EQ(no_host.serialize(), "sip:100@");
}

TEST(sip_uri, assignment_and_clear_reset_the_state)
{
    sip_uri uri(str("sip:a@b;lr?x=1"));
    uri.set_user(str("c"));
    // Copies carry the changed flag and all parts.
    sip_uri copy = uri;
    EXPECT_EQ(copy.serialize(), "sip:c@b;lr?x=1");

    uri = str("sip:y@z");
    EXPECT_EQ(uri.serialize(), "sip:y@z");
    EXPECT_EQ(uri.num_parameters(), 0);
    EXPECT_EQ(uri.get_header("x"), "");
    EXPECT_EQ(uri.get_user(), "y");

    uri.clear();
    EXPECT_TRUE(uri.empty());
    EXPECT_EQ(uri.serialize(), "");
    EXPECT_EQ(uri.get_host(), "");
}

TEST(sip_uri, compares_like_rfc3261_with_the_systems_own_rules)
{
    struct compare_case {
        const char* a;
        const char* b;
        bool equal;
    };
    const compare_case cases[] = {
        {"sip:100@pbx;transport=udp", "sip:100@pbx", true},
        {"sip:100@pbx;user=phone", "sip:100@pbx", false},
        {"sip:100@pbx;TTL=1", "sip:100@pbx", false},
        {"sip:100@pbx;method=INVITE", "sip:100@pbx", false},
        {"sip:100@pbx;maddr=239.255.255.1", "sip:100@pbx", false},
        {"sip:100@PBX", "sip:100@pbx", true},
        {"sip:Alice@pbx", "sip:alice@pbx", false},
        {"sip:100@pbx", "sip:100@pbx:5060", false},
        {"sip:100@pbx?subject=x", "sip:100@pbx", false},
        {"sip:a:x@b", "sip:a:y@b", false},
        {"sip:a@b;transport=tcp", "sip:a@b;transport=udp", false},
        {"sip:a@b", "sips:a@b", false},
        {"tel:+4930", "tel:+4930;phone-context=x", true},
        // RFC 3261 §19.1.4.
        {"sip:%61lice@atlanta.com;transport=TCP", "sip:alice@AtLanTa.CoM;transport=TCP", true},
        {"sip:carol@chicago.com", "sip:carol@chicago.com;newparam=5", true},
        {"sip:carol@chicago.com;security=on", "sip:carol@chicago.com;newparam=5", true},
        {"sip:biloxi.com;transport=tcp;method=REGISTER?to=sip:bob%40biloxi.com",
         "sip:biloxi.com;method=REGISTER;transport=tcp?to=sip:bob%40biloxi.com", true},
        {"sip:alice@atlanta.com?subject=project%20x&priority=urgent",
         "sip:alice@atlanta.com?priority=urgent&subject=project%20x", true},
        {"SIP:ALICE@AtLanTa.CoM;Transport=udp", "sip:alice@AtLanTa.CoM;Transport=UDP", false},
        {"sip:bob@biloxi.com", "sip:bob@biloxi.com:5060", false},
        {"sip:carol@chicago.com", "sip:carol@chicago.com?Subject=next%20meeting", false},
        {"sip:bob@phone21.boxesbybob.com", "sip:bob@192.0.2.4", false},
        {"sip:[2001:DB8::10]:5070", "sip:[2001:db8::10]:5070", true},
    };
    for (const compare_case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        sip_uri a{str(c.a)}, b{str(c.b)};
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(b == a, c.equal);
        EXPECT_EQ(a != b, !c.equal);
    }
}

// The escaped URIs of the torture messages, read from the archive's files.
TEST(sip_uri, reads_the_escaped_uris_of_rfc4475)
{
    std::string esc01 = torture_message("esc01");
    sip_uri request_uri(request_uri_of(esc01));
    EXPECT_EQ(request_uri.get_user(), "sips:user@example.com");
    EXPECT_EQ(request_uri.get_host(), "example.net");
    EXPECT_EQ(request_uri.serialize(), "sip:sips%3Auser%40example.com@example.net");
    sip_uri to(header_value_of(esc01, "To"));
    EXPECT_EQ(to.get_user(), "user");
    EXPECT_EQ(to.get_host(), "example.com");
    // Two URIs that differ only in escaping are equal.
    EXPECT_TRUE(to == sip_uri(str("sip:user@example.com")));

    std::string escnull = torture_message("escnull");
    sip_uri null_user(header_value_of(escnull, "To"));
    EXPECT_EQ(null_user.get_user(), str("null-\0-null", 11));
    null_user.set_port(str("5060"));
    EXPECT_EQ(null_user.serialize(), "sip:null-%00-null@example.com:5060");

    sip_uri escruri(request_uri_of(torture_message("escruri")));
    EXPECT_EQ(escruri.get_header("Route"), "<sip:example.com>");
    EXPECT_EQ(escruri.get_user(), "user");
    escruri.set_header(str("Route"), str("<sip:example.com>"));
    EXPECT_EQ(escruri.serialize(), "sip:user@example.com?Route=%3Csip:example.com%3E");

    sip_uri semiuri(request_uri_of(torture_message("semiuri")));
    EXPECT_EQ(semiuri.get_user(), "user;par=u@example.net");
    EXPECT_EQ(semiuri.get_host(), "example.com");
    EXPECT_EQ(semiuri.num_parameters(), 0);

    sip_uri wsinv(request_uri_of(torture_message("wsinv")));
    EXPECT_TRUE(wsinv.has_parameter(str("unknownparam")));
    EXPECT_EQ(wsinv.get_host(), "chair-dnrc.example.com");
}

// Unknown and novel schemes are relayed as they came.
TEST(sip_uri, writes_unknown_schemes_back_byte_for_byte)
{
    sip_uri unkscm(request_uri_of(torture_message("unkscm")));
    EXPECT_EQ(unkscm.get_scheme(), "nobodyKnowsThisScheme");
    EXPECT_EQ(unkscm.serialize(), "nobodyKnowsThisScheme:totallyopaquecontent");

    sip_uri novelsc(request_uri_of(torture_message("novelsc")));
    EXPECT_EQ(novelsc.get_host(), "soap.beep");
    EXPECT_EQ(novelsc.serialize(), "soap.beep://192.0.2.103:3002");

    sip_uri isbn(header_value_of(torture_message("unksm2"), "To"));
    EXPECT_EQ(isbn.get_scheme(), "isbn");
    EXPECT_EQ(isbn.get_port(), "");
    EXPECT_EQ(isbn.serialize(), "isbn:2983792873");
}

// A host name or a bracketed IPv6 reference.
bool well_formed_host(const str& host)
{
    if (host.empty()) return false;
    bool bracketed = host[0] == '[';
    if (bracketed && host[host.length() - 1] != ']') return false;
    for (int i = bracketed ? 1 : 0; i < host.length() - (bracketed ? 1 : 0); i++) {
        char c = host[i];
        bool name_char = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
        if (!(bracketed ? std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' : name_char))
            return false;
    }
    return true;
}

// Texts made of the URI delimiters: whatever parts they give, an unchanged
// URI writes back as it came, and a rebuilt one reads back to the same parts.
TEST(sip_uri, survives_arbitrary_texts)
{
    static const char alphabet[] = "sip:@;?&=[]%<>\" ,tel0123456789aAfF.x\r\n\0\x80\xff{}";
    static const char* const hosts[] = {"pbx", "192.0.2.1", "[2001:db8::10]", "[2001:db8::10:5070]", "Ex-1.com"};
    std::mt19937 random(4475);
    auto noise = [&](int most) {
        str part;
        int length = int(random() % (most + 1));
        for (int i = 0; i < length; i++) part += alphabet[random() % (sizeof alphabet - 1)];
        return part;
    };
    int checked = 0;
    for (int round = 0; round < 20000; round++) {
        // Every other text has a real scheme and host around noisy parts.
        str text;
        if (round % 2) {
            text = noise(24);
        } else {
            text = str("sip:") + noise(6) + str(":") + noise(6) + str("@") + str(hosts[random() % 5]) +
                   str(";") + noise(8);
        }
        SCOPED_TRACE(::testing::PrintToString(text));
        sip_uri uri(text);
        uri.get_host_port();
        uri.get_user();
        uri.num_parameters();
        EXPECT_EQ(uri.serialize(), text.trim(whitespace_str));

        uri.set_port(str("5070"));
        str rebuilt = uri.serialize();
        sip_uri again(rebuilt);
        EXPECT_EQ(again.serialize(), rebuilt);
        // The host is written as it is, so only a well-formed one keeps the
        // delimiters apart; a password is written only after a user.
        if (well_formed_host(uri.get_host()) && !uri.get_scheme().empty() &&
            (!uri.get_user().empty() || uri.get_pass().empty())) {
            checked++;
            EXPECT_EQ(again.get_port(), "5070");
            EXPECT_EQ(again.get_user(), uri.get_user());
            EXPECT_EQ(again.get_pass(), uri.get_pass());
            EXPECT_EQ(again.num_parameters(), uri.num_parameters());
            EXPECT_TRUE(again == uri);
        }
    }
    EXPECT_GT(checked, 5000);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
