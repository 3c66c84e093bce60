// The kept log lines a viewer is shown when the super administrator hid a
// domain: a line marked with the hidden domain, or naming it by its name or
// an alias in any spelling, is left out for another system administrator
// alone; the hidden domain's own log is none of his; and his clearing
// leaves what he is not shown.
#include "web/server/shown_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class shown_log : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        shown = make_domain("pbx.example.test");
        hidden = make_domain("fourth.example.test");
        domains.set(hidden, domains_col::visible, str("false"), false);
        add_row(domain_alias, {{domain_alias_col::domain, std::to_string(hidden)}, {domain_alias_col::name, "Hid.Example.Test"}});
        clear_log();
        clear_log(hidden);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        clear_log();
        clear_log(hidden);
        accounts_fixture::TearDown();
    }
    static void keep(int in_log, int about, const std::string& text, const std::string& tag = "")
    {
        log_domain::log_entry entry;
        entry.text = value_of(text);
        entry.tag = value_of(tag);
        entry.domain = about;
        mutex_guard guard(log_mutex);
        (in_log == 0 ? get_system_log() : get_domain_log(in_log)).entries.push_back(entry);
    }
    static std::vector<std::string> texts(const std::vector<log_domain::log_entry>& entries)
    {
        std::vector<std::string> shown_texts;
        for (const log_domain::log_entry& entry : entries) shown_texts.push_back(text_of(entry.text));
        return shown_texts;
    }

    int shown = 0;
    int hidden = 0;
};

TEST_F(shown_log, a_hidden_domains_lines_are_left_out_for_another_system_administrator_alone)
{
    const struct {
        int about;
        const char* text;
        const char* tag;
        bool hidden_line;
    } lines[] = {
        {0, "Started", "", false},
        {1, "shown domain's line", "", false},
        {2, "marked hidden, names nothing", "", true},
        {0, "No billing email available for domain fourth.example.test", "", true},
        {0, "SIP received udp:127.0.0.1:5062:", "REGISTER sip:FOURTH.Example.Test SIP/2.0\r\nTo: <sip:50@x>", true},
        {0, "Call from 50@hid.example.test", "", true},
        {0, "Phone at pbx.fourth.example.test", "", true},
        {0, "Ending in a dot: fourth.example.test.", "", true},
        // Other names that only hold the hidden one's letters.
        {0, "Domain fourth.example.test.org", "", false},
        {0, "Domain xfourth.example.test", "", false},
        {0, "Domain fourth.example.tester", "", false},
    };
    std::vector<std::string> all, in_reach;
    for (const auto& line : lines) {
        keep(0, line.about == 1 ? shown : line.about == 2 ? hidden : 0, line.text, line.tag);
        all.push_back(line.text);
        if (!line.hidden_line) in_reach.push_back(line.text);
    }
    for (writer_role role : {writer_role::user, writer_role::domain_admin, writer_role::super_admin})
        EXPECT_EQ(texts(shown_log_entries(domain_reader(role), 0)), all) << int(role);
    EXPECT_EQ(texts(shown_log_entries(domain_reader(writer_role::system_admin), 0)), in_reach);

    // Once the domain is shown again, so are its lines.
    domains.set(hidden, domains_col::visible, str(), false);
    EXPECT_EQ(texts(shown_log_entries(domain_reader(writer_role::system_admin), 0)), all);
}

TEST_F(shown_log, the_hidden_domains_own_log_and_clearing)
{
    keep(hidden, hidden, "tenant line");
    keep(shown, shown, "shown tenant line");
    const domain_reader system(writer_role::system_admin);
    const domain_reader super(writer_role::super_admin);
    EXPECT_TRUE(shown_log_entries(system, hidden).empty());
    EXPECT_EQ(texts(shown_log_entries(super, hidden)), std::vector<std::string>{"tenant line"});
    EXPECT_EQ(texts(shown_log_entries(system, shown)), std::vector<std::string>{"shown tenant line"});

    // His clearing takes what he sees and nothing of the hidden domain.
    keep(0, 0, "seen");
    keep(0, hidden, "marked hidden");
    keep(0, 0, "names fourth.example.test");
    clear_shown_log(system, 0);
    clear_shown_log(system, hidden);
    EXPECT_EQ(texts(shown_log_entries(super, 0)), (std::vector<std::string>{"marked hidden", "names fourth.example.test"}));
    EXPECT_EQ(texts(shown_log_entries(super, hidden)), std::vector<std::string>{"tenant line"});
    clear_shown_log(super, 0);
    EXPECT_TRUE(shown_log_entries(super, 0).empty());
    clear_shown_log(system, shown);
    EXPECT_TRUE(shown_log_entries(super, shown).empty());
    clear_log(shown);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
