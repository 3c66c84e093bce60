// The statistics cache: what it gives again, for how long, and its bounds.
#include <gtest/gtest.h>

#include <set>

#include "pbx/acd/acd_statistics_cache.h"
#include "tests/support/locked_tables_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class statistics_cache : public locked_tables_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        locked_tables_fixture::SetUp();
        for (int d : {domain, other_domain}) acd_clear_statistics_cache(d);
    }
    atimestamp at(int seconds, int ms = 0) const { return atimestamp(start).add_seconds(seconds).add_ms(ms); }
    bool lookup(const std::set<int>& queues, const atimestamp& day, const atimestamp& now, str& document)
        REQUIRES(ctrl_run_mutex)
    {
        return acd_cached_statistics(domain, queues, day, now, document);
    }

    static constexpr int domain = 3;
    static constexpr int other_domain = 4;
    static constexpr unsigned int start = 1700000000u;
    const atimestamp today = atimestamp(1699920000u);
    const std::set<int> queues{12, 9};
};

TEST_F(statistics_cache, a_document_is_given_again_for_less_than_ten_seconds)
{
    acd_store_statistics(domain, queues, today, at(0), str("{\"a\":1}"));
    struct age_case {
        int seconds;
        int ms;
        bool found;
    };
    for (const age_case& c : {age_case{0, 0, true}, age_case{9, 0, true}, age_case{9, 999, true},
                              age_case{10, 0, false}, age_case{-1, 0, false}}) {
        SCOPED_TRACE(c.seconds * 1000 + c.ms);
        str document("untouched");
        EXPECT_EQ(lookup(queues, today, at(c.seconds, c.ms), document), c.found);
        EXPECT_EQ(document, c.found ? "{\"a\":1}" : "untouched");
    }
}

TEST_F(statistics_cache, only_the_same_queues_and_day_start_match)
{
    acd_store_statistics(domain, queues, today, at(0), str("{}"));
    str document;
    EXPECT_TRUE(lookup({9, 12}, today, at(1), document));
    EXPECT_FALSE(lookup({9}, today, at(1), document));
    EXPECT_FALSE(lookup({9, 12, 13}, today, at(1), document));
    EXPECT_FALSE(lookup(queues, atimestamp(1699833600u), at(1), document));
    EXPECT_FALSE(acd_cached_statistics(other_domain, queues, today, at(1), document));
}

TEST_F(statistics_cache, clearing_empties_one_domain)
{
    EXPECT_EQ(acd_cache_entries(99), -1);
    acd_clear_statistics_cache(99);
    EXPECT_EQ(acd_cache_entries(99), 0);
    acd_store_statistics(domain, queues, today, at(0), str("{}"));
    acd_store_statistics(other_domain, queues, today, at(0), str("{}"));
    acd_clear_statistics_cache(domain);
    str document;
    EXPECT_FALSE(lookup(queues, today, at(1), document));
    EXPECT_TRUE(acd_cached_statistics(other_domain, queues, today, at(1), document));
}

TEST_F(statistics_cache, one_entry_per_request_and_stale_ones_go)
{
    // A lookup that finds nothing adds nothing, not even a domain's list.
    str document;
    EXPECT_FALSE(acd_cached_statistics(77, queues, today, at(0), document));
    EXPECT_EQ(acd_cache_entries(77), -1);
    acd_store_statistics(domain, queues, today, at(0), str("first"));
    acd_store_statistics(domain, queues, today, at(5), str("second"));
    EXPECT_EQ(acd_cache_entries(domain), 1);
    EXPECT_TRUE(lookup(queues, today, at(12), document));
    EXPECT_EQ(document, "second");
    acd_store_statistics(domain, {9}, today, at(14), str("third"));
    EXPECT_EQ(acd_cache_entries(domain), 2);
    acd_store_statistics(domain, {12}, today, at(15), str("fourth"));
    EXPECT_EQ(acd_cache_entries(domain), 2);  // "second" is 10 seconds old
}

TEST_F(statistics_cache, ten_thousand_distinct_days_stay_bounded)
{
    str document;
    // All within the cache time, and one a second for an hour and more.
    for (int i = 0; i < 10000; i++) {
        const atimestamp day = atimestamp(1699920000u).add_seconds(-86400 * i);
        if (!lookup(queues, day, at(0, i / 100), document))
            acd_store_statistics(domain, queues, day, at(0, i / 100), str("{}"));
        ASSERT_LE(acd_cache_entries(domain), max_acd_cache_entries);
    }
    EXPECT_EQ(acd_cache_entries(domain), max_acd_cache_entries);
    for (int i = 0; i < 10000; i++) {
        const atimestamp day = atimestamp(1699920000u).add_seconds(-86400 * i);
        if (!lookup(queues, day, at(100 + i), document)) acd_store_statistics(domain, queues, day, at(100 + i), str("{}"));
        ASSERT_LE(acd_cache_entries(domain), acd_cache_seconds);
    }
    // The newest is still given.
    EXPECT_TRUE(lookup(queues, atimestamp(1699920000u).add_seconds(-86400 * 9999), at(100 + 9999), document));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
