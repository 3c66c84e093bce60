// The engine's product text: the built-in name or setting app_ua, with the
// version.
#include "sip/transaction/user_agent.h"

#include <gtest/gtest.h>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(user_agent, the_product_name_or_setting_202_then_the_version)
{
    struct agent_case {
        const char* setting;
        const char* agent;
    };
    for (const agent_case& c : {agent_case{"", "vantrel/5.4.0a"}, agent_case{"Acme Switch", "Acme Switch/5.4.0a"}}) {
        set_engine_setting(setting::app_ua, str(c.setting));
        mutex_guard engine(srv_run_mutex);
        EXPECT_EQ(text_of(get_user_agent()), c.agent);
    }
    set_engine_setting(setting::app_ua, str());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
