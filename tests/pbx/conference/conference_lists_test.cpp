// The booking pages' pieces: the rooms offered for booking, the moderator's
// list with its clean-up of old bookings, and who may fetch a recording.
#include "pbx/conference/conference_lists.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/string/file_helpers.h"
#include "pbx/conference/conference_bookings.h"
#include "runtime/locale/timezone_table.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::filesystem::path& list_tests_start = *new std::filesystem::path(tests_source());

void load_zones()
{
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    std::ifstream in(list_tests_start / "../web/files/timezones.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty());
    load_timezones_from(str(text.data(), int(text.size())));
}

// 2023-11-14 22:13:20 UTC.
constexpr unsigned int now = 1700000000u;
constexpr unsigned int hour = 3600;

class conference_lists_test : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        load_zones();
        test_wall_time() = atimestamp(now);
        put_extension_value(anna, str("tz"), str("Europe/Berlin"));
        conference_list_hooks.translate_or_empty = [](const str& file, const str& entry, const str& language) {
            return file == "conf.htm" && entry == "no_mod" && language == "en" ? str("Wait <b>for</b> moderator")
                                                                              : str();
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        conference_list_hooks = conference_list_duties{};
        call_fixture::TearDown();
    }
    int make_room(int in_domain, const char* name, const char* type, const char* title) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(in_domain, {name}, "conferences");
        const int row = conferences.add(false);
        conferences.set(row, conferences_col::type, str(type), false);
        conferences.set(row, conferences_col::name, str(title), true);
        users.set(account, users_col::id, str(row, 1), true);
        return account;
    }
    int add_booking(int room, const char* name, const char* start, const char* end, const char* record = "false",
                    int moderator = 0) REQUIRES(ctrl_run_mutex)
    {
        const int row = schedules.add(false);
        schedules.set(row, schedules_col::id, str(room, 1), false);
        schedules.set(row, schedules_col::name, str(name), false);
        schedules.set(row, schedules_col::upin, str("1234") + str(row, 2), false);
        schedules.set(row, schedules_col::mpin, str("5678") + str(row, 2), false);
        schedules.set(row, schedules_col::start, str(start), false);
        schedules.set(row, schedules_col::end, str(end), false);
        schedules.set(row, schedules_col::record, str(record), false);
        schedules.set(row, schedules_col::mod_enter, str("no_mod"), false);
        schedules.set(row, schedules_col::moderator, str(moderator ? moderator : anna, 1), true);
        return row;
    }
    static std::string seconds(unsigned int value) { return std::to_string(value); }
};

// The row's first cell up to the date cell, for order and markers.
std::vector<std::string> titles_of(const std::string& html)
{
    std::vector<std::string> titles;
    for (size_t at = html.find("<tr><td>"); at != std::string::npos; at = html.find("<tr><td>", at + 1)) {
        const size_t from = at + 8;
        titles.push_back(html.substr(from, html.find("</td>", from) - from));
    }
    return titles;
}

}  // namespace

TEST_F(conference_lists_test, the_select_box_offers_the_scheduled_rooms_escaped)
{
    make_room(domain, "800", "scheduled", "A & <B>");
    make_room(domain, "801", "scheduled", "");
    make_room(domain, "802", "call", "Calls out");
    const int elsewhere = make_domain("other.example.test");
    make_room(elsewhere, "900", "scheduled", "Theirs");
    EXPECT_EQ(text_of(conference_select_html(anna, str("room"), str("None"))),
              "<select id=\"room\" name=\"room\" class=\"cCombo\">\r\n"
              "<option value=\"800\">A &#38; &#60;B&#62; (800)</option>\r\n"
              "<option value=\"801\">801</option>\r\n"
              "</select>\r\n");

    const int lonely = make_extension(elsewhere, {"10"});
    make_room(elsewhere, "901", "open", "Open");
    EXPECT_EQ(text_of(conference_select_html(anna, str("x\"y"), str("<none>"))).find("id=\"x&#34;y\""), 8u);
    EXPECT_EQ(text_of(conference_select_html(lonely, str("room"), str("No <rooms>"))),
              "<select id=\"room\" name=\"room\" class=\"cCombo\">\r\n"
              "<option value=\"900\">Theirs (900)</option>\r\n"
              "</select>\r\n");
}

TEST_F(conference_lists_test, the_list_shows_every_booking_in_start_order_and_drops_old_unrecorded_ones)
{
    system_log_capture log({log_category::APP});
    const int room = make_room(domain, "800", "scheduled", "");
    const int other_room = make_room(domain, "801", "scheduled", "");
    const std::string ahead = seconds(now + 24 * hour);
    const int first = add_booking(room, "<b>Board</b>", ahead.c_str(), seconds(now + 25 * hour).c_str());
    schedules.set(first, schedules_col::initiate_call, str("true"), true);
    const int twin = add_booking(room, "Twin", ahead.c_str(), seconds(now + 25 * hour).c_str());
    const int recent = add_booking(other_room, "Recent", seconds(now - 24 * hour).c_str(),
                                   seconds(now - 23 * hour).c_str());
    const int old = add_booking(room, "Old", seconds(now - 26 * hour).c_str(), seconds(now - 25 * hour).c_str());
    const int kept = add_booking(room, "Kept", seconds(now - 26 * hour).c_str(), seconds(now - 25 * hour).c_str(),
                                 "true");
    const int no_start = add_booking(room, "Someday", "", "");
    const int theirs = add_booking(room, "Theirs", ahead.c_str(), ahead.c_str(), "false", carl);
    std::filesystem::create_directories("recordings");
    ASSERT_TRUE(write_whole_file(str("RIFF...."), booking_recording_file(kept)));

    const std::string html = text_of(conference_list_html(str("/conf.htm?x=1"), str(anna, 1), str("tk-conf")));
    EXPECT_EQ(titles_of(html), (std::vector<std::string>{"Someday", "Kept (R)", "Recent",
                                                         "&#60;b&#62;Board&#60;/b&#62; (A)", "Twin"}))
        << html;
    EXPECT_FALSE(schedules.exists(old));
    EXPECT_TRUE(log.has("Deleting expired conference Old"));
    for (int row : {first, twin, recent, kept, no_start, theirs}) EXPECT_TRUE(schedules.exists(row)) << row;

    const std::string id = std::to_string(first);
    // Start in the moderator's zone, room, PINs, the delete control that
    // posts back to the page with the token, the calendar download link.
    EXPECT_NE(html.find("<tr><td>&#60;b&#62;Board&#60;/b&#62; (A)</td><td>11/15/2023 23:13:20</td><td>800</td><td>5678" +
                        std::string(text_of(str(first, 2))) + "</td><td>1234" + text_of(str(first, 2)) +
                        "</td><td> <form class=\"post_control\" method=\"post\" action=\"conf.htm\" "
                        "style=\"display:inline;margin:0\" onsubmit=\"return confirm_delete();\"><input type=\"hidden\" "
                        "name=\"delete_conf\" value=\"" + id +
                        "\"><input type=\"hidden\" name=\"token\" value=\"tk-conf\"><button type=\"submit\" "
                        "title=\"Delete\" style=\"border:0;background:none;padding:0;cursor:pointer\"><img "
                        "src=\"img/delete.gif\" alt=\"Delete\"></button></form> <a "
                        "href=\"conf.htm?sched_conf=" +
                        id + "\"><img src=\"img/calendar.gif\"></a> <img src=\"img/down_arrow.png\" "
                             "onclick=\"return show_details('conf_" +
                        id + "');\" /></td></tr>\r\n"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr id=conf_" + id +
                        " style=\"display:none\"><td colspan=\"3\">Wait &#60;b&#62;for&#60;/b&#62; moderator</td><td "
                        "colspan=\"3\"></td></tr>\r\n"),
              std::string::npos)
        << html;
    // The recording is fetched by booking, not by a path.
    EXPECT_NE(html.find("<source src=\"playback.wav?conf=" + std::to_string(kept) + "\" type=\"audio/wav\">"),
              std::string::npos);
    EXPECT_NE(html.find("<a class=\"download\" id=\"load_conf_" + std::to_string(kept) + "\" href=\"conf.htm?load_conf=" +
                        std::to_string(kept) + "\" download=\"conference" + std::to_string(kept) + ".wav\">"),
              std::string::npos)
        << html;
    // Only a booking with a recording offers the player and the download.
    EXPECT_EQ(html.find("playback.wav?conf=" + std::to_string(first) + "\""), std::string::npos);
    EXPECT_EQ(html.find("load_conf=" + std::to_string(first) + "\""), std::string::npos);
    EXPECT_EQ(html.find("recordings/"), std::string::npos);
    EXPECT_EQ(html.find("Theirs"), std::string::npos);
}

TEST_F(conference_lists_test, only_the_moderator_reaches_a_booking_recording)
{
    const int room = make_room(domain, "800", "scheduled", "");
    const int booking = add_booking(room, "Board", "1", "2", "true");
    const str file = booking_recording_file(booking);
    EXPECT_TRUE(booking_recording_for(booking, anna).empty()) << "no file yet";
    std::filesystem::create_directories("recordings");
    ASSERT_TRUE(write_whole_file(str(), file));
    EXPECT_TRUE(booking_recording_for(booking, anna).empty()) << "an empty file";
    ASSERT_TRUE(write_whole_file(str("RIFF...."), file));
    EXPECT_EQ(text_of(booking_recording_for(booking, anna)), text_of(file));
    EXPECT_TRUE(booking_recording_for(booking, carl).empty());
    EXPECT_TRUE(booking_recording_for(booking, 0).empty());
    EXPECT_TRUE(booking_recording_for(booking + 1, anna).empty());
}

TEST_F(conference_lists_test, the_list_links_act_for_the_moderator_only)
{
    system_log_capture log({log_category::APP});
    const int room = make_room(domain, "800", "scheduled", "");
    const int booking = add_booking(room, "Board", "1922346000", "1922349600");
    EXPECT_TRUE(conference_calendar_for(carl, booking).empty());
    EXPECT_EQ(text_of(conference_calendar_for(anna, booking)).rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
    EXPECT_FALSE(delete_conference_for(carl, booking));
    EXPECT_TRUE(log.has("Cannot delete conference because ID does not match moderator ID"));
    EXPECT_TRUE(schedules.exists(booking));
    EXPECT_TRUE(delete_conference_for(anna, booking));
    EXPECT_FALSE(schedules.exists(booking));
    EXPECT_FALSE(delete_conference_for(anna, booking));
}

}  // namespace VANTREL_TEST_FILE_ID
