// The account pages' booking and outbound rows: order by start and row id
// as text, the moderator's name or "Unknown", the times in the domain's
// zone and language, everything typed by users escaped, and the table name
// a template gives.
#include "web/pages/schedule_and_outbound_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/locale/timezone_table.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/table_row_util.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::filesystem::path& tests_start = *new std::filesystem::path(tests_source());

void load_zones()
{
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    std::ifstream in(tests_start / "../web/files/timezones.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    load_timezones_from(str(text.data(), int(text.size())));
}

// 2023-11-14 22:13:20 UTC, 23:13:20 in Berlin.
constexpr const char* start_time = "1700000000";

class schedule_and_outbound_lists : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        load_zones();
        declare_large_tables();
        domain = make_domain("a.example.test");
        domains.set(domain, domains_col::tz, str("Europe/Berlin"), false);
    }
    void TearDown() override
    {
        outbounds.clear();
        accounts_fixture::TearDown();
    }


    int domain = 0;
};

TEST_F(schedule_and_outbound_lists, bookings_are_listed_by_start_then_row_id_as_text)
{
    const int room = make_account(domain, {"800"}, "conferences");
    const int alice = make_extension(domain, {"201"});
    user_alias.set(users.get(alice, users_col::alias).to_int(), user_alias_col::display, str("Alice <A>"), false);
    const int blank = make_extension(domain, {"202"});
    user_alias.set(users.get(blank, users_col::alias).to_int(), user_alias_col::display, str(""), false);
    const int no_alias = make_extension(domain, {"203"});
    users.set(no_alias, users_col::alias, str(""), false);
    const std::string room_id = std::to_string(room);
    // Rows 1 to 12; the room's are 9, 10 and 12, the others another room's.
    int nine = 0, ten = 0, twelve = 0;
    for (int i = 1; i <= 12; i++) {
        const bool ours = i == 9 || i == 10 || i == 12;
        const int row = add_row(schedules, {{schedules_col::id, ours ? room_id : "999"}, {schedules_col::name, "other " + std::to_string(i)}});
        if (i == 9) nine = row;
        if (i == 10) ten = row;
        if (i == 12) twelve = row;
    }
    const auto book = [&](int row, const std::string& name, int moderator, const std::string& start)
                          REQUIRES(ctrl_run_mutex) {
        schedules.set(row, schedules_col::name, value_of(name), false);
        schedules.set(row, schedules_col::moderator, str(moderator, 1), false);
        schedules.set(row, schedules_col::start, value_of(start), false);
        schedules.set(row, schedules_col::end, value_of(std::to_string(std::stoll(start) + 5400)), false);
        schedules.set(row, schedules_col::status, str("active"), false);
        schedules.set(row, schedules_col::record, str("true"), false);
    };
    book(nine, "<b>Board</b>", alice, start_time);
    book(twelve, "Team", blank, start_time);
    book(ten, "Early", no_alias, "1699990000");
    const auto row = [](const std::string& name, const std::string& moderator, const std::string& start,
                        const std::string& end) {
        return "<tr><td>" + name + "</td><td>" + moderator + "</td><td>" + start + "</td><td>" + end +
               "</td><td>active</td><td>true</td></tr>\r\n";
    };
    // Row 12 before row 9 at the same start; the names of users are escaped.
    EXPECT_EQ(text_of(conference_schedule_rows_html(domain, room)),
              row("Early", "Unknown", "11/14/2023 20:26:40", "11/14/2023 21:56:40") +
                  row("Team", "", "11/14/2023 23:13:20", "11/15/2023 00:43:20") +
                  row("&#60;b&#62;Board&#60;/b&#62;", "Alice &#60;A&#62;", "11/14/2023 23:13:20",
                      "11/15/2023 00:43:20"));
    EXPECT_EQ(text_of(conference_schedule_rows_html(domain, alice)), "");
}

TEST_F(schedule_and_outbound_lists, an_outbound_list_shows_the_account_s_numbers_in_id_order)
{
    const int agent = make_extension(domain, {"201"});
    const int other = make_extension(domain, {"202"});
    const int first = add_row(outbounds, {{outbounds_col::user, std::to_string(agent)}, {outbounds_col::number, "+1 <555> 0100"},
                                      {outbounds_col::status, "called & <ok>"}, {outbounds_col::time, std::string(start_time) + ".250"}});
    add_row(outbounds, {{outbounds_col::user, std::to_string(other)}, {outbounds_col::number, "9999"}});
    const int second = add_row(outbounds, {{outbounds_col::user, std::to_string(agent)}, {outbounds_col::number, "0200"}});
    // Ten rows more, so that id order and text order of the ids differ.
    for (int i = 0; i < 10; i++) add_row(outbounds, {{outbounds_col::user, std::to_string(other)}, {outbounds_col::number, "x"}});
    const int last = add_row(outbounds, {{outbounds_col::user, std::to_string(agent)}, {outbounds_col::number, "0300"}, {outbounds_col::time, start_time}});
    const auto row = [](int id, const std::string& cells) {
        return "<tr><td><input type=\"checkbox\" name=ob_" + std::to_string(id) + " /></td>" + cells + "</tr>\r\n";
    };
    const std::string english =
        row(first, "<td>+1 &#60;555&#62; 0100</td><td>called &#38; &#60;ok&#62;</td><td>2023/11/14 23:13:20</td>") +
        row(second, "<td>0200</td><td></td><td></td>") +
        row(last, "<td>0300</td><td></td><td>2023/11/14 23:13:20</td>");
    EXPECT_EQ(text_of(outbound_rows_html(str("outbounds"), agent, domain)), english);
    // Any table a page may name lists the same rows.
    EXPECT_EQ(text_of(outbound_rows_html(str("users"), agent, domain)), english);
    domains.set(domain, domains_col::lang_web, str("de"), false);
    EXPECT_NE(text_of(outbound_rows_html(str("outbounds"), agent, domain)).find("<td>14.11.2023 23:13:20</td>"),
              std::string::npos);

    system_log_capture log({log_category::WEBSERVER});
    for (const char* name : {"nosuch", "webpages", "extensions"}) {
        EXPECT_EQ(text_of(outbound_rows_html(str(name), agent, domain)), "") << name;
        EXPECT_EQ(log.level_in(log_category::WEBSERVER, std::string("Table ") + name + " does not exist"), 2) << name;
    }
}

TEST_F(schedule_and_outbound_lists, a_page_s_words_name_each_number_s_state)
{
    const int queue = make_account(domain, {"500"}, "acds");
    const struct {
        const char* status;
        const char* shown;
    } cases[] = {
        {"", "pending"},
        {"Ok", "answered"},
        {"Error", "not answered"},
        // A status the list does not write itself shows as stored, escaped.
        {"<busy>", "&#60;busy&#62;"},
    };
    for (const auto& c : cases) add_row(outbounds, {{outbounds_col::user, std::to_string(queue)}, {outbounds_col::status, c.status}});
    const outbound_state_words words{str("pending"), str("answered"), str("not answered")};
    const std::string rows = text_of(outbound_rows_html(str("outbounds"), queue, domain, words));
    size_t at = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        at = rows.find(std::string("<td></td><td>") + c.shown + "</td>", at);
        EXPECT_NE(at, std::string::npos) << rows;
    }
    // A word the page leaves out shows the stored status.
    const std::string partly = text_of(outbound_rows_html(str("outbounds"), queue, domain, {str("pending"), str(), str()}));
    EXPECT_NE(partly.find("<td>Ok</td>"), std::string::npos) << partly;
    EXPECT_NE(partly.find("<td>pending</td>"), std::string::npos) << partly;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
