// The mails about a whole domain: the operator's status of its accounts
// and registrations (counts by type, disabled accounts left out, the exact
// line ends of the attached text, the subject with and without a display
// name), and the notices to the domain's emergency addresses.
#include "pbx/presence/domain_mails.h"

#include <gtest/gtest.h>

#include "tests/pbx/presence/report_mail_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class domain_mails : public report_mail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        report_mail_fixture::SetUp();
        domains.set(domain, domains_col::tz, str("GMT"), false);
    }
};

TEST_F(domain_mails, the_status_counts_enabled_accounts_by_type_and_the_registrations)
{
    // With the fixture's 40 and 41: four extensions, one disabled, and a
    // hunt group.
    make_extension(domain, {"42"});
    const int off = make_extension(domain, {"43"});
    users.set(off, users_col::disabled, str("true"), false);
    make_account(domain, {"70"}, "hunts");
    add_watcher(anna, "", "<sip:40@192.0.2.7>", "bind-1");
    add_watcher(anna, "dialog", "<sip:40@192.0.2.7>", "watch-1");
    add_watcher(off, "", "<sip:43@192.0.2.8>", "bind-2");
    // 2023-11-15 00:05 GMT: the day that just ended.
    const atimestamp now(1700006700u);
    EXPECT_EQ(text_of(domain_status_text(domain, now)),
              "Status of pbx.example.test on 2023/11/14\n\n"
              "Domain Name: pbx.example.test\r\n\r\n"
              "Total: 4\r\n\r\n"
              "Extensions: 3\r\nAttendants: 0\r\nConferences: 0\r\nPark Orbits: 0\r\nHuntGroups: 1\r\nACDs: 0\r\n"
              "CallingCards: 0\r\nPaging: 0\r\nServiceFlags: 0\r\nIVRnodes: 0\r\nCOlines: 0\r\n\r\n"
              "Registrations: 1\r\n");

    domains.set(domain, domains_col::display, str("Main Office"), false);
    send_domain_status_email_at(domain, str("ops@example.test;\"broken <x@example.test>;Desk <desk@example.test>"),
                                now);
    const std::vector<read_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, "<ops@example.test>");
    EXPECT_EQ(mails[1].to, "Desk<desk@example.test>");
    for (const read_mail& m : mails) {
        EXPECT_EQ(m.subject, "Status of Main Office (pbx.example.test)");
        ASSERT_EQ(m.parts.size(), 2u);
        EXPECT_EQ(m.parts[0],
                  "Please find the attached text file for the accounts & registration status on 2023/11/14");
        EXPECT_EQ(m.parts[1].substr(0, 62), "Status of Main Office (pbx.example.test) on 2023/11/14\n\nDomain");
    }
}

TEST_F(domain_mails, notices_go_to_the_emergency_addresses_only)
{
    send_domain_notification_email(domain, str("40 is calling 911!"), str("Account 40 is calling"), str());
    EXPECT_TRUE(take_mails().empty()) << "no addresses kept";
    send_domain_notification_email(domain + 50, str("x"), str("y"), str());
    EXPECT_TRUE(take_mails().empty()) << "no such domain";

    set_setting(setting::sys_name, "HQ");
    domains.set(domain, domains_col::e911_emails, str("Guard <guard@example.test>;front@example.test"), false);
    send_domain_notification_email(domain, str("40 is calling 911!\r\nBcc: x@example.test"),
                                   str("Account 40 is calling"), str());
    const std::vector<read_mail> mails = take_mails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].to, "Guard<guard@example.test>");
    EXPECT_EQ(mails[1].to, "<front@example.test>");
    EXPECT_EQ(mails[0].subject, "HQ: 40 is calling 911!  Bcc: x@example.test") << "one header line";
    EXPECT_EQ(mails[0].type, "text/plain");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
