// Cell phones of extensions: the weekly hours they are read against, the
// rule that lets them ring for a caller, whose cell phone a number is, the
// forking decision of a call, and the personal assistant at the start of a
// call to an auto attendant.
#include "pbx/attendant/cell_phones.h"

#include <gtest/gtest.h>

#include "pbx/accounts/account_locale.h"
#include "pbx/attendant/weekly_hours.h"
#include "pbx/routing/call_routing.h"
#include "runtime/locale/date_text.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(weekly_hours, ranges_holidays_and_suffixes)
{
    // Friday 26 February, 10:11.
    const str friday_morning("2016 02 26 10:11:53 6");
    struct range_case {
        const char* ranges;
        bool outside;
    };
    const range_case ranges[] = {
        {"", true},
        {"8-12", false},
        {"8-10", true},  // the end is exclusive
        {"10:11-11", false},  // the start is inclusive
        {"10:12-11", true},
        {"13:30-17 9-10:30", false},
        {"8AM-5PM", false},
        {"1P-5P", true},  // 13 to 17
        {"12PM-1P", true},  // noon stays 12
        {"0-24", false},
        {"-12 8-", true},  // halves of ranges are skipped
    };
    for (const range_case& c : ranges) {
        SCOPED_TRACE(c.ranges);
        EXPECT_EQ(outside_day_ranges(friday_morning, str(c.ranges)), c.outside);
    }
    EXPECT_TRUE(is_holiday(friday_morning, str("1/1 02/26")));
    EXPECT_FALSE(is_holiday(friday_morning, str("2/25 3/26")));
    const str days[7] = {str(), str(), str(), str(), str(), str("8-17"), str()};
    // A holiday is a day without hours; invert turns every answer round.
    EXPECT_FALSE(time_in_schedule(friday_morning, str(), days, false));
    EXPECT_TRUE(time_in_schedule(friday_morning, str(), days, true));
    EXPECT_TRUE(time_in_schedule(friday_morning, str("2/26"), days, false));
    EXPECT_FALSE(time_in_schedule(friday_morning, str("2/26"), days, true));
    EXPECT_TRUE(time_in_schedule(str("2016 02 27 10:11:53 7"), str(), days, false));
}

class cell_phones : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        flag_state = "false";
        attendant_hooks.srvflag_state = [](int) { return str(flag_state); };
    }
    int add_cell(int account, const char* number) REQUIRES(ctrl_run_mutex)
    {
        const int row = cells.add(false);
        cells.set(row, cells_col::number, str(number), false);
        cells.set(row, cells_col::user, str(account, 1), false);
        return row;
    }
    void caller_is(const char* from) REQUIRES(ctrl_run_mutex) { cobjs.set(call, cobjs_col::from, str(from), false); }
    // The weekday column and an hour range around the test clock's local
    // time for carl, and one that lies well away from it.
    struct today {
        extensions_col column = extensions_col::hours_sun;
        std::string month_day;
        std::string around_now;
        std::string away_from_now;
    };
    today carl_today() REQUIRES(ctrl_run_mutex)
    {
        using e = extensions_col;
        static const extensions_col names[] = {e::hours_sun, e::hours_mon, e::hours_tue, e::hours_wed,
                                               e::hours_thu, e::hours_fri, e::hours_sat};
        const str now = format_local_time(test_wall_time().get_time(), get_user_timezone(carl));
        const int hour = now.word(3, str(" ")).to_int();
        today t;
        t.column = names[now.word(4, str(" ")).to_int() - 1];
        t.month_day = std::to_string(now.word(1, str(" ")).to_int()) + "/" + std::to_string(now.word(2, str(" ")).to_int());
        t.around_now = std::to_string(hour) + "-" + std::to_string(hour + 1);
        t.away_from_now = std::to_string((hour + 12) % 23) + "-" + std::to_string((hour + 12) % 23 + 1);
        return t;
    }
    static const char* flag_state;
};
const char* cell_phones::flag_state = "false";

TEST_F(cell_phones, the_rule_for_a_caller)
{
    const today t = carl_today();
    struct rule_case {
        const char* name;
        const char* never;
        const char* always;
        const char* night;
        std::string hours;
        std::string holidays;
        const char* flag;
        bool rings;
    };
    const rule_case cases[] = {
        {"no settings", "", "", "", "", "", "false", true},
        {"never", "+1978*", "", "", "", "", "false", false},
        {"never wins over always", "+1978555*", "+19785550199", "", "", "", "false", false},
        {"always, outside the listed patterns of never", "+4930*", "+1978*", "specify", t.around_now, "", "false", true},
        {"specify, inside today's hours", "", "", "specify", t.around_now, "", "false", false},
        {"specify, outside today's hours", "", "", "specify", t.away_from_now, "", "false", true},
        {"specify, on a holiday", "", "", "specify", t.away_from_now, t.month_day, "false", false},
        {"service flag off", "", "", "77", "", "", "false", true},
        {"service flag on", "", "", "77", "", "", "true", false},
        {"any other night value", "", "", "always", "", "", "true", true},
    };
    for (const rule_case& c : cases) {
        SCOPED_TRACE(c.name);
        using e = extensions_col;
        for (const extensions_col column :
             {e::hours_sun, e::hours_mon, e::hours_tue, e::hours_wed, e::hours_thu, e::hours_fri, e::hours_sat})
            extension_column(carl, column, "");
        extension_column(carl, extensions_col::cell_never, c.never);
        extension_column(carl, extensions_col::cell_always, c.always);
        extension_column(carl, extensions_col::cell_night, c.night);
        extension_column(carl, t.column, c.hours.c_str());
        extension_column(carl, extensions_col::hours_holiday, c.holidays.c_str());
        flag_state = c.flag;
        EXPECT_EQ(include_cell_phone(carl, str("+19785550199")), c.rings);
    }
    // Without the service flags no flag can be off.
    attendant_hooks.srvflag_state = nullptr;
    extension_column(carl, extensions_col::cell_night, "77");
    EXPECT_FALSE(include_cell_phone(carl, str("+19785550199")));
}

TEST_F(cell_phones, owner_of_a_calling_number)
{
    const int other_domain = make_domain("other.example.test");
    const int stranger = make_extension(other_domain, {"40"});
    add_cell(stranger, "+19785550141");
    add_cell(carl, "+19785550141");
    add_cell(anna, "5550140");
    const int dora = make_extension(domain, {"42"});
    add_cell(dora, "+16175550142");
    struct owner_case {
        const char* number;
        const char* seven_digits;
        int owner;
    };
    const owner_case cases[] = {
        // The same number stored for two domains: the call's domain decides.
        {"+19785550141", "", carl},
        {"+19785550140", "", 0},
        {"+19785550140", "true", anna},
        {"+12125550140", "true", anna},
        // A stored number with its area code matches only itself.
        {"+19785550142", "true", 0},
        {"+16175550142", "true", dora},
        {"5550140", "", anna},
        {"", "true", 0},
    };
    for (const owner_case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " seven_digits " + c.seven_digits);
        domains.set(domain, domains_col::seven_digits, str(c.seven_digits), false);
        EXPECT_EQ(find_user_by_cell(domain, str(c.number)), c.owner);
    }
    EXPECT_EQ(find_user_by_cell(other_domain, str("+19785550141")), stranger);
}

TEST_F(cell_phones, forking_for_a_call)
{
    system_log_capture log({log_category::APP});
    const int first = add_cell(carl, "+19785550141");
    const int second = add_cell(carl, "+19785550151");
    std::set<int> rows;
    str cell_time;
    // Rows and delay come back even when the cell phones stay out.
    EXPECT_FALSE(cell_forking_applies(call, domain, carl, rows, cell_time));
    EXPECT_EQ(rows, (std::set<int>{first, second}));
    EXPECT_TRUE(cell_time.empty());

    extension_column(carl, extensions_col::cell_time, "10");
    extension_column(carl, extensions_col::cell_never, "+1978*");
    caller_is("<sip:+19785550199@pbx.example.test>");
    EXPECT_FALSE(cell_forking_applies(call, domain, carl, rows, cell_time));
    EXPECT_EQ(text_of(cell_time), "10");
    // The owner calling from his own cell phone gets them whatever the
    // patterns say.
    caller_is("<sip:+19785550151@pbx.example.test>");
    EXPECT_TRUE(cell_forking_applies(call, domain, carl, rows, cell_time));
    EXPECT_TRUE(log.has("Attendant: +19785550151 is calling its own extension 41@pbx.example.test. Provide PVA"));
    // An anonymous caller follows the rule with an empty number.
    caller_is("<sip:anonymous@anonymous.invalid>");
    EXPECT_TRUE(cell_forking_applies(call, domain, carl, rows, cell_time));
    extension_column(carl, extensions_col::cell_night, "77");
    flag_state = "true";
    EXPECT_FALSE(cell_forking_applies(call, domain, carl, rows, cell_time));
}

class personal_assistant : public cell_phones {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        cell_phones::SetUp();
        desk = make_attendant();
        add_cell(carl, "+19785550141");
        extension_column(carl, extensions_col::mb_pin, "4711");
        domains.set(domain, domains_col::trust_callerid, str("true"), false);
        scheduled.clear();
        started.clear();
        routing_hooks.schedule_call = [](int account, int delay, const str& kind, const str& first, const str& second) {
            scheduled.push_back(std::to_string(account) + " " + std::to_string(delay) + " " + text_of(kind) + " " +
                                text_of(first) + " [" + text_of(second) + "]");
        };
        routing_hooks.starcode_start = [](int call_object, const str& code, bool trusted) {
            started.push_back(std::to_string(call_object) + " " + text_of(code) + (trusted ? " trusted" : ""));
        };
    }
    // A call from the cell phone over a trunk to the auto attendant.
    void call_from_cell(const char* number = "+19785550141") REQUIRES(ctrl_run_mutex)
    {
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", 0, true);
        legs.set(caller_leg, legs_col::trunk, str("1"), false);
        caller_is(("<sip:" + std::string(number) + "@pbx.example.test>").c_str());
        take_commands();
        route_call(0, 0, call, str("50"));
    }
    std::string leg_column(legs_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(legs.get(caller_leg, column));
    }
    int desk = 0;
    static std::vector<std::string> scheduled;
    static std::vector<std::string> started;
};
std::vector<std::string> personal_assistant::scheduled;
std::vector<std::string> personal_assistant::started;

// Every case where the call goes on as the attendant's ordinary call.
TEST_F(personal_assistant, callers_it_leaves_alone)
{
    struct alone_case {
        const char* name;
        const char* trust;
        const char* pin;
        const char* no_vpa;
        const char* number;
    };
    const alone_case cases[] = {
        {"the domain does not trust caller ids", "", "4711", "", "+19785550141"},
        {"the owner has no mailbox PIN", "true", "", "", "+19785550141"},
        {"the assistant is off for the owner", "true", "4711", "true", "+19785550141"},
        {"nobody's cell phone", "true", "4711", "", "+19785550199"},
    };
    for (const alone_case& c : cases) {
        SCOPED_TRACE(c.name);
        domains.set(domain, domains_col::trust_callerid, str(c.trust), false);
        extension_column(carl, extensions_col::mb_pin, c.pin);
        extension_column(carl, extensions_col::no_vpa, c.no_vpa);
        call_from_cell(c.number);
        EXPECT_EQ(leg_column(legs_col::ext), "");
        EXPECT_EQ(leg_column(legs_col::cell_leg), "");
        EXPECT_EQ(call_column(cobjs_col::type), "attendant");
        EXPECT_TRUE(started.empty());
        EXPECT_TRUE(scheduled.empty());
    }
    // A local extension's call is never taken for a cell phone's.
    domains.set(domain, domains_col::trust_callerid, str("true"), false);
    extension_column(carl, extensions_col::no_vpa, "");
    call = make_call("");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    caller_is("<sip:+19785550141@pbx.example.test>");
    route_call(anna, 0, call, str("50"));
    EXPECT_EQ(leg_column(legs_col::ext), std::to_string(anna));
    EXPECT_EQ(leg_column(legs_col::cell_leg), "");
}

TEST_F(personal_assistant, the_switched_off_assistant_says_so)
{
    system_log_capture log({log_category::APP});
    extension_column(carl, extensions_col::no_vpa, "true");
    call_from_cell();
    EXPECT_TRUE(log.has("Received call from cell phone +19785550141, but VPA is turned off for extension "
                        "41@pbx.example.test"));
}

TEST_F(personal_assistant, runs_the_cell_phone_star_code_as_the_owner)
{
    system_log_capture log({log_category::APP});
    domains.set(domain, domains_col::code_cm, str("*88"), false);
    extension_column(carl, extensions_col::lang_web, "de");
    cobjs.set(call, cobjs_col::lang, str(), false);
    call_from_cell();
    EXPECT_EQ(started, std::vector<std::string>{std::to_string(call) + " *88 trusted"});
    EXPECT_EQ(call_column(cobjs_col::type), "starcode");
    EXPECT_EQ(call_column(cobjs_col::iu), std::to_string(carl));
    EXPECT_EQ(call_column(cobjs_col::i3), std::to_string(desk));
    EXPECT_EQ(call_column(cobjs_col::lang), "de");
    EXPECT_EQ(leg_column(legs_col::ext), std::to_string(carl));
    EXPECT_EQ(leg_column(legs_col::cell_leg), "confirmed");
    EXPECT_TRUE(log.has("Received call from cell phone +19785550141, extension 41@pbx.example.test"));
}

TEST_F(personal_assistant, without_a_star_code_the_call_goes_on_as_the_owners)
{
    attendant_column(desk, attendants_col::hangup, "30");
    domains.set(domain, domains_col::code_cm, str(), false);
    call_from_cell();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(call_column(cobjs_col::type), "attendant");
    EXPECT_EQ(leg_column(legs_col::ext), std::to_string(carl));
    EXPECT_EQ(leg_column(legs_col::cell_leg), "confirmed");
    // A trunk call waits for its late answer.
    EXPECT_EQ(state(), "wait");
    EXPECT_GE(cobj_callback_count(), 1);
}

TEST_F(personal_assistant, calls_the_cell_phone_back)
{
    domains.set(domain, domains_col::code_cm, str("*88"), false);
    extension_column(carl, extensions_col::cell_callback, "true");
    call_from_cell();
    EXPECT_EQ(scheduled, std::vector<std::string>{std::to_string(carl) + " 10 cell_callback +19785550141 []"});
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(call_column(cobjs_col::state), "alerting");
    const played ringing = last_played(take_commands(), "caller");
    EXPECT_NE(ringing.prompts.find("ex_hangup"), std::string::npos);
    EXPECT_NE(ringing.prompts.find("mb_callback_number"), std::string::npos);
    EXPECT_TRUE(ringing.loop);
    EXPECT_TRUE(ringing.code == 180 || ringing.code == 183) << ringing.code;
    EXPECT_EQ(leg_column(legs_col::cell_leg), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
