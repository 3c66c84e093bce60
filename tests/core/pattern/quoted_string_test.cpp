// Quoted strings and quote-aware lists, against the Digest example of RFC 7616
// section 3.9.1 and the torture messages of RFC 4475 section 3.1.1.
#include "core/pattern/quoted_string.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/str_test_util.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The message as stored, CR LF and all (tests run in the tests folder).
std::string torture_message(const char* name)
{
    std::ifstream in(tests_source() / "data/rfc4475" / name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of the header line that starts with prefix, folded continuation
// lines included, as a SIP parser would hand it on.
str header_after(const std::string& message, const std::string& prefix)
{
    size_t at = message.find("\r\n" + prefix);
    EXPECT_NE(at, std::string::npos) << prefix;
    if (at == std::string::npos) return str();
    size_t start = at + 2 + prefix.size();
    size_t end = start;
    for (;;) {
        end = message.find("\r\n", end);
        if (end == std::string::npos || (message[end + 2] != ' ' && message[end + 2] != '\t')) break;
        end += 2;
    }
    return value_of(message.substr(start, end - start));
}

TEST(unquote, takes_the_content_between_the_quotes)
{
    EXPECT_EQ(unquote("\"abc\""), "abc");
    EXPECT_EQ(unquote("\"a\\\"b\"x"), "a\"b");
    EXPECT_EQ(unquote("\"abc"), "abc");
    EXPECT_EQ(unquote("xabc\""), "abc");
    EXPECT_EQ(unquote(""), "");
    EXPECT_EQ(unquote("\""), "");
    EXPECT_EQ(unquote("\"\""), "");
}

TEST(unquote, escaped_backslash_before_the_closing_quote_ends_the_string)
{
    // "a\\" holds a, backslash; the quote after it closes the string, so the
    // name-addr that follows stays out of the content.
    EXPECT_EQ(unquote("\"a\\\\\" <sip:x@example.com>"), "a\\");
    // Unescaped backslashes before letters, as some clients send user names.
    EXPECT_EQ(unquote("\"DOMAIN\\user\""), "DOMAIN\\user");
    EXPECT_EQ(unquote("\"tail\\"), "tail\\");
}

TEST(unquote, reverses_quote_and_quote_escaped)
{
    const str values[] = {
        "plain", "a\"b\\c", "\\\\", "\"", str("n\0l\x01\x7f", 5), "gr\xc3\xbc\xc3\x9f" "e", "DOMAIN\\user", "",
    };
    for (const str& value : values) {
        EXPECT_EQ(unquote(quote(value)), value) << text_of(value);
        EXPECT_EQ(unquote(quote_escaped(value)), value) << text_of(value);
    }
}

TEST(quote, escapes_quote_and_backslash_only)
{
    EXPECT_EQ(quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(quote(""), "\"\"");
    EXPECT_EQ(quote("x\ty\x01"), "\"x\ty\x01\"");
}

TEST(quote_escaped, escapes_everything_outside_printable_quoted_text)
{
    EXPECT_EQ(quote_escaped("a b"), "\"a b\"");
    EXPECT_EQ(quote_escaped("\xc3"), "\"\\\xc3\"");
    EXPECT_EQ(quote_escaped("x\ty"), "\"x\\\ty\"");
    EXPECT_EQ(quote_escaped(str("\0\x7f\x80!#[]~", 8)), value_of(std::string("\"\\\0\\\x7f\\\x80!#[]~\"", 13)));
    EXPECT_EQ(quote_escaped("q\"b\\"), "\"q\\\"b\\\\\"");
}

TEST(quote, line_breaks_cannot_end_the_header_line)
{
    // A display name from a form must not smuggle in a header of its own.
    EXPECT_EQ(quote("Bob\r\nVia: evil"), "\"Bob  Via: evil\"");
    EXPECT_EQ(quote_escaped("Bob\r\nVia: evil"), "\"Bob  Via: evil\"");
    EXPECT_EQ(quote("\n"), "\" \"");
}

TEST(is_token, accepts_only_token_characters)
{
    EXPECT_TRUE(is_token(""));
    EXPECT_TRUE(is_token("abc-1.2"));
    EXPECT_TRUE(is_token("!%*_+`'~"));
    EXPECT_FALSE(is_token("a b"));
    EXPECT_FALSE(is_token("a:b"));
    EXPECT_FALSE(is_token("a\"b"));
    EXPECT_FALSE(is_token("\xc3\xa9"));
    EXPECT_FALSE(is_token(str("a\0", 2)));
}

TEST(get_list_item, honours_quotes_and_escapes)
{
    struct {
        const char* text;
        int n;
        char separator;
        const char* item;
    } cases[] = {
        {"a, \"b,c\" ,d", 0, ',', "a"},
        {"a, \"b,c\" ,d", 1, ',', "\"b,c\""},
        {"a, \"b,c\" ,d", 2, ',', "d"},
        {"a, \"b,c\" ,d", 3, ',', ""},
        {"a\\,b", 0, ',', "a\\"},
        {"a\\,b", 1, ',', "b"},
        {"\"x\\\",y\",z", 0, ',', "\"x\\\",y\""},
        {"\"x\\\",y\",z", 1, ',', "z"},
        {"one;\"open,;", 0, ';', "one"},
        {"one;\"open,;", 1, ';', ""},
        {"", 0, ',', ""},
        {",,", 1, ',', ""},
        {" \t\r\nspaced\r\n ", 0, ',', "spaced"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(get_list_item(c.text, c.n, c.separator), c.item) << c.text << " #" << c.n;
    }
}

TEST(get_list_parameter, names_ignore_case_and_quoted_separators_do_not_count)
{
    const str digest = "Digest realm=\"x,y\", nonce=\"abc\"";
    EXPECT_EQ(get_list_parameter(digest, "NONCE", ','), "abc");
    EXPECT_EQ(get_list_parameter(digest, "Digest realm", ','), "x,y");
    EXPECT_EQ(get_list_parameter(digest, "realm", ','), "");
    EXPECT_EQ(get_list_parameter(digest, "qop", ','), "");

    EXPECT_EQ(get_list_parameter("tag=1;lr;x=2", "lr", ';'), "");
    EXPECT_EQ(get_list_parameter("tag=1;lr;x=2", "x", ';'), "2");
    EXPECT_EQ(get_list_parameter("tag=1;lr;x=2", "TAG", ';'), "1");
    EXPECT_EQ(get_list_parameter("a=b=c", "a=b", ';'), "c");
    EXPECT_EQ(get_list_parameter("k=\"v;=w\";m=1", "m", ';'), "1");
    EXPECT_EQ(get_list_parameter("k=\"v;=w\";m=1", "k", ';'), "v;=w");
}

// RFC 7616 section 3.9.1: the client's answers to the challenge for user
// "Mufasa", first with MD5, then with SHA-256.
const char* const rfc7616_md5_authorization =
    "Digest username=\"Mufasa\",\r\n"
    "    realm=\"http-auth@example.org\",\r\n"
    "    uri=\"/dir/index.html\",\r\n"
    "    algorithm=MD5,\r\n"
    "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
    "    nc=00000001,\r\n"
    "    cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\",\r\n"
    "    qop=auth,\r\n"
    "    response=\"8ca523f5e9506fed4657c9700eebdbec\",\r\n"
    "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

const char* const rfc7616_sha256_authorization =
    "Digest username=\"Mufasa\",\r\n"
    "    realm=\"http-auth@example.org\",\r\n"
    "    uri=\"/dir/index.html\",\r\n"
    "    algorithm=SHA-256,\r\n"
    "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
    "    nc=00000001,\r\n"
    "    cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\",\r\n"
    "    qop=auth,\r\n"
    "    response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\",\r\n"
    "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

const char* const rfc7616_challenge =
    "Digest\r\n"
    "    realm=\"http-auth@example.org\",\r\n"
    "    qop=\"auth, auth-int\",\r\n"
    "    algorithm=SHA-256,\r\n"
    "    nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\",\r\n"
    "    opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";

TEST(get_list_parameter, reads_the_rfc7616_authorization)
{
    const str header = rfc7616_md5_authorization;
    // The first key runs from the start of the value, scheme included: the
    // authentication code strips "Digest" before asking for username.
    EXPECT_EQ(get_list_parameter(header, "username", ','), "");
    EXPECT_EQ(get_list_parameter(header, "Digest username", ','), "Mufasa");
    const str parameters = header.midstr(6);
    struct {
        const char* name;
        const char* value;
    } expected[] = {
        {"username", "Mufasa"},
        {"realm", "http-auth@example.org"},
        {"uri", "/dir/index.html"},
        {"algorithm", "MD5"},
        {"nonce", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"},
        {"nc", "00000001"},
        {"cnonce", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ"},
        {"qop", "auth"},
        {"response", "8ca523f5e9506fed4657c9700eebdbec"},
        {"opaque", "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"},
        {"Response", "8ca523f5e9506fed4657c9700eebdbec"},
        {"userhash", ""},
    };
    for (const auto& e : expected) EXPECT_EQ(get_list_parameter(parameters, e.name, ','), e.value) << e.name;

    const str sha = str(rfc7616_sha256_authorization).midstr(6);
    EXPECT_EQ(get_list_parameter(sha, "algorithm", ','), "SHA-256");
    EXPECT_EQ(get_list_parameter(sha, "response", ','),
              "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");

    // Items come back with their quotes; unquote gives the same as the lookup.
    EXPECT_EQ(get_list_item(parameters, 1, ','), "realm=\"http-auth@example.org\"");
    EXPECT_EQ(unquote(get_list_item(parameters, 4, ',').midstr(6)), "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v");
    EXPECT_EQ(get_list_item(parameters, 10, ','), "");
}

TEST(get_list_parameter, reads_the_rfc7616_challenge_with_a_quoted_list)
{
    const str challenge = str(rfc7616_challenge).midstr(6);
    const str qop = get_list_parameter(challenge, "qop", ',');
    EXPECT_EQ(qop, "auth, auth-int");
    EXPECT_EQ(get_list_item(qop, 0, ','), "auth");
    EXPECT_EQ(get_list_item(qop, 1, ','), "auth-int");
    EXPECT_EQ(get_list_parameter(challenge, "realm", ','), "http-auth@example.org");
    EXPECT_EQ(get_list_parameter(challenge, "opaque", ','), "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS");
}

TEST(rfc4475, display_names_with_escaped_quotes_and_backslashes)
{
    // wsinv: "J Rosenberg \\\"" holds an escaped backslash and an escaped
    // quote; the content ends in a backslash and a quote.
    const std::string wsinv = torture_message("wsinv.dat");
    const str from = header_after(wsinv, "from   : ");
    EXPECT_EQ(unquote(get_list_item(from, 0, ';')), "J Rosenberg \\\"");
    EXPECT_EQ(unquote(from), "J Rosenberg \\\"");
    EXPECT_EQ(get_list_parameter(from, "tag", ';'), "98asjd8");

    // m: "Quoted string \"\"" holds two escaped quotes; the ';' and '=' of the
    // folded parameters after it still count.
    const str contact = header_after(wsinv, "m:");
    EXPECT_EQ(unquote(contact), "Quoted string \"\"");
    EXPECT_EQ(get_list_item(contact, 0, ';'), "\"Quoted string \\\"\\\"\" <sip:jdrosen@example.com>");
    EXPECT_EQ(get_list_parameter(contact, "newparam", ';'), "newvalue");
    EXPECT_EQ(get_list_parameter(contact, "q", ';'), "0.33");
    EXPECT_EQ(get_list_parameter(contact, "secondparam", ';'), "");

    const str to = header_after(wsinv, "TO :");
    EXPECT_EQ(get_list_parameter(to, "tag", ';'), "1918181833n");

    // The two Via values of the folded compact header, separated by a comma.
    const str via = header_after(wsinv, "v:");
    EXPECT_EQ(get_list_parameter(get_list_item(via, 0, ','), "branch", ';'), "z9hG4bK9ikj8");
    EXPECT_EQ(get_list_parameter(get_list_item(via, 1, ','), "branch", ';'), "z9hG4bK30239");
}

TEST(rfc4475, escaped_control_bytes_and_token_characters)
{
    // intmeth: the display name escapes BEL, NUL and DEL with backslashes.
    const std::string intmeth = torture_message("intmeth.dat");
    const str to = header_after(intmeth, "To: ");
    EXPECT_EQ(unquote(to), value_of(std::string("BEL:\x07 NUL:\0 DEL:\x7f", 17)));
    // Escaping the content again gives back the bytes of the message.
    EXPECT_EQ(quote_escaped(unquote(to)), to.leftstr(22));

    // The method and the odd parameter names are tokens; the parameter value
    // is a quoted UTF-8 word.
    EXPECT_TRUE(is_token("!interesting-Method0123456789_*+`.%indeed'~"));
    const str from = header_after(intmeth, "From: ");
    EXPECT_EQ(get_list_parameter(from, "tag", ';'), "_token~1'+`*%!-.");
    EXPECT_EQ(get_list_parameter(from, "fromParam''~+*_!.-%", ';'),
              "\xd1\x80\xd0\xb0\xd0\xb1\xd0\xbe\xd1\x82\xd0\xb0\xd1\x8e\xd1\x89\xd0\xb8\xd0\xb9");
    EXPECT_TRUE(is_token("fromParam''~+*_!.-%"));
    const str via = header_after(intmeth, "Via: ");
    EXPECT_EQ(get_list_parameter(via, "branch", ';'), "z9hG4bK-.!%66*_+`'~");
}

TEST(rfc4475, separators_inside_and_unbalanced_quotes)
{
    // badaspec: the comma of "Bell, Alexander" does not split the From value.
    const str from = header_after(torture_message("badaspec.dat"), "From: ");
    EXPECT_EQ(get_list_item(from, 0, ','), "\"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=433423");
    EXPECT_EQ(get_list_item(from, 1, ','), "");
    EXPECT_EQ(unquote(from), "Bell, Alexander");
    EXPECT_EQ(get_list_parameter(from, "tag", ';'), "433423");

    // quotbal: the quote never closes, so the whole value is one open string.
    const str to = header_after(torture_message("quotbal.dat"), "To: ");
    EXPECT_EQ(get_list_item(to, 0, ','), "");
    EXPECT_EQ(unquote(to), "Mr. J. User <sip:j.user@example.com>");

    // esc02: percent signs in a quoted string are not escapes.
    const str esc = header_after(torture_message("esc02.dat"), "To: ");
    EXPECT_EQ(unquote(esc), "%Z%45");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
