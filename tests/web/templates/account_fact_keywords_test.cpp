// The do-not-disturb and domain name keywords through the real engine.
#include <gtest/gtest.h>

#include <string>

#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class account_fact_keywords : public template_test::fixture {
protected:
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, value_of(text), str("usr_index.htm"));
        return joined(request);
    }
};

TEST_F(account_fact_keywords, do_not_disturb_picks_a_word)
{
    const int domain = make_domain("a.example.test");
    const int account = make_extension(domain, {"40"});
    const struct {
        const char* dnd;
        const char* include;
        int id;
        std::string written;
    } cases[] = {
        {"true", "{ssi dnd On Off}", account, "On"},  {"false", "{ssi dnd On Off}", account, "Off"},
        {"", "{ssi dnd On Off}", account, "Off"},     {"false", "{ssi dnd On}", account, ""},
        {"true", "{ssi dnd On Off}", 0, ""},
    };
    for (const auto& c : cases) {
        put_extension_value(account, str("dnd"), str(c.dnd));
        log_in(session::user, {{"id", c.id == 0 ? "" : std::to_string(c.id).c_str()}});
        EXPECT_EQ(rendered(c.include), c.written) << c.dnd << " " << c.include << " " << c.id;
    }
}

TEST_F(account_fact_keywords, domain_name_of_the_request)
{
    const int domain = make_domain("a.example.test");
    log_in(session::domain_admin);
    request.domain = domain;
    EXPECT_EQ(rendered("[{ssi domain}]"), "[a.example.test]");
    request.domain = 0;
    EXPECT_EQ(rendered("[{ssi domain}]"), "[]");
    request.domain = domain + 100;
    EXPECT_EQ(rendered("[{ssi domain}]"), "[]");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
