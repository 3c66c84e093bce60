// The dial plan and location choices through the real engine and frame: the
// domain's plans joined with the global ones, the current choice compared
// as text, names escaped for their place, and the account's own locations
// before those its domain shares.
#include "web/templates/choice_list_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "tests/support/table_row_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;
using template_test::pieces;

class choice_list_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        request.domain = 3;
        request.user = 7;
        set_translation(str("plans.htm"), str("none"), str("en"), str("<none>"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        dial_plan.clear();
        locations.clear();
        fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, value_of(text), str("plans.htm"));
        return joined(request);
    }
    static std::string option(int id, const std::string& name, bool selected = false)
    {
        return "<option value=\"" + std::to_string(id) + "\"" + (selected ? " selected=\"selected\"" : "") + ">" +
               name + "</option>\r\n";
    }
};

const std::string select_start = "<select name=\"field_x\" size=\"1\" class=\"cCombo\">\r\n"
                                 "<option value=\"\">&#60;none&#62;</option>\r\n";

TEST_F(choice_list_keywords, dial_plans_of_the_domain_and_the_global_ones)
{
    log_in(session::domain_admin);
    add_row(dial_plan, {{dial_plan_col::name, "other"}, {dial_plan_col::domain, "4"}});                           // 1
    const int global = add_row(dial_plan, {{dial_plan_col::name, "Say \"hi\""}, {dial_plan_col::domain, "4"}, {dial_plan_col::global, "true"}});  // 2
    const int own = add_row(dial_plan, {{dial_plan_col::name, "a<b"}, {dial_plan_col::domain, "3"}});              // 3
    const int both = add_row(dial_plan, {{dial_plan_col::name, "both"}, {dial_plan_col::domain, "3"}, {dial_plan_col::global, "true"}});  // 4
    add_row(dial_plan, {{dial_plan_col::name, "near"}, {dial_plan_col::domain, "30"}});                           // 5: "30" is not "3"

    EXPECT_EQ(rendered("{ssi json_dialplans}"), "[{\"id\":\"2\",\"name\":\"Say \\\"hi\\\"\"},"
                                                "{\"id\":\"3\",\"name\":\"a<b\"},{\"id\":\"4\",\"name\":\"both\"}]");
    EXPECT_EQ(global, 2);
    EXPECT_EQ(own, 3);
    EXPECT_EQ(both, 4);

    // The current choice is compared as text: "03" marks nothing.
    const struct {
        const char* current;
        int marked;
    } choices[] = {{"3", 3}, {"03", 0}, {"", 0}, {"1", 0}};
    for (const auto& c : choices) {
        log_in(session::domain_admin, {{"plan", c.current}});
        const std::string expected = select_start + option(2, "Say \"hi\"", c.marked == 2) +
                                     option(3, "a&#60;b", c.marked == 3) + option(4, "both", c.marked == 4) +
                                     "</select>\r\n";
        EXPECT_EQ(rendered("{ssi dialplan_select plan field_x none}"), expected) << c.current;
    }
}

TEST_F(choice_list_keywords, a_domain_without_plans_gets_empty_choices)
{
    log_in(session::user);
    add_row(dial_plan, {{dial_plan_col::name, "other"}, {dial_plan_col::domain, "4"}});
    EXPECT_EQ(rendered("{ssi json_dialplans}"), "[]");
    // Two pieces, so that the browser's list code sees an empty array.
    EXPECT_EQ(pieces(request).size(), 2u);
    EXPECT_EQ(rendered("{ssi dialplan_select plan field_x none}"), select_start + "</select>\r\n");
    // Reading the choice leaves the variable there, empty.
    EXPECT_EQ(current_session().variables.count(str("plan")), 1u);
}

TEST_F(choice_list_keywords, locations_of_the_account_before_the_shared_ones)
{
    // The page opened account 7 after the request took account 8 from the
    // session: the list is 7's.
    log_in(session::user, {{"loc", "4"}, {"id", "7"}});
    request.user = 8;
    const int shared = add_row(locations, {{locations_col::name, "Lobby"}, {locations_col::domain, "3"}});
    add_row(locations, {{locations_col::name, "Someone else's"}, {locations_col::domain, "3"}, {locations_col::user, "8"}});
    add_row(locations, {{locations_col::name, "Other domain"}, {locations_col::domain, "4"}});
    const int mine = add_row(locations, {{locations_col::name, "Desk & window"}, {locations_col::domain, "3"}, {locations_col::user, "7"}});
    add_row(locations, {{locations_col::name, "Mine elsewhere"}, {locations_col::domain, "4"}, {locations_col::user, "7"}});
    // The field name is written as the template gives it.
    EXPECT_EQ(rendered("{ssi location_select loc field_x none}"),
              select_start + option(mine, "Desk &#38; window", true) + option(shared, "Lobby") + "</select>\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
