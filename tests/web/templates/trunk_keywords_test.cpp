// The trunk keywords of the pages over the hooks the trunks' administration
// fills: which domain, pages, link right, decoded pattern and trunk each
// hook is given, the trunk text escaped for a script string, one trunk's
// text and values only for its own domain, and nothing written while a
// hook is missing.
#include "web/templates/trunk_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "tests/support/settings_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/session.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

// What the hooks were last given.
struct seen_arguments {
    int domain = -1;
    std::string page;
    std::string link_page;
    bool links = false;
    std::string pattern;
    int trunk = -1;
    std::string loaded;
} seen;

class trunk_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        seen = seen_arguments();
        trunk_page_hooks = {
            .trunk_table_html = [](const session&, int domain, const str& page, const str& link_page, bool links) {
                seen.domain = domain;
                seen.page = text_of(page);
                seen.link_page = text_of(link_page);
                seen.links = links;
                return str("<tr>table</tr>");
            },
            .trunk_summary_html = [](const str& link_page, bool links) {
                seen.link_page = text_of(link_page);
                seen.links = links;
                return str("<tr>all</tr>");
            },
            .list_domain_trunks = [](const str& domain, const str& pattern) {
                seen.domain = domain.to_int();
                seen.pattern = text_of(pattern);
                return str("<tr>links</tr>");
            },
            .export_trunk_text = [](int trunk) {
                seen.trunk = trunk;
                return str("# Trunk 7\r\nName: a\"b<c>&'\r\n");
            },
            .load_trunk_variables = [](session& web_session, const str& trunk) {
                seen.loaded = text_of(trunk);
                web_session.variables[str("tname")] = str("loaded");
            },
        };
    }
    void TearDown() override
    {
        trunks.clear();
        trunk_page_hooks = trunk_page_duties();
        fixture::TearDown();
    }
    std::string rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, str(text), str("dom_trunks.htm"));
        return joined(request);
    }
};

TEST_F(trunk_keywords, the_lists_get_the_domain_pages_and_the_link_right)
{
    request.domain = 3;
    log_in(session::domain_admin, {{"domain", "3"}});
    EXPECT_EQ(rendered("{ssi trunk_list dom_trunk.htm}"), "<tr>table</tr>");
    EXPECT_EQ(seen.domain, 3);
    EXPECT_EQ(seen.page, "dom_trunks.htm");
    EXPECT_EQ(seen.link_page, "dom_trunk.htm");
    EXPECT_TRUE(seen.links);

    // Without the trunk right a domain administrator's names are not links;
    // the system's administrators keep them.
    set_registry_value(setting::trunk_dom_admin, str("false"));
    EXPECT_EQ(rendered("{ssi all_trunks reg_trunk.htm}"), "<tr>all</tr>");
    EXPECT_EQ(seen.link_page, "reg_trunk.htm");
    EXPECT_FALSE(seen.links);
    log_in(session::system_admin, {{"domain", "3"}});
    rendered("{ssi trunk_list dom_trunk.htm}");
    EXPECT_TRUE(seen.links);

    EXPECT_EQ(rendered("{ssi trunk_link_list <option+value%3D\"$1\"=$2>}"), "<tr>links</tr>");
    EXPECT_EQ(seen.domain, 3);
    EXPECT_EQ(seen.pattern, "<option value=\"$1\":$2>");
}

TEST_F(trunk_keywords, the_trunk_text_is_escaped_for_a_script_string_and_load_trunk_fills_the_session)
{
    const int own = trunks.add(false);
    trunks.set(own, trunks_col::domain, str("3"), false);
    const int other = trunks.add(false);
    trunks.set(other, trunks_col::domain, str("4"), false);
    request.domain = 3;
    const std::string own_text = std::to_string(own), other_text = std::to_string(other);
    log_in(session::domain_admin, {{"trunk", own_text.c_str()}, {"edited", own_text.c_str()}});
    EXPECT_EQ(rendered("t=\"{ssi trunk_txt}\""), "t=\"# Trunk 7\\015\\012Name: a\\042b\\074c\\076\\046\\047\\015\\012\"");
    EXPECT_EQ(seen.trunk, own);
    EXPECT_EQ(rendered("[{ssi load_trunk edited}]"), "[]");
    EXPECT_EQ(seen.loaded, own_text);
    EXPECT_EQ(text_of(current_session().variable("tname")), "loaded");

    // Another domain's trunk, or none, gives no text and loads as missing;
    // a system administrator sees any.
    seen = seen_arguments();
    log_in(session::domain_admin, {{"trunk", other_text.c_str()}, {"edited", other_text.c_str()}});
    EXPECT_EQ(rendered("[{ssi trunk_txt}{ssi load_trunk edited}]"), "[]");
    EXPECT_EQ(seen.trunk, -1);
    EXPECT_EQ(seen.loaded, "");
    log_in(session::system_admin, {{"trunk", other_text.c_str()}});
    EXPECT_NE(rendered("{ssi trunk_txt}"), "");
    EXPECT_EQ(seen.trunk, other);
}

TEST_F(trunk_keywords, a_missing_hook_writes_nothing)
{
    trunk_page_hooks = trunk_page_duties();
    log_in(session::system_admin, {{"trunk", "7"}});
    EXPECT_EQ(rendered("[{ssi trunk_list x}{ssi all_trunks x}{ssi trunk_link_list $1}{ssi trunk_txt}{ssi load_trunk trunk}]"),
              "[]");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
