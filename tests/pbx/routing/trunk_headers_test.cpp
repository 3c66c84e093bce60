// Trunk header templates: the expansion rules (variables, quoting,
// conditionals, lone braces), the headers of a call built from a trunk's
// templates, and values that must not carry secrets or line breaks.
#include "pbx/routing/trunk_headers.h"

#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/caller_numbers.h"

#include <gtest/gtest.h>

#include "tests/pbx/routing/trunk_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_header_templates : public trunk_fixture {};

TEST_F(trunk_header_templates, expansion_follows_the_template_rules)
{
    header_variables v;
    set_header_variable(v, "clip", str("true"));
    set_header_variable(v, "name", str("A \"B\" \\C"));
    set_header_variable(v, "empty", str());
    set_header_variable(v, "open", str("{"));
    set_header_variable(v, "close", str("}"));
    set_header_variable(v, "marker", str("{clip}"));
    set_header_variable(v, "from", str("F"));
    struct expansion_case {
        const char* text;
        const char* expected;
    };
    const expansion_case cases[] = {
        {"{if clip true}id{fi clip true}", "id"},
        {"{if clip false}id{fi clip false}", ""},
        {"{ifn empty }x{fin empty }", ""},
        {"{ifn clip }x{fin clip }", "x"},
        {"{if nosuch }x{fi nosuch }", "x"},
        {"\"{name}\" <sip:x>", "\"A \\\"B\\\" \\\\C\" <sip:x>"},
        {"{name}", "A \"B\" \\C"},
        {"{open}x{close}", "{x}"},
        {"{marker}", "{clip}"},
        {"a{from", "afrom"},
        {"a}b<c>", "a}b<c>"},
        {"{ from }|{from extra}|{\tfrom\r\n}", "F|F|F"},
        {"{nosuch}x", "x"},
        // A closing marker that does not match its opening one keeps the
        // rest suppressed.
        {"{if clip false}a{fi clip true}b", ""},
        // Nested blocks.
        {"{if clip true}1{ifn clip true}2{fin clip true}3{fi clip true}", "13"},
    };
    for (const expansion_case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_of(expand_trunk_header(v, str(c.text))), c.expected);
    }
}

TEST_F(trunk_header_templates, a_missing_variable_is_logged_only_in_conditions)
{
    system_log_capture captured({log_category::TRUNK});
    header_variables v;
    expand_trunk_header(v, str("{nosuch}"));
    EXPECT_EQ(captured.count_containing("Trunk header replacement variable not found"), 0);
    expand_trunk_header(v, str("{if nosuch }x{fi nosuch }"));
    EXPECT_EQ(captured.count_containing("not found in if nosuch"), 1);
    EXPECT_EQ(captured.count_containing("not found in fi nosuch"), 1);
}

class trunk_request_header_build : public trunk_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        trunk_fixture::SetUp();
        set_codes("1", "212");
        caller = make_extension(domain, {"201"});
        users.set(caller, users_col::ani, str("+12125550177"), false);
        trunk = add_trunk({{trunks_col::name, "Main"},
                           {trunks_col::glob, "nanpa"},
                           {trunks_col::reg_display, "Main Line"},
                           {trunks_col::reg_user, "2125550100"},
                           {trunks_col::reg_registrar, "192.0.2.1"},
                           {trunks_col::reg_pass, "hunter2"},
                           {trunks_col::hru, "{request-uri}"},
                           {trunks_col::hf, "{from}"},
                           {trunks_col::ht, "{to}"},
                           {trunks_col::hpai, "<sip:{from-ani}@{trunk-host}>"},
                           {trunks_col::hpr, "{if clip true}id{fi clip true}"}});
        call = make_call("extcall");
        cobjs.set(call, cobjs_col::from, str("\"Bob\" <sip:201@192.0.2.10>"), false);
        cobjs.set(call, cobjs_col::to, str("<sip:14155550123@192.0.2.10>"), false);
        make_leg(call, "k1", "ringback", caller, true);
    }
    trunk_request_headers build(bool clip) REQUIRES(ctrl_run_mutex)
    {
        return build_trunk_headers(trunk, domain, caller, call, str("sip:+14155550123@192.0.2.1"), clip);
    }
    int caller = 0;
    int trunk = 0;
    int call = 0;
};

TEST_F(trunk_request_header_build, the_worked_call_gets_its_headers_in_the_trunks_format)
{
    ASSERT_EQ(text_of(trunk_ani(caller, trunk, false)), "+12125550177");
    trunk_request_headers h = build(false);
    EXPECT_EQ(text_of(h.request_uri), "sip:4155550123@192.0.2.1");
    EXPECT_EQ(text_of(h.from), "\"Bob\" <sip:2125550177@192.0.2.10;user=phone>");
    EXPECT_EQ(text_of(h.to), "<sip:4155550123@192.0.2.10;user=phone>");
    EXPECT_EQ(text_of(h.pai), "<sip:2125550177@192.0.2.1>");
    EXPECT_EQ(text_of(h.privacy), "");
    EXPECT_EQ(text_of(h.ppi), "");
    EXPECT_EQ(text_of(h.rpi), "");
    EXPECT_EQ(text_of(h.pcv), "");
    EXPECT_EQ(text_of(h.diversion), "");
    EXPECT_EQ(text_of(h.user_header), "");
    EXPECT_EQ(text_of(h.outbound_proxy), "");

    h = build(true);
    EXPECT_EQ(text_of(h.from), "\"Anonymous\" <sip:anonymous@anonymous.invalid>");
    EXPECT_EQ(text_of(h.privacy), "id");

    // The trunk's own identity gains the missing scheme.
    trunks.set(trunk, trunks_col::hf, str("{trunk}"), false);
    EXPECT_EQ(text_of(build(false).from), "\"Main Line\" <sip:2125550100@192.0.2.1>");
    // Without a template the fallback shows the caller even when withheld.
    trunks.set(trunk, trunks_col::hf, str(), false);
    EXPECT_EQ(text_of(build(true).from), "\"Bob\" <sip:2125550177@192.0.2.10;user=phone>");
}

TEST_F(trunk_request_header_build, request_uri_diversion_proxy_and_port_variables)
{
    cobjs.set(call, cobjs_col::diversion, str("<sip:300@pbx.example.test>;reason=unconditional"), false);
    trunks.set(trunk, trunks_col::hru, str(), false);
    trunks.set(trunk, trunks_col::hd, str("{rfc}"), false);
    trunks.set(trunk, trunks_col::outbound_proxy, str("198.51.100.5:5070"), false);
    trunks.set(trunk, trunks_col::user_defined_hdr, str("X-Port: [{from-port}][{to-port}] {ip-address}"), false);
    trunk_request_headers h = build(false);
    // Without "hru" the request URI is the callee as the caller addressed it.
    EXPECT_EQ(text_of(h.request_uri), "sip:14155550123@192.0.2.10");
    EXPECT_EQ(text_of(h.diversion), "<sip:300@pbx.example.test>;reason=unconditional");
    EXPECT_EQ(text_of(h.outbound_proxy), "sip:198.51.100.5:5070");
    EXPECT_EQ(text_of(h.user_header), "X-Port: [][] {x-pre-adr}");
    trunks.set(trunk, trunks_col::hd, str("<{ext-uri}>;reason=unconditional"), false);
    EXPECT_EQ(text_of(build(false).diversion), "<sip:201@pbx.example.test>;reason=unconditional");
}

TEST_F(trunk_request_header_build, no_secret_and_no_line_break_reaches_a_header)
{
    trunks.set(trunk, trunks_col::user_defined_hdr, str("X-Secret: {trunk-password}{reg_pass}"), false);
    cobjs.set(call, cobjs_col::from, str("\"Bob\r\nX-Injected: 1\" <sip:201@192.0.2.10>"), false);
    trunks.set(trunk, trunks_col::hf, str("\"{from-display}\" <sip:x@y>"), false);
    const trunk_request_headers h = build(false);
    EXPECT_EQ(text_of(h.user_header), "X-Secret: ");
    EXPECT_EQ(text_of(h.from).find('\r'), std::string::npos);
    EXPECT_EQ(text_of(h.from).find('\n'), std::string::npos);
    const header_variables v = trunk_header_variables(trunk, domain, caller, call, str("sip:1@h"), false);
    for (const auto& [name, value] : v) EXPECT_EQ(text_of(value).find("hunter2"), std::string::npos) << text_of(name);
}

// A trunk that gives its own identity as From ("{trunk}", the default of a
// new trunk) but has no user name would send a From that names nobody: the
// call carries its caller's number there, as the trunk sends numbers.
TEST_F(trunk_request_header_build, a_from_that_names_no_user_carries_the_callers_number)
{
    trunks.set(trunk, trunks_col::hf, str("{trunk}"), false);
    trunks.set(trunk, trunks_col::reg_user, str(), false);
    trunks.set(trunk, trunks_col::reg_display, str(), false);
    trunks.set(trunk, trunks_col::reg_registrar, str("127.0.0.1:25060"), false);
    // The account's caller number, in the trunk's format, with its name.
    const int row = users.get(caller, users_col::id).to_int();
    extensions.set(row, extensions_col::first_name, str("Bob"), false);
    extensions.set(row, extensions_col::display_name, str("Baker"), false);
    EXPECT_EQ(text_of(build(false).from), "Bob Baker <sip:2125550177@127.0.0.1:25060>");
    // Without one anywhere, the account's own number.
    users.set(caller, users_col::ani, str(), false);
    EXPECT_EQ(text_of(build(false).from), "Bob Baker <sip:201@127.0.0.1:25060>");
    // The trunk's caller number where the account has none.
    trunks.set(trunk, trunks_col::remote_party, str("2125550199"), false);
    EXPECT_EQ(text_of(build(false).from), "Bob Baker <sip:2125550199@127.0.0.1:25060>");
    // The trunk's name stays where it gives one.
    trunks.set(trunk, trunks_col::reg_display, str("Main Line"), false);
    EXPECT_EQ(text_of(build(false).from), "\"Main Line\" <sip:2125550199@127.0.0.1:25060>");
    // A caller who withholds his number is anonymous, his number not sent.
    const str withheld = build(true).from;
    EXPECT_EQ(text_of(withheld), "\"Anonymous\" <sip:anonymous@127.0.0.1:25060>");
    // A trunk with a user name sends it, as before.
    trunks.set(trunk, trunks_col::reg_user, str("2125550100"), false);
    EXPECT_EQ(text_of(build(false).from), "\"Main Line\" <sip:2125550100@127.0.0.1:25060>");
}

// A gateway that reaches its provider through an outbound proxy alone has
// neither user name nor registrar: its own identity names nobody anywhere,
// and the call carries its caller's number at the domain.
TEST_F(trunk_request_header_build, a_trunk_without_registrar_sends_the_caller_at_the_domain)
{
    trunks.set(trunk, trunks_col::hf, str("{trunk}"), false);
    trunks.set(trunk, trunks_col::reg_user, str(), false);
    trunks.set(trunk, trunks_col::reg_display, str(), false);
    trunks.set(trunk, trunks_col::reg_registrar, str(), false);
    trunks.set(trunk, trunks_col::outbound_proxy, str("198.51.100.5:5070"), false);
    const str from = build(false).from;
    EXPECT_EQ(text_of(from).find("<sip:>"), std::string::npos) << text_of(from);
    EXPECT_NE(text_of(from).find("<sip:2125550177@" + text_of(domain_name(domain)) + ">"), std::string::npos)
        << text_of(from);
    EXPECT_NE(text_of(build(true).from).find("<sip:anonymous@"), std::string::npos);
}

TEST_F(trunk_request_header_build, a_caller_that_is_no_account_presents_the_trunks_number)
{
    trunks.set(trunk, trunks_col::remote_party, str("(212) 555-0199"), false);
    const header_variables v = trunk_header_variables(trunk, domain, 0, call, str("sip:1@h"), false);
    EXPECT_EQ(text_of(v.at(str("ext-ani-raw"))), "+12125550199");
    EXPECT_EQ(text_of(v.at(str("ext-ani"))), "2125550199");
    EXPECT_EQ(text_of(v.at(str("ext-ani-e164"))), "12125550199");
    EXPECT_EQ(text_of(v.at(str("ext-ani-row"))), "5550199");  // own area: the local number
    EXPECT_EQ(text_of(v.at(str("ext-user"))), "201");
    EXPECT_EQ(text_of(v.at(str("ext-display"))), "Bob");
    EXPECT_EQ(text_of(v.at(str("trunk-port"))), "");
    EXPECT_EQ(text_of(v.at(str("from-trunk"))), "false");
    EXPECT_EQ(text_of(v.at(str("from-extension"))), "true");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
