// The door opener: who may open the door, and what its answer leaves in the
// system log.
#include "pbx/attendant/door_opener.h"

#include <gtest/gtest.h>

#include "clients/http_client.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(door_opener, outcome_lines)
{
    system_log_capture log({log_category::APP});
    struct outcome_case {
        int status;
        const char* line;
    };
    const outcome_case cases[] = {
        {200, "Door was opened by 40"},
        {299, "Door was opened by 40"},
        {300, "Door opening by 40 failed with code 300"},
        {408, "Door opening by 40 failed with code 408"},
        {503, "Door opening by 40 failed with code 503"},
    };
    for (const outcome_case& c : cases) {
        SCOPED_TRACE(c.status);
        door_open_result(str("40"), c.status);
        EXPECT_EQ(log.level_of(c.line), 5);
    }
}

TEST_F(attendant_calls, only_a_local_extension_opens_the_door)
{
    system_log_capture log({log_category::APP});
    const str queued = web_requests_size();
    open_door(domain, str("http://127.0.0.1:9/open"), str());
    EXPECT_TRUE(log.has("Door opener: Only a local extension may open the door"));
    EXPECT_EQ(text_of(web_requests_size()), text_of(queued)) << "a request was queued";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
