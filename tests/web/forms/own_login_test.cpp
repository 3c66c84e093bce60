// The super administrator's own sign-in card: his current password always
// asked, the password policy's words on a weak one, nothing stored from a
// refused save, and his other sessions signed out by a change.
#include "web/forms/own_login.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "crypto/md5.h"
#include "pbx/accounts/passwords.h"
#include "server/startup.h"
#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"
#include "web/server/dictionary.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class own_login : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        set_registry_value(setting::password_policy, str("medium"));
        std::ofstream(admin_password_file) << "user: root\npassword: root-pw\n";
    }
    void TearDown() override
    {
        std::remove(admin_password_file);
        forms_fixture::TearDown();
    }

    // What the page tells after the save: the success words, or the
    // refused fields with their reasons.
    static std::string told(const browser& b) REQUIRES(ctrl_run_mutex)
    {
        const session& s = get_session(str(b.id.c_str()));
        return text_of(s.variable("notice_done")) + "|" + text_of(s.variable("notice_refused_columns")) + "|" +
               text_of(s.variable("notice_refused_reasons"));
    }
    // An administrator of the whole system: his row names no domain.
    void add_system_admin(const char* name, const char* password) REQUIRES(ctrl_run_mutex)
    {
        const int row = admins.add(false);
        admins.set(row, admins_col::name, str(name), false);
        admins.set(row, admins_col::password, str(password), false);
    }
    static std::string stored_name() REQUIRES(ctrl_run_mutex) { return text_of(ctrl_read_registry(setting::pw_user)); }
    static bool password_is(const char* password) REQUIRES(ctrl_run_mutex)
    {
        return ctrl_read_registry(setting::pw_pass) == md5_hex(str(password));
    }
};

TEST_F(own_login, a_refused_save_stores_nothing_and_says_why_beside_the_field)
{
    const struct {
        const char* body;
        const char* field;
        const char* reason;
    } cases[] = {
        {"own_name=boss&own_password=Strong-Pw-71x&own_password2=Strong-Pw-71x", "own_current",
         "the current password is not right"},
        {"own_current=wrong&own_name=boss", "own_current", "the current password is not right"},
        {"own_current=root-pw&own_password=Strong-Pw-71x&own_password2=Strong-Pw-71y", "own_password",
         "the two new passwords are not the same"},
        {"own_current=root-pw&own_password=abc&own_password2=abc", "own_password", ""},
        {"own_current=root-pw&own_name=dadm2&own_password=Strong-Pw-71x&own_password2=Strong-Pw-71x", "own_name",
         "another administrator signs in with this name"},
        // A domain administrator signs in by his bare name at his domain
        // and by his address anywhere; the master login is tried first.
        {"own_current=root-pw&own_name=dadm", "own_name", "another administrator signs in with this name"},
        {"own_current=root-pw&own_name=oadm", "own_name", "another administrator signs in with this name"},
        {"own_current=root-pw&own_name=dadm%40PBX.example.test", "own_name",
         "another administrator signs in with this name"},
        {"own_current=root-pw&own_name=bo+ss", "own_name", "a login name holds no blanks"},
    };
    // The log names the refused field as the card labels it.
    const std::map<std::string, std::string> labels = {
        {"own_current", "Current password"}, {"own_name", "New login name"}, {"own_password", "New password"}};
    for (const auto& [field, label] : labels)
        set_translation(str("reg_admins.htm"), str(field.c_str()), str("en"), str(label.c_str()));
    add_system_admin("dadm2", "x-pw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const browser root = admin();
        system_log_capture captured({log_category::WEBSERVER});
        submit(root, "reg_admins.htm", std::string("ownlogin=true&") + c.body);
        const std::string said = told(root);
        EXPECT_NE(said.find(std::string("|") + c.field + "|"), std::string::npos) << said;
        EXPECT_NE(said.find(c.reason), std::string::npos) << said;
        EXPECT_EQ(captured.count_containing("Not saved: " + labels.at(c.field) + ": " + c.reason), 1);
        EXPECT_EQ(captured.count_containing("Not saved: own_"), 0);
        EXPECT_EQ(stored_name(), "root");
        EXPECT_TRUE(password_is("root-pw"));
    }
    // The policy's own words for the weak password.
    const browser root = admin();
    submit(root, "reg_admins.htm", "ownlogin=true&own_current=root-pw&own_password=abc&own_password2=abc");
    const char* policy = password_refusal(str("abc"));
    ASSERT_NE(policy, nullptr);
    EXPECT_NE(told(root).find(policy), std::string::npos) << told(root);
}

TEST_F(own_login, a_change_takes_the_new_name_and_password_and_ends_his_other_sessions)
{
    const browser other = admin();
    const browser third = admin();
    const browser fourth = admin();
    const browser root = admin();
    {
        // The log names the session that ended by his name.
        system_log_capture captured({log_category::WEBSERVER});
        submit(root, "reg_admins.htm",
               "ownlogin=true&own_current=root-pw&own_name=boss&own_password=Strong-Pw-71x&own_password2=Strong-Pw-71x");
        // Both changes are told.
        EXPECT_EQ(told(root), "Your login name and password were changed; your other sessions were signed out.||");
        EXPECT_EQ(stored_name(), "boss");
        EXPECT_TRUE(password_is("Strong-Pw-71x"));
        // His own session goes on; the other one, opened with the old
        // password, ended with the change.
        submit(root, "reg_admins.htm", "ownlogin=true&own_current=Strong-Pw-71x");
        EXPECT_EQ(get_session(str(root.id.c_str())).type, session::super_admin);
        submit(other, "reg_admins.htm", "ownlogin=true&own_current=Strong-Pw-71x&own_name=other");
        // The three other sessions are told once, with their number.
        EXPECT_EQ(captured.count_containing("3 sessions of [boss] ended: their password changed"), 1);
        EXPECT_EQ(captured.count_containing("Session of [boss] ended"), 0);
        EXPECT_EQ(captured.count_containing("ssion of  ended"), 0);
    }
    EXPECT_NE(get_session(str(other.id.c_str())).type, session::super_admin);
    EXPECT_EQ(stored_name(), "boss");
    // The first start's file named a password that no longer signs in.
    EXPECT_FALSE(std::ifstream(admin_password_file).good());
    const browser again = log_in("boss", "Strong-Pw-71x");
    EXPECT_EQ(get_session(str(again.id.c_str())).type, session::super_admin);
}

TEST_F(own_login, nobody_but_the_super_administrator_changes_it)
{
    add_system_admin("sysadm", "sys-pw");
    for (const browser& b : {log_in("sysadm", "sys-pw"), domain_admin(), user()}) {
        submit(b, "reg_admins.htm",
               "ownlogin=true&own_current=root-pw&own_name=mine&own_password=Strong-Pw-71x&own_password2=Strong-Pw-71x");
        EXPECT_EQ(stored_name(), "root");
        EXPECT_TRUE(password_is("root-pw"));
    }
    EXPECT_TRUE(std::ifstream(admin_password_file).good());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
