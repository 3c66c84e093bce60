// Booked conferences under a clock the test drives: the times people type,
// the PINs drawn from a scripted random source, what a booking stores and
// schedules, the status as time passes, deleting, and what a restart
// schedules again.
#include "pbx/conference/conference_bookings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/random.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/conference/scheduled_calls.h"
#include "runtime/locale/timezone_table.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::filesystem::path& start_folder = *new std::filesystem::path(tests_source());

void load_zones_once()
{
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    std::ifstream in(start_folder / "../web/files/timezones.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << "web/files/timezones.xml not found from the tests folder";
    load_timezones_from(str(text.data(), int(text.size())));
}

// A random source that hands out these digits, one per 32-bit word, in a
// loop; counts the words taken.
std::vector<uint32_t>& scripted_digits = *new std::vector<uint32_t>;
size_t words_taken = 0;

void scripted_source(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i + 4 <= n; i += 4) {
        const uint32_t word = scripted_digits[words_taken++ % scripted_digits.size()];
        std::memcpy(out + i, &word, 4);
    }
}

void script(const std::string& digits)
{
    scripted_digits.clear();
    for (char c : digits) scripted_digits.push_back(uint32_t(c - '0'));
    words_taken = 0;
    random_source = scripted_source;
}

// 2023-11-14 22:13:20 UTC, 23:13:20 in Berlin.
constexpr unsigned int test_now = 1700000000u;
// 1 December 2030 10:00 and 11:00 in Berlin.
constexpr unsigned int future_start = 1922346000u;
constexpr unsigned int future_end = 1922349600u;

class conference_bookings_test : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        load_zones_once();
        put_extension_value(anna, str("tz"), str("Europe/Berlin"));
        room = make_room("800", "scheduled", "");
        load_wakeup_calls();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        random_source = system_random;
        call_fixture::TearDown();
    }

    int make_room(const char* name, const char* type, const char* length) REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, "conferences");
        const int row = conferences.add(false);
        conferences.set(row, conferences_col::type, str(type), false);
        conferences.set(row, conferences_col::length, str(length), true);
        users.set(account, users_col::id, str(row, 1), true);
        return account;
    }
    // A stored booking of the room with these PINs and times.
    int add_booking(int in_room, const char* upin, const char* mpin, unsigned int start, unsigned int end,
                    const char* numbers = "") REQUIRES(ctrl_run_mutex)
    {
        const int row = schedules.add(false);
        schedules.set(row, schedules_col::id, str(in_room, 1), false);
        schedules.set(row, schedules_col::upin, str(upin), false);
        schedules.set(row, schedules_col::mpin, str(mpin), false);
        schedules.set(row, schedules_col::start, str(start, 1), false);
        schedules.set(row, schedules_col::end, str(end, 1), false);
        schedules.set(row, schedules_col::moderator, str(anna, 1), false);
        schedules.set(row, schedules_col::numbers, str(numbers), false);
        schedules.set(row, schedules_col::initiate_call, str("true"), false);
        schedules.set(row, schedules_col::status, str("pending"), true);
        return row;
    }
    int book(const char* date, const char* start, const char* end, const char* numbers = "",
             const char* initiate = "false", int in_room = 0) REQUIRES(ctrl_run_mutex)
    {
        return schedule_conference(str(anna, 1), account_name(in_room ? in_room : room), str(date), str(start),
                                   str(end), str("Board"), str(), str(numbers), str("false"), str("no_mod"),
                                   str("no_change"), str(initiate));
    }
    std::string column(int row, schedules_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(schedules.get(row, name));
    }
    // (due second, account, kind, number, reference) of each scheduled call.
    std::vector<std::string> schedule_texts() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> texts;
        for (const auto& [due, entry] : scheduled_calls())
            texts.push_back(std::to_string(due.get_time()) + " " + std::to_string(entry.account) + " " +
                            text_of(entry.type) + " " + text_of(entry.number) + " " + text_of(entry.reference));
        return texts;
    }
    std::string call_text(unsigned int due, int schedule, const char* number) REQUIRES(ctrl_run_mutex)
    {
        return std::to_string(due) + " " + std::to_string(anna) + " conf_join " +
               text_of(normalize_phone_number(domain, str(number))) + " " + std::to_string(schedule);
    }

    int room = 0;
};

}  // namespace

TEST_F(conference_bookings_test, typed_dates_and_times_in_the_moderator_zone)
{
    test_wall_time() = atimestamp(test_now);
    const struct {
        const char* date;
        const char* time;
        int64_t expected;
    } cases[] = {
        {"2/27/16", "10:30 PM", 1456608600},
        {"2/27/16", "10:30pm", 1456608600},
        {"2/27/16", "10:30p", 1456608600},
        {"2//27///16", "22:30", 1456608600},  // runs of '/' are one
        {"2/27/2016", "22:30:00", 1456608600},
        {"7/4/2016", "19:05:07", 1467651907},
        {"2/27", "10:30", 1677490200},        // this year
        {"", "9:05", 1699949100},             // today
        {"11/14/23", "12:30 PM", 1699961400}, // noon
        {"11/14/23", "12:15 AM", 1699917300}, // a quarter past midnight
        {"27", "10:30", 0},                   // no day field
        {"2/27/16", "", 0},
        {"13/1/16", "10:00", 0},
        {"2/27/16", "24:00", 0},
        {"2/27/16", "10:60", 0},
        {"2/27/1999", "10:00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        EXPECT_EQ(parse_conference_time(str("Europe/Berlin"), str(c.date), str(c.time)), c.expected);
    }
}

TEST_F(conference_bookings_test, pin_length_follows_the_room)
{
    const struct {
        const char* length;
        int digits;
    } cases[] = {{"", 6}, {"0", 6}, {"3", 6}, {"x", 6}, {"4", 4}, {"8", 8}, {"32", 32}, {"33", 6}, {"40", 6}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const int other = make_room(("81" + std::to_string(n++)).c_str(), "scheduled", c.length);
        EXPECT_EQ(conference_pin_length(other), c.digits);
        const str pin = generate_conference_pin(conference_pin_length(other), other);
        EXPECT_EQ(pin.length(), c.digits);
        EXPECT_TRUE(pin.is_number()) << text_of(pin);
    }
}

TEST_F(conference_bookings_test, pins_skip_those_of_the_room_and_differ_from_each_other)
{
    add_booking(room, "111111", "222222", future_start, future_end);
    // The same PIN in another room does not count.
    add_booking(make_room("801", "scheduled", ""), "333333", "444444", future_start, future_end);
    // Draws: the room's participant PIN, its moderator PIN, then a free one
    // for the moderator; the participant draw then meets the moderator's
    // new PIN before a free one.
    script("111111" "222222" "333333" "333333" "555555");
    const int booking = book("12/1/30", "10:00", "11:00");
    ASSERT_GT(booking, 0);
    EXPECT_EQ(column(booking, schedules_col::mpin), "333333");
    EXPECT_EQ(column(booking, schedules_col::upin), "555555");
    // Five PINs of six words, then four words for the calendar identifier.
    EXPECT_EQ(words_taken, 34u);
}

TEST_F(conference_bookings_test, a_booking_without_a_free_pin_fails_after_the_last_draw)
{
    system_log_capture log({log_category::APP});
    add_booking(room, "111111", "222222", future_start, future_end);
    script("111111");
    const size_t rows = schedules.select().size();
    EXPECT_EQ(book("12/1/30", "10:00", "11:00"), 0);
    EXPECT_EQ(words_taken, size_t(max_pin_draws * 6));
    EXPECT_EQ(schedules.select().size(), rows);
    EXPECT_TRUE(log.has("Conference room 800 has no free PIN left for a booking"));

    // A moderator PIN found, but every participant draw repeats it.
    script("999999");
    EXPECT_EQ(book("12/1/30", "10:00", "11:00"), 0);
    EXPECT_EQ(schedules.select().size(), rows);
}

TEST_F(conference_bookings_test, refused_bookings_store_nothing_and_say_why)
{
    system_log_capture log({log_category::APP});
    const struct {
        std::string moderator;
        std::string room_name;
        const char* start;
        const char* line;
    } cases[] = {
        {"0", "800", "10:00", "Creating conference: User not found"},
        {std::to_string(anna), "899", "10:00", "Conference room 899 not found"},
        {std::to_string(anna), "41", "10:00", "Account 41 is not a conference"},
        {std::to_string(anna), "800", "", "Setup conference: the date or a time of the booking cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        EXPECT_EQ(schedule_conference(str(c.moderator.c_str()), str(c.room_name.c_str()), str("12/1/30"),
                                      str(c.start), str("11:00"), str("Board"), str(), str("5550100"), str("false"),
                                      str(), str(), str("true")),
                  0);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_TRUE(schedules.select().empty());
        EXPECT_TRUE(scheduled_calls().empty());
    }
}

TEST_F(conference_bookings_test, a_booking_stores_its_row_and_schedules_its_call_outs)
{
    const int booking = book("12/1/30", "10:00", "11:00", "  5550100 \t  5550101 ", "true");
    ASSERT_GT(booking, 0);
    EXPECT_EQ(column(booking, schedules_col::id), std::to_string(room));
    EXPECT_EQ(column(booking, schedules_col::name), "Board");
    EXPECT_EQ(column(booking, schedules_col::start), std::to_string(future_start));
    EXPECT_EQ(column(booking, schedules_col::end), std::to_string(future_end));
    EXPECT_EQ(column(booking, schedules_col::moderator), std::to_string(anna));
    EXPECT_EQ(column(booking, schedules_col::mod_enter), "no_mod");
    EXPECT_EQ(column(booking, schedules_col::mod_exit), "no_change");
    EXPECT_EQ(column(booking, schedules_col::status), "pending");
    EXPECT_EQ(column(booking, schedules_col::mpin).size(), 6u);
    EXPECT_NE(column(booking, schedules_col::mpin), column(booking, schedules_col::upin));
    // A random calendar identifier of its own, stored with the row.
    EXPECT_EQ(column(booking, schedules_col::uid).size(), 32u);
    EXPECT_EQ(text_of(booking_calendar_uid(booking)), column(booking, schedules_col::uid));
    EXPECT_EQ(schedule_texts(), (std::vector<std::string>{call_text(future_start, booking, "5550100"),
                                                          call_text(future_start, booking, "5550101")}));

    // No call-outs unless asked for, and none from a room that calls by itself.
    load_wakeup_calls();
    EXPECT_GT(book("12/1/30", "10:00", "11:00", "5550100", "false"), 0);
    EXPECT_GT(book("12/1/30", "10:00", "11:00", "5550100", "true", make_room("802", "call", "")), 0);
    EXPECT_GT(book("12/1/30", "10:00", "11:00", "", "true"), 0);
    EXPECT_TRUE(scheduled_calls().empty());
    EXPECT_NE(column(booking, schedules_col::uid), column(booking + 1, schedules_col::uid));
}

TEST_F(conference_bookings_test, deleting_takes_the_recording_and_the_call_outs_and_only_those)
{
    // The kept booking is of another room, whose PINs may be the same.
    const int kept = book("12/1/30", "10:00", "11:00", "5550102", "true", make_room("803", "scheduled", ""));
    const int booking = book("12/1/30", "10:00", "11:00", "5550100", "true");
    schedules.set(kept, schedules_col::mpin, schedules.get(booking, schedules_col::mpin), true);
    schedules.set(kept, schedules_col::upin, schedules.get(booking, schedules_col::upin), true);
    ASSERT_TRUE(std::filesystem::create_directories("recordings"));
    const str recording = booking_recording_file(booking);
    const str other = booking_recording_file(kept);
    EXPECT_NE(recording, other);
    EXPECT_EQ(recording.find(schedules.get(booking, schedules_col::mpin)), -1) << "the file tells nothing of a PIN";
    ASSERT_TRUE(write_whole_file(str("RIFF"), recording));
    ASSERT_TRUE(write_whole_file(str("RIFF"), other));
    ASSERT_EQ(scheduled_calls().size(), 2u);

    delete_scheduled_conference(booking);
    EXPECT_FALSE(schedules.exists(booking));
    EXPECT_FALSE(file_exists(recording));
    EXPECT_TRUE(file_exists(other));
    EXPECT_EQ(schedule_texts(), std::vector<std::string>{call_text(future_start, kept, "5550102")});

    // The room's deletion releases the rest; the accounts unit drops the row.
    release_scheduled_conference(kept);
    EXPECT_TRUE(schedules.exists(kept));
    EXPECT_FALSE(file_exists(other));
    EXPECT_TRUE(scheduled_calls().empty());
    // No booking, no file.
    EXPECT_TRUE(booking_recording_file(0).empty());
}

TEST_F(conference_bookings_test, the_status_follows_the_clock_and_rests_on_the_exact_seconds)
{
    const int booking = add_booking(room, "111111", "222222", test_now + 100, test_now + 200);
    const int open_ended = add_booking(room, "333333", "444444", test_now - 100, 0);
    schedules.set(open_ended, schedules_col::end, str(), true);
    const struct {
        unsigned int now;
        const char* status;
    } steps[] = {
        {test_now + 99, "pending"}, {test_now + 100, "pending"},  {test_now + 101, "underway"},
        {test_now + 200, "underway"}, {test_now + 201, "expired"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        test_wall_time() = atimestamp(s.now);
        update_conference_status();
        EXPECT_EQ(column(booking, schedules_col::status), s.status);
        EXPECT_EQ(column(open_ended, schedules_col::status), "pending");
    }
}

TEST_F(conference_bookings_test, a_restart_rearms_only_the_bookings_still_ahead)
{
    test_wall_time() = atimestamp(test_now);
    add_booking(room, "111111", "222222", test_now - 7200, test_now - 3600, "5550100");
    const int ahead = add_booking(room, "333333", "444444", future_start, future_end, "5550101  5550102");
    // A room that dials its own numbers gets nothing from its bookings.
    add_booking(make_room("802", "call", ""), "555555", "666666", future_start, future_end, "5550103");
    const int not_calling = add_booking(room, "777777", "888888", future_start, future_end, "5550104");
    schedules.set(not_calling, schedules_col::initiate_call, str("false"), true);

    load_wakeup_calls();
    rearm_scheduled_conferences();
    EXPECT_EQ(schedule_texts(), (std::vector<std::string>{call_text(future_start, ahead, "5550101"),
                                                          call_text(future_start, ahead, "5550102")}));
}

}  // namespace VANTREL_TEST_FILE_ID
