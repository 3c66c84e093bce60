// The registrations table of the web pages: the rows an account registered,
// shown with their remaining time, expired ones removed.
#include "pbx/accounts/registration_page.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "pbx/accounts/registration_duties.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string table_start = "<table id=\"reg_table\"><TBODY>\r\n";
const std::string table_end = "</TBODY></table>\r\n";

class registration_page : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
    }
    // A row that fuser registered for tuser, ending at the offset from now
    // (no offset: a row without expiry).
    int add_row(int fuser, int tuser, const char* event, std::optional<int> ends_in_ms, const char* adr = "",
                const char* user_agent = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(fuser, 1), false);
        registrations.set(row, registrations_col::tuser, str(tuser, 1), false);
        registrations.set(row, registrations_col::event, str(event), false);
        registrations.set(row, registrations_col::adr, str(adr), false);
        registrations.set(row, registrations_col::user_agent, str(user_agent), false);
        if (ends_in_ms) {
            rtimestamp date = rtimestamp::now();
            date += rtimestamp::ms2ticks(*ends_in_ms);
            registrations.set(row, registrations_col::date, date.get_string(), false);
        }
        return row;
    }
    std::string page(int account, const char* check_sync_title) REQUIRES(ctrl_run_mutex)
    {
        return text_of(registrations_html(account, str("reg.htm"), str("Address"), str("User-Agent"),
                                          str("Seconds"), str("Event"), str("Account"), str(check_sync_title),
                                          str("tk-reg")));
    }

    int domain = 0, anna = 0, carl = 0;
};

TEST_F(registration_page, an_account_without_rows_gives_no_table)
{
    // carl's subscription to anna is on carl's page, not on anna's.
    add_row(carl, anna, "dialog", 60000);
    EXPECT_EQ(page(anna, "Check-sync"), "");
}

TEST_F(registration_page, expired_rows_are_removed_with_their_index_rows)
{
    const int gone = add_row(anna, anna, "", -5000);
    const int watched = add_row(anna, carl, "presence", -1);
    // Rounded to whole seconds, less than half a second left is nothing left.
    add_row(anna, anna, "message-summary", 400);
    const int index = regidx.add(false);
    regidx.set(index, regidx_col::user, str(carl, 1), false);
    regidx.set(index, regidx_col::reg, str(watched, 1), false);
    regidx.set(index, regidx_col::event, str("presence"), false);
    const int kept = add_row(carl, carl, "", -5000);

    EXPECT_EQ(page(anna, "Check-sync"), table_start + table_end);
    EXPECT_FALSE(registrations.exists(gone));
    EXPECT_FALSE(registrations.exists(watched));
    EXPECT_EQ(registrations.size(), 1);
    EXPECT_EQ(regidx.size(), 0);
    // Another account's rows are not looked at, expired or not.
    EXPECT_TRUE(registrations.exists(kept));
    EXPECT_EQ(page(anna, "Check-sync"), "");
}

TEST_F(registration_page, shown_rows_with_escaped_texts_and_check_sync_links)
{
    // Remaining times are rounded: 100.4 s shows as 100 and 1.4 s as 1 for
    // the better part of a second while the test runs.
    const int binding = add_row(anna, anna, "", 100400, "udp:192.0.2.1:5060", "Phone <1.0> & co");
    add_row(anna, anna, "", -5000);
    const int watch = add_row(anna, carl, "dialog;sla", std::nullopt, "tls:[2001:db8::1]:5061", " x\r\ny");
    const int orphan = add_row(anna, 0, "presence", 1400, "udp:192.0.2.2:5060", "");
    const std::string header =
        "<tr class=\"header5Text\"><td>Event</td><td>Account</td><td>Address</td><td>User-Agent</td>"
        "<td>Seconds</td>";
    const std::string rows[] = {
        "<tr><td>REGISTER</td><td>40</td><td>udp:192.0.2.1:5060</td><td>Phone &#60;1.0&#62; &#38; co</td>"
        "<td>100</td>",
        "<tr><td>dialog;sla</td><td>41</td><td>tls:[2001:db8::1]:5061</td><td>&nbsp;x<br>\ny</td><td></td>",
        "<tr><td>presence</td><td></td><td>udp:192.0.2.2:5060</td><td></td><td>1</td>",
    };
    const int ids[] = {binding, watch, orphan};

    // Each row's button says what its column's title says.
    std::string linked = table_start + header + "<td>Check-sync</td></tr>\r\n";
    for (int i = 0; i < 3; i++)
        linked += rows[i] +
                  "<td><form class=\"post_control\" method=\"post\" action=\"reg.htm\" style=\"display:inline;margin:0\">"
                  "<input type=\"hidden\" name=\"checksync\" value=\"" + std::to_string(ids[i]) +
                  "\"><input type=\"hidden\" name=\"token\" value=\"tk-reg\"><button type=\"submit\">Check-sync</button>"
                  "</form></td></tr>\r\n";
    EXPECT_EQ(page(anna, "Check-sync"), linked + table_end);
    EXPECT_EQ(registrations.size(), 3);

    std::string plain = table_start + header + "<td></td></tr>\r\n";
    for (const std::string& row : rows) plain += row + "</tr>\r\n";
    EXPECT_EQ(page(anna, ""), plain + table_end);
}

// The titles are texts of the dictionary: in the header cells and on the
// buttons they are text, each character escaped once.
TEST_F(registration_page, titles_are_shown_as_text)
{
    add_row(anna, anna, "", 100400, "udp:192.0.2.1:5060", "Phone");
    const std::string shown = page(anna, "\"><script>alert(1)</script>");
    const std::string escaped = "&#34;&#62;&#60;script&#62;alert(1)&#60;/script&#62;";
    EXPECT_EQ(shown.find("<script>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<td>" + escaped + "</td></tr>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<button type=\"submit\">" + escaped + "</button>"), std::string::npos) << shown;
}

// A fixed address added on the account page came from no REGISTER: the
// table shows where its calls go, its contact, escaped.
TEST_F(registration_page, a_fixed_address_shows_its_contact)
{
    const int fixed = add_row(anna, anna, "", std::nullopt);
    registrations.set(fixed, registrations_col::contact, str("sip:door@192.0.2.9:5060;x=<y>"), false);
    const int phone = add_row(anna, anna, "", 100400, "udp:192.0.2.1:5060");
    registrations.set(phone, registrations_col::contact, str("sip:40@10.0.0.1:5060"), false);
    const std::string shown = page(anna, "");
    EXPECT_NE(shown.find("<tr><td>REGISTER</td><td>40</td><td>sip:door@192.0.2.9:5060;x=&#60;y&#62;</td><td></td><td></td>"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("<td>udp:192.0.2.1:5060</td>"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("10.0.0.1"), std::string::npos) << shown;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
