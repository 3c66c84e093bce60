// The CSTA monitor listing through the real engine: the monitors in id
// order with their texts escaped, for the system's administrators only.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "db/table.h"
#include "tests/support/log_capture.h"
#include "tests/support/table_row_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class csta_session_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        template_test::fixture::SetUp();
        declare_csta_monitors();  // declared by the CSTA interface at start
    }
    void TearDown() override
    {
        csta_monitors.clear();
        template_test::fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, value_of(text), str("reg_status.htm"));
        return joined(request);
    }
};

TEST_F(csta_session_keywords, monitors_for_the_system_administrators_only)
{
    log_in(session::system_admin);
    EXPECT_EQ(rendered("<{ssi csta_session_list}>"), "<>");
    add_row(csta_monitors, {{csta_monitors_col::i, "s1"}, {csta_monitors_col::d, "40"}});
    add_row(csta_monitors, {{csta_monitors_col::i, "s<2>"}, {csta_monitors_col::d, "41&"}});
    const std::string cells = "<td>1</td><td>s1</td><td>40</td><td>2</td><td>s&lt;2&gt;</td><td>41&amp;</td>";
    for (session::session_t type : {session::super_admin, session::system_admin, session::domain_admin, session::user}) {
        system_log_capture log({log_category::WEBSERVER});
        log_in(type);
        const bool admin = session::is_admin(type);
        EXPECT_EQ(rendered("{ssi csta_session_list}"), admin ? cells : "") << type;
        EXPECT_EQ(log.has("Unknown SSI command csta_session_list"), !admin) << type;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
