// Who hears of an administrators' notice and by which channel: the mode
// setting's choice of e-mail and text messages, the administrators of the
// system, of one domain or of all, the items of a phone list that are mail
// addresses, the short mail to an e-mail-to-SMS gateway and the name
// prefixes. The senders are recorded, not run.
#include "ctrl/admin_notices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/mutex.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> sent;

class admin_notices : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard guard(ctrl_run_mutex);
        sent.clear();
        admin_notice_hooks.send_text_email = [](const str& to, const str& subject, const str& text, const str&) {
            sent.push_back("mail " + text_of(to) + " | " + text_of(subject) + " | " + text_of(text));
        };
        admin_notice_hooks.send_short_email = [](const str& to, const str& subject, const str& text) {
            sent.push_back("short " + text_of(to) + " | " + text_of(subject) + " | " + text_of(text));
        };
        admin_notice_hooks.send_sms = [](int domain, const str& number, const str& text) {
            sent.push_back("sms " + std::to_string(domain) + " " + text_of(number) + " | " + text_of(text));
        };
        add_admin("", "root@example.test", "+111 gw@sms.example.test");
        add_admin("5", "five@example.test", "+555");
        add_admin("6", "six@example.test", "");
        add_admin("", "", "+999");
        const int five = 5;
        while (!domains.exists(five)) domains.add(false);
        domains.set(five, domains_col::display, str("Five"), false);
        for (auto [which, value] : {std::pair{setting::sys_name, ""}, std::pair{setting::email_list_performance, ""},
                                    std::pair{setting::sms_admin, ""}})
            set_registry_value(which, str(value));
    }
    void TearDown() override
    {
        mutex_guard guard(ctrl_run_mutex);
        admin_notice_hooks = admin_notice_duties{};
        admins.clear();
        domains.clear();
        for (setting which : {setting::sys_name, setting::email_list_performance, setting::sms_admin,
                              setting::email_trunk_failover})
            set_registry_value(which, str());
    }
    static void add_admin(const char* domain, const char* email, const char* phone) REQUIRES(ctrl_run_mutex)
    {
        const int row = admins.add(false);
        admins.set(row, admins_col::domain, str(domain), false);
        admins.set(row, admins_col::email, str(email), false);
        admins.set(row, admins_col::phone, str(phone), false);
    }
};

TEST_F(admin_notices, the_mode_and_the_domain_choose_who_is_told_and_how)
{
    mutex_guard guard(ctrl_run_mutex);
    struct notice_case {
        const char* mode;
        int domain;
        std::vector<std::string> expected;
    };
    const notice_case cases[] = {
        {"false", 5, {}},
        {"email", 0, {"mail root@example.test | Trunk down | text"}},
        {"email", 5, {"mail root@example.test | Trunk down | text", "mail five@example.test | Trunk down | text"}},
        {"email",
         -1,
         {"mail root@example.test | Trunk down | text", "mail five@example.test | Trunk down | text",
          "mail six@example.test | Trunk down | text"}},
        // Text messages only: the administrator without an address is told
        // too; a mail address among the phone items gets a mail.
        {"sms",
         5,
         {"sms 0 +111 | text", "mail gw@sms.example.test | Trunk down | text", "sms 5 +555 | Five: text",
          "sms 0 +999 | text"}},
        // Both: an administrator without an address is passed over.
        {"true",
         0,
         {"mail root@example.test | Trunk down | text", "sms 0 +111 | text",
          "mail gw@sms.example.test | Trunk down | text"}},
        // Only "false" silences: a cleared field or any other word is both.
        {"",
         0,
         {"mail root@example.test | Trunk down | text", "sms 0 +111 | text",
          "mail gw@sms.example.test | Trunk down | text"}},
        {"yes",
         0,
         {"mail root@example.test | Trunk down | text", "sms 0 +111 | text",
          "mail gw@sms.example.test | Trunk down | text"}},
        {"FALSE", -1, {}},
    };
    for (const notice_case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.domain));
        sent.clear();
        set_registry_value(setting::email_trunk_failover, str(c.mode));
        notify_admins(c.domain, setting::email_trunk_failover, str("Trunk down"), str("text"), str());
        EXPECT_EQ(sent, c.expected);
    }
}

TEST_F(admin_notices, the_system_lists_get_the_notice_and_gateways_a_short_mail)
{
    mutex_guard guard(ctrl_run_mutex);
    admins.clear();
    set_registry_value(setting::sys_name, str("PBX1"));
    set_registry_value(setting::email_list_performance, str("ops@example.test"));
    set_registry_value(setting::sms_admin, str("+4930  gw@sms.example.test nohost@"));
    set_registry_value(setting::email_trunk_failover, str("false"));
    notify_admins(0, setting::email_trunk_failover, str("s"), str("t"), str());
    EXPECT_TRUE(sent.empty()) << "\"false\" tells nobody";

    set_registry_value(setting::email_trunk_failover, str("true"));
    const std::string long_text(200, 'x');
    notify_admins(0, setting::email_trunk_failover, str("Trunk \xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 down"),
                  str(long_text.c_str()), str());
    const std::vector<std::string> expected = {
        "mail ops@example.test | Trunk \xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 down | " + long_text,
        "sms 0 +4930 | PBX1: " + long_text,
        // 16 bytes at most, cut before a character rather than inside it.
        "short gw@sms.example.test | Trunk \xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4 | " + long_text.substr(0, 140),
        "sms 0 nohost@ | PBX1: " + long_text,
    };
    EXPECT_EQ(sent, expected);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
