// Expiry of call records by count and by age, with the leg, segment and
// recording rows of the same call, the bound of ten per run, limits that
// are not set, and the count's room shared among the domains.
#include "pbx/cdr/record_expiry.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "pbx/calls/call_life_cycle.h"
#include "pbx/cdr/leg_record.h"
#include "pbx/cdr/segment_records.h"
#include "tests/pbx/cdr/cdr_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class record_expiry : public cdr_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        cdr_fixture::SetUp();
        cdr.clear();
        cdri.clear();
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cdr.clear();
        cdri.clear();
        for (setting s : {setting::cdr_keep, setting::max_cdr_num, setting::delete_rec})
            set_registry_value(s, str());
        cdr_fixture::TearDown();
    }
    // A finished call of the domain (0: none) that started seconds_ago
    // before the test's now, with one row in each of the dependent tables.
    int add_call(const std::string& call_id, int seconds_ago, int domain = 0) REQUIRES(ctrl_run_mutex)
    {
        atimestamp start = record_test_now();
        start.add_seconds(-seconds_ago);
        const int row = cdr.add(false);
        cdr.set(row, cdr_col::i, str(call_id.c_str()), false);
        if (domain != 0) cdr.set(row, cdr_col::d, str(domain, 1), false);
        cdr.set(row, cdr_col::t0, start.get_string(), true);
        cdre.set(cdre.add(false), cdre_col::cid, str(call_id.c_str()), true);
        cdrt.set(cdrt.add(false), cdrt_col::cid, str(call_id.c_str()), true);
        cdri.set(cdri.add(false), cdri_col::cid, str(call_id.c_str()), true);
        const int recording = recs.add(false);
        recs.set(recording, recs_col::c, str(call_id.c_str()), false);
        recs.set(recording, recs_col::d, str(example, 1), false);
        recs.set(recording, recs_col::f, str(("recordings/" + call_id + ".wav").c_str()), true);
        return row;
    }
    // The call ids of the records left, oldest first.
    std::string calls_left() REQUIRES(ctrl_run_mutex)
    {
        std::string ids;
        for (int row : cdr.select()) ids += text_of(cdr.get(row, cdr_col::i)) + " ";
        return ids;
    }
    std::vector<std::string> deleted_files()
    {
        std::vector<std::string> files;
        for (const std::string& body : commands_named(take_commands(), "<sns:DeleteFile>"))
            files.push_back(body);
        return files;
    }
};

TEST(duration_text, units_and_plain_seconds)
{
    const struct {
        const char* text;
        int seconds;
    } cases[] = {
        {"7d", 604800}, {"36h", 129600}, {"90", 90}, {"2D", 2}, {" 15 m\r\n", 900},
        {"2w", 1209600}, {"45s", 45}, {"", 0}, {"x", 0},
        // A number whose product passes the seconds' type is held at its end.
        {"99999d", INT_MAX}, {"-9999999w", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_duration_text(str(c.text)), c.seconds) << c.text;
}

TEST_F(record_expiry, a_count_of_three_keeps_the_three_newest_calls_and_deletes_the_older_recordings)
{
    system_log_capture log({log_category::GENERAL});
    set_registry_value(setting::cdr_keep, str("7d"));
    set_registry_value(setting::max_cdr_num, str("3"));
    set_registry_value(setting::delete_rec, str("true"));
    for (int i = 1; i <= 5; i++) add_call("call" + std::to_string(i), 60);

    expire_cdrs(record_test_now());
    EXPECT_EQ(calls_left(), "call3 call4 call5 ");
    const auto three_left = [](const auto& rows) REQUIRES(ctrl_run_mutex) {
        using column = typename std::remove_reference_t<decltype(rows)>::column;
        EXPECT_EQ(rows.size(), 3) << text_of(rows.get_name());
        EXPECT_EQ(rows.count(column::cid, str("call1")), 0);
    };
    three_left(cdre);
    three_left(cdrt);
    three_left(cdri);
    EXPECT_EQ(recs.size(), 3);
    const std::vector<std::string> deleted = deleted_files();
    ASSERT_EQ(deleted.size(), 2u);
    EXPECT_NE(deleted[0].find("recordings/call1.wav"), std::string::npos) << deleted[0];
    EXPECT_NE(deleted[1].find("recordings/call2.wav"), std::string::npos) << deleted[1];
    EXPECT_EQ(log.level_of("Deleting recording recordings/call1.wav"), 7);

    // With recordings kept, the older call's leg rows still go.
    set_registry_value(setting::delete_rec, str("false"));
    add_call("call6", 30);
    expire_cdrs(record_test_now());
    EXPECT_EQ(calls_left(), "call4 call5 call6 ");
    EXPECT_EQ(recs.count(recs_col::c, str("call3")), 1);
    EXPECT_EQ(cdre.count(cdre_col::cid, str("call3")), 0);
    EXPECT_TRUE(deleted_files().empty());
}

TEST_F(record_expiry, age_stops_at_the_first_young_record_and_a_run_removes_at_most_ten)
{
    set_registry_value(setting::cdr_keep, str("1h"));
    add_call("old", 3601);
    add_call("young", 3600);
    add_call("older_but_later", 7200);
    const int unstarted = add_call("unstarted", 0);
    cdr.set(unstarted, cdr_col::t0, str(), true);
    expire_cdrs(record_test_now());
    EXPECT_EQ(calls_left(), "young older_but_later unstarted ");

    // Fifteen over the count: ten go now, the rest with the next call.
    cdr.clear();
    set_registry_value(setting::cdr_keep, str(""));
    set_registry_value(setting::max_cdr_num, str("5"));
    for (int i = 0; i < 20; i++) add_call("c" + std::to_string(i), 10);
    expire_cdrs(record_test_now());
    EXPECT_EQ(cdr.size(), 10);
    expire_cdrs(record_test_now());
    EXPECT_EQ(cdr.size(), 5);
    EXPECT_EQ(calls_left(), "c15 c16 c17 c18 c19 ");
}

TEST_F(record_expiry, limits_that_are_not_set_remove_nothing_and_zero_keeps_its_meaning)
{
    for (int i = 0; i < 4; i++) add_call("c" + std::to_string(i), 30 * 86400);
    const int unstarted = add_call("unstarted", 0);
    cdr.set(unstarted, cdr_col::t0, str(), true);
    set_registry_value(setting::cdr_keep, str(" "));
    set_registry_value(setting::max_cdr_num, str(""));
    expire_cdrs(record_test_now());
    EXPECT_EQ(cdr.size(), 5);
    EXPECT_EQ(recs.size(), 5);

    // An explicit 0: no record may stay.
    set_registry_value(setting::max_cdr_num, str("0"));
    expire_cdrs(record_test_now());
    EXPECT_EQ(cdr.size(), 0);
    EXPECT_EQ(cdri.size(), 0);
}

TEST(fullest_record_group, the_domain_holding_the_most_pays_and_of_equals_the_one_with_the_oldest_record)
{
    const struct {
        const char* what;
        std::vector<record_group> groups;
        int fullest;
    } cases[] = {
        {"no group", {}, -1},
        {"one domain", {{3, 7}}, 0},
        {"the busier, though its oldest is younger", {{3, 1}, {12, 4}}, 1},
        {"equal counts: the older record", {{5, 9}, {5, 2}, {5, 6}}, 1},
        {"an empty group is none", {{0, 0}, {2, 5}}, 1},
        {"a group without its oldest row is none", {{4, 0}, {1, 3}}, 1},
        {"every group empty", {{0, 0}, {0, 0}}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(fullest_record_group(c.groups), c.fullest) << c.what;
}

// Ten records at most: a busy domain's calls erase its own oldest records,
// never those of a domain that holds fewer; once they hold as many, the
// older record goes.
TEST_F(record_expiry, one_domains_calls_over_the_count_leave_another_domains_records)
{
    set_registry_value(setting::max_cdr_num, str("10"));
    const int other = make_domain("other.example");
    for (int i = 1; i <= 3; i++) add_call("a" + std::to_string(i), 600, example);
    for (int i = 1; i <= 12; i++) {
        add_call("b" + std::to_string(i), 300, other);
        expire_cdrs(record_test_now());
    }
    EXPECT_EQ(calls_left(), "a1 a2 a3 b6 b7 b8 b9 b10 b11 b12 ");
    EXPECT_EQ(cdri.count(cdri_col::cid, str("b5")), 0);
    EXPECT_EQ(cdri.count(cdri_col::cid, str("a1")), 1);

    // The quiet domain's own calls take the busy one's oldest while it holds
    // more; once it holds more itself, its own oldest go.
    for (int i = 4; i <= 5; i++) {
        add_call("a" + std::to_string(i), 60, example);
        expire_cdrs(record_test_now());
    }
    EXPECT_EQ(calls_left(), "a1 a2 a3 b8 b9 b10 b11 b12 a4 a5 ");
    add_call("a6", 30, example);
    expire_cdrs(record_test_now());
    EXPECT_EQ(calls_left(), "a2 a3 b8 b9 b10 b11 b12 a4 a5 a6 ");
}

TEST_F(record_expiry, a_domains_unanswered_records_go_before_its_answered_ones)
{
    // Three answered calls, then fifteen strangers' calls nobody answered
    // (free for them), all in one domain.
    set_registry_value(setting::max_cdr_num, str("10"));
    const auto answered = [&](const std::string& call_id, int seconds_ago) REQUIRES(ctrl_run_mutex) {
        const int row = add_call(call_id, seconds_ago, example);
        cdr.set(row, cdr_col::t1, cdr.get(row, cdr_col::t0), true);
    };
    for (int i = 1; i <= 3; i++) answered("a" + std::to_string(i), 900);
    for (int i = 1; i <= 15; i++) {
        add_call("s" + std::to_string(i), 600, example);
        expire_cdrs(record_test_now());
    }
    EXPECT_EQ(calls_left(), "a1 a2 a3 s9 s10 s11 s12 s13 s14 s15 ");
    EXPECT_EQ(cdri.count(cdri_col::cid, str("s8")), 0);
    EXPECT_EQ(cdri.count(cdri_col::cid, str("a1")), 1);
    // Once no unanswered record is left, the oldest answered one goes.
    for (int i = 4; i <= 11; i++) {
        answered("a" + std::to_string(i), 60);
        expire_cdrs(record_test_now());
    }
    EXPECT_EQ(calls_left(), "a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 ");
    // Records removed by anything but the expiry (here all of them) leave
    // nothing behind that the count would act on.
    cdr.clear();
    for (int i = 1; i <= 11; i++) {
        if (i == 5)
            add_call("u" + std::to_string(i), 60, example);
        else
            answered("b" + std::to_string(i), 60);
    }
    expire_cdrs(record_test_now());
    EXPECT_EQ(calls_left(), "b1 b2 b3 b4 b6 b7 b8 b9 b10 b11 ");
}

TEST_F(record_expiry, a_record_without_call_id_goes_alone)
{
    system_log_capture log({log_category::APP});
    set_registry_value(setting::max_cdr_num, str("1"));
    const int nameless = add_call("", 10);
    add_call("kept", 10);
    expire_cdrs(record_test_now());
    EXPECT_EQ(calls_left(), "kept ");
    // The other rows that carry no call id are not this record's.
    EXPECT_EQ(cdre.count(cdre_col::cid, str("")), 1);
    EXPECT_EQ(recs.count(recs_col::c, str("")), 1);
    EXPECT_EQ(log.level_of(("Object " + std::to_string(nameless) + " has no CDR call-ID").c_str()), 1);
}

// Two calls under one Call-ID (a phone that reuses its ids): each call's
// rows come from the writers a finished call runs, and the older record
// takes only its own rows, whether it was linked to them or written before
// records were linked.
TEST_F(record_expiry, a_call_id_used_twice_loses_only_the_older_calls_rows)
{
    const str reused("reused@phone.example");
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier"), true);
    // A call answered on carl's phone over the trunk, recorded, through an
    // IVR segment, finished as a hang-up finishes it.
    const auto finished_call = [&](const char* recording) REQUIRES(ctrl_run_mutex) {
        const int object = make_call("extcall");
        cobjs.set(object, cobjs_col::id, reused, false);
        cobjs.set(object, cobjs_col::t0, record_test_now().get_string(), false);
        const int leg = make_leg(object, "k", "connected", carl);
        legs.set(leg, legs_col::start, str::sprintf("%d.120", str::make_arg(record_test_time - 10)), false);
        legs.set(leg, legs_col::connect, str::sprintf("%d.500", str::make_arg(record_test_time - 5)), false);
        legs.set(leg, legs_col::trunk, str(trunk, 1), false);
        legs.set(leg, legs_col::rec, str(recording), false);
        add_cdri_record(object);
        write_leg_cdr(object, leg);
        legs.remove(leg);
        cobj_finish(object);
    };
    struct expiry_case {
        const char* what;
        bool older_linked;
    };
    for (const expiry_case& c : {expiry_case{"both linked", true}, expiry_case{"the older written unlinked", false}}) {
        cdr.clear();
        cdre.clear();
        cdrt.clear();
        cdri.clear();
        recs.clear();
        take_commands();
        set_registry_value(setting::max_cdr_num, str(""));
        set_registry_value(setting::delete_rec, str("true"));
        if (c.older_linked)
            finished_call("recordings/older.wav");
        else
            add_call(text_of(reused), 20);
        finished_call("recordings/newer.wav");
        ASSERT_EQ(cdr.size(), 2) << c.what;
        const str newer_link = cdr.get(cdr.last(), cdr_col::rl);
        ASSERT_FALSE(newer_link.empty()) << c.what;
        ASSERT_EQ(cdre.count(cdre_col::rl, newer_link), 1) << c.what;

        set_registry_value(setting::max_cdr_num, str("1"));
        expire_cdrs(record_test_now());
        ASSERT_EQ(cdr.size(), 1) << c.what;
        EXPECT_EQ(cdr.get(cdr.first(), cdr_col::rl), newer_link) << c.what;
        // The newer call keeps each of its rows, and only those are left.
        EXPECT_EQ(cdre.size(), 1) << c.what;
        EXPECT_EQ(cdre.count(cdre_col::rl, newer_link), 1) << c.what;
        EXPECT_EQ(cdrt.size(), 1) << c.what;
        EXPECT_EQ(cdrt.count(cdrt_col::rl, newer_link), 1) << c.what;
        EXPECT_EQ(cdri.size(), 1) << c.what;
        EXPECT_EQ(cdri.count(cdri_col::rl, newer_link), 1) << c.what;
        ASSERT_EQ(recs.size(), 1) << c.what;
        EXPECT_EQ(recs.get(recs.first(), recs_col::f), str("recordings/newer.wav")) << c.what;
        const std::vector<std::string> deleted = deleted_files();
        ASSERT_EQ(deleted.size(), 1u) << c.what;
        EXPECT_EQ(deleted[0].find("newer.wav"), std::string::npos) << deleted[0];
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
