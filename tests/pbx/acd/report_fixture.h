// Shared by the queue report tests: the queue fixture in a domain two hours
// east of UTC, a wall clock at 15:00 local time of 15 November 2023, and
// seeded "cdri" records and "login" history rows of that day.
#pragma once
#include <string>

#include "db/schema.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "runtime/locale/timezone_table.h"
#include "tests/pbx/acd/acd_fixture.h"

class report_fixture : public acd_fixture {
protected:
    // Local midnight starting 15 November 2023 in zone Plus2.
    static constexpr unsigned int midnight = 1699999200u;

    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        load_timezones_from(str("<timezones><zone name=\"Plus2\"><gmt_offset>7200</gmt_offset></zone>"
                                "<zone name=\"Plus2Ampm\"><gmt_offset>7200</gmt_offset><ampm>12</ampm></zone>"
                                "</timezones>"));
        cdri.clear();
        domains.set(domain, domains_col::tz, str("Plus2"), false);
        domains.set(domain, domains_col::max_call_duration, str("3600"), false);
        set_clock(15, 0);
        // Documents of an earlier test for the same ids must not answer.
        acd_clear_statistics_cache(domain);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cdri.clear();
        acd_fixture::TearDown();
    }

    // Seconds since 1970 of a local time on the report day; negative or
    // above 24 hours reach into the days around it.
    static unsigned int at(int hour, int minute, int second = 0)
    {
        return static_cast<unsigned int>(int64_t(midnight) + hour * 3600 + minute * 60 + second);
    }
    static void set_clock(int hour, int minute) { test_wall_time() = atimestamp(at(hour, minute)); }

    struct record {
        int queue;
        int agent;  // 0: none
        unsigned int stamp;
        int ivr_ms = 0, ring_ms = 0, talk_ms = 0, hold_ms = 0, idle_ms = 0;
        const char* result = "";
        const char* from = "\"Caller\" <sip:+15550100@carrier.test>";
        const char* to = "<sip:sales@pbx.example.test>";
    };
    int add_record(const record& r) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdri.add(false);
        const auto put = [row](cdri_col column, const str& value) REQUIRES(ctrl_run_mutex) {
            if (!value.empty()) cdri.set(row, column, value, false);
        };
        put(cdri_col::d, str(domain, 1));
        put(cdri_col::y, str("acd"));
        put(cdri_col::u, str(r.queue, 1));
        if (r.agent != 0) put(cdri_col::e, str(r.agent, 1));
        put(cdri_col::f, str(r.from));
        put(cdri_col::t, str(r.to));
        put(cdri_col::s, atimestamp(r.stamp).get_string());
        const auto ms = [](int value) { return value != 0 ? str(value, 1) : str(); };
        put(cdri_col::di, ms(r.ivr_ms));
        put(cdri_col::dr, ms(r.ring_ms));
        put(cdri_col::dt, ms(r.talk_ms));
        put(cdri_col::dh, ms(r.hold_ms));
        put(cdri_col::dl, ms(r.idle_ms));
        put(cdri_col::r, str(r.result));
        return row;
    }
    // A history row as agent login and do-not-disturb write them: for
    // "login" true is logged in, for "dnd" true is do-not-disturb off.
    void login_row(int agent, int queue, const char* kind, bool value, unsigned int time) REQUIRES(ctrl_run_mutex)
    {
        const int row = agent_logins.add(false);
        agent_logins.set(row, agent_logins_col::e, str(agent, 1), false);
        agent_logins.set(row, agent_logins_col::g, str(queue, 1), false);
        agent_logins.set(row, agent_logins_col::r, str(kind), false);
        agent_logins.set(row, agent_logins_col::a, str(value ? "true" : "false"), false);
        agent_logins.set(row, agent_logins_col::t, atimestamp(time).get_string(), false);
    }
};
