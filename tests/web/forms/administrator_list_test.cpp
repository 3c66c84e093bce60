// The settings page's administrator list: which posted rows count, how a
// row without a password keeps the stored one, and that the other levels'
// administrators stay.
#include "web/forms/administrator_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class administrator_list : public forms_fixture {
protected:
    int stored(const char* name, const char* level_text, const char* password) REQUIRES(ctrl_run_mutex)
    {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, str(name), false);
        admins.set(row, admins_col::domain, str(level_text), false);
        admins.set(row, admins_col::password, str(password), true);
        return row;
    }
    // "name password email phone" of every administrator of the level, by
    // name.
    static std::vector<std::string> level(const char* level_text) REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> rows;
        for (int id = admins.first(); id != 0; id = admins.next(id)) {
            if (admins.get(id, admins_col::domain) != level_text) continue;
            rows.push_back(text_of(admins.get(id, admins_col::name)) + " " + text_of(admins.get(id, admins_col::password)) +
                           " " + text_of(admins.get(id, admins_col::email)) + " " + text_of(admins.get(id, admins_col::phone)));
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    static std::map<str, str> form(std::initializer_list<std::pair<const char*, const char*>> fields)
    {
        std::map<str, str> result;
        for (const auto& [name, value] : fields) result[str(name)] = str(value);
        return result;
    }
};

TEST_F(administrator_list, the_posted_rows_replace_the_level_s_administrators)
{
    const int kept = stored("kept", "", "kept-pw");
    stored("gone", "", "gone-pw");
    stored("late", "", "late-pw");
    stored("kept", "7", "domain-pw");
    save_administrators(form({{"admin_name0", " kept "},
                              {"admin_pass0", ""},
                              {"admin_email0", " k@example.test "},
                              {"admin_phone0", "10"},
                              {"admin_name1", "  "},
                              {"admin_pass1", "blank-row-pw"},
                              {"admin_name2", "new"},
                              {"admin_email2", "n@example.test"},
                              // Row 3 is missing: row 4 is never read.
                              {"admin_name4", "late"},
                              {"admin_pass4", "late-new-pw"}}),
                        0);
    EXPECT_EQ(level(""), (std::vector<std::string>{"kept kept-pw k@example.test 10", "new  n@example.test "}));
    // A kept administrator keeps its row, which its open sessions name.
    EXPECT_EQ(admins.find(admins_col::name, str("kept"), admins_col::domain, str()), kept);
    // Another level's administrator of the same name is untouched.
    EXPECT_EQ(level("7"), (std::vector<std::string>{"kept domain-pw  "}));
}

TEST_F(administrator_list, repeated_names_take_the_later_row_and_the_best_known_password)
{
    stored("both", "", "stored-pw");
    const struct {
        const char* first_password;
        const char* second_password;
        const char* name;
        const char* expected;
    } cases[] = {
        {"first-pw", "second-pw", "both", "both second-pw e1 p1"},
        {"first-pw", "", "both", "both stored-pw e1 p1"},
        {"first-pw", "", "fresh", "fresh first-pw e1 p1"},
        {"", "", "fresh", "fresh  e1 p1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.first_password + "/" + c.second_password);
        admins.clear();
        stored("both", "", "stored-pw");
        save_administrators(form({{"admin_name0", c.name},
                                  {"admin_pass0", c.first_password},
                                  {"admin_email0", "e0"},
                                  {"admin_phone0", "p0"},
                                  {"admin_name1", c.name},
                                  {"admin_pass1", c.second_password},
                                  {"admin_email1", "e1"},
                                  {"admin_phone1", "p1"}}),
                            0);
        EXPECT_EQ(level(""), std::vector<std::string>{c.expected});
    }
}

TEST_F(administrator_list, only_the_super_administrator_s_settings_form_saves_it)
{
    stored("sysadm", "", "sys-pw");
    const std::string rows = "&admin_name0=sysadm&admin_pass0=&admin_name1=added&admin_pass1=added-pw";
    submit(log_in("sysadm", "sys-pw"), "reg_settings.htm", "save=1&save_admin=1" + rows);
    EXPECT_EQ(level(""), (std::vector<std::string>{"sysadm sys-pw  "}));
    submit(admin(), "reg_settings.htm", "save=1" + rows);
    EXPECT_EQ(level(""), (std::vector<std::string>{"sysadm sys-pw  "}));
    submit(admin(), "reg_settings.htm", "save=1&save_admin=1" + rows);
    EXPECT_EQ(level(""), (std::vector<std::string>{"added added-pw  ", "sysadm sys-pw  "}));
    // The domain administrators' rows stay.
    EXPECT_EQ(level(text_of(str(domain, 1)).c_str()), (std::vector<std::string>{"dadm dom-pw  "}));
}

TEST_F(administrator_list, a_row_s_delete_button_drops_it_and_domain_levels_are_for_system_administrators)
{
    const std::string level_text = text_of(str(domain, 1));
    const std::string rows = "&admin_level=" + level_text +
                             "&admin_name0=dadm&admin_pass0=&admin_name1=helper&admin_pass1=helper-pw&admin_name2=";
    // A domain's own administrator does not reach the system form.
    submit(domain_admin(), "reg_admins.htm", "save=1&save_admin=1" + rows);
    EXPECT_EQ(level(level_text.c_str()), (std::vector<std::string>{"dadm dom-pw  "}));
    stored("sysadm", "", "sys-pw");
    submit(log_in("sysadm", "sys-pw"), "reg_admins.htm", "save=1&save_admin=1" + rows);
    EXPECT_EQ(level(level_text.c_str()), (std::vector<std::string>{"dadm dom-pw  ", "helper helper-pw  "}));
    submit(log_in("sysadm", "sys-pw"), "reg_admins.htm", "save=1&save_admin=1" + rows + "&admin_delete0=1");
    EXPECT_EQ(level(level_text.c_str()), (std::vector<std::string>{"helper helper-pw  "}));
    // A level that names no domain changes nothing.
    submit(log_in("sysadm", "sys-pw"), "reg_admins.htm", "save=1&save_admin=1&admin_level=999&admin_name0=x");
    EXPECT_TRUE(level("999").empty());
    EXPECT_EQ(level(""), (std::vector<std::string>{"sysadm sys-pw  "}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
