// Scheduled calls under a clock the test drives: wake-up times in the
// extension's own zone, the ten entries placed per run, cancelling, the
// callbacks and conference call-outs as placed calls, and what a restart
// keeps. The rung phones are registrations of the test's extensions; an
// outside number goes to a recording stand-in of the dial plan.
#include "pbx/conference/scheduled_calls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/background_reading.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/caller_events.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string>& dialled = *new std::vector<std::string>;

// The tests folder the program starts in, before a fixture moves to a
// working folder of its own.
const std::filesystem::path& tests_folder = *new std::filesystem::path(tests_source());

// The installation's zone table, so that the zones' clocks are the real ones.
void load_zone_table()
{
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    std::ifstream in(tests_folder / "../web/files/timezones.xml", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << "web/files/timezones.xml not found from the tests folder";
    load_timezones_from(str(text.data(), int(text.size())));
}

// The large tables are read once per test program, the way the main loop
// starts it; a test that needs the reading under way restarts it.
void finish_table_reading() REQUIRES(ctrl_run_mutex)
{
    static bool started = false;
    if (!started) {
        started = true;
        read_large_tables();
    }
    while (!check_reading_tables()) delayed_table_reading();
    table_reading_timer.clear();
}

// One placed call as its "caller" call object shows it.
struct placed_call {
    std::string kind, from, to, party, reference, owner;
};

class scheduled_calls_test : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        load_zone_table();
        registrations.clear();
        dialled.clear();
        install_caller_call_type();
        finish_table_reading();
        account_hooks.plan_wakeup = plan_wakeup;
        scheduled_call_hooks.translate = [](const str& entry, const str& language) {
            return str("Dictionary ") + entry + " " + language;
        };
        // Outside numbers ring through a leg of a trunk.
        call_object_hooks.place_call = [](int& leg, int call, int, int, const str& destination, int, bool)
                                           REQUIRES(ctrl_run_mutex) {
            dialled.push_back(text_of(destination));
            leg = legs.add(false);
            legs.set(leg, legs_col::ref, str(call, 1), false);
            legs.set(leg, legs_col::trunk, str("3"), true);
            return 0;
        };
        for (int account : {anna, carl}) {
            const int row = registrations.add(false);
            registrations.set(row, registrations_col::tuser, str(account, 1), false);
            registrations.set(row, registrations_col::fuser, str(account, 1), false);
            registrations.set(row, registrations_col::contact, str("<sip:phone@192.0.2.5>"), false);
            registrations.set(row, registrations_col::callid, str("reg-") + str(account, 1), true);
        }
        put_extension_value(anna, str("tz"), str("Europe/Berlin"));
        put_extension_value(carl, str("tz"), str("America/New_York"));
        // Whatever an earlier test left in the schedule goes.
        load_wakeup_calls();
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        scheduled_call_hooks = scheduled_call_duties{};
        call_fixture::TearDown();
    }

    // The caller call objects, oldest first.
    std::vector<placed_call> placed() REQUIRES(ctrl_run_mutex)
    {
        std::vector<placed_call> calls;
        for (int call : cobjs.select(cobjs_col::type, str("caller")))
            calls.push_back({text_of(cobjs.get(call, cobjs_col::is)), text_of(cobjs.get(call, cobjs_col::from)),
                             text_of(cobjs.get(call, cobjs_col::to)), text_of(cobjs.get(call, cobjs_col::i4)),
                             text_of(cobjs.get(call, cobjs_col::i3)), text_of(cobjs.get(call, cobjs_col::i5))});
        return calls;
    }
    // Seconds after the test's start at which each entry is due, in order.
    std::vector<int> due_seconds() REQUIRES(ctrl_run_mutex)
    {
        std::vector<int> seconds;
        for (const auto& [due, entry] : scheduled_calls())
            seconds.push_back(int((int64_t(due.get_ticks()) - int64_t(start.get_ticks())) / 1000));
        return seconds;
    }
    void advance(int seconds) { test_wall_time().add_seconds(seconds); }
    atimestamp later(int seconds) const
    {
        atimestamp due = start;
        due.add_seconds(seconds);
        return due;
    }
    std::string from_of(int account) REQUIRES(ctrl_run_mutex) { return text_of(account_from(account, str())); }

    // 2023-11-14 22:13:20 UTC: 23:13 in Berlin (CET), 17:13 in New York (EST).
    const atimestamp start = atimestamp(1700000000u);
};

TEST_F(scheduled_calls_test, wake_up_rings_when_the_extension_clock_shows_the_time)
{
    const struct {
        const char* who;
        const char* typed;
        const char* stored;
        int minutes;  // until it falls due
    } cases[] = {
        {"anna", "2314", "23:14", 1},     // the next minute in Berlin
        {"carl", "1714", "17:14", 1},     // the next minute in New York
        {"anna", "23:12", "23:12", 1439}, // a minute ago: tomorrow
        {"carl", "705", "7:05", 832},     // over midnight
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test_wall_time() = start;
        const int account = std::string(c.who) == "anna" ? anna : carl;
        ASSERT_TRUE(set_extension_value(account, extensions_col::wakeup, str(c.typed)));
        EXPECT_EQ(text_of(get_extension_value(account, extensions_col::wakeup)), c.stored);
        EXPECT_EQ(due_seconds(), std::vector<int>{c.minutes * 60});
        advance(c.minutes * 60 - 1);
        place_due_calls();
        EXPECT_TRUE(placed().empty());
        advance(1);
        place_due_calls();
        const auto calls = placed();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "wakeup");
        EXPECT_EQ(calls[0].party, text_of(account_name(account)));
        EXPECT_EQ(calls[0].from, from_of(account));
        EXPECT_EQ(calls[0].to, "\"Dictionary wakeup en\" <sip:wakeup@pbx.example.test>");
        // The phone of the extension rings; the time is used up.
        EXPECT_EQ(commands_named(take_commands(), "<sns:StartDialog>").size(), 1u);
        EXPECT_EQ(text_of(get_extension_value(account, extensions_col::wakeup)), "");
        EXPECT_TRUE(scheduled_calls().empty());
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(scheduled_calls_test, a_time_of_the_current_minute_rings_at_once_and_stays_cleared)
{
    ASSERT_TRUE(set_extension_value(anna, extensions_col::wakeup, str("23:13")));
    ASSERT_EQ(placed().size(), 1u);
    EXPECT_EQ(placed()[0].kind, "wakeup");
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::wakeup)), "");
    // Nothing rings it again after a restart.
    load_wakeup_calls();
    EXPECT_TRUE(scheduled_calls().empty());
}

TEST_F(scheduled_calls_test, a_changed_or_cleared_time_moves_or_drops_the_call)
{
    set_extension_value(anna, extensions_col::wakeup, str("23:30"));
    set_extension_value(carl, extensions_col::wakeup, str("17:20"));
    EXPECT_EQ(due_seconds(), (std::vector<int>{7 * 60, 17 * 60}));
    set_extension_value(anna, extensions_col::wakeup, str("23:15"));
    EXPECT_EQ(due_seconds(), (std::vector<int>{2 * 60, 7 * 60}));
    set_extension_value(carl, extensions_col::wakeup, str());
    EXPECT_EQ(due_seconds(), std::vector<int>{2 * 60});
    EXPECT_EQ(scheduled_calls()[0].second.account, anna);
}

TEST_F(scheduled_calls_test, ten_due_entries_per_run_in_the_order_they_were_added)
{
    std::vector<std::string> numbers;
    for (int i = 0; i < 12; i++) {
        numbers.push_back("55501" + std::to_string(10 + i));
        schedule_call(later(10), anna, str("callback"), str(numbers.back().c_str()), str(carl, 1));
    }
    EXPECT_EQ(scheduled_calls().size(), 12u);
    place_due_calls();
    EXPECT_TRUE(dialled.empty());
    advance(10);
    place_due_calls();
    EXPECT_EQ(dialled, std::vector<std::string>(numbers.begin(), numbers.begin() + 10));
    EXPECT_EQ(scheduled_calls().size(), 2u);
    place_due_calls();
    EXPECT_EQ(dialled, numbers);
    EXPECT_TRUE(scheduled_calls().empty());
}

TEST_F(scheduled_calls_test, cancelling_by_reference_takes_every_match_and_reference_0_the_first)
{
    const struct {
        int seconds;
        int account;
        const char* type;
        const char* reference;
    } entries[] = {
        {100, anna, "conf_join", "7"}, {200, anna, "conf_join", "8"}, {300, carl, "conf_join", "7"},
        {400, anna, "conf_join", "7"}, {500, anna, "callback", "7"},  {600, anna, "wakeup", ""},
        {700, anna, "wakeup", ""},
    };
    for (const auto& e : entries) schedule_call(later(e.seconds), e.account, str(e.type), str("5550100"), str(e.reference));
    cancel_scheduled_calls(anna, str("conf_join"), 7);
    EXPECT_EQ(due_seconds(), (std::vector<int>{200, 300, 500, 600, 700}));
    cancel_scheduled_calls(anna, str("wakeup"), 0);
    EXPECT_EQ(due_seconds(), (std::vector<int>{200, 300, 500, 700}));
    // Nothing matches: nothing changes.
    cancel_scheduled_calls(carl, str("conf_join"), 8);
    cancel_scheduled_calls(carl, str("wakeup"), 0);
    EXPECT_EQ(due_seconds(), (std::vector<int>{200, 300, 500, 700}));
}

TEST_F(scheduled_calls_test, callbacks_ring_the_number_and_a_conference_calls_the_other_way_round)
{
    system_log_capture log({log_category::APP});
    const int board = schedules.add(false);
    schedules.set(board, schedules_col::name, str("Board"), true);
    schedule_call(start, anna, str("callback"), str("555-01 00"), str(carl, 1));
    schedule_call(start, carl, str("cell_callback"), str("5550101"), str());
    schedule_call(start, anna, str("conf_join"), str("5550102"), str(board, 1));
    schedule_call(start, anna, str("conf_join"), str("5550103"), str("9999"));
    const std::string number_at = "@pbx.example.test>";
    const std::vector<placed_call> expected = {
        {"cb", from_of(anna), "\"5550100\" <sip:5550100" + number_at, "5550100", std::to_string(carl),
         std::to_string(anna)},
        {"ccb", from_of(carl), "\"5550101\" <sip:5550101" + number_at, "5550101", "", std::to_string(carl)},
        {"jc", "\"5550102\" <sip:5550102" + number_at, from_of(anna), "5550102", "40", std::to_string(board)},
        {"jc", "\"5550103\" <sip:5550103" + number_at, from_of(anna), "5550103", "40", "9999"},
    };
    const auto calls = placed();
    ASSERT_EQ(calls.size(), expected.size());
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].kind, expected[i].kind);
        EXPECT_EQ(calls[i].from, expected[i].from);
        EXPECT_EQ(calls[i].to, expected[i].to);
        EXPECT_EQ(calls[i].party, expected[i].party);
        EXPECT_EQ(calls[i].reference, expected[i].reference);
        EXPECT_EQ(calls[i].owner, expected[i].owner);
    }
    EXPECT_EQ(dialled, (std::vector<std::string>{"5550100", "5550101", "5550102", "5550103"}));
    EXPECT_TRUE(log.has("Callback call for 40@pbx.example.test to 5550100"));
    EXPECT_TRUE(log.has("Callback call for 41@pbx.example.test to 5550101"));
    EXPECT_TRUE(log.has("Conference: Board (40@pbx.example.test) calling 5550102"));
    // A reference that names no conference still calls, with no name.
    EXPECT_TRUE(log.has("Conference:  (40@pbx.example.test) calling 5550103"));
}

TEST_F(scheduled_calls_test, a_restart_keeps_the_wake_up_times_and_drops_the_callbacks)
{
    set_extension_value(anna, extensions_col::wakeup, str("23:30"));
    set_extension_value(carl, extensions_col::wakeup, str("8:00"));
    schedule_call(later(10), anna, str("callback"), str("5550100"), str());
    schedule_call(later(10), carl, str("conf_join"), str("5550101"), str("3"));
    // A row edited by hand to no time of day is left out, not rung at a
    // made-up time.
    const int dora = make_extension(domain, {"42"});
    put_extension_value(dora, str("wakeup"), str("99:99"));
    EXPECT_EQ(scheduled_calls().size(), 4u);

    // The restart happens 20 seconds later: the seconds past the minute
    // stay in the due times.
    advance(20);
    load_wakeup_calls();
    const auto entries = scheduled_calls();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second.account, anna);
    EXPECT_EQ(entries[0].first, later(20 + 17 * 60));
    EXPECT_EQ(entries[1].second.account, carl);
    EXPECT_EQ(entries[1].first, later(20 + 887 * 60));
    for (const auto& [due, entry] : entries) {
        EXPECT_EQ(text_of(entry.type), "wakeup");
        EXPECT_TRUE(entry.number.empty());
    }
}

TEST_F(scheduled_calls_test, nothing_is_placed_before_the_large_tables_are_read)
{
    // A stored call record keeps the reading busy until its batch.
    std::filesystem::create_directories("cdr");
    std::ofstream("cdr/1.xml") << "<row><i>kept</i></row>";
    std::ofstream("cdr/index.txt") << "2";
    restart_table_reading();
    ASSERT_FALSE(check_reading_tables());
    schedule_call(start, anna, str("callback"), str("5550100"), str());
    place_due_calls();
    EXPECT_TRUE(placed().empty());
    finish_table_reading();
    place_due_calls();
    EXPECT_EQ(placed().size(), 1u);
}

TEST_F(scheduled_calls_test, an_entry_of_a_removed_account_is_dropped_without_a_call)
{
    system_log_capture log({log_category::APP});
    schedule_call(start, 9999, str("wakeup"), str(), str());
    schedule_call(start, 9999, str("callback"), str("5550100"), str());
    schedule_call(start, anna, str("no-such-kind"), str("5550100"), str());
    EXPECT_TRUE(placed().empty());
    EXPECT_TRUE(dialled.empty());
    EXPECT_TRUE(scheduled_calls().empty());
    EXPECT_EQ(log.count_containing("dropped: the account is gone"), 2);
}

TEST_F(scheduled_calls_test, typed_wake_up_digits_are_stored_and_reported_to_the_action_url)
{
    system_log_capture log({log_category::WEBCLIENT});
    domains.set(domain, domains_col::acturl_wakeupcall, str("{\"url\":\"http://127.0.0.1:9/set?t={wakeuptime}\"}"), false);
    domains.set(domain, domains_col::acturl_clearwakeup, str("{\"url\":\"http://127.0.0.1:9/clear\"}"), false);
    const struct {
        const char* digits;
        const char* answered;
        const char* stored;
        const char* request;
    } cases[] = {
        {"730", "7:30", "7:30", "Action URL request http://127.0.0.1:9/set?t=7%3a30"},
        {"0745", "07:45", "7:45", "Action URL request http://127.0.0.1:9/set?t=07%3a45"},
        {"", "", "", "Action URL request http://127.0.0.1:9/clear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        log.clear();
        EXPECT_EQ(text_of(set_wakeup_time(anna, str(c.digits))), c.answered);
        EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::wakeup)), c.stored);
        EXPECT_TRUE(log.has(c.request));
        EXPECT_EQ(scheduled_calls().size(), c.stored[0] ? 1u : 0u);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
