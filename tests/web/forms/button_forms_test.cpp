// The button list forms: keys saved from the key table and from a CSV text
// that reads back unchanged, a user's own copy of a shared list, the
// phones told after a save, copies under free names, and no list of another
// domain touched.
#include "web/forms/button_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"
#include "web/pages/button_profile_pages.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

std::vector<std::pair<int, bool>> check_syncs;

class button_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        check_syncs.clear();
        account_hooks.send_check_sync = [](int account, bool reboot) { check_syncs.push_back({account, reboot}); };
        shared = add_row(button_lists, {{button_lists_col::name, "Sales"}, {button_lists_col::domain, id(domain)}});
        foreign = add_row(button_lists, {{button_lists_col::name, "Theirs"}, {button_lists_col::domain, id(other_domain)}});
        foreign_key = add_row(buttons, {{buttons_col::profile, id(foreign)}, {buttons_col::number, "1"}, {buttons_col::type, "speed"}});
    }
    void TearDown() override
    {
        account_hooks.send_check_sync = nullptr;
        forms_fixture::TearDown();
    }
    // "number/type/parameter/label/prefix/user" of each key, by id.
    std::vector<std::string> keys_of(int list) REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> found;
        for (int key : buttons.select(buttons_col::profile, str(list, 1))) {
            std::string line;
            for (const buttons_col column : {buttons_col::number, buttons_col::type, buttons_col::parameter,
                                             buttons_col::label, buttons_col::prefix, buttons_col::user})
                line += text_of(buttons.get(key, column)) + "/";
            found.push_back(line);
        }
        return found;
    }
    std::string exported(int list) REQUIRES(ctrl_run_mutex)
    {
        return script_string_text(text_of(button_profile_csv(domain, str(list, 1))));
    }
    int extension_row(int account) REQUIRES(ctrl_run_mutex) { return users.get(account, users_col::id).to_int(); }

    int shared = 0;
    int foreign = 0;
    int foreign_key = 0;
};

TEST_F(button_forms, key_table_rows_are_added_changed_deleted_or_refused)
{
    system_log_capture log({log_category::WEBSERVER});
    const int kept = add_row(buttons, {{buttons_col::profile, id(shared)}, {buttons_col::number, "1"}, {buttons_col::type, "speed"}});
    const int cleared = add_row(buttons, {{buttons_col::profile, id(shared)}, {buttons_col::number, "2"}, {buttons_col::type, "speed"}});
    const browser administrator = domain_admin();
    submit(administrator, "dom_buttons_edit.htm",
           "savebutton=1&button=" + id(shared) + "&name=Sales+2&"
           "a0=3&b0=blf&c0=41&l0=Bob&p0=9&d0=ignored&"
           "a" + id(kept) + "=1&b" + id(kept) + "=login&c" + id(kept) + "=x&"
           "a" + id(cleared) + "=&"
           "a" + id(foreign_key) + "=7&b" + id(foreign_key) + "=blf&"
           "ax=5");
    EXPECT_EQ(button_lists.get(shared, button_lists_col::name), "Sales 2");
    EXPECT_EQ(keys_of(shared), (std::vector<std::string>{"1/login/x////", "3/blf/41/Bob/9/" + id(bob) + "/"}));
    EXPECT_EQ(buttons.get(foreign_key, buttons_col::number), "1");
    EXPECT_EQ(log.level_of("Invalid button reference"), 5);
}

TEST_F(button_forms, a_csv_export_reads_back_unchanged)
{
    const browser administrator = domain_admin();
    const std::string csv = "5;blf;201;\"Desk; left\"\n"
                            "2;speed;\"a\"\"b\";Q;pre\n"
                            ";blf;1;no number\n"
                            "9;;1;no type\n";
    submit(administrator, "dom_buttons_edit.htm", "savebutton=1&button=" + id(shared) + "&csv=" + url_encoded(csv));
    EXPECT_EQ(keys_of(shared),
              (std::vector<std::string>{"5/blf/201/Desk; left//0/", "2/speed/a\"b/Q/pre/0/"}));
    const std::string first = exported(shared);
    submit(administrator, "dom_buttons_edit.htm", "savebutton=1&button=" + id(shared) + "&csv=" + url_encoded(first));
    EXPECT_EQ(exported(shared), first);
    EXPECT_EQ(keys_of(shared).size(), 2u);
}

// A list is replaced whole: a text of more keys than a list may take
// leaves the keys as they were.
TEST_F(button_forms, a_csv_of_more_keys_than_a_list_may_hold_changes_nothing)
{
    const browser administrator = domain_admin();
    submit(administrator, "dom_buttons_edit.htm", "savebutton=1&button=" + id(shared) + "&csv=" + url_encoded("1;blf;201\n"));
    const std::string before = exported(shared);
    std::string csv;
    for (int i = 0; i <= max_imported_button_keys; i++) csv += std::to_string(i + 1) + ";speed;" + id(i) + "\n";
    const std::string reply =
        submit(administrator, "dom_buttons_edit.htm", "savebutton=1&button=" + id(shared) + "&csv=" + url_encoded(csv));
    EXPECT_EQ(exported(shared), before);
    EXPECT_EQ(keys_of(shared).size(), 1u);
    EXPECT_NE(body_of(page_after(administrator, reply)).find("no more than 1000 keys"), std::string::npos);
}

TEST_F(button_forms, phones_of_the_lists_extensions_are_told_after_a_save)
{
    extensions.set(extension_row(alice), extensions_col::profile, str(shared, 1), true);
    extensions.set(extension_row(bob), extensions_col::profile, str(), true);
    const browser administrator = domain_admin();
    submit(administrator, "dom_buttons_edit.htm", "savebutton=1&button=" + id(shared) + "&a0=1&b0=dnd");
    EXPECT_EQ(check_syncs, (std::vector<std::pair<int, bool>>{{alice, false}}));
}

TEST_F(button_forms, a_user_edits_a_copy_of_a_shared_list)
{
    const int shared_key = add_row(buttons, {{buttons_col::profile, id(shared)}, {buttons_col::number, "1"}, {buttons_col::type, "speed"}});
    const browser b = user();
    const std::string keys = "savebutton=1&a" + id(shared_key) + "=1&b" + id(shared_key) + "=speed&c" +
                             id(shared_key) + "=41&a0=2&b0=login";
    submit(b, "user_buttons.htm", keys + "&button=" + id(shared));
    const std::set<int> own = button_lists.select(button_lists_col::user, str(alice, 1));
    ASSERT_EQ(own.size(), 1u);
    const int list = *own.begin();
    EXPECT_EQ(button_lists.get(list, button_lists_col::name), "");
    // The new row (a0) sorts first and is added first; a login key shows
    // the list's own account.
    EXPECT_EQ(keys_of(list), (std::vector<std::string>{"2/login////" + id(alice) + "/", "1/speed/41///" + id(bob) + "/"}));
    EXPECT_EQ(keys_of(shared), (std::vector<std::string>{"1/speed/////"}));
    EXPECT_EQ(extension_value(alice, "profile"), id(list));
    EXPECT_EQ(check_syncs, (std::vector<std::pair<int, bool>>{{alice, false}}));

    submit(b, "user_buttons.htm", keys);
    EXPECT_EQ(button_lists.select(button_lists_col::user, str(alice, 1)), own);

    // Choosing the own list changes nothing; another domain's list is no
    // choice; "Automatic" drops the own list.
    submit(b, "user_buttons.htm", "editbutton=1&profile=" + id(list));
    submit(b, "user_buttons.htm", "editbutton=1&profile=" + id(foreign));
    EXPECT_TRUE(button_lists.exists(list));
    EXPECT_EQ(extension_value(alice, "profile"), id(list));
    submit(b, "user_buttons.htm", "editbutton=1&profile=0");
    EXPECT_FALSE(button_lists.exists(list));
    EXPECT_EQ(extension_value(alice, "profile"), "0");
    submit(b, "user_buttons.htm", "editbutton=1&profile=" + id(shared));
    EXPECT_EQ(extension_value(alice, "profile"), id(shared));
}

TEST_F(button_forms, copies_take_a_free_name_and_other_domains_lists_stay_untouched)
{
    add_row(button_lists, {{button_lists_col::name, "Sales (Copy 2)"}, {button_lists_col::domain, id(other_domain)}});
    const browser administrator = domain_admin();
    submit(administrator, "dom_buttons.htm", "bc=" + id(shared));
    submit(administrator, "dom_buttons.htm", "bc=" + id(shared));
    EXPECT_NE(button_lists.find(button_lists_col::name, str("Sales (Copy)"), button_lists_col::domain, str(domain, 1)), 0);
    EXPECT_NE(button_lists.find(button_lists_col::name, str("Sales (Copy 3)"), button_lists_col::domain, str(domain, 1)), 0);

    system_log_capture log({log_category::WEBSERVER});
    const std::string refused[] = {
        "bc=" + id(foreign),
        "bd=" + id(foreign),
        "savebutton=1&button=" + id(foreign) + "&name=Mine&csv=1;speed;2",
    };
    const auto lists_before = button_lists.select();
    for (const std::string& body : refused) submit(administrator, "dom_buttons.htm", body);
    EXPECT_EQ(button_lists.select(), lists_before);
    EXPECT_EQ(button_lists.get(foreign, button_lists_col::name), "Theirs");
    EXPECT_TRUE(buttons.exists(foreign_key));
    EXPECT_TRUE(log.has("Could not save buttons because it affects another domain. Button domain " + id(other_domain) +
                        ", logged in domain " + id(domain)));

    // A user keeps no shared list.
    const browser b = user();
    submit(b, "dom_buttons.htm", "bd=" + id(shared));
    submit(b, "dom_buttons.htm", "addbutton=1&name=Users");
    EXPECT_TRUE(button_lists.exists(shared));
    EXPECT_EQ(button_lists.find(button_lists_col::name, str("Users")), 0);

    extensions.set(extension_row(alice), extensions_col::profile, str(shared, 1), true);
    submit(administrator, "dom_buttons.htm", "bd=" + id(shared));
    EXPECT_FALSE(button_lists.exists(shared));
    EXPECT_EQ(extension_value(alice, "profile"), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
