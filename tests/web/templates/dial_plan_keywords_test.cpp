// The dial plan edit form's variables from "load_dialplan".
#include "web/templates/dial_plan_keywords.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/session.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class dial_plan_keywords : public template_test::fixture {
protected:
    void TearDown() override
    {
        dial_plan.clear();
        fixture::TearDown();
    }
};

TEST_F(dial_plan_keywords, load_dialplan_sets_name_and_global_or_empties_them)
{
    // The request works in domain 3; the page's address may name any id.
    request.domain = 3;
    const auto add_plan = [](const char* name, const char* domain, const char* global) REQUIRES(ctrl_run_mutex) {
        const int plan = dial_plan.add(false);
        dial_plan.set(plan, dial_plan_col::name, str(name), false);
        dial_plan.set(plan, dial_plan_col::domain, str(domain), false);
        dial_plan.set(plan, dial_plan_col::global, str(global), false);
        return std::to_string(plan);
    };
    const std::string shared = add_plan("Office", "", "true");
    const std::string own = add_plan("Front desk", "3", "");
    const std::string theirs = add_plan("Their secret plan", "4", "");
    const std::string theirs_shared = add_plan("Everyone's", "4", "true");
    struct load_case {
        const char* held;
        const char* name;
        const char* global;
    } cases[] = {
        {shared.c_str(), "Office", "true"},
        {own.c_str(), "Front desk", ""},
        {theirs.c_str(), "", ""},
        {theirs_shared.c_str(), "Everyone's", "true"},
        {"999", "", ""},
        {nullptr, "", ""},
    };
    for (const load_case& c : cases) {
        SCOPED_TRACE(c.held ? c.held : "(missing)");
        session& s = c.held ? log_in(session::domain_admin, {{"plan", c.held}, {"dname", "old"}, {"global", "old"}})
                            : log_in(session::domain_admin, {{"dname", "old"}, {"global", "old"}});
        request.page_parts.clear();
        render_page(request, str("[{ssi load_dialplan plan}]"), str("dom_dialplan.htm"));
        EXPECT_EQ(template_test::joined(request), "[]");
        EXPECT_EQ(text_of(s.variable("dname")), c.name);
        EXPECT_EQ(text_of(s.variable("global")), c.global);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
