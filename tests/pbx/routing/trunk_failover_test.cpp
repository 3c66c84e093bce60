// Trunk failover: each mode against the codes that move on and those that
// stop, and the notice that goes out with every yes and only then.
#include "pbx/routing/trunk_failover.h"

#include <gtest/gtest.h>

#include "tests/pbx/routing/trunk_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_failover_modes : public trunk_fixture {};

TEST_F(trunk_failover_modes, each_mode_judges_the_response_code)
{
    struct mode_case {
        const char* mode;
        int code;
        bool fails_over;
    };
    const mode_case cases[] = {
        {"", 503, false},           {"", 500, false},          {"ALWAYS", 503, false},
        {"always", 486, true},      {"always", 404, true},     {"only_5xx", 503, true},
        {"only_5xx", 408, true},    {"only_5xx", 603, true},   {"only_5xx", 486, false},
        {"only_5xx", 404, false},   {"except_busy", 486, false}, {"except_busy", 404, true},
        {"except_busy", 500, true},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.code));
        admin_notices().clear();
        const int trunk = add_trunk({{trunks_col::name, "Carrier"}, {trunks_col::failover, c.mode}});
        EXPECT_EQ(trunk_failover(trunk, c.code, str("+14155550123")), c.fails_over);
        EXPECT_EQ(admin_notices().size(), c.fails_over ? 1u : 0u);
    }
}

TEST_F(trunk_failover_modes, the_notice_names_trunk_domain_code_and_destination)
{
    static std::string asked_language;
    routing_hooks.dictionary_text = [](const str& entry, const str& language) {
        asked_language = text_of(language);
        return str("<") + entry + ">";
    };
    domains.set(domain, domains_col::lang_web, str("de"), false);
    const int trunk = add_trunk({{trunks_col::name, "Carrier"}, {trunks_col::failover, "always"}});
    ASSERT_TRUE(trunk_failover(trunk, 503, str("+14155550123")));
    ASSERT_EQ(admin_notices().size(), 1u);
    const admin_notice& notice = admin_notices()[0];
    EXPECT_EQ(notice.domain, domain);
    EXPECT_EQ(notice.which, setting::email_trunk_failover);
    EXPECT_EQ(notice.subject, "<trunk_fail_subj1> Carrier@pbx.example.test <trunk_fail_subj2> 503");
    EXPECT_EQ(asked_language, "de");
    EXPECT_EQ(notice.body, "<trunk_fail_body1> +14155550123 <trunk_fail_body2>\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
