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

// The field the page names first, with its reason: what a save refused.
std::string first_refusal(const browser& b) REQUIRES(ctrl_run_mutex)
{
    const session& web_session = get_session(str(b.id.c_str()));
    const auto first_line = [](const str& text) { return text_of(text.field(0, '\n')); };
    const std::string column = first_line(web_session.variable("notice_refused_columns"));
    return column.empty() ? std::string() : column + ": " + first_line(web_session.variable("notice_refused_reasons"));
}

TEST_F(administrator_list, no_administrator_takes_a_name_another_signs_in_with)
{
    stored("sysadm", "", "sys-pw");
    // Whose sign-in "dadm@pbx.example.test" is, once a system administrator
    // holds it.
    stored("boss@pbx.example.test", "", "boss-pw");
    const std::string here = text_of(str(domain, 1));
    const std::string taken = "another administrator signs in with this name; the administrators were not saved";
    struct name_case {
        const char* level;  // "" the system administrators, "here" the first domain's
        const char* name;
        bool refused;
    };
    const name_case cases[] = {
        // The master login's name, tried first at every sign-in.
        {"", "root", true},
        {"here", "root", true},
        // A domain administrator's bare name signs in at his domain's
        // address and over REST, his full address everywhere.
        {"", "dadm", true},
        {"", "dadm@pbx.example.test", true},
        {"", "oadm@other.example.test", true},
        // The sign-in reads a domain's name in any case, but never the name
        // before it.
        {"", "oadm@OTHER.example.test", true},
        {"", "Root", false},
        {"", "Dadm", false},
        {"", "oadm@pbx.example.test", false},
        // A system administrator's name, bare or as this domain's address.
        {"here", "sysadm", true},
        {"here", "boss", true},
        {"here", "Sysadm", false},
        // Another domain's administrator signs in at his own domain.
        {"here", "oadm", false},
        // A name the level already holds is its own.
        {"", "sysadm", false},
        {"here", "dadm", false},
    };
    const browser super_administrator = admin();
    for (const name_case& c : cases) {
        const bool system = *c.level == '\0';
        const std::string level_text = system ? std::string() : here;
        const std::vector<std::string> before = level(level_text.c_str());
        // The level's present rows, then the new name.
        std::string rows = "&admin_level=" + (system ? std::string("0") : here);
        int n = 0;
        for (int id = admins.first(); id != 0; id = admins.next(id))
            if (text_of(admins.get(id, admins_col::domain)) == level_text)
                rows += "&admin_name" + std::to_string(n++) + "=" + url_encoded(text_of(admins.get(id, admins_col::name)));
        rows += "&admin_name" + std::to_string(n) + "=" + url_encoded(c.name) + "&admin_pass" + std::to_string(n) +
                "=new-pw-7";
        submit(super_administrator, "reg_admins.htm", "save=1&save_admin=1" + rows);
        const std::vector<std::string> after = level(level_text.c_str());
        if (c.refused) {
            EXPECT_EQ(first_refusal(super_administrator), "admin_name" + std::to_string(n) + ": " + taken)
                << c.level << " " << c.name;
            EXPECT_EQ(after, before) << c.level << " " << c.name;
            continue;
        }
        EXPECT_EQ(first_refusal(super_administrator), "") << c.level << " " << c.name;
        const int row = admins.find(admins_col::name, str(c.name), admins_col::domain, str(level_text.c_str()));
        EXPECT_NE(row, 0) << c.level << " " << c.name;
        // Back to the rows before, for the next case.
        if (before.size() != after.size()) admins.remove(row);
    }
}

TEST_F(administrator_list, a_system_administrator_is_told_the_system_list_and_the_logins_are_not_his)
{
    const int own = stored("sysadm", "", "sys-pw");
    const browser system_administrator = log_in("sysadm", "sys-pw");
    struct attempt {
        std::string body;
        std::string refusal;
    };
    const attempt attempts[] = {
        // Making one, renaming himself, removing another.
        {"save=1&save_admin=1&admin_level=0&admin_name0=sysadm&admin_name1=sys2&admin_pass1=sys2-pw",
         "admin_level: only the super administrator makes, removes or renames system administrators; the list was "
         "not saved"},
        {"save=1&save_admin=1&admin_name0=renamed",
         "admin_level: only the super administrator makes, removes or renames system administrators; the list was "
         "not saved"},
        // His own name and password through the settings form, which asks
        // for no current password.
        {"save=1&pw_user=renamed", "pw_user: only the super administrator renames administrators"},
        {"save=1&PW_USER=root", "pw_user: only the super administrator renames administrators"},
        {"save=1&pw_pass=other-pw-9",
         "pw_pass: a password changes only with the current one: send both with the change over REST (HTTP Basic)"},
    };
    for (const attempt& a : attempts) {
        submit(system_administrator, "reg_admins.htm", a.body);
        EXPECT_EQ(first_refusal(system_administrator), a.refusal) << a.body;
        EXPECT_EQ(level(""), (std::vector<std::string>{"sysadm sys-pw  "})) << a.body;
        EXPECT_EQ(text_of(admins.get(own, admins_col::name)), "sysadm") << a.body;
        EXPECT_EQ(text_of(ctrl_read_registry(setting::pw_user)), "root") << a.body;
        EXPECT_EQ(text_of(ctrl_read_registry(setting::pw_pass)), text_of(md5_hex(str("root-pw")))) << a.body;
    }
    // A domain's list stays his to keep.
    submit(system_administrator, "reg_admins.htm",
           "save=1&save_admin=1&admin_level=" + text_of(str(domain, 1)) + "&admin_name0=dadm&admin_name1=helper");
    EXPECT_EQ(first_refusal(system_administrator), "");
    EXPECT_EQ(level(text_of(str(domain, 1)).c_str()), (std::vector<std::string>{"dadm dom-pw  ", "helper   "}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
