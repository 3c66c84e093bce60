// The recording state of the user's call over seeded legs, and the count of
// a domain's recordings.
#include "web/templates/recording_state_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class recording_state_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        declare_large_tables();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        legs.clear();
        recs.clear();
        fixture::TearDown();
    }
    int leg(const char* account, const char* state, const char* call, const char* rec, const char* marks)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = legs.add(false);
        legs.set(row, legs_col::ext, str(account), false);
        legs.set(row, legs_col::state, str(state), false);
        legs.set(row, legs_col::ref, str(call), false);
        legs.set(row, legs_col::rec, str(rec), false);
        legs.set(row, legs_col::rm, str(marks), false);
        return row;
    }
    std::string states() REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        render_page(request, str("{ssi recording}"), str("rec.htm"));
        EXPECT_EQ(joined(request), "");
        session& web_session = current_session();
        std::string text;
        for (const char* name : {"idle", "rec", "adhoc", "mute"}) {
            const auto found = web_session.variables.find(str(name));
            text += std::string(name) + "=" + (found == web_session.variables.end() ? "-" : text_of(found->second)) + " ";
        }
        return text;
    }
};

TEST_F(recording_state_keywords, the_state_follows_the_legs_of_the_user_call)
{
    // No connected call: only "idle" changes.
    log_in(session::user, {{"user", "5"}, {"rec", "old"}, {"adhoc", "old"}, {"mute", "old"}});
    leg("5", "ringing", "1", "x", "adhoc");
    EXPECT_EQ(states(), "idle=true rec=old adhoc=old mute=old ");
    // Only the other party's leg is recorded; the user's own leg is muted.
    const int own = leg("5", "connected", "2", "", "mute");
    leg("9", "connected", "2", "file.wav", "");
    EXPECT_EQ(states(), "idle=false rec=true adhoc=false mute=true ");
    // An on-demand recording of the user's leg without mute.
    legs.set(own, legs_col::rm, str("x adhoc"), false);
    EXPECT_EQ(states(), "idle=false rec=true adhoc=true mute=false ");
    // An unrecorded call.
    legs.clear();
    leg("5", "connected", "3", "", "");
    leg("9", "connected", "3", "", "");
    leg("8", "connected", "4", "other.wav", "");
    EXPECT_EQ(states(), "idle=false rec=false adhoc=false mute= ");
}

TEST_F(recording_state_keywords, count_domain_recordings_only_for_an_existing_domain)
{
    const int domain = domains.add(false);
    const int other = domains.add(false);
    for (int d : {domain, domain, other}) recs.set(recs.add(false), recs_col::d, str(d, 1), false);
    log_in(session::user);
    const struct {
        int request_domain;
        const char* expected;
    } cases[] = {{domain, "2"}, {other, "1"}, {0, ""}, {other + 5, ""}};
    for (const auto& each : cases) {
        request.page_parts.clear();
        request.domain = each.request_domain;
        render_page(request, str("{ssi count_domain_recordings}"), str("rec.htm"));
        EXPECT_EQ(joined(request), each.expected) << each.request_domain;
    }
    recs.clear();
    request.domain = domain;
    request.page_parts.clear();
    render_page(request, str("{ssi count_domain_recordings}"), str("rec.htm"));
    EXPECT_EQ(joined(request), "0");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
