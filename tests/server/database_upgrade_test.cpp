// The database upgrade on working directories of older releases: each
// fixture under tests/data/old_databases is loaded as the process loads its
// configuration, wired to the real accounts, and the rows, settings and
// files it ends with are compared with a table of expected values.
#include "server/database_upgrade.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/command_line.h"
#include "server/settings.h"
#include "server/startup.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using housekeeping::logged;
using housekeeping::text;

// Values that cannot be known in advance.
const char* const random_password_value = "<16 random characters>";
const char* const random_pin_value = "<10 random digits>";
const char* const no_row = "<no row>";
const char* const no_file = "<no file>";

struct expected_value {
    const char* fixture;
    // A table name; "setting" (column: its name) or "file" (column: its path).
    const char* where;
    int row;
    const char* column;
    const char* value;
};

const expected_value expected_values[] = {
    // Before 2.0: both version steps, and every conversion of an extension.
    {"release_1x", "setting", 0, "version", "5.1.0"},
    {"release_1x", "domains", 1, "code_connect", "*601"},
    {"release_1x", "domains", 1, "code_seize", "*72"},
    {"release_1x", "domains", 1, "code_unseize", "*603"},
    {"release_1x", "domains", 1, "code_readvm", "*604"},
    {"release_1x", "domains", 1, "code_cm", "*54"},
    {"release_1x", "domains", 1, "prov_user", "admin"},
    {"release_1x", "domains", 1, "prov_pass", random_password_value},
    {"release_1x", "domains", 1, "prov_pin", random_pin_value},
    {"release_1x", "domains", 1, "record_start", "*81"},
    {"release_1x", "domains", 1, "record_end", ""},
    {"release_1x", "domains", 1, "mailbox_call", "*97"},
    {"release_1x", "user_alias", 20, "name", "+4930123"},
    {"release_1x", "user_alias", 21, "name", no_row},
    {"release_1x", "user_alias", 22, "name", "TEL:55"},
    {"release_1x", "user_alias", 22, "display", "TEL:55"},
    {"release_1x", "extensions", 1, "first_name", "Anna"},
    {"release_1x", "extensions", 1, "display_name", "Maria Berg"},
    {"release_1x", "extensions", 1, "password", random_password_value},
    {"release_1x", "extensions", 1, "web_pass", random_password_value},
    {"release_1x", "extensions", 1, "mb_pin", random_pin_value},
    {"release_1x", "extensions", 1, "mwi", "false"},
    {"release_1x", "extensions", 1, "email_vmail", "attach"},
    {"release_1x", "extensions", 1, "vmail_option", "delete"},
    {"release_1x", "extensions", 1, "bob", "true"},
    {"release_1x", "extensions", 1, "cfb", ""},
    {"release_1x", "extensions", 1, "dial_plan", ""},
    {"release_1x", "users", 7, "dial_plan", "2"},
    {"release_1x", "extensions", 1, "mac", "0004F2AABBCC"},
    {"release_1x", "macs", 1, "adr", "0004F2AABBCC"},
    {"release_1x", "macs", 1, "user", "7"},
    {"release_1x", "extensions", 1, "active_calls", ""},
    {"release_1x", "extensions", 1, "pnp_open", ""},
    {"release_1x", "extensions", 1, "name_use", "false"},
    {"release_1x", "extensions", 1, "personal", "recordings/personal7-1.wav"},
    {"release_1x", "extensions", 1, "personal_greetings", "1"},
    {"release_1x", "file", 0, "recordings/personal7-1.wav", "GREETING7"},
    {"release_1x", "file", 0, "recordings/personal7.wav", no_file},
    {"release_1x", "extensions", 1, "admin", ""},
    {"release_1x", "admins", 1, "name", "40"},
    {"release_1x", "admins", 1, "domain", ""},
    // The greeting whose new name is taken stays where it was, and the
    // account stays in the old layout for the next load to try again.
    {"release_1x", "extensions", 2, "name_use", "personal"},
    {"release_1x", "extensions", 2, "personal", ""},
    {"release_1x", "file", 0, "recordings/personal8.wav", "GREETING8"},
    {"release_1x", "extensions", 2, "first_name", "Carl"},
    {"release_1x", "extensions", 2, "display_name", ""},
    {"release_1x", "extensions", 2, "web_pass", "pw2"},
    {"release_1x", "extensions", 2, "mwi", "true"},
    {"release_1x", "extensions", 2, "bob", "true"},
    {"release_1x", "extensions", 2, "cfb", "busy"},
    // Rows that point at rows that are gone.
    {"release_1x", "extensions", 4, "first_name", no_row},
    {"release_1x", "hunts", 6, "name", no_row},
    {"release_1x", "users", 9, "type", no_row},
    {"release_1x", "user_alias", 9, "name", no_row},
    {"release_1x", "users", 13, "type", no_row},
    {"release_1x", "users", 10, "type", no_row},
    {"release_1x", "colines", 1, "trunk", no_row},
    {"release_1x", "colines", 2, "trunk", "1"},
    {"release_1x", "colines", 2, "leg", ""},
    {"release_1x", "colines", 2, "user", ""},
    {"release_1x", "users", 11, "type", "colines"},
    {"release_1x", "acds", 1, "speed_limit", "5"},
    {"release_1x", "acds", 1, "delay", "30"},
    {"release_1x", "trunks", 1, "hru", "{request-uri}"},
    {"release_1x", "trunks", 1, "hf", "{from}"},
    {"release_1x", "trunks", 1, "ht", "{to}"},
    {"release_1x", "trunks", 1, "hpai", ""},
    {"release_1x", "trunks", 2, "hru", "custom"},
    {"release_1x", "mohs", 1, "name", "moh.wav"},
    {"release_1x", "mohs", 1, "type", "file"},
    {"release_1x", "mohs", 1, "file", "moh.wav"},
    {"release_1x", "messages", 1, "filename", "recordings/msg1.wav"},
    {"release_1x", "messages", 2, "filename", no_row},
    {"release_1x", "messages", 3, "filename", no_row},
    {"release_1x", "messages", 4, "filename", ""},
    {"release_1x", "file", 0, "recordings/index.txt", " "},
    {"release_1x", "file", 0, "recordings/conf1.wav", no_file},
    {"release_1x", "file", 0, "recordings/rec1.wav", "rec"},

    // 2.0.3: the web password copied from the SIP password, names kept, an
    // administrator of its own domain.
    {"release_2_0_3", "setting", 0, "version", "5.1.0"},
    {"release_2_0_3", "domains", 1, "prov_user", "phones"},
    {"release_2_0_3", "domains", 1, "prov_pass", "keep-me"},
    {"release_2_0_3", "domains", 1, "prov_pin", "1234567890"},
    {"release_2_0_3", "extensions", 1, "first_name", "Eva"},
    {"release_2_0_3", "extensions", 1, "display_name", "Lind"},
    {"release_2_0_3", "extensions", 1, "web_pass", "pw7"},
    {"release_2_0_3", "extensions", 1, "admin", ""},
    {"release_2_0_3", "admins", 1, "name", "40"},
    {"release_2_0_3", "admins", 1, "domain", "1"},
    {"release_2_0_3", "admins", 1, "password", "pw7"},
    {"release_2_0_3", "mohs", 1, "name", "custom.wav"},
    {"release_2_0_3", "mohs", 2, "name", no_row},

    // 5.4.0a: newer than every version step.
    {"release_5_4", "setting", 0, "version", "5.4.0a"},
    {"release_5_4", "domains", 1, "code_cm", "#9"},
    {"release_5_4", "extensions", 1, "web_pass", ""},
    {"release_5_4", "extensions", 1, "password", "**"},
    {"release_5_4", "extensions", 1, "mb_pin", "1234"},
    {"release_5_4", "extensions", 1, "name_use", "true"},
    {"release_5_4", "extensions", 1, "personal_greetings", ""},
    {"release_5_4", "user_alias", 8, "name", "TEL:123"},
    {"release_5_4", "user_alias", 8, "display", "TEL:123"},
};

struct expected_line {
    const char* fixture;
    const char* line;
    bool present;
};

const expected_line expected_lines[] = {
    {"release_1x", "Upgrading from 1.x to 2.0", true},
    {"release_1x", "User alias ghost points to non-existing user 99: Removing alias.", true},
    {"release_1x", "User alias ghost points to non-existing domain 9: Removing alias.", true},
    {"release_1x", "Database sanity check: Deleting account 4 (type extensions)", true},
    {"release_1x", "Database sanity check: Deleting account 6 (type hunts)", true},
    {"release_1x", "Database sanity check: Deleting account 9 (50@pbx.old.test)", true},
    {"release_1x", "Database sanity check: Deleting user 13 (99)", true},
    {"release_1x", "Database sanity check: Deleting coline 1", true},
    {"release_1x", "Deleting message 2 because the associated file recordings/msg2.wav is not present", true},
    {"release_1x", "Deleting message 3 because the associated file recordings/missing.wav is not present", true},
    {"release_1x", "Upgrade personal greeting for user 40@pbx.old.test", true},
    {"release_2_0_3", "Upgrading from 1.x to 2.0", false},
    {"release_5_4", "Upgrading from 1.x to 2.0", false},
};

bool all_of_chars(const std::string& value, int (*test)(int))
{
    return std::all_of(value.begin(), value.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

class database_upgrade : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings_file = str("pbx.xml");
        run_as_daemon = true;
        mutex_guard control(ctrl_run_mutex);
        install_halves();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        std::filesystem::remove("pbx.xml");
        init_registry();
        init_tables();
        // A large table: the load leaves it to the background reading.
        adrbook.clear();
    }

    // The fixture's folders in the working directory, then the load.
    void load(const std::string& fixture) REQUIRES(ctrl_run_mutex)
    {
        std::filesystem::copy(std::filesystem::path(VANTREL_TEST_DATA) / "old_databases" / fixture, folder.folder,
                              std::filesystem::copy_options::recursive);
        housekeeping::start_log();
        load_config();
    }

    static std::string actual(const expected_value& expected) REQUIRES(ctrl_run_mutex)
    {
        const std::string where = expected.where;
        if (where == "setting") return text(registry_value(*setting_named(str(expected.column))));
        if (where == "file") {
            const std::filesystem::path path(expected.column);
            return std::filesystem::is_regular_file(path) ? read_text(path) : no_file;
        }
        // The expectations name their table and column as the row files do.
        const auto stored = [&](const auto& rows) REQUIRES(ctrl_run_mutex) -> std::string {
            if (!rows.exists(expected.row)) return no_row;
            const auto column = rows.column_named(str(expected.column));
            return column ? text(rows.get(expected.row, *column)) : std::string();
        };
        if (where == "domains") return stored(domains);
        if (where == "users") return stored(users);
        if (where == "user_alias") return stored(user_alias);
        if (where == "extensions") return stored(extensions);
        if (where == "admins") return stored(admins);
        if (where == "macs") return stored(macs);
        if (where == "hunts") return stored(hunts);
        if (where == "acds") return stored(acds);
        if (where == "colines") return stored(colines);
        if (where == "trunks") return stored(trunks);
        if (where == "mohs") return stored(mohs);
        if (where == "messages") return stored(messages);
        return "<unknown table " + where + ">";
    }

    static bool matches(const std::string& value, const std::string& wanted)
    {
        if (wanted == random_password_value) return value.size() == 16 && value != "****************";
        if (wanted == random_pin_value) return value.size() == 10 && all_of_chars(value, isdigit);
        return value == wanted;
    }

    working_folder folder;
};

}  // namespace

TEST(database_version, three_fields_make_one_number)
{
    const struct {
        const char* text;
        int number;
    } cases[] = {
        {"2.0.4", 204},  {"5.1.0", 510}, {"5.4.0a", 540}, {"", 0},         {"2.0.3", 203},
        {"..5..1.0", 510}, {" 5.\t2", 520}, {"5", 500},     {"+1.x.2", 102}, {"-1.0.0", -100},
    };
    for (const auto& c : cases) EXPECT_EQ(database_version_number(str(c.text)), c.number) << c.text;
}

// The rows, settings and files each fixture ends with, and the lines it logs.
TEST_F(database_upgrade, older_databases_load_into_the_current_form)
{
    for (const char* fixture : {"release_1x", "release_2_0_3", "release_5_4"}) {
        SCOPED_TRACE(fixture);
        working_folder per_fixture;
        mutex_guard control(ctrl_run_mutex);
        std::filesystem::copy(std::filesystem::path(VANTREL_TEST_DATA) / "old_databases" / fixture,
                              per_fixture.folder, std::filesystem::copy_options::recursive);
        housekeeping::start_log();
        load_config();
        for (const expected_value& expected : expected_values) {
            if (std::string(expected.fixture) != fixture) continue;
            const std::string value = actual(expected);
            EXPECT_TRUE(matches(value, expected.value))
                << expected.where << " " << expected.row << " " << expected.column << ": " << value;
        }
        for (const expected_line& expected : expected_lines) {
            if (std::string(expected.fixture) != fixture) continue;
            EXPECT_EQ(logged(expected.line), expected.present) << expected.line;
        }
    }
}

TEST_F(database_upgrade, values_that_depend_on_other_rows)
{
    mutex_guard control(ctrl_run_mutex);
    load("release_1x");
    // Different random values, and the new administrator's password is the
    // extension's web password.
    EXPECT_NE(extensions.get(1, extensions_col::password), extensions.get(1, extensions_col::web_pass));
    EXPECT_EQ(admins.get(1, admins_col::password), extensions.get(1, extensions_col::web_pass));
    EXPECT_EQ(user_alias.get(20, user_alias_col::display), format_phone_number(1, str("+4930123")));
    EXPECT_FALSE(user_alias.get(20, user_alias_col::display).empty());
    // The settings file no longer holds the old elements, and keeps the version.
    const std::string saved = read_text("pbx.xml");
    EXPECT_EQ(saved.find("record_start"), std::string::npos);
    EXPECT_EQ(saved.find("mailbox_call"), std::string::npos);
    EXPECT_NE(saved.find("<version>5.1.0</version>"), std::string::npos);
    // The row files hold what memory holds.
    EXPECT_NE(read_text("extensions/1.xml").find("<first_name>Anna</first_name>"), std::string::npos);
    EXPECT_NE(read_text("mohs/1.xml").find("moh.wav"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists("messages/2.xml"));
}

// A second load finds nothing left to convert: no new defaults, rows or
// random values.
TEST_F(database_upgrade, a_second_load_changes_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    load("release_1x");
    const str provisioning_password = domains.get(1, domains_col::prov_pass);
    const str sip_password = extensions.get(1, extensions_col::password);
    const int accounts = users.size();
    housekeeping::start_log();
    load_config();
    EXPECT_EQ(domains.get(1, domains_col::prov_pass), provisioning_password);
    EXPECT_EQ(extensions.get(1, extensions_col::password), sip_password);
    EXPECT_EQ(users.size(), accounts);
    EXPECT_EQ(mohs.size(), 1);
    EXPECT_EQ(admins.size(), 1);
    EXPECT_EQ(registry_value(setting::version), str("5.1.0"));
    EXPECT_FALSE(logged("Upgrading from 1.x to 2.0"));
    EXPECT_FALSE(logged("Database sanity check: Deleting coline 1"));
}

TEST_F(database_upgrade, display_numbers_follow_the_shown_number)
{
    mutex_guard control(ctrl_run_mutex);
    load("release_2_0_3");
    // The main loop names the large tables as it starts reading them.
    adrbook.open(str("adrbook"));
    domains.set(1, domains_col::country_code, str("49"), false);
    domains.set(1, domains_col::area_code, str("30"), false);
    const struct {
        const char* shown;
        const char* stored;
    } entries[] = {{"030 1234-56", "stale"}, {"+49 (30) 98 76", ""}, {"", "x"}};
    for (const auto& entry : entries) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str("1"), false);
        adrbook.set(row, adrbook_col::display_number, str(entry.shown), false);
        adrbook.set(row, adrbook_col::number, str(entry.stored), true);
    }
    update_display_numbers();
    for (int row : adrbook.select()) {
        EXPECT_EQ(adrbook.get(row, adrbook_col::number), normalize_phone_number(1, adrbook.get(row, adrbook_col::display_number)));
        EXPECT_NE(read_text("adrbook/" + std::to_string(row) + ".xml").find(text(adrbook.get(row, adrbook_col::number))),
                  std::string::npos);
    }
    EXPECT_EQ(adrbook.get(1, adrbook_col::number), str("+4930123456"));
    EXPECT_NE(adrbook.get(1, adrbook_col::number), str("stale"));
    EXPECT_EQ(adrbook.get(3, adrbook_col::number), str());
}

}  // namespace VANTREL_TEST_FILE_ID
