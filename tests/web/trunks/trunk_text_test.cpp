// A trunk as text and back: the export's lines, the import's key and value
// reading (letter case, comments, colons in values, the hidden password),
// an export pasted back changing nothing and posting one SetupTrunk, the
// CO lines following the text, and the refusals of a bad or taken name and
// of a trunk outside the session's domain.
#include "web/trunks/trunk_text.h"

#include <gtest/gtest.h>

#include "web/trunks/trunk_save.h"
#include "pbx/routing/co_lines.h"
#include "tests/web/trunks/trunk_fixture.h"

namespace trunk_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class trunk_text_test : public trunk_fixture {
protected:
    void SetUp() override
    {
        trunk_fixture::SetUp();
        id = add_trunk(domain, "carrier",
                       {{trunks_col::type, "register"},
                        {trunks_col::reg_pass, "secret:1"},
                        {trunks_col::dir, "i"},
                        {trunks_col::reg_account, "4711"},
                        {trunks_col::reg_registrar, "sip:pbx.example:5070"},
                        {trunks_col::wrtc_dest_name, "web"},
                        {trunks_col::behind_nat, "true"},
                        {trunks_col::hf, "{trunk}"},
                        {trunks_col::uuid, "urn:uuid:kept"},
                        {trunks_col::status, "200 OK"}});
        web_session = in_domain(domain);
        account_requester requester = web_session.requester();
        sync_colines(id, str("line1 line2:busy"), str("41"), requester);
        clear_srv_queue();
    }
    std::string lines_of_trunk()
    {
        str list;
        str subscribe;
        trunk_colines(id, list, subscribe);
        return text_of(list) + "|" + text_of(subscribe);
    }
    trunk_import_result import(const std::string& text) { return import_trunk_text(id, value_of(text), web_session); }

    int id = 0;
    session web_session;
};

TEST_F(trunk_text_test, the_export_lists_every_key_in_order_with_the_password_hidden)
{
    EXPECT_EQ(text_of(export_trunk_text(999)), "");
    const std::string text = text_of(export_trunk_text(id));
    EXPECT_EQ(text.rfind("# Trunk " + std::to_string(id) + " in domain pbx.example.test\r\nName: carrier\r\n"
                         "Type: register\r\nRegPass: ********\r\nDirection: i\r\nDisabled: \r\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\nRegRegistrar: sip:pbx.example:5070\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nBehindNat: true\r\n"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("urn:uuid"), std::string::npos);
    const std::string tail = "\r\nCoDest: \r\nColines: line1 line2:busy\r\nDialogPermission: 41\r\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST_F(trunk_text_test, an_export_pasted_back_changes_nothing_and_sets_the_trunk_up_once)
{
    const std::vector<std::string> before = row_values(id);
    const std::string lines_before = lines_of_trunk();
    ASSERT_EQ(lines_before, "line1 line2:busy|41");

    EXPECT_EQ(import(text_of(export_trunk_text(id))), trunk_import_result::imported);
    EXPECT_EQ(row_values(id), before);
    EXPECT_EQ(lines_of_trunk(), lines_before);
    EXPECT_EQ(setups().size(), 1u);
    EXPECT_EQ(element(setups()[0], "Password"), "secret:1");
}

TEST_F(trunk_text_test, lines_are_read_by_key_in_any_case_with_their_last_value)
{
    struct line_case {
        const char* text;
        trunks_col column;
        const char* value;
    };
    const line_case cases[] = {
        {"Direction: o", trunks_col::dir, "o"},
        {"TYPE: gateway", trunks_col::type, "gateway"},
        {"type:proxy\n", trunks_col::type, "proxy"},
        {"WRTCDESTNAME:  other  ", trunks_col::wrtc_dest_name, "other"},
        {"RegPass: ********", trunks_col::reg_pass, "secret:1"},
        {"RegPass:", trunks_col::reg_pass, ""},
        {"regpass: new", trunks_col::reg_pass, "new"},
        {"type", trunks_col::type, ""},
        {"::RegRegistrar:: sip:a.example:5062", trunks_col::reg_registrar, "sip:a.example:5062"},
        {"# Type: gateway\r\n  #x: y\r\nDisabled: true", trunks_col::type, "register"},
        {"Type: a\rType: b\n\rDirection: x\n\nType: c", trunks_col::type, "c"},
        {"BehindNat: false", trunks_col::behind_nat, "true"},
        {"behind_nat: false", trunks_col::behind_nat, "false"},
        {"Name: renamed", trunks_col::name, "carrier"},
        {"Unknown: 1\r\nAni: 0711", trunks_col::remote_party, "0711"},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.text);
        trunks.set(id, trunks_col::type, str("register"), false);
        trunks.set(id, trunks_col::reg_pass, str("secret:1"), false);
        trunks.set(id, trunks_col::behind_nat, str("true"), false);
        EXPECT_EQ(import(c.text), trunk_import_result::imported);
        EXPECT_EQ(column(id, c.column), c.value);
    }
}

TEST_F(trunk_text_test, a_text_without_the_colines_line_removes_the_trunks_co_lines)
{
    EXPECT_EQ(import("Direction: o"), trunk_import_result::imported);
    EXPECT_EQ(column(id, trunks_col::dir), "o");
    EXPECT_EQ(column(id, trunks_col::reg_account), "4711");
    EXPECT_EQ(lines_of_trunk(), "|");
    EXPECT_EQ(setups().size(), 1u);
}

TEST_F(trunk_text_test, the_name_follows_the_forms_rules_and_a_refused_text_writes_nothing)
{
    add_trunk(domain, "backup");
    EXPECT_EQ(import("Type: gateway\r\ntname: bad@name"), trunk_import_result::bad_name);
    EXPECT_EQ(text_of(web_session.variable("dom_name")), "true");
    EXPECT_EQ(import("Type: gateway\r\ntname: backup"), trunk_import_result::name_in_use);
    EXPECT_EQ(text_of(web_session.variable("dom_exists")), "true");
    EXPECT_EQ(import("Type: gateway\r\ntname:"), trunk_import_result::bad_name);
    EXPECT_EQ(column(id, trunks_col::type), "register");
    EXPECT_EQ(column(id, trunks_col::name), "carrier");
    // A text longer than a trunk needs is refused before any line is read.
    std::string long_text = "Type: gateway\r\nColines: ";
    while (long_text.size() <= size_t(max_trunk_text_bytes)) long_text += "line ";
    EXPECT_EQ(import(long_text), trunk_import_result::too_long);
    EXPECT_EQ(text_of(web_session.variable("trunk_text_refused")), "size");
    EXPECT_EQ(column(id, trunks_col::type), "register");
    EXPECT_EQ(lines_of_trunk(), "line1 line2:busy|41");
    EXPECT_EQ(srv_queue_size(), 0);

    EXPECT_EQ(import("tname: carrier 2"), trunk_import_result::imported);
    EXPECT_EQ(text_of(web_session.variable("trunk_text_refused")), "");
    EXPECT_EQ(column(id, trunks_col::name), "carrier 2");
}

TEST_F(trunk_text_test, a_trunk_of_another_domain_or_no_trunk_at_all_is_left_alone)
{
    const int theirs = add_trunk(other_domain, "theirs", {{trunks_col::type, "register"}});
    EXPECT_EQ(import_trunk_text(theirs, str("Type: gateway"), web_session), trunk_import_result::not_in_domain);
    EXPECT_EQ(column(theirs, trunks_col::type), "register");
    EXPECT_EQ(import_trunk_text(4242, str("Type: gateway"), web_session), trunk_import_result::not_in_domain);
    EXPECT_FALSE(trunks.exists(4242));
    EXPECT_EQ(srv_queue_size(), 0);
}

// The text's "Global" line is a system administrator's choice, as on the form.
TEST_F(trunk_text_test, a_domain_administrators_text_does_not_share_the_trunk)
{
    trunks.set(id, trunks_col::global, str("false"), true);
    EXPECT_EQ(import("Global: true\nType: gateway"), trunk_import_result::imported);
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::global)), "false");
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::type)), "gateway");
    web_session.type = session::system_admin;
    EXPECT_EQ(import("Global: true"), trunk_import_result::imported);
    EXPECT_EQ(text_of(trunks.get(id, trunks_col::global)), "true");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace trunk_test
