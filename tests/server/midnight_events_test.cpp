// The midnight work of domains in two time zones, run by the maintenance
// loop on a fake clock through a whole day: which e-mails, resets and status
// reports happen, in which quarter-hour run, and that each happens once.
// The accounts are the real ones; the notifications, which have no unit
// yet, are recorders.
#include "server/midnight_events.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/maintenance.h"
#include "server/settings.h"
#include "tests/server/housekeeping_test_util.h"
#include "tests/server/server_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace housekeeping;

// What the notifications were asked to send, with the UTC time of the run.
std::vector<std::string> events;
std::string run_time;

void record(const std::string& what)
{
    events.push_back(what + " @" + run_time);
}

void timed_run()
{
    const int minute = int(housekeeping_clock().get_time() / 60 % 1440);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02d:%02d", minute / 60, minute % 60);
    run_time = clock;
    run_domain_midnight_events();
}

// A pause of the midnight work that lasts ten minutes, as when the rest of
// the control half keeps the mutex that long; other waits as asked.
void slow_sleep(int seconds)
{
    advance_ms(int64_t(seconds == 1 ? 600 : seconds) * 1000);
}

class midnight_events : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        load_timezones_from(str("<timezones><zone name=\"Plus0530\"><gmt_offset>19800</gmt_offset></zone>"
                                "<zone name=\"Minus0015\"><gmt_offset>-900</gmt_offset></zone></timezones>"));
        install_halves();
        auto& hooks = account_upkeep_hooks;
        hooks.send_cdr_list_email = [](int domain, const str& address, const str& format) {
            record("domain records " + std::to_string(domain) + " " + text(address) + " " + text(format));
        };
        hooks.send_domain_status_email = [](int domain, const str& address) {
            record("domain status " + std::to_string(domain) + " " + text(address));
        };
        hooks.send_acd_cdr_email = [](int domain, int account, const str& address, bool at_midnight, const str&) {
            record("account records " + std::to_string(domain) + "/" + std::to_string(account) + " " + text(address) +
                   (at_midnight ? " midnight" : " own time"));
        };
        hooks.send_extension_status = [](int account, bool) { record("status " + std::to_string(account)); };
        install_fake_clocks();
        maintenance_hooks.domain_midnight_events = timed_run;
        midnight_events_last_run.clear();
        events.clear();
        start_log();
        set_log_level(log_category::APP, str("8"));
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        remove_fake_clocks();
        maintenance_hooks.domain_midnight_events = nullptr;
        account_upkeep_hooks = account_upkeep_duties();
        midnight_events_last_run.clear();
        init_tables();
    }

    static int domain(const char* name, const char* zone) REQUIRES(ctrl_run_mutex)
    {
        const int row = domains.add(false);
        domains.set(row, domains_col::name, str(name), false);
        domains.set(row, domains_col::tz, str(zone), false);
        domains.set(row, domains_col::email_cdr, str("cdr@") + str(name), false);
        domains.set(row, domains_col::cdr_as_att, str("html"), false);
        for (domains_col flag : {domains_col::reset_dnd, domains_col::reset_hot, domains_col::reset_block_cid,
                                 domains_col::midnight_logout})
            domains.set(row, flag, str("true"), false);
        EXPECT_TRUE(domains.write_row(row, false));
        return row;
    }

    // An account of the domain with its "users" columns, and its type row
    // with the type's columns.
    static int account(int in_domain, const char* type, std::vector<std::pair<users_col, const char*>> user_columns,
                       std::vector<std::pair<const char*, const char*>> type_columns) REQUIRES(ctrl_run_mutex)
    {
        const auto add_type_row = [&](auto& type_table) REQUIRES(ctrl_run_mutex) {
            const int row = type_table.add(false);
            for (const auto& [column, value] : type_columns)
                type_table.set(row, type_table.column_named(str(column)).value(), str(value), false);
            EXPECT_TRUE(type_table.write_row(row, false));
            return row;
        };
        const int row = std::string(type) == "acds" ? add_type_row(acds) : add_type_row(extensions);
        const int number = users.add(false);
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::user, str(number, 1), false);
        user_alias.set(alias, user_alias_col::domain, str(in_domain, 1), false);
        user_alias.set(alias, user_alias_col::name, str(100 + number, 1), true);
        users.set(number, users_col::alias, str(alias, 1), false);
        users.set(number, users_col::domain, str(in_domain, 1), false);
        users.set(number, users_col::type, str(type), false);
        users.set(number, users_col::id, str(row, 1), false);
        for (const auto& [column, value] : user_columns) users.set(number, column, str(value), false);
        EXPECT_TRUE(users.write_row(number, false));
        return number;
    }

    static std::string value(int account_number, extensions_col column) REQUIRES(ctrl_run_mutex)
    {
        return text(extensions.get(users.get(account_number, users_col::id).to_int(), column));
    }

    static int extlog_rows(int account_number) REQUIRES(ctrl_run_mutex)
    {
        return int(extlog.select(extlog_col::u, str(account_number, 1)).size());
    }

    // Passes of the maintenance loop until the clock reaches the end.
    static void run_until(int day, int hour, int minute)
    {
        const uint64_t end = (day_start + uint64_t(day) * 86400 + uint64_t(hour * 3600 + minute * 60)) * 1000;
        while (wall_ms < end) maintenance_pass();
    }

    working_folder folder;
};

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST_F(midnight_events, each_domain_gets_its_work_once_at_its_own_midnight)
{
    int gmt = 0, india = 0, dnd = 0, class_dnd = 0, class_free = 0, no_dnd = 0, hot = 0, hidden = 0, queue = 0,
        far_queue = 0, far_dnd = 0, at_eight = 0, at_eight_fifty = 0, at_midnight = 0, own_zone = 0;
    {
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_registry(setting::hosted_email_address, str("noc@host.test"), false);
        gmt = domain("gmt.test", "GMT");
        india = domain("india.test", "Plus0530");
        dnd = account(gmt, "extensions", {}, {{"dnd", "true"}});
        class_dnd = account(gmt, "extensions", {}, {{"dnd", "true"}, {"euse", "class"}});
        class_free = account(gmt, "extensions", {}, {{"dnd", "false"}, {"euse", "class"}});
        no_dnd = account(gmt, "extensions", {}, {{"dnd", ""}});
        hot = account(gmt, "extensions", {}, {{"cfr", "144"}});
        hidden = account(gmt, "extensions", {}, {{"block_cid", "true"}});
        queue = account(gmt, "acds", {}, {{"agents", "101 102"}});
        far_queue = account(india, "acds", {}, {{"agents", "201"}});
        far_dnd = account(india, "extensions", {}, {{"dnd", "true"}});
        at_eight = account(gmt, "acds", {{users_col::email_cdr, "a@x"}, {users_col::cdr_time, "8:00"}}, {});
        at_eight_fifty = account(gmt, "acds", {{users_col::email_cdr, "b@x"}, {users_col::cdr_time, "8:50"}}, {});
        at_midnight = account(gmt, "acds", {{users_col::email_cdr, "c@x"}}, {});
        // Its own zone decides its mail; its domain's zone its resets.
        own_zone = account(gmt, "extensions", {{users_col::email_cdr, "d@x"}}, {{"tz", "Plus0530"}, {"dnd", "true"}});
    }
    set_time_of_day(12, 5, 0);
    run_until(1, 12, 10);

    const auto n = [](int number) { return std::to_string(number); };
    const std::vector<std::string> expected = {
        // GMT: everything in the run at 0:00 UTC.
        "domain records " + n(gmt) + " cdr@gmt.test html @00:00",
        "domain status " + n(gmt) + " noc@host.test @00:00",
        "account records " + n(gmt) + "/" + n(at_eight) + " a@x midnight @00:00",
        "account records " + n(gmt) + "/" + n(at_eight_fifty) + " b@x midnight @00:00",
        "account records " + n(gmt) + "/" + n(at_midnight) + " c@x midnight @00:00",
        "status " + n(dnd) + " @00:00",
        "status " + n(own_zone) + " @00:00",
        "status " + n(hot) + " @00:00",
        "status " + n(hidden) + " @00:00",
        // 5 h 30 ahead: in the run at 18:30 UTC.
        "domain records " + n(india) + " cdr@india.test html @18:30",
        "domain status " + n(india) + " noc@host.test @18:30",
        "account records " + n(gmt) + "/" + n(own_zone) + " d@x midnight @18:30",
        "status " + n(far_dnd) + " @18:30",
        // A time of day of its own: in the run that reaches it, every minute.
        "account records " + n(gmt) + "/" + n(at_eight) + " a@x own time @08:00",
        "account records " + n(gmt) + "/" + n(at_eight_fifty) + " b@x own time @09:00",
    };
    EXPECT_EQ(sorted(events), sorted(expected));

    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(value(dnd, extensions_col::dnd), "false");
    EXPECT_EQ(value(own_zone, extensions_col::dnd), "false");
    EXPECT_EQ(value(far_dnd, extensions_col::dnd), "false");
    EXPECT_EQ(value(class_dnd, extensions_col::dnd), "true");
    EXPECT_EQ(value(class_free, extensions_col::dnd), "true");
    EXPECT_EQ(value(no_dnd, extensions_col::dnd), "");
    EXPECT_EQ(value(hot, extensions_col::cfr), "");
    EXPECT_EQ(value(hidden, extensions_col::block_cid), "false");
    EXPECT_EQ(acds.get(users.get(queue, users_col::id).to_int(), acds_col::agents), str());
    EXPECT_EQ(acds.get(users.get(far_queue, users_col::id).to_int(), acds_col::agents), str());
    const struct {
        int account;
        int rows;
    } change_logs[] = {{dnd, 1}, {class_dnd, 0}, {class_free, 0}, {no_dnd, 0}, {hot, 1}, {hidden, 1}, {far_dnd, 1}};
    for (const auto& c : change_logs) EXPECT_EQ(extlog_rows(c.account), c.rows) << c.account;
    EXPECT_TRUE(logged("All agents have been logged out from ACD " + n(100 + queue)));
    EXPECT_TRUE(logged("All agents have been logged out from ACD " + n(100 + far_queue)));
}

// A run that takes most of an hour leaves out the next quarter-hour runs; a
// zone whose midnight fell into them gets its work in the next run all the
// same.
TEST_F(midnight_events, a_zone_whose_midnight_passed_during_a_long_run_gets_it_next)
{
    int late = 0;
    {
        mutex_guard control(ctrl_run_mutex);
        const int gmt = domain("gmt.test", "GMT");
        for (int i = 0; i < 3; i++) account(gmt, "extensions", {}, {{"dnd", "true"}});
        const int behind = domain("behind.test", "Minus0015");
        late = account(behind, "extensions", {}, {{"dnd", "true"}});
    }
    seconds_sleeper = slow_sleep;
    set_time_of_day(23, 50, 0);
    run_until(1, 1, 5);
    EXPECT_EQ(events.front(), "domain records 1 cdr@gmt.test html @00:00");

    // The run at 0:00 UTC pauses four times and ends at 0:40, past the runs
    // of 0:15 and 0:30; the zone's midnight was at 0:15 UTC, and at 0:45 its
    // local time is 0:30.
    EXPECT_NE(std::find(events.begin(), events.end(), "status " + std::to_string(late) + " @00:45"), events.end());
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("domain records 2 ", 0) == 0; }),
              1);
    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(value(late, extensions_col::dnd), "false");
}

}  // namespace VANTREL_TEST_FILE_ID
