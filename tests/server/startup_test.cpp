// The configuration load and the first administrator password, run in a
// fresh working folder as the process would at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/settings.h"
#include "server/startup.h"
#include "tests/server/server_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_file = str("pbx.xml");
        run_as_daemon = true;
    }
    void TearDown() override
    {
        std::filesystem::remove(folder.folder / "pbx.xml");
        init_registry();
        cobjs.write_to_fs(false);
        legs.write_to_fs(false);
    }

    working_folder folder;
};

}  // namespace

TEST_F(startup, an_empty_administrator_password_is_replaced_once)
{
    mutex_guard control(ctrl_run_mutex);
    init_registry();
    ASSERT_TRUE(ensure_admin_password());
    const auto password_file = folder.folder / admin_password_file;
    EXPECT_EQ(file_mode(password_file), 0600);
    const std::string file_text = read_text(password_file);
    const std::string prefix = "user: admin\npassword: ";
    ASSERT_EQ(file_text.rfind(prefix, 0), 0u) << file_text;
    const std::string password = file_text.substr(prefix.size(), file_text.size() - prefix.size() - 1);
    EXPECT_EQ(password.size(), 16u);
    EXPECT_EQ(file_text.back(), '\n');
    // The logins compare the MD5 of what is typed: the setting holds the
    // MD5 of the file's password, and the password itself nowhere else.
    const std::string stored = text_of(md5_hex(str(password.c_str())));
    EXPECT_EQ(text_of(registry_value(setting::pw_pass)), stored);
    EXPECT_EQ(file_mode(folder.folder / "pbx.xml"), 0600);
    const std::string settings_file = read_text(folder.folder / "pbx.xml");
    EXPECT_NE(settings_file.find("<pw_pass>" + stored + "</pw_pass>"), std::string::npos);
    EXPECT_EQ(settings_file.find(password), std::string::npos);

    init_registry();
    EXPECT_EQ(text_of(registry_value(setting::pw_pass)), stored);
    EXPECT_FALSE(ensure_admin_password());
    EXPECT_EQ(read_text(password_file), file_text);
}

TEST_F(startup, loading_applies_the_log_settings_and_drops_stored_calls)
{
    mutex_guard control(ctrl_run_mutex);
    write_text(folder.folder / "pbx.xml",
               "<pbx-config><log_event_general>3</log_event_general><log_event_dns>true</log_event_dns>"
               "<log_event_tls>off</log_event_tls><write_legs_to_fs>true</write_legs_to_fs>"
               "<pw_pass>chosen</pw_pass></pbx-config>");
    load_config();
    EXPECT_EQ(get_log_level(log_category::GENERAL), 3);
    EXPECT_EQ(get_log_level(log_category::DNS), 5);
    EXPECT_EQ(get_log_level(log_category::TLS), 0);
    EXPECT_EQ(get_log_level(log_category::SIP), 5);
    EXPECT_EQ(get_log_level(log_category::PACKETS), 5);
    EXPECT_FALSE(std::filesystem::exists(folder.folder / admin_password_file));
    EXPECT_EQ(registry_value(setting::pw_pass), str("chosen"));

    // A leg stored by the previous run is gone after the next load.
    const int id = legs.add(true);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(std::filesystem::exists(folder.folder / "legs" / (std::to_string(id) + ".xml")));
    cobjs.add(false);
    load_config();
    EXPECT_EQ(legs.size(), 0);
    EXPECT_EQ(cobjs.size(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.folder / "legs" / (std::to_string(id) + ".xml")));
}

}  // namespace VANTREL_TEST_FILE_ID
