// The dial plan, button profile, MAC address and registration keywords
// through the real engine: what each include writes for the request's
// domain and session, how key-type definitions become the type select's
// lines, that a plan or profile of another domain shows nothing, and that
// the two administration tables are unknown keywords below their level.
#include <gtest/gtest.h>

#include <string>

#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "tests/support/table_row_util.h"
#include "web/templates/button_keywords.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::has;

std::string id(int row)
{
    return std::to_string(row);
}


class page_table_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        template_test::fixture::SetUp();
        own = make_domain("a.example.test");
        other = make_domain("b.example.test");
        button_lists.clear();
        buttons.clear();
    }
    void TearDown() override
    {
        dial_plan.clear();
        dial_plan_entry.clear();
        trunks.clear();
        button_lists.clear();
        buttons.clear();
        registrations.clear();
        srvflags.clear();
        template_test::fixture::TearDown();
    }
    std::string rendered(const std::string& text, const char* page = "dom_dialplan_edit.htm") REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, value_of(text), str(page));
        return joined(request);
    }
    std::vector<std::string> lines(const char* include, key_type_form form) REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> result;
        for (const str& line : key_type_lines(request, str(include), form)) result.push_back(text_of(line));
        return result;
    }
    int own = 0, other = 0;
};

TEST_F(page_table_keywords, dial_plan_pages_of_the_request_domain)
{
    const int mine = add_row(dial_plan, {{dial_plan_col::name, "out <1>"}, {dial_plan_col::domain, id(own)}});
    add_row(dial_plan_entry, {{dial_plan_entry_col::id, id(mine)}, {dial_plan_entry_col::preference, "5"}, {dial_plan_entry_col::trunk, "-"}, {dial_plan_entry_col::pattern, "9*"}});
    const int theirs = add_row(dial_plan, {{dial_plan_col::name, "theirs"}, {dial_plan_col::domain, id(other)}});
    add_row(dial_plan_entry, {{dial_plan_entry_col::id, id(theirs)}, {dial_plan_entry_col::preference, "5"}, {dial_plan_entry_col::trunk, "+"}, {dial_plan_entry_col::pattern, "</script>"}});
    const char* page = "dom_dialplan_edit.htm";
    for (const auto& [entry, text] : {std::pair{"na", "Not allowed"}, {"ext", "Extension"}, {"none", "(none)"},
                                      {"loop", "Loopback"}})
        set_translation(str(page), str(entry), str("en"), str(text));

    log_in(session::domain_admin, {{"dialplan", id(mine).c_str()}});
    request.domain = own;
    EXPECT_EQ(rendered("{ssi dial_plan_list dom_dialplan_edit.htm}"),
              "<tr><td><input type=\"checkbox\" name=dialplan_" + id(mine) +
                  " /></td><td><a href=\"dom_dialplan_edit.htm?dialplan=" + id(mine) +
                  "\">out &#60;1&#62;</a></td></tr>\r\n");
    // The pattern arrives form-encoded: "+" a blank, "%3D" an "=".
    EXPECT_EQ(rendered("{ssi dial_plan_link_list <option+value%3D\"$1\">$2</option>}"),
              "<tr><option value=\"" + id(mine) + "\">out &#60;1&#62;</option></tr>\r\n");
    const std::string table = rendered("{ssi dial_plan_show na ext none loop}");
    EXPECT_TRUE(has(table, "<option value=\"-\" selected=\"selected\">Not allowed</option>\r\n"
                           "<option value=\"+\">Extension</option>\r\n<option value=\"*\">Loopback</option>"))
        << table;
    EXPECT_TRUE(has(table, "<option value=\"\" selected=\"selected\">(none)</option>")) << table;
    EXPECT_TRUE(has(table, "data-action=\"dom_dialplan_edit.htm\" data-fields=\"dialentrydel=")) << table;
    EXPECT_FALSE(has(table, "?dialentrydel=")) << table;
    EXPECT_EQ(rendered("var csv='{ssi dial_plan_txt}';"), "var csv='5;-;;9*;;;\\n';");

    // The session names another domain's plan: only the blank row, no text.
    current_session().variables[str("dialplan")] = str(theirs, 1);
    const std::string foreign = rendered("{ssi dial_plan_show na ext none loop}");
    EXPECT_TRUE(has(foreign, "name=dpz0 value=0>")) << foreign;
    EXPECT_FALSE(has(foreign, "dpz1")) << foreign;
    EXPECT_FALSE(has(foreign, "script")) << foreign;
    EXPECT_EQ(rendered("var csv='{ssi dial_plan_txt}';"), "var csv='';");

    // A request without a domain gets neither.
    request.domain = 0;
    current_session().variables[str("dialplan")] = str(mine, 1);
    EXPECT_EQ(rendered("{ssi dial_plan_show na ext none loop}{ssi dial_plan_txt}"), "");
}

TEST_F(page_table_keywords, key_type_definitions_become_select_lines)
{
    const char* page = "dom_extb.htm";
    for (const auto& [entry, text] : {std::pair{"Line", "Line key"}, {"dnd", "Do not disturb"}, {"b", "Bee"},
                                      {"park", "Park orbit"}, {"L", "Ell"}})
        set_translation(str(page), str(entry), str("en"), str(text));
    log_in(session::domain_admin);
    using lines_t = std::vector<std::string>;
    EXPECT_EQ(lines("button_show dom_extb.htm line=Line dnd", key_type_form::show),
              (lines_t{"line Line key ", "dnd Do not disturb "}));
    EXPECT_EQ(lines("button_show dom_extb.htm a==b x=L=blf", key_type_form::show), (lines_t{"a Bee ", "x Ell blf"}));
    EXPECT_EQ(lines("button_show2 dom_extb.htm line=Line+1%21 dnd", key_type_form::show_decoded),
              (lines_t{"line Line 1! ", "dnd Do not disturb "}));
    EXPECT_EQ(lines("button_user dom_extb.htm line=L=extra park", key_type_form::user),
              (lines_t{"line Ell", "park Park orbit"}));
    EXPECT_EQ(lines("button_user2 dom_extb.htm line=Line+1", key_type_form::user_decoded), (lines_t{"line Line 1"}));
    EXPECT_EQ(lines("button_user3 dom_extb.htm park line=Line+1", key_type_form::user_marked),
              (lines_t{"park #dom_extb.htm park", "line Line 1"}));
    EXPECT_EQ(lines("button_user3 dom_extb.htm", key_type_form::user_marked), lines_t{});
}

TEST_F(page_table_keywords, button_profiles_of_the_request_domain)
{
    const int mine = add_row(button_lists, {{button_lists_col::name, "Desk <1>"}, {button_lists_col::domain, id(own)}});
    add_row(buttons, {{buttons_col::profile, id(mine)}, {buttons_col::number, "1"}, {buttons_col::type, "line"}, {buttons_col::parameter, "1"}, {buttons_col::label, "L'1"}});
    const int theirs = add_row(button_lists, {{button_lists_col::name, "theirs"}, {button_lists_col::domain, id(other)}});
    add_row(buttons, {{buttons_col::profile, id(theirs)}, {buttons_col::number, "1"}, {buttons_col::type, "speed"}, {buttons_col::parameter, "secret"}});
    const int alice = make_extension(own, {"40"});
    const int bob = make_extension(own, {"41"});
    extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::profile, str(mine, 1), false);
    add_row(button_lists, {{button_lists_col::domain, id(own)}, {button_lists_col::user, id(bob)}});

    log_in(session::domain_admin, {{"domain", id(own).c_str()}, {"filename", "/dom_extb.htm"}});
    request.domain = own;
    request.args[str("button")] = str(mine, 1);
    const std::string list = rendered("{ssi button_list dom_extb_edit.htm}", "dom_extb.htm");
    EXPECT_TRUE(has(list, "<td>Desk &#60;1&#62;</td><td><a href=\"dom_extb_edit.htm?button=" + id(mine))) << list;
    EXPECT_FALSE(has(list, "theirs"));
    EXPECT_EQ(rendered("'{ssi button_profile_txt}'", "dom_extb.htm"), "'1;line;1;L\\'1\\n'");
    const std::string shown = rendered("{ssi button_show dom_extb.htm line=Line speed}", "dom_extb.htm");
    EXPECT_TRUE(has(shown, "<option value=\"line\" selected=\"selected\">")) << shown;
    EXPECT_TRUE(has(shown, "id='linecount' value='2'")) << shown;

    // A profile of another domain named in the request shows as none.
    request.args[str("button")] = str(theirs, 1);
    EXPECT_EQ(rendered("'{ssi button_profile_txt}'", "dom_extb.htm"), "''");
    const std::string foreign = rendered("{ssi button_show dom_extb.htm line=Line speed}", "dom_extb.htm");
    EXPECT_FALSE(has(foreign, "secret")) << foreign;
    EXPECT_TRUE(has(foreign, "id='linecount' value='1'")) << foreign;

    // The account's own profile: its extension's choice, its private list.
    current_session().variables[str("id")] = str(alice, 1);
    EXPECT_EQ(rendered("{ssi button_profile_name}"), "Desk &#60;1&#62;");
    EXPECT_TRUE(has(rendered("{ssi button_user dom_extb.htm line=Line}", "dom_extb.htm"), "name=\"c"));
    current_session().variables[str("id")] = str(bob, 1);
    EXPECT_EQ(rendered("{ssi button_profile_name}"), "#dom_extb.htm custprofile");
    current_session().variables[str("id")] = str("0");
    EXPECT_EQ(rendered("{ssi button_profile_name}"), "#dom_extb.htm noprofile");

    request.domain = 0;
    request.args[str("button")] = str(mine, 1);
    EXPECT_EQ(rendered("'{ssi button_profile_txt}'", "dom_extb.htm"), "''");
}

TEST_F(page_table_keywords, administration_tables_only_at_their_level)
{
    const int alice = make_extension(own, {"40"});
    extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::mac, str("0004f2<a>"), false);
    add_row(registrations, {{registrations_col::domain, id(own)}, {registrations_col::tuser, id(alice)}, {registrations_col::adr, "udp:127.0.0.1:5062"},
                        {registrations_col::user_agent, "<b>x</b>"}, {registrations_col::callid, "c\"1"}});
    const std::string macs = "<tr><td>40</td><td>0004f2&#60;a&#62;</td></tr>";
    const std::string regs = "<tr><td>a.example.test</td><td>40</td><td>udp:127.0.0.1:5062</td>"
                             "<td>&#60;b&#62;x&#60;/b&#62;</td><td>c\"1</td></tr>\r\n";
    const struct {
        session::session_t type;
        int domain;
        std::string mac_list;
        bool mac_unknown;
        std::string reg_list;
        bool reg_unknown;
    } cases[] = {
        {session::user, own, "", true, "", true},
        {session::domain_admin, own, macs, false, "", true},
        {session::domain_admin, 0, "", false, "", true},
        {session::system_admin, own, macs, false, regs, false},
        {session::super_admin, 0, "", false, regs, false},
    };
    for (const auto& c : cases) {
        system_log_capture log({log_category::WEBSERVER});
        log_in(c.type);
        request.domain = c.domain;
        EXPECT_EQ(rendered("{ssi mac_list}"), c.mac_list) << c.type << " " << c.domain;
        EXPECT_EQ(log.has("Unknown SSI command mac_list"), c.mac_unknown) << c.type;
        EXPECT_EQ(rendered("{ssi reg_list}"), c.reg_list) << c.type;
        EXPECT_EQ(log.has("Unknown SSI command reg_list"), c.reg_unknown) << c.type;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
