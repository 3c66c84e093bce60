// The navigation headers through the include frame: the edge images of the
// classic rows around the current tab, items hidden by a condition, the end
// of the list, the newer layout's images, the queue tabs of "header2", the
// address book and external-application expansions and the dictionary
// editor's list of "header2_v4".
#include "web/templates/navigation_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::pieces;

std::string main_cell(const char* left, const char* slice, const char* href, const char* css, const char* text)
{
    return std::string("<td><img src=\"img/") + left + "\"></td><td background=\"img/" + slice + "\"><a href=\"" + href +
           "\"><span class=\"" + css + "\"><nobr>" + text + "</nobr></span></a></td>";
}

std::string subnav(const char* href, const char* text, bool external = false)
{
    return std::string("<a class=\"subnav\" href=\"") + href + "\"" + (external ? " target=\"_blank\"" : "") +
           "><img src=\"img/pointer.png\" height=\"8\" width=\"7\" />" + text + "</a>";
}

class navigation_headers : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        set_translation(str("menu"), str("domains"), str("en"), str("Domains"));
        set_translation(str("menu"), str("trunks"), str("en"), str("Trunks"));
        set_translation(str("menu"), str("users"), str("en"), str("Users"));
    }
    std::vector<std::string> rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, str(text), str("p.htm"));
        return pieces(request);
    }
};

TEST_F(navigation_headers, header1_draws_the_edges_around_the_current_tab)
{
    using list = std::vector<std::string>;
    const list middle_current{main_cell("main_sel0.gif", "main_slice1.gif", "d.htm", "menuText1", "Domains"),
                              main_cell("main_sel1.gif", "main_slice2.gif", "t.htm", "menuText2", "Trunks"),
                              main_cell("main_sel2.gif", "main_slice1.gif", "u.htm", "menuText1", "Users")};
    const list last_current{main_cell("main_sel0.gif", "main_slice1.gif", "d.htm", "menuText1", "Domains"),
                            main_cell("main_sel1.gif", "main_slice2.gif", "t.htm", "menuText2", "Trunks"),
                            "<td><img src=\"img/main_sel2.gif\"></td>"};
    const struct {
        const char* page;
        const char* text;
        list expected;
    } cases[] = {
        {"trunks", "{ssi header1 page domains d.htm trunks t.htm users u.htm}", middle_current},
        // A hidden item leaves the edges of its neighbours as they were.
        {"trunks", "{ssi header1 page domains d.htm trunks t.htm users/root u.htm}", last_current},
        // An empty item or a missing address ends the list.
        {"trunks", "{ssi header1 page domains d.htm trunks t.htm users}", last_current},
        {"none", "{ssi header1 page}", {}},
        // An item the dictionary does not know keeps an empty text here.
        {"x", "{ssi header1 page x x.htm}", {main_cell("main_sel1.gif", "main_slice2.gif", "x.htm", "menuText2", ""),
                                            "<td><img src=\"img/main_sel2.gif\"></td>"}},
    };
    for (const auto& c : cases) {
        log_in(session::domain_admin, {{"page", c.page}});
        EXPECT_EQ(rendered(c.text), c.expected) << c.text;
    }
}

TEST_F(navigation_headers, header1_v4_names_its_images_after_the_page)
{
    log_in(session::user, {{"page", "users"}});
    const std::string blanks(30, ' ');
    EXPECT_EQ(rendered("{ssi header1_v4 page users users.htm other/super_admin o.htm acd acd.htm}"),
              (std::vector<std::string>{
                  "<td class=\"sel_tab_menu_start\"><img border=\"0\" src=\"img/sel_users.gif\" valign=\"bottom\" /></td>" +
                      blanks + "<td class=\"sel_tab_menu_middle\"><a class=\"top_nav\" href=\"users.htm\"><nobr>Users</nobr></a></td>" +
                      blanks + "<td class=\"sel_tab_menu_end\"><img src=\"img/sel_tab_end.gif\" /></td>",
                  "<td class=\"tab_menu_start\"><img border=\"0\" src=\"img/acd.gif\" valign=\"bottom\" /></td>" + blanks +
                      "<td class=\"tab_menu_middle\"><a class=\"top_nav\" href=\"acd.htm\"><nobr>acd</nobr></a></td>" +
                      blanks + "<td class=\"tab_menu_end\"><img src=\"img/tab_end.gif\" /></td>"}));
}

TEST_F(navigation_headers, a_page_opened_with_a_query_or_a_fragment_marks_its_tab)
{
    const struct {
        const char* filename;
        bool current;
    } cases[] = {
        {"users.htm", true},
        {"users.htm?trunk=3", true},
        {"users.htm#list", true},
        {"users.htm?a=1#b", true},
        {"users.htm?", true},
        {"users.html", false},
        {"?users.htm", false},
        {"xusers.htm?users.htm", false},
        {"", false},
    };
    for (const auto& c : cases) {
        log_in(session::domain_admin, {{"filename", c.filename}});
        const auto shown = rendered("{ssi header1_v4 filename users.htm users.htm}");
        ASSERT_EQ(shown.size(), 1u) << c.filename;
        EXPECT_EQ(shown[0].find("sel_tab_menu_middle") != std::string::npos, c.current) << c.filename;
        EXPECT_EQ(rendered("{ssi header1 filename users.htm u.htm}").front().find("menuText2") != std::string::npos,
                  c.current)
            << c.filename;
    }
}

// A sub-page names its main tab ahead of its own file name; an empty or
// missing first choice leaves the decision to the file name.
TEST_F(navigation_headers, a_sub_page_marks_the_main_tab_it_names)
{
    const struct {
        const char* main_tab;  // nullptr: not set at all
        const char* filename;
        const char* marked;  // the tab drawn as current, "" for none
    } cases[] = {
        {"trunks.htm", "trunk.htm?trunk=4", "trunks.htm"},
        {"trunks.htm", "users.htm", "trunks.htm"},
        {"", "users.htm", "users.htm"},
        {nullptr, "trunks.htm#x", "trunks.htm"},
        {nullptr, "trunk.htm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filename);
        session& web_session = log_in(session::domain_admin, {{"filename", c.filename}});
        if (c.main_tab) web_session.variables[str("main_tab")] = str(c.main_tab);
        const auto shown = rendered("{ssi header1_v4 main_tab,filename users.htm users.htm trunks.htm trunks.htm}");
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].find("sel_tab_menu_middle") != std::string::npos, std::string(c.marked) == "users.htm");
        EXPECT_EQ(shown[1].find("sel_tab_menu_middle") != std::string::npos, std::string(c.marked) == "trunks.htm");
    }
}

TEST_F(navigation_headers, header2_adds_a_tab_per_watched_queue_after_the_templates_items)
{
    const int domain = make_domain("a.example");
    const int extension = make_extension(domain, {"40"});
    const int q1 = make_account(domain, {"q1"}, "acds");
    make_account(domain, {"q2"}, "acds");
    put_extension_value(extension, str("showacd"), str("q2 q1  q2"));
    const std::string domain_text = text_of(str(domain, 1));
    const std::string id_text = text_of(str(extension, 1));
    const std::string queue_text = text_of(str(q1, 1));
    const char* text = "{ssi header2 sub $acds acd.htm trunks t.htm}";

    // Looking at queue q1 and at no named tab: its tab is current.
    log_in(session::user, {{"id", id_text.c_str()}, {"domain", domain_text.c_str()}, {"queue", queue_text.c_str()}});
    EXPECT_EQ(rendered(text),
              (std::vector<std::string>{
                  main_cell("sub_sel0.gif", "sub_slice1.gif", "t.htm", "submenuText1", "Trunks"),
                  main_cell("sub_sel1.gif", "sub_slice2.gif", "acd.htm?sq=q1", "submenuText2", "q1"),
                  main_cell("sub_sel2.gif", "sub_slice1.gif", "acd.htm?sq=q2", "submenuText1", "q2")}));

    // A named tab in the variable: the queue no longer marks its tab, and
    // "queue" never marks a plain tab.
    log_in(session::user, {{"id", id_text.c_str()}, {"domain", domain_text.c_str()}, {"queue", queue_text.c_str()},
                           {"sub", "trunks"}});
    const auto named = rendered(text);
    EXPECT_EQ(named, (std::vector<std::string>{
                         main_cell("sub_sel1.gif", "sub_slice2.gif", "t.htm", "submenuText2", "Trunks"),
                         main_cell("sub_sel2.gif", "sub_slice1.gif", "acd.htm?sq=q1", "submenuText1", "q1"),
                         main_cell("sub_sel0.gif", "sub_slice1.gif", "acd.htm?sq=q2", "submenuText1", "q2")}));

    // Not an extension: no queue tabs.
    log_in(session::user, {{"id", queue_text.c_str()}});
    EXPECT_EQ(rendered(text).size(), 1u);

    // A queue name is shown as text and carried encoded in its address.
    put_extension_value(extension, str("showacd"), str("<b>&x"));
    log_in(session::user, {{"id", id_text.c_str()}, {"domain", domain_text.c_str()}});
    for (const char* include : {"{ssi header2 sub $acds acd.htm}", "{ssi header2_v4 sub $acds acd.htm}"}) {
        std::string page;
        for (const std::string& part : rendered(include)) page += part;
        EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
        EXPECT_NE(page.find("&#60;b&#62;&#38;x"), std::string::npos) << page;
        EXPECT_NE(page.find("acd.htm?sq=%3"), std::string::npos) << page;
    }
}

TEST_F(navigation_headers, header2_v4_grows_address_book_tabs_and_records_texts_for_the_editor)
{
    const int domain = make_domain("a.example");
    const int extension = make_extension(domain, {"40"});
    const std::string id_text = text_of(str(extension, 1));
    const char* text = "{ssi header2_v4 sub domains d.htm $adrbook2 a2.htm $adrbook a.htm $personal p.htm #Fixed f.htm}";
    const struct {
        const char* preference;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {subnav("d.htm", "Domains"), subnav("f.htm", "Fixed"), subnav("a2.htm", "adrbook2"),
              subnav("a.htm", "adrbook"), subnav("p.htm", "personal")}},
        {"personal", {subnav("d.htm", "Domains"), subnav("f.htm", "Fixed"), subnav("a.htm", "adrbook"),
                      subnav("p.htm", "personal")}},
        {"domain", {subnav("d.htm", "Domains"), subnav("f.htm", "Fixed"), subnav("a2.htm", "adrbook2")}},
    };
    for (const auto& c : cases) {
        put_extension_value(extension, str("adrbook_pref"), str(c.preference));
        log_in(session::user, {{"id", id_text.c_str()}, {"sub", "domains"}});
        EXPECT_EQ(rendered(text), c.expected) << c.preference;
    }

    // The editor's list grows by one object per plain tab, for an
    // administrator in edit mode only.
    log_in(session::system_admin, {{"editmode", "true"}, {"quoteditems", "{\"id\":\"old\"}"}});
    rendered("{ssi header2_v4 sub domains d.htm trunks t.htm missing m.htm #Lit l.htm}");
    EXPECT_EQ(text_of(current_session().variables[str("quoteditems")]),
              "{\"id\":\"old\"},{\"id\":\"domains\",\"text\":\"Domains\",\"file\":\"menu\"},"
              "{\"id\":\"trunks\",\"text\":\"Trunks\",\"file\":\"menu\"},{\"id\":\"missing\",\"text\":\"\",\"file\":\"menu\"}");
    log_in(session::user, {{"editmode", "true"}});
    rendered("{ssi header2_v4 sub domains d.htm}");
    EXPECT_EQ(text_of(current_session().variables[str("quoteditems")]), "");
}

TEST_F(navigation_headers, the_external_application_turns_every_later_link_outward)
{
    log_in(session::user);
    const char* text = "{ssi header2_v4 sub domains d.htm $pstngw x trunks t.htm}";
    // Missing, empty or incomplete: nothing added.
    EXPECT_EQ(rendered(text), (std::vector<std::string>{subnav("d.htm", "Domains"), subnav("t.htm", "Trunks")}));
    EXPECT_TRUE(write_whole_file(str("vendor Gate\r\n"), external_application_file));
    EXPECT_EQ(rendered(text).size(), 2u);

    EXPECT_TRUE(write_whole_file(str("# the gateway\r\nurl https://gw.example.test/\r\nother line\r\n  vendor   Gate  \r\n"),
                                 external_application_file));
    EXPECT_EQ(rendered(text), (std::vector<std::string>{subnav("d.htm", "Domains"),
                                                        subnav("https://gw.example.test/", "Trunks", true),
                                                        subnav("https://gw.example.test/", "Gate", true)}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
