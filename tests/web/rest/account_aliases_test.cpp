// An account's aliases: listed with the primary one, added only with a free
// name (kept in lower case), changed and deleted only as the account's own,
// the last one kept, and the announcement recording stored and removed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/json/json.h"
#include "core/string/file_helpers.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "runtime/settings/settings.h"
#include "tests/web/rest/tenant_resource_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class account_aliases : public tenant_resource_fixture {};

TEST_F(account_aliases, aliases_are_listed_added_changed_and_deleted)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    const int first = users.get(alice, users_col::alias).to_int();
    const std::string added = body_of(rest("POST", path, dadm(), R"({"display":"Front.Desk","text":"Hello"})"));
    const int second = atoi(added.c_str());
    ASSERT_GT(second, first) << added;
    EXPECT_EQ(text_of(user_alias.get(second, user_alias_col::name)), "front.desk");
    EXPECT_EQ(text_of(user_alias.get(second, user_alias_col::display)), "Front.Desk");
    EXPECT_EQ(text_of(user_alias.get(second, user_alias_col::text)), "Hello");
    EXPECT_EQ(user_alias.get(second, user_alias_col::domain).to_int(), domain);
    EXPECT_EQ(find_account(domain, str("FRONT.desk")), alice);
    // A typed number loses its separators in the name; the display keeps them.
    const int typed = atoi(body_of(rest("POST", path, dadm(), R"({"display":"(555) 123-4567"})")).c_str());
    ASSERT_GT(typed, 0);
    EXPECT_EQ(text_of(user_alias.get(typed, user_alias_col::display)), "(555) 123-4567");
    const std::string typed_name = text_of(user_alias.get(typed, user_alias_col::name));
    EXPECT_EQ(typed_name.find_first_of("() -"), std::string::npos) << typed_name;
    EXPECT_NE(typed_name.find("5551234567"), std::string::npos) << typed_name;
    EXPECT_EQ(body_of(rest("DELETE", path + "/" + std::to_string(typed), dadm())), "true");

    const json listed(value_of(body_of(rest("GET", path, dadm()))));
    ASSERT_EQ(listed.get_map().size(), 2);
    EXPECT_TRUE(listed.member_object(str(first, 1)).member_bool(str("primary")));
    EXPECT_FALSE(listed.member_object(str(second, 1)).member_bool(str("primary")));
    EXPECT_EQ(text_of(listed.member_object(str(second, 1)).member_string(str("name"))), "front.desk");

    // A name is required and must be free; nothing is added without one.
    const int rows = user_alias.size();
    for (const char* body : {"{}", R"({"text":"x"})", R"({"display":""})", R"({"display":"41"})", "nonsense"})
        EXPECT_EQ(status_of(rest("POST", path, dadm(), body)), not_found()) << body;
    EXPECT_EQ(status_of(send("POST", path, "audio/wav", "RIFF")), not_found());
    EXPECT_EQ(user_alias.size(), rows);

    // primary false changes nothing, true moves the primary name.
    const std::string second_path = path + "/" + std::to_string(second);
    EXPECT_EQ(body_of(rest("PUT", second_path, dadm(), R"({"primary":false,"comment":"desk"})")),
              std::to_string(second));
    EXPECT_EQ(users.get(alice, users_col::alias).to_int(), first);
    EXPECT_EQ(text_of(user_alias.get(second, user_alias_col::comment)), "desk");
    EXPECT_EQ(text_of(user_alias.get(second, user_alias_col::name)), "front.desk") << "no display, no new name";
    rest("PUT", second_path, dadm(), R"({"primary":true})");
    EXPECT_EQ(users.get(alice, users_col::alias).to_int(), second);

    // Deleting the primary name makes the lowest remaining one primary;
    // the last name stays.
    EXPECT_EQ(body_of(rest("DELETE", second_path, dadm())), "true");
    EXPECT_FALSE(user_alias.exists(second));
    EXPECT_EQ(users.get(alice, users_col::alias).to_int(), first);
    EXPECT_EQ(status_of(rest("DELETE", path + "/" + std::to_string(first), dadm())), not_found());
    EXPECT_TRUE(user_alias.exists(first));
}

TEST_F(account_aliases, alias_changes_stay_with_the_account_and_its_administrators)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    const int extra = atoi(body_of(rest("POST", path, dadm(), R"({"display":"reception"})")).c_str());
    ASSERT_GT(extra, 0);
    const int bobs = users.get(bob, users_col::alias).to_int();
    const int carols = users.get(carol, users_col::alias).to_int();
    // Another account's alias is not this account's to change or delete.
    for (int foreign : {bobs, carols}) {
        const std::string target = path + "/" + std::to_string(foreign);
        EXPECT_EQ(status_of(rest("PUT", target, dadm(), R"({"primary":true,"display":"mine"})")), not_found());
        EXPECT_EQ(status_of(rest("DELETE", target, dadm())), not_found());
        EXPECT_TRUE(user_alias.exists(foreign));
        EXPECT_NE(text_of(user_alias.get(foreign, user_alias_col::name)), "mine");
    }
    EXPECT_EQ(users.get(alice, users_col::alias).to_int() == bobs, false);
    for (const char* id : {"abc", "", "-1", "0"})
        EXPECT_EQ(status_of(rest("DELETE", path + "/" + id, dadm())), not_found()) << id;

    EXPECT_EQ(status_of(rest("GET", path, oadm())), refused());
    EXPECT_EQ(status_of(rest("GET", path, alice_login())), refused());
    EXPECT_EQ(status_of(rest("POST", path, oadm(), R"({"display":"sneaky"})")), refused());
    EXPECT_EQ(find_account(domain, str("sneaky")), 0);
    EXPECT_EQ(status_of(rest("PATCH", path, dadm())), not_found());
}

// A number that reaches another tenant is not taken again as an alias here,
// and a global number only by someone who may give one.
TEST_F(account_aliases, numbers_of_another_tenant_and_forbidden_global_numbers_are_refused)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    for (const char* name : {"7770001111", "77700"}) {
        const int theirs = user_alias.add(false);
        user_alias.set(theirs, user_alias_col::user, str(carol, 1), false);
        user_alias.set(theirs, user_alias_col::domain, str(other_domain, 1), false);
        user_alias.set(theirs, user_alias_col::name, str(name), false);
    }
    struct alias_case {
        const char* display;
        std::string who;
        const char* ani_dom_admin;
        bool added;
    };
    const alias_case cases[] = {
        {"7770001111", dadm(), "true", false},
        {"777-000-1111", basic("sysadm", "sys-pw"), "true", false},
        {"77700", dadm(), "true", true},
        {"+15550009", dadm(), "false", false},
        {"+15550010", dadm(), "true", true},
        {"+15550011", basic("sysadm", "sys-pw"), "false", true},
    };
    for (const alias_case& c : cases) {
        SCOPED_TRACE(c.display);
        ctrl_write_setting(setting::ani_dom_admin, str(c.ani_dom_admin));
        const int rows = user_alias.size();
        const std::string reply =
            body_of(rest("POST", path, c.who, std::string(R"({"display":")") + c.display + R"("})"));
        EXPECT_EQ(user_alias.size(), rows + (c.added ? 1 : 0)) << reply;
        EXPECT_EQ(find_account(domain, normalize_phone_number(domain, str(c.display))) == alice, c.added);
    }
    // Renaming an alias of one's own to such a number is refused the same way.
    ctrl_write_setting(setting::ani_dom_admin, str("false"));
    const int own = users.get(alice, users_col::alias).to_int();
    for (const char* display : {"7770001111", "+15550012"})
        EXPECT_EQ(status_of(rest("PUT", path + "/" + std::to_string(own), dadm(),
                                 std::string(R"({"display":")") + display + R"("})")),
                  not_found())
            << display;
    EXPECT_EQ(text_of(user_alias.get(own, user_alias_col::name)), "40");
    ctrl_write_setting(setting::ani_dom_admin, str("true"));
}

TEST_F(account_aliases, an_alias_recording_is_stored_and_removed)
{
    const std::string path = "/rest/account/40@pbx.example.test/alias";
    const int alias = users.get(alice, users_col::alias).to_int();
    const std::string target = path + "/" + std::to_string(alias);
    const std::string wave("RIFF\0\0\0\0WAVEdata", 16);
    EXPECT_EQ(body_of(send("PUT", target, "audio/wav", wave)), std::to_string(alias));
    const std::string file = "recordings/alias" + std::to_string(alias) + ".wav";
    EXPECT_EQ(text_of(user_alias.get(alias, user_alias_col::wav)), file);
    EXPECT_EQ(text_of(read_whole_file(str(file.c_str()))), wave);
    EXPECT_EQ(body_of(send("PUT", target, "audio/wav", "")), std::to_string(alias));
    EXPECT_EQ(text_of(user_alias.get(alias, user_alias_col::wav)), "");
    EXPECT_TRUE(read_whole_file(str(file.c_str()), true).empty());
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
