// The location rows over a seeded "locations" table: the request's account
// before its domain, the order by name and then id as text, names ending in
// digits kept apart from other rows' ids, the domain cell and escaping.
#include "web/templates/location_list_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::pieces;

class location_list_keywords : public template_test::fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        locations.clear();
        fixture::TearDown();
    }
    // Adds rows up to the id wanted, so that ids can be chosen.
    static void add_at(int id, std::initializer_list<std::pair<const char*, std::string>> columns)
        REQUIRES(ctrl_run_mutex)
    {
        int row = 0;
        while (row < id) row = locations.add(false);
        for (const auto& [column, value] : columns) locations.set(row, str(column), value_of(value), false);
    }
    std::vector<std::string> rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str("loc.htm"));
        return pieces(request);
    }
    static std::string row(int id, const std::string& name, const std::string& rest = "<td></td><td></td><td></td><td></td><td></td><td></td>")
    {
        return "<tr><td><input type=\"checkbox\" name=loc_" + std::to_string(id) + " /></td><td>" + name + "</td>" +
               rest + "</tr>\r\n";
    }
};

TEST_F(location_list_keywords, rows_of_the_domain_in_name_order)
{
    const int domain = domains.add(false);
    domains.set(domain, domains_col::name, str("pbx.example.com"), false);
    const std::string d = std::to_string(domain);
    add_at(2, {{"name", "a1"}, {"domain", d}});
    add_at(9, {{"name", "hq"}, {"domain", d}});
    add_at(10, {{"name", "hq"}, {"domain", d}});
    add_at(12, {{"name", "a"}, {"domain", d}, {"tvalue", "T<1>"}, {"street", "Main & 1st"}, {"city", "Springfield"},
                {"state", "IL"}, {"country", "US"}});
    add_at(13, {{"name", "<b>x</b>"}, {"domain", d}});
    add_at(14, {{"name", "other domain"}, {"domain", d + "0"}});
    add_at(15, {{"name", "padded"}, {"domain", "0" + d}});
    request.domain = domain;
    log_in(session::domain_admin);
    const std::string dom = "<td>pbx.example.com</td><td></td><td></td><td></td><td></td><td></td>";
    EXPECT_EQ(rendered("{ssi locations_list}"),
              std::vector<std::string>{
                  row(13, "&#60;b&#62;x&#60;/b&#62;", dom) +
                  row(12, "a",
                      "<td>pbx.example.com</td><td>T&#60;1&#62;</td><td>Main &#38; 1st</td><td>Springfield</td>"
                      "<td>IL</td><td>US</td>") +
                  row(2, "a1", dom) + row(10, "hq", dom) + row(9, "hq", dom)});
}

TEST_F(location_list_keywords, the_account_before_the_domain)
{
    add_at(1, {{"name", "desk"}, {"domain", "3"}, {"user", "7"}});
    add_at(2, {{"name", "lobby"}, {"domain", "3"}});
    add_at(3, {{"name", "home"}, {"domain", "0"}, {"user", "7"}});
    request.domain = 3;
    request.user = 7;
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi locations_list}"),
              std::vector<std::string>{row(1, "desk") + row(3, "home")});
    request.user = 8;
    EXPECT_EQ(rendered("{ssi locations_list}"), std::vector<std::string>{""});
    locations.clear();
    request.user = 0;
    EXPECT_EQ(rendered("{ssi locations_list}"), std::vector<std::string>{""});
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
