// from_to_spec: the split of name-addr and addr-spec values (RFC 3261 and
// RFC 4475 values included), header parameters, the two ways of writing a
// value back, and the quoting that keeps rebuilt values well-formed.
#include "sip/message/from_to_spec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <iterator>
#include <string>

#include "core/pattern/quoted_string.h"
#include "core/string/str.h"
#include "tests/sip/message/torture_messages.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct split_case {
    const char* text;
    const char* display_name;
    const char* address;  // the address as written
    const char* tag;
    const char* parameters;  // "name=value" pairs joined by "|"
    const char* name_addr;
};

std::string parameters_of(const from_to_spec& value, const char* expected)
{
    // Rebuilds the list through get_parameter in the order the case names.
    std::string out;
    std::string names(expected);
    size_t start = 0;
    while (start < names.size()) {
        size_t bar = names.find('|', start);
        if (bar == std::string::npos) bar = names.size();
        std::string pair = names.substr(start, bar - start);
        std::string name = pair.substr(0, pair.find('='));
        str got = value.get_parameter(str(name.c_str()));
        if (!out.empty()) out += '|';
        out += name + "=" + std::string(got.get_chars() ? got.get_chars() : "", size_t(got.length()));
        start = bar + 1;
    }
    return out;
}

TEST(from_to_spec, splits_values_into_their_parts)
{
    const split_case cases[] = {
        {"\"Desk 1\" <sip:100@pbx;transport=udp>;tag=x1;expires=60", "Desk 1", "sip:100@pbx;transport=udp", "x1",
         "expires=60", "\"Desk 1\" <sip:100@pbx;transport=udp>;tag=x1;expires=60"},
        {"\"A \\\"B\\\" \\\\C\" <sip:a@b>", "A \"B\" \\C", "sip:a@b", "", "", "\"A \\\"B\\\" \\\\C\" <sip:a@b>"},
        {"Desk 1 <sip:100@pbx>", "Desk 1", "sip:100@pbx", "", "", "Desk 1 <sip:100@pbx>"},
        // addr-spec form: every parameter after the URI is a header parameter.
        {"sip:100@pbx;tag=7", "", "sip:100@pbx", "7", "", "<sip:100@pbx>;tag=7"},
        {"<sip:100@pbx;lr>", "", "sip:100@pbx;lr", "", "", "<sip:100@pbx;lr>"},
        // A parameter without a value is written bare.
        {"<sip:gw>;lr;tag=5", "", "sip:gw", "5", "lr=", "<sip:gw>;tag=5;lr"},
        {"<sip:a@b>;x=\"a b\";y=\"q\\\"r\"", "", "sip:a@b", "", "x=a b|y=q\"r",
         "<sip:a@b>;x=\"a b\";y=\"q\\\"r\""},
        // Blanks around "=" and ";" are allowed (RFC 3261 LWS).
        {"<sip:a@b> ; x = 1 ; flag ;q=0.5", "", "sip:a@b", "", "x=1|flag=|q=0.5", "<sip:a@b>;x=1;flag;q=0.5"},
        // "x=" without a value: the next parameter is not swallowed.
        {"<sip:a@b>;x=;y=1", "", "sip:a@b", "", "x=|y=1", "<sip:a@b>;x;y=1"},
        // An IPv6 reference as a value keeps its colons.
        {"<sip:a@[2001:db8::1]:5070>;received=[2001:db8::9:255];rport=5060", "", "sip:a@[2001:db8::1]:5070", "",
         "received=[2001:db8::9:255]|rport=5060", "<sip:a@[2001:db8::1]:5070>;received=[2001:db8::9:255];rport=5060"},
        // An unclosed quote: the value is kept from the quote to the end.
        {"<sip:a@b>;x=\"abc", "", "sip:a@b", "", "x=\"abc", "<sip:a@b>;x=\"\\\"abc\""},
        // Without ">" everything after "<" is the address.
        {"<sip:a@b;tag=1", "", "sip:a@b;tag=1", "", "", "<sip:a@b;tag=1>"},
        // RFC 3261 §20.20, §20.39 and §20.10.
        {"The Operator <sip:operator@cs.columbia.edu>;tag=287447", "The Operator", "sip:operator@cs.columbia.edu",
         "287447", "", "The Operator <sip:operator@cs.columbia.edu>;tag=287447"},
        {"\"Bob\" <sips:bob@biloxi.com> ;tag=a48s", "Bob", "sips:bob@biloxi.com", "a48s", "",
         "\"Bob\" <sips:bob@biloxi.com>;tag=a48s"},
        {"sip:+12125551212@phone2net.com;tag=887s", "", "sip:+12125551212@phone2net.com", "887s", "",
         "<sip:+12125551212@phone2net.com>;tag=887s"},
        {"\"Mr. Watson\" <sip:watson@worcester.bell-telephone.com>;q=0.7; expires=3600", "Mr. Watson",
         "sip:watson@worcester.bell-telephone.com", "", "q=0.7|expires=3600",
         "\"Mr. Watson\" <sip:watson@worcester.bell-telephone.com>;q=0.7;expires=3600"},
        {"", "", "", "", "", "<>"},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.text);
        from_to_spec value{str(c.text)};
        EXPECT_EQ(value.display_name(), c.display_name);
        sip_uri address = value.addr_spec();
        EXPECT_EQ(address.serialize(), c.address);
        EXPECT_EQ(value.tag(), c.tag);
        EXPECT_EQ(parameters_of(value, c.parameters), c.parameters);
        EXPECT_EQ(value.name_addr(), c.name_addr);
        EXPECT_EQ(value.get_parameter(str("tag")), "");
        // Nothing was marked: the value is written back as it came.
        EXPECT_EQ(value.serialize(), c.text);
    }
}

TEST(from_to_spec, tells_header_parameters_from_uri_parameters)
{
    // RFC 4475 cparam01 and cparam02.
    from_to_spec addr_spec(str("sip:+19725552222@gw1.example.net;unknownparam"));
    EXPECT_EQ(addr_spec.addr_spec().num_parameters(), 0);
    EXPECT_EQ(addr_spec.name_addr(), "<sip:+19725552222@gw1.example.net>;unknownparam");
    from_to_spec name_addr(str("<sip:+19725552222@gw1.example.net;unknownparam>"));
    EXPECT_TRUE(name_addr.addr_spec().has_parameter(str("unknownparam")));
    EXPECT_EQ(name_addr.name_addr(), "<sip:+19725552222@gw1.example.net;unknownparam>");
}

TEST(from_to_spec, rebuilds_only_after_a_marking_operation)
{
    from_to_spec value(str("sip:100@pbx;tag=7"));
    value.set_tag(str("8"));
    EXPECT_EQ(value.serialize(), "sip:100@pbx;tag=8");

    // Changes that do not mark show in name_addr at once, in serialize once a
    // marking operation has run.
    from_to_spec to(str("<sip:100@pbx>;tag=1;x=2"));
    to.clear_tag();
    to.set_parameter(str("x"), str("3"));
    to.add_parameter(str("x"), str("4"));
    to.addr_spec().set_port(str("5070"));
    EXPECT_EQ(to.name_addr(), "<sip:100@pbx:5070>;x=3;x=4");
    EXPECT_EQ(to.serialize(), "<sip:100@pbx>;tag=1;x=2");
    to.set_display_name(str("Desk"));
    EXPECT_EQ(to.serialize(), "Desk <sip:100@pbx:5070>;x=3;x=4");
    EXPECT_EQ(to.get_parameter(str("X")), "3");

    // The tag goes through the parameter operations too.
    to.set_parameter(str("TAG"), str("t1"));
    EXPECT_EQ(to.tag(), "t1");
    to.add_parameter(str("tag"), str("t2"));
    EXPECT_EQ(to.tag(), "t2");
    to.clear_other_parameters();
    to.set_tag(str("t3"));
    EXPECT_EQ(to.serialize(), "Desk <sip:100@pbx:5070>;tag=t3");
}

TEST(from_to_spec, chooses_the_written_form)
{
    // A URI parameter forces angle brackets once the value is rebuilt.
    from_to_spec route(str("<sip:100@pbx;lr>"));
    route.set_tag(str("1"));
    EXPECT_EQ(route.serialize(), "<sip:100@pbx;lr>;tag=1");

    from_to_spec plain{sip_uri(str("sip:100@pbx"))};
    EXPECT_EQ(plain.serialize(), "sip:100@pbx");
    from_to_spec with_parameter{sip_uri(str("sip:100@pbx;transport=tcp"))};
    EXPECT_EQ(with_parameter.serialize(), "<sip:100@pbx;transport=tcp>");
    // So do URI headers and commas (RFC 3261 §20.10).
    from_to_spec with_header{sip_uri(str("sip:100@pbx?subject=x"))};
    EXPECT_EQ(with_header.serialize(), "<sip:100@pbx?subject=x>");
    from_to_spec with_comma{sip_uri(str("sip:a,b@pbx"))};
    EXPECT_EQ(with_comma.serialize(), "<sip:a,b@pbx>");

    // A default value is in name-addr form and quotes its display name.
    from_to_spec built;
    built.set_addr_spec(sip_uri(str("sip:100@pbx")));
    built.set_display_name(str("Desk 1"));
    EXPECT_EQ(built.serialize(), "\"Desk 1\" <sip:100@pbx>");
    from_to_spec bare_uri;
    bare_uri.set_addr_spec(sip_uri(str("sip:100@pbx")));
    EXPECT_EQ(bare_uri.serialize(), "<sip:100@pbx>");

    // The addr-spec form quotes a value that is not a token, as name_addr does.
    from_to_spec spaced(str("sip:a@b;x=1"));
    spaced.set_parameter(str("x"), str("a b;c"));
    spaced.set_tag(str("t"));
    EXPECT_EQ(spaced.serialize(), "sip:a@b;tag=t;x=\"a b;c\"");
}

TEST(from_to_spec, quotes_display_names_that_cannot_stand_bare)
{
    struct quote_case {
        const char* name;
        bool force;
        const char* written;
    };
    const quote_case cases[] = {
        {"Desk 1", false, "Desk 1"},
        {"Desk 1", true, "\"Desk 1\""},
        {"say \"hi\"", false, "\"say \\\"hi\\\"\""},
        {"back\\slash", true, "\"back\\\\slash\""},
        // Separators and bytes outside the token set make a bare name invalid.
        {"Bell, Alexander", false, "\"Bell, Alexander\""},
        {"Evil <sip:x@y>", false, "\"Evil <sip:x@y>\""},
        {"J\xC3\xBCrgen", false, "\"J\xC3\xBCrgen\""},
        // A line end from outside never ends the header.
        {"a\r\nVia: x", false, "\"a  Via: x\""},
        {"", false, ""},
    };
    for (const quote_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quote_display_name(str(c.name), c.force), c.written);
    }

    // The RFC 4475 baddn value is relayed unchanged and rebuilt well-formed.
    std::string baddn = torture_message("baddn");
    from_to_spec from(header_value_of(baddn, "From"));
    EXPECT_EQ(from.display_name(), "Bell, Alexander");
    EXPECT_EQ(from.tag(), "43");
    EXPECT_EQ(from.serialize(), "Bell, Alexander <sip:a.g.bell@example.com>;tag=43");
    EXPECT_EQ(from.name_addr(), "\"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=43");
}

TEST(from_to_spec, token_characters_are_those_of_rfc3261)
{
    for (int c = 0; c < 256; c++) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool mark = c != 0 && std::string("-.!%*_+`'~").find(char(c)) != std::string::npos;
        EXPECT_EQ(is_token_char(char(c)), alnum || mark) << c;
    }
}

TEST(from_to_spec, new_text_replaces_everything)
{
    from_to_spec value(str("\"A\" <sip:a@b>;tag=1;x=2"));
    EXPECT_EQ(value.tag(), "1");
    value = str("sip:c@d");
    EXPECT_EQ(value.tag(), "");
    EXPECT_EQ(value.get_parameter(str("x")), "");
    EXPECT_EQ(value.display_name(), "");
    EXPECT_EQ(value.addr_spec().get_user(), "c");
    value.set_tag(str("9"));
    EXPECT_EQ(value.serialize(), "sip:c@d;tag=9");

    value = str("");
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(value.serialize(), "");
    from_to_spec copy = value;
    EXPECT_TRUE(copy.empty());

    value = str("<sip:a@b>;tag=1");
    value.clear();
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(value.serialize(), "");
    EXPECT_EQ(value.tag(), "");
}

// Name-addresses of the torture messages, read from the archive's files.
TEST(from_to_spec, reads_the_name_addresses_of_rfc4475)
{
    std::string esc01 = torture_message("esc01");
    from_to_spec from(header_value_of(esc01, "From"));
    EXPECT_EQ(from.addr_spec().get_user(), "I have spaces");
    EXPECT_EQ(from.tag(), "938");
    from_to_spec contact(header_value_of(esc01, "Contact"));
    const sip_uri& contact_uri = contact.addr_spec();
    EXPECT_EQ(contact_uri.get_user(), "caller");
    EXPECT_TRUE(contact_uri.has_parameter(str("lr")));
    EXPECT_EQ(contact_uri.get_parameter(str("name")), "value%41");
    // Unchanged, the escapes go out as they came.
    EXPECT_EQ(contact.name_addr(), "<sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31>");

    std::string escnull = torture_message("escnull");
    from_to_spec first(header_value_of(escnull, "Contact", 0));
    from_to_spec second(header_value_of(escnull, "Contact", 1));
    EXPECT_EQ(first.addr_spec().get_user(), str("\0", 1));
    EXPECT_EQ(second.addr_spec().get_user(), str("\0\0", 2));
    from_to_spec null_from(header_value_of(escnull, "From"));
    EXPECT_EQ(null_from.tag(), "839923423");
    EXPECT_EQ(null_from.addr_spec().get_user(), str("null-\0-null", 11));

    std::string wsinv = torture_message("wsinv");
    from_to_spec ws_to(header_value_of(wsinv, "TO"));
    EXPECT_EQ(ws_to.tag(), "1918181833n");
    EXPECT_EQ(ws_to.addr_spec().get_host(), "chair-dnrc.example.com");
    from_to_spec ws_from(header_value_of(wsinv, "from"));
    EXPECT_EQ(ws_from.display_name(), "J Rosenberg \\\"");
    EXPECT_EQ(ws_from.tag(), "98asjd8");
    EXPECT_EQ(ws_from.addr_spec().get_user(), "jdrosen");
    from_to_spec ws_contact(header_value_of(wsinv, "m"));
    EXPECT_EQ(ws_contact.display_name(), "Quoted string \"\"");
    EXPECT_EQ(ws_contact.get_parameter(str("newparam")), "newvalue");
    EXPECT_EQ(ws_contact.get_parameter(str("q")), "0.33");
    EXPECT_EQ(ws_contact.name_addr(),
              "\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com>;newparam=newvalue;secondparam;q=0.33");
    from_to_spec ws_route(header_value_of(wsinv, "Route"));
    EXPECT_EQ(ws_route.addr_spec().get_parameter(str("unknownwith")), "value");
    EXPECT_TRUE(ws_route.addr_spec().has_parameter(str("unknown-no-value")));

    from_to_spec lwsdisp(header_value_of(torture_message("lwsdisp"), "From"));
    EXPECT_EQ(lwsdisp.display_name(), "caller");
    EXPECT_EQ(lwsdisp.tag(), "323");

    // An unbalanced quote (quotbal) reads as something and goes back unchanged.
    str unbalanced = header_value_of(torture_message("quotbal"), "To");
    from_to_spec quotbal(unbalanced);
    EXPECT_EQ(quotbal.display_name(), "Mr. J. User <sip:j.user@example.com>");
    EXPECT_EQ(quotbal.serialize(), unbalanced);
}

// Arbitrary texts are written back as they came; rebuilt values of arbitrary
// display names and parameters read back to the same value.
TEST(from_to_spec, survives_arbitrary_texts)
{
    static const char alphabet[] = "\"<>;=\\ ,:@[]tagx0123456789.\r\n\t\0\xC3\xBC%";
    static const char* const addresses[] = {"sip:100@pbx", "sip:a@[2001:db8::1]:5070;lr", "tel:+4930;phone-context=x",
                                            "sips:b@example.com?subject=x"};
    std::mt19937 random(3261);
    auto noise = [&](int most) {
        str part;
        int length = int(random() % (most + 1));
        for (int i = 0; i < length; i++) part += alphabet[random() % (sizeof alphabet - 1)];
        return part;
    };
    for (int round = 0; round < 20000; round++) {
        str text = noise(30);
        SCOPED_TRACE(::testing::PrintToString(text));
        from_to_spec value(text);
        value.display_name();
        value.addr_spec().get_host();
        value.tag();
        EXPECT_EQ(value.serialize(), text);
        value.name_addr();

        str built = (round % 2 ? quote(noise(8)) : str("Desk 1")) + str(" <") + str(addresses[random() % 4]) +
                    str(">;") + noise(16);
        from_to_spec first(built);
        str written = first.name_addr();
        from_to_spec second(written);
        EXPECT_EQ(second.name_addr(), written) << ::testing::PrintToString(built);
        EXPECT_EQ(second.display_name(), first.display_name());
        EXPECT_EQ(second.tag(), first.tag());
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
