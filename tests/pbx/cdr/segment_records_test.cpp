// Segment records: the "cdri" row and the fresh columns after it (each
// written once), the agent's idle time, the CRM report, the call action URL
// of outside calls placed by an account, and the extensions' last-call time.
#include "pbx/cdr/segment_records.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/call_object_row.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::map<std::string, int>& row_writes = *new std::map<std::string, int>;
std::vector<std::string>& crm_reports = *new std::vector<std::string>;

void count_write(const str& table_name, int id)
{
    row_writes[text_of(table_name) + "/" + std::to_string(id)]++;
}

class segment_records : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        cdri.clear();
        row_writes.clear();
        crm_reports.clear();
        call_object_hooks.crm_login = [](int, int account, const str&, const str&, const str&, const str& number,
                                         const str& direction, const str& duration, const str&, bool end,
                                         const str&) {
            crm_reports.push_back(std::to_string(account) + " " + text_of(number) + " " + text_of(direction) + " " +
                                  text_of(duration) + (end ? " end" : ""));
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cdri.set_callback(nullptr);
        cdre.set_callback(nullptr);
        extensions.set_callback(nullptr);
        cobjs.set_callback(nullptr);
        cobjs.write_to_fs(false);
        routing_hooks = routing_duties{};
        cdri.clear();
        cdre.clear();
        call_fixture::TearDown();
    }
    // An outside call of anna's to 4155550123, in its first segment.
    int outside_call(const char* talk_ms) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("extcall");
        call_object_at row(call);
        row.set_from(str("\"Anna\" <sip:40@pbx.example.test>;tag=a1"));
        row.set_to(str("<sip:4155550123@pbx.example.test>"));
        row.set_iu(str(anna, 1));
        row.set_lang(str("en"));
        row.set_ss(str("1700000000.250"));
        row.set_dw(str("1200"));
        row.set_dr(str("3400"));
        row.set_dt(str(talk_ms));
        row.set_dh(str("500"));
        row.set_tr(str("bye"));
        row.set_cmc(str("77"));
        return call;
    }
    void add_cdre(int account, const char* connected, const char* ended) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdre.add(false);
        cdre.set(row, cdre_col::u, str(account, 1), false);
        cdre.set(row, cdre_col::c, str(connected), false);
        cdre.set(row, cdre_col::e, str(ended), false);
    }
    std::string cdri_value(int row, cdri_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cdri.get(row, column));
    }
};

TEST_F(segment_records, a_segment_leaves_one_row_and_fresh_columns_each_written_once)
{
    const int call = outside_call("65000");
    cobjs.set(call, cobjs_col::ia, str(carl, 1), false);
    // The call rows live in memory; written to files here, every write of
    // the row shows.
    cobjs.write_to_fs(true);
    cobjs.set_callback(count_write);
    cdri.open(str("cdri"));
    cdri.set_callback(count_write);
    add_cdri_record(call);

    ASSERT_EQ(cdri.get_size(), 1);
    const int row = cdri.first();
    const std::map<cdri_col, std::string> expected = {
        {cdri_col::cid, "call-" + std::to_string(call)},
        {cdri_col::y, "extcall"},
        {cdri_col::u, std::to_string(anna)},
        {cdri_col::e, std::to_string(carl)},
        {cdri_col::f, "\"Anna\" <sip:40@pbx.example.test>;tag=a1"},
        {cdri_col::t, "<sip:4155550123@pbx.example.test>"},
        {cdri_col::d, std::to_string(domain)},
        {cdri_col::l, "en"},
        {cdri_col::s, "1700000000.250"},
        {cdri_col::di, "1200"},
        {cdri_col::dr, "3400"},
        {cdri_col::dt, "65000"},
        {cdri_col::dh, "500"},
        {cdri_col::dl, ""},
        {cdri_col::r, "bye"},
    };
    for (const auto& [column, value] : expected) EXPECT_EQ(cdri_value(row, column), value) << cdri.name_of(column);
    for (const cobjs_col column : {cobjs_col::ss, cobjs_col::dw, cobjs_col::dr, cobjs_col::dt, cobjs_col::dh, cobjs_col::tr})
        EXPECT_EQ(text_of(cobjs.get(call, column)), "") << cobjs.name_of(column);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::from)), "\"Anna\" <sip:40@pbx.example.test>;tag=a1");
    const std::map<std::string, int> once = {{"cdri/" + std::to_string(row), 1}, {"cobjs/" + std::to_string(call), 1}};
    EXPECT_EQ(row_writes, once);
}

TEST_F(segment_records, the_row_carries_the_calls_primary_call_id)
{
    const int call = outside_call("1000");
    cobjs.set(call, cobjs_col::cdrid, str("first-dialog@pbx"), false);
    add_cdri_record(call);
    EXPECT_EQ(cdri_value(cdri.first(), cdri_col::cid), "first-dialog@pbx");
}

// At the record, the call phases have already moved the segment's stamp to
// its end; the idle time still runs to the moment the agent took the call.
TEST_F(segment_records, the_idle_time_ends_when_the_agent_answered_through_the_call_phases)
{
    routing_hooks.add_cdri_record = add_cdri_record;
    add_cdre(carl, "1699999900", "1699999970");
    test_wall_time() = atimestamp(1700000000u);
    const int call = make_call("attendant");
    cobjs.set(call, cobjs_col::ia, str(carl, 1), false);
    cobj_set_stage(call, str("dr"));
    test_wall_time() = atimestamp(1700000004u);
    cobj_set_stage(call, str("dt"));
    test_wall_time() = atimestamp(1700000010u);
    cobj_set_stage(call, str());
    ASSERT_EQ(cdri.get_size(), 1);
    EXPECT_EQ(cdri_value(cdri.first(), cdri_col::dt), "6000");
    EXPECT_EQ(cdri_value(cdri.first(), cdri_col::dl), "34000");
}

TEST_F(segment_records, two_segments_give_two_rows_each_with_its_own_times)
{
    routing_hooks.add_cdri_record = add_cdri_record;
    const int call = make_call("attendant");
    cobj_set_stage(call, str("dr"));
    test_wall_time() = atimestamp(1700000004u);
    cobj_set_stage(call, str("dt"));
    test_wall_time() = atimestamp(1700000010u);
    cobj_set_stage(call, str());
    cobj_set_stage(call, str("dt"));
    test_wall_time() = atimestamp(1700000013u);
    cobj_set_stage(call, str());

    ASSERT_EQ(cdri.get_size(), 2);
    const int first = cdri.first();
    const int second = cdri.next(first);
    EXPECT_EQ(cdri_value(first, cdri_col::dr), "4000");
    EXPECT_EQ(cdri_value(first, cdri_col::dt), "6000");
    EXPECT_EQ(cdri_value(second, cdri_col::dr), "");
    EXPECT_EQ(cdri_value(second, cdri_col::dt), "3000");
}

TEST_F(segment_records, the_idle_time_runs_from_the_agents_last_answered_call)
{
    // The segment ends ("ss") at 1700000005.850 after 1 s of talk, so the
    // call reached carl at 1700000004.850.
    const struct {
        const char* name;
        const char* talk;
        const char* max_idle;
        std::vector<std::vector<const char*>> history;  // connect, end; oldest first
        const char* idle;
    } cases[] = {
        {"never answered", "", "", {{"1699999900", "1699999974.850"}}, ""},
        {"newest unanswered, one before 30 s ago", "1000", "",
         {{"1699999900", "1699999974.850"}, {"", "1700000004"}}, "30000"},
        {"13 hours ago, default limit", "1000", "", {{"1699953000", "1699953204.850"}}, ""},
        {"11 hours ago, default limit", "1000", "", {{"1699960000", "1699960404.850"}}, "39600000"},
        {"ended after the delivery", "1000", "", {{"1699999900", "1700000009"}}, "0"},
        {"within the domain's limit", "1000", "60", {{"1699999900", "1699999974.850"}}, "30000"},
        {"beyond the domain's limit", "1000", "20", {{"1699999900", "1699999974.850"}}, ""},
        {"no history", "1000", "", {}, ""},
    };
    for (const auto& c : cases) {
        cdri.clear();
        cdre.clear();
        domains.set(domain, domains_col::max_idle, str(c.max_idle), false);
        for (const auto& record : c.history) add_cdre(carl, record[0], record[1]);
        // Another agent's newer call does not count.
        add_cdre(anna, "1700000001", "1700000003");
        const int call = outside_call(c.talk);
        cobjs.set(call, cobjs_col::ia, str(carl, 1), false);
        cobjs.set(call, cobjs_col::ss, str("1700000005.850"), false);
        add_cdri_record(call);
        EXPECT_EQ(cdri_value(cdri.first(), cdri_col::dl), c.idle) << c.name;
    }
}

TEST_F(segment_records, an_outside_call_placed_by_an_account_fires_the_call_action_url_in_whole_minutes)
{
    system_log_capture log{{log_category::WEBCLIENT}};
    domains.set(domain, domains_col::acturl_call,
                str("{\"method\":\"GET\",\"url\":\"http://127.0.0.1:9/call?to={to}&minutes={duration}\"}"), false);
    const std::string request = "Action URL request http://127.0.0.1:9/call?to=%3csip%3a4155550123%40pbx.example.test%3e";
    const struct {
        const char* name;
        const char* type;
        const char* from;
        const char* talk;
        const char* fired;  // the minutes sent, or null for no request
    } cases[] = {
        {"two minutes less a millisecond", "extcall", "<sip:40@pbx.example.test>", "119999", "1"},
        {"a minute less a millisecond", "extcall", "<sip:40@pbx.example.test>", "59999", "0"},
        {"never answered", "extcall", "<sip:40@pbx.example.test>", "", "0"},
        {"a caller who is no account", "extcall", "<sip:6175550100@pbx.example.test>", "90000", nullptr},
        {"not an outside call", "attendant", "<sip:40@pbx.example.test>", "90000", nullptr},
    };
    for (const auto& c : cases) {
        log.clear();
        const int call = outside_call(c.talk);
        cobjs.set(call, cobjs_col::type, str(c.type), false);
        cobjs.set(call, cobjs_col::from, str(c.from), false);
        add_cdri_record(call);
        if (c.fired)
            EXPECT_TRUE(log.has(request + "&minutes=" + c.fired)) << c.name;
        else
            EXPECT_EQ(log.level_of("Action URL request", true), -1) << c.name;
    }
    // A domain without the description sends nothing.
    log.clear();
    domains.set(domain, domains_col::acturl_call, str(), false);
    add_cdri_record(outside_call("90000"));
    EXPECT_EQ(log.level_of("Action URL request", true), -1);
}

TEST_F(segment_records, the_crm_link_hears_of_segment_starts_and_ends)
{
    const int row = users.get(anna, users_col::id).to_int();
    extensions.set(row, extensions_col::crm_username, str("agent"), false);
    extensions.set(row, extensions_col::crm_password, str("secret"), false);
    extensions.set(row, extensions_col::crm_address, str("crm.example.test"), false);
    const int call = outside_call("65000");
    report_segment_to_crm(call, false);
    add_cdri_record(call);
    const std::vector<std::string> expected = {
        std::to_string(anna) + " 4155550123 Outbound 0",
        std::to_string(anna) + " 4155550123 Outbound 65000 end",
    };
    EXPECT_EQ(crm_reports, expected);
}

TEST_F(segment_records, a_call_object_gone_leaves_an_empty_row)
{
    add_cdri_record(9999);
    ASSERT_EQ(cdri.get_size(), 1);
    using c = cdri_col;
    for (const cdri_col column : {c::cid, c::y, c::u, c::f, c::t, c::d, c::s, c::dt, c::dl})
        EXPECT_EQ(cdri_value(cdri.first(), column), "") << cdri.name_of(column);
    EXPECT_FALSE(cobjs.exists(9999));
}

TEST_F(segment_records, the_last_call_time_reaches_the_file_at_most_once_an_hour)
{
    extensions.set_callback(count_write);
    const int row = users.get(anna, users_col::id).to_int();
    const std::string file = "extensions/" + std::to_string(row);
    const struct {
        unsigned now;
        int writes;  // of the row file so far
    } steps[] = {{1700000000u, 1}, {1700000600u, 1}, {1700003600u, 1}, {1700003601u, 2}, {1700003700u, 2}};
    for (const auto& step : steps) {
        test_wall_time() = atimestamp(step.now);
        update_lastcall(anna);
        // The value in memory is always the latest.
        EXPECT_EQ(text_of(extensions.get(row, extensions_col::lastcall)), text_of(atimestamp(step.now).get_string()));
        EXPECT_EQ(row_writes[file], step.writes) << step.now;
    }
    // Accounts that are no extensions, and ids that name nothing, change
    // nothing.
    const int room = make_account(domain, {"800"}, "conferences");
    update_lastcall(room);
    update_lastcall(0);
    update_lastcall(4242);
    EXPECT_EQ(row_writes.size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
