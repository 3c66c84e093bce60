// The trunk lists of the pages: the domain's table (order by name, status
// texts, actions by type, links and check boxes by right), the summary of
// every domain, the rows through a page's pattern, and every stored value
// shown as text.
#include "web/trunks/trunk_lists.h"

#include <gtest/gtest.h>

#include "tests/web/trunks/trunk_fixture.h"
#include "web/server/dictionary.h"

namespace trunk_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class trunk_lists_test : public trunk_fixture {
protected:
    void SetUp() override
    {
        trunk_fixture::SetUp();
        const str en("en");
        set_translation(str(), str("yes"), en, str("Yes"));
        set_translation(str(), str("no"), en, str("No"));
        set_translation(str(), str("enabled"), en, str("On"));
        set_translation(str("dom_trunks.htm"), str("register"), en, str("Registration"));
        set_translation(str("dom_trunks.htm"), str("gateway"), en, str("Gateway"));
        set_translation(str("dom_trunks.htm"), str("inbound"), en, str("In"));
        set_translation(str("dom_trunks.htm"), str("both"), en, str("Both"));
    }
    void TearDown() override
    {
        clear_translations();
        trunk_fixture::TearDown();
    }
    std::string table(session::session_t type, bool links)
    {
        session web_session = in_domain(domain);
        web_session.type = type;
        return text_of(trunk_table_html(web_session, domain, str("dom_trunks.htm"), str("dom_trunk.htm"), links));
    }
};

TEST_F(trunk_lists_test, the_domains_table_shows_each_trunk_with_its_state_and_action)
{
    const int reg = add_trunk(domain, "b-reg",
                              {{trunks_col::type, "register"},
                               {trunks_col::status, "200 OK"},
                               {trunks_col::minor_, "3600 s"},
                               {trunks_col::dir, "i"},
                               {trunks_col::reg_account, "4711"},
                               {trunks_col::global, "true"},
                               {trunks_col::codecs, "0 8"}});
    const int gw = add_trunk(domain, "A-gw", {{trunks_col::type, "gateway"}, {trunks_col::dis, "true"}});
    const int web = add_trunk(domain, "c-web", {{trunks_col::type, "wrtc"}});
    add_trunk(other_domain, "0-elsewhere");
    const std::string rows = table(session::system_admin, true);
    const std::string r = std::to_string(reg), g = std::to_string(gw), w = std::to_string(web);
    EXPECT_EQ(rows,
              "<tr><td><input type=\"checkbox\" name=gateway_" + g + " id=" + g +
                  "/></td><td class=\"name\"><strike><a href=\"dom_trunk.htm?trunk=" + g + "\">A-gw (" + g +
                  ")</a></strike></td><td class=\"account\"></td><td class=\"proxy\"></td><td status=\"status\">"
                  "Disabled</td><td class=\"action\" align=center></td><td class=\"type\">Gateway</td>"
                  "<td class=\"dir\">Both</td><td class=\"ani\"></td><td class=\"global\">No</td>"
                  "<td class=\"send\"></td><td class=\"codec\">No</td></tr>\r\n"
                  "<tr><td><input type=\"checkbox\" name=register_" + r + " id=" + r +
                  "/></td><td class=\"name\"><a href=\"dom_trunk.htm?trunk=" + r + "\">b-reg (" + r +
                  ")</a></td><td class=\"account\">4711</td><td class=\"proxy\"></td><td status=\"status\">"
                  "200 OK (3600 s)</td><td class=\"action\" align=center><a href=\"dom_trunks.htm?trunkreg=" + r +
                  "\">REGISTER</a></td><td class=\"type\">Registration</td><td class=\"dir\">In</td>"
                  "<td class=\"ani\"></td><td class=\"global\">Yes</td><td class=\"send\"></td>"
                  "<td class=\"codec\">Yes</td></tr>\r\n"
                  "<tr><td><input type=\"checkbox\" name=wrtc_" + w + " id=" + w +
                  "/></td><td class=\"name\"><a href=\"dom_trunk.htm?trunk=" + w + "\">c-web (" + w +
                  ")</a></td><td class=\"account\"></td><td class=\"proxy\"></td><td status=\"status\">On</td>"
                  "<td class=\"action\" align=center><a href=\"dom_gencode.htm?trunk=" + w +
                  "\">GENERATE</a></td><td class=\"type\"></td><td class=\"dir\">Both</td><td class=\"ani\"></td>"
                  "<td class=\"global\">No</td><td class=\"send\"></td><td class=\"codec\">No</td></tr>\r\n");
}

TEST_F(trunk_lists_test, links_and_check_boxes_follow_the_rights)
{
    const int id = add_trunk(domain, "carrier", {{trunks_col::type, "gateway"}});
    const std::string link = "<a href=\"dom_trunk.htm?trunk=" + std::to_string(id) + "\">";
    EXPECT_EQ(table(session::domain_admin, false).find(link), std::string::npos);
    EXPECT_NE(table(session::domain_admin, true).find(link), std::string::npos);
    EXPECT_NE(table(session::domain_admin, false).find("checkbox"), std::string::npos);
    set_registry_value(setting::ac_dom_admin, str("false"));
    EXPECT_EQ(table(session::domain_admin, true).find("checkbox"), std::string::npos);
    EXPECT_NE(table(session::system_admin, true).find("checkbox"), std::string::npos);
}

TEST_F(trunk_lists_test, stored_values_show_as_text_in_all_three_lists)
{
    const char* markup = "<b>x</b>";
    const int id = add_trunk(domain, "carrier",
                             {{trunks_col::type, "register\"><script>"},
                              {trunks_col::reg_account, markup},
                              {trunks_col::outbound_proxy, markup},
                              {trunks_col::remote_party, markup},
                              {trunks_col::dial_extension, markup},
                              {trunks_col::status, markup},
                              {trunks_col::minor_, "<i>"}});
    trunks.set(id, trunks_col::name, str("<b>n</b>"), false);
    const std::string lists[] = {
        table(session::system_admin, true),
        text_of(trunk_summary_html(str("dom_trunk.htm"), true)),
        text_of(list_domain_trunks(str(domain, 1), str("<option value=\"$1\">$2</option>"))),
    };
    for (const std::string& rows : lists) {
        SCOPED_TRACE(rows);
        EXPECT_EQ(rows.find("<b>"), std::string::npos);
        EXPECT_EQ(rows.find("<i>"), std::string::npos);
        EXPECT_EQ(rows.find("<script>"), std::string::npos);
        EXPECT_NE(rows.find("&#60;b&#62;"), std::string::npos);
    }
    EXPECT_NE(lists[0].find("<td class=\"account\">&#60;b&#62;x&#60;/b&#62;</td>"), std::string::npos);
    EXPECT_NE(lists[2].find("<option value=\"" + std::to_string(id) + "\">&#60;b&#62;n&#60;/b&#62;</option>"),
              std::string::npos);
}

TEST_F(trunk_lists_test, the_summary_covers_every_domain_one_row_per_name)
{
    const int mine = add_trunk(domain, "same", {{trunks_col::reg_account, "a1"}});
    const int theirs = add_trunk(other_domain, "same", {{trunks_col::reg_account, "a2"}});
    const int off = add_trunk(other_domain, "off", {{trunks_col::dis, "true"}, {trunks_col::remote_party, "0711"}});
    const std::string rows = text_of(trunk_summary_html(str("dom_trunk.htm"), true));
    EXPECT_EQ(rows, "<tr><td><strike>off (" + std::to_string(off) +
                        ")</strike></td><td></td><td></td><td>0711</td><td>Disabled</td></tr>\r\n"
                        "<tr><td><a href=\"dom_trunk.htm?trunk=" + std::to_string(theirs) + "\">same (" +
                        std::to_string(theirs) + ")</a></td><td>a2</td><td></td><td></td><td>On</td></tr>\r\n");
    EXPECT_EQ(rows.find("(" + std::to_string(mine) + ")"), std::string::npos);
}

TEST_F(trunk_lists_test, the_pattern_rows_put_in_id_and_name)
{
    const int b = add_trunk(domain, "b");
    const int a = add_trunk(domain, "A");
    add_trunk(other_domain, "c");
    EXPECT_EQ(text_of(list_domain_trunks(str(domain, 1), str("<td>$1=$2 $$1 $x</td>"))),
              "<tr><td>" + std::to_string(a) + "=A $1 </td></tr>\r\n<tr><td>" + std::to_string(b) +
                  "=b $1 </td></tr>\r\n");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace trunk_test
