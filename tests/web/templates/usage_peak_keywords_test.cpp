// The usage figures through the real engine and frame: the rounding of the
// traffic figure, which series "max_calls" reads from the session, and that
// a session variable naming no trunk adds no series.
#include "web/templates/usage_peak_keywords.h"

#include <gtest/gtest.h>

#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "server/statistics.h"
#include "server/trunk_usage.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class usage_peak_keywords : public template_test::fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        calls_usage(str()).clear();
        registrations_usage.clear();
        // No domain is left: the walk drops the domains' series.
        record_every_domain_usage(atimestamp::now());
        for (int i = 0; i < day_slots; i++) sip_traffic[i] = web_traffic[i] = 0;
        trunks.clear();
        fixture::TearDown();
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str("p.htm"));
        return joined(request);
    }
};

TEST(traffic_peak_text, tenths_of_360_rounded_half_up)
{
    const struct {
        int peak;
        const char* text;
    } cases[] = {{0, "0.0"}, {17, "0.0"}, {18, "0.1"}, {53, "0.1"}, {54, "0.2"}, {3600, "10.0"}, {3617, "10.0"},
                 {3618, "10.1"}, {360000, "1000.0"}};
    for (const auto& c : cases) EXPECT_EQ(text_of(traffic_peak_text(c.peak)), c.text) << c.peak;
}

TEST_F(usage_peak_keywords, figures_of_the_day)
{
    const int trunk = trunks.add(false);
    const std::string id = std::to_string(trunk);
    calls_usage(str()).first[10] = 7;
    calls_usage(str()).second[200] = 9;  // legs count too
    calls_usage(value_of(id)).second[3] = 4;
    registrations_usage.first[1] = 11;
    registrations_usage.second[239] = 12;
    sip_traffic[5] = 3000;
    web_traffic[6] = 3618;

    // The system's administrators are shown the whole system's calls and
    // registrations; a user his own domain's.
    usage_of_domain(3).calls.second[200] = 2;
    usage_of_domain(3).registrations.first[1] = 5;
    log_in(session::system_admin);
    EXPECT_EQ(rendered("{ssi max_calls}|{ssi max_registrations}|{ssi max_traffic}"), "9|12|10.1");
    request.domain = 3;
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi max_calls}|{ssi max_registrations}"), "2|5");
    request.domain = 4;
    log_in(session::domain_admin);
    EXPECT_EQ(rendered("{ssi max_calls}|{ssi max_registrations}"), "0|0");
    request.domain = 0;
    log_in(session::domain_admin, {{"trunk", id.c_str()}});
    EXPECT_EQ(rendered("{ssi max_calls}"), "4");

    // Another domain's trunk shows no calls but to the system's administrators.
    trunks.set(trunk, trunks_col::domain, str("5"), false);
    const struct {
        session::session_t type;
        int domain;
        const char* shown;
    } viewers[] = {{session::domain_admin, 3, "0"}, {session::user, 3, "0"}, {session::domain_admin, 5, "4"},
                   {session::system_admin, 3, "4"}};
    for (const auto& v : viewers) {
        request.domain = v.domain;
        log_in(v.type, {{"trunk", id.c_str()}});
        EXPECT_EQ(rendered("{ssi max_calls}"), v.shown) << v.domain;
    }
    request.domain = 0;
    trunks.set(trunk, trunks_col::domain, str(), false);

    // An existing trunk without samples has a peak of 0.
    const int quiet = trunks.add(false);
    log_in(session::user, {{"trunk", std::to_string(quiet).c_str()}});
    EXPECT_EQ(rendered("{ssi max_calls}"), "0");
    calls_usage(value_of(std::to_string(quiet))).clear();
}

TEST_F(usage_peak_keywords, a_trunk_variable_naming_no_trunk_adds_no_series)
{
    const int trunk = trunks.add(false);
    calls_usage(str()).first[0] = 5;
    calls_usage(value_of(std::to_string(trunk)));
    const int before = calls_series_count();
    for (const char* name : {"99999", "x", "<script>", "0", "007", "-1", "12345678901234567890"}) {
        log_in(session::user, {{"trunk", name}});
        EXPECT_EQ(rendered("{ssi max_calls}"), "0") << name;
    }
    EXPECT_EQ(calls_series_count(), before);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
