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
    static void add_at(int id, std::initializer_list<std::pair<locations_col, std::string>> columns)
        REQUIRES(ctrl_run_mutex)
    {
        int row = 0;
        while (row < id) row = locations.add(false);
        for (const auto& [column, value] : columns) locations.set(row, column, value_of(value), false);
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
    add_at(2, {{locations_col::name, "a1"}, {locations_col::domain, d}});
    add_at(9, {{locations_col::name, "hq"}, {locations_col::domain, d}});
    add_at(10, {{locations_col::name, "hq"}, {locations_col::domain, d}});
    add_at(12, {{locations_col::name, "a"},
                {locations_col::domain, d},
                {locations_col::tvalue, "T<1>"},
                {locations_col::street, "Main & 1st"},
                {locations_col::city, "Springfield"},
                {locations_col::state, "IL"},
                {locations_col::country, "US"}});
    add_at(13, {{locations_col::name, "<b>x</b>"}, {locations_col::domain, d}});
    add_at(14, {{locations_col::name, "other domain"}, {locations_col::domain, d + "0"}});
    add_at(15, {{locations_col::name, "padded"}, {locations_col::domain, "0" + d}});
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
    add_at(1, {{locations_col::name, "desk"}, {locations_col::domain, "3"}, {locations_col::user, "7"}});
    add_at(2, {{locations_col::name, "lobby"}, {locations_col::domain, "3"}});
    add_at(3, {{locations_col::name, "home"}, {locations_col::domain, "0"}, {locations_col::user, "7"}});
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
