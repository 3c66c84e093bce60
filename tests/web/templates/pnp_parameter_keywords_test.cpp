// The provisioning parameter rows over a seeded "pnp_parms": grouping by
// vendor in byte order, inactive rows, escaped values, the three choices of
// "pnp_parms2" with model prefixes, and the sessions that may see them.
#include "web/templates/pnp_parameter_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::pieces;

class pnp_parameter_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        add("alpha", "a_gen", "General", "x\"<y", "true");
        add("Zeta", "kvir_720_vol", "Volume", "5", "true");
        add("Zeta", "kvir_710_vol", "Volume 710", "4", "true");
        add("Zeta", "z_gen", "Zeta <b>", "1", "");
        add("Zeta", "z_old", "Old", "0", "false");
        add("", "loose", "Loose", "", "true");
        add("gone", "g_old", "Gone", "", "false");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        pnp_parms.clear();
        fixture::TearDown();
    }
    static void add(const char* vendor, const char* name, const char* display, const char* value, const char* active)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = pnp_parms.add(false);
        pnp_parms.set(row, pnp_parms_col::vendor, str(vendor), false);
        pnp_parms.set(row, pnp_parms_col::name, str(name), false);
        pnp_parms.set(row, pnp_parms_col::display, str(display), false);
        pnp_parms.set(row, pnp_parms_col::value, str(value), false);
        pnp_parms.set(row, pnp_parms_col::active, str(active), false);
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str("pnp.htm"));
        return joined(request);
    }
    static std::string head(const std::string& vendor, bool hidden = false)
    {
        return std::string(hidden ? "<tr style=\"display: none;\">" : "<tr>") + "<td class=\"h\">" + vendor +
               "</td></tr>\r\n";
    }
    static std::string row(const std::string& display, const std::string& name, const std::string& value,
                           const char* form = "compact")
    {
        const std::string open = std::string(form) == "hidden" ? "<tr style=\"display: none;\">" : "<tr>";
        return open + "<td class=\"l\">" + display + ":</td><td><input name=\"" + name + "\" id=\"" + name +
               "\" type=\"text\" value=\"" + value + "\" class=\"cText500\"" +
               (std::string(form) == "plain" ? " />" : "/>") + "</td></tr>\r\n";
    }
};

TEST_F(pnp_parameter_keywords, every_active_parameter_by_vendor)
{
    log_in(session::system_admin);
    EXPECT_EQ(rendered("{ssi pnp_parms l h}"),
              head("") + row("Loose", "loose", "", "plain") + head("Zeta") +
                  row("Volume", "kvir_720_vol", "5", "plain") + row("Volume 710", "kvir_710_vol", "4", "plain") +
                  row("Zeta <b>", "z_gen", "1", "plain") + head("alpha") +
                  row("General", "a_gen", "x&#34;&#60;y", "plain"));
    EXPECT_EQ(pieces(request).size(), 6u);  // heading and rows per vendor
    // Missing class words give empty attributes.
    EXPECT_NE(rendered("{ssi pnp_parms}").find("<tr><td class=\"\">Zeta</td></tr>"), std::string::npos);
}

TEST_F(pnp_parameter_keywords, a_choice_of_parameters)
{
    log_in(session::super_admin);
    const struct {
        const char* include;
        std::string page;
    } cases[] = {
        {"{ssi pnp_parms2 l h pick Zeta}", head("Zeta") + row("Zeta <b>", "z_gen", "1")},
        {"{ssi pnp_parms2 l h pick Zeta kvir_720}", head("Zeta") + row("Volume", "kvir_720_vol", "5")},
        {"{ssi pnp_parms2 l h pick Zeta kvir_720_}", ""},  // longer than a prefix never matches
        {"{ssi pnp_parms2 l h pick zeta}", ""},
        {"{ssi pnp_parms2 l h skip Zeta}",
         head("") + row("Loose", "loose", "") + head("alpha") + row("General", "a_gen", "x&#34;&#60;y")},
        {"{ssi pnp_parms2 l h hidden alpha kvir_710}",
         head("Zeta", true) + row("Volume 710", "kvir_710_vol", "4", "hidden")},
        {"{ssi pnp_parms2 l h show Zeta}", ""},
        {"{ssi pnp_parms2 l h}", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.include), c.page) << c.include;
    pnp_parms.clear();
    EXPECT_EQ(rendered("{ssi pnp_parms l h}"), "");
    EXPECT_EQ(rendered("{ssi pnp_parms2 l h skip Zeta}"), "");
}

TEST_F(pnp_parameter_keywords, only_system_administrators_see_them)
{
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type);
        for (const char* keyword : {"pnp_parms", "pnp_parms2"}) {
            system_log_capture log({log_category::WEBSERVER});
            EXPECT_EQ(rendered(std::string("{ssi ") + keyword + " l h skip x}"), "") << keyword;
            EXPECT_EQ(log.level_of(std::string("Unknown SSI command ") + keyword), 1) << keyword;
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
