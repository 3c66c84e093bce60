// The installation's identifier: made once when none is set, then kept.
#include "server/installation_id.h"

#include <gtest/gtest.h>

#include <regex>

#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "tests/server/server_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(installation_identifier, is_made_once_and_kept_in_its_setting)
{
    // The made value is saved with the settings file, which lands here.
    working_folder folder;
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::installation_id, str(), false);
    const str made = installation_identifier();
    EXPECT_TRUE(std::regex_match(text_of(made), std::regex("[0-9a-z]{20}"))) << text_of(made);
    EXPECT_EQ(registry_value(setting::installation_id), made);
    EXPECT_EQ(installation_identifier(), made);

    // Another empty start makes another one; a value set by hand is used.
    ctrl_write_registry(setting::installation_id, str(), false);
    EXPECT_NE(installation_identifier(), made);
    ctrl_write_registry(setting::installation_id, str("pbx-berlin-7"), false);
    EXPECT_EQ(installation_identifier(), str("pbx-berlin-7"));
    ctrl_write_registry(setting::installation_id, str(), false);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
