// The budget of input from senders not yet signed in: the body a head may
// announce, and the ledger of what strangers hold by connection, by address
// and in all.
#include "web/server/input_budget.h"

#include <gtest/gtest.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(input_budget, a_stranger_may_announce_a_small_body_and_a_signed_in_sender_any)
{
    const struct {
        int64_t length;
        bool signed_in;
        bool allowed;
    } cases[] = {
        {0, false, true},
        {stranger_body_bytes, false, true},
        {stranger_body_bytes + 1, false, false},
        {int64_t(15) << 20, false, false},
        {INT64_MAX, false, false},
        {int64_t(15) << 20, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(body_length_allowed(c.length, c.signed_in), c.allowed);
    }
}

TEST(input_budget, the_ledger_caps_a_connection_an_address_and_the_whole)
{
    // 100 per connection, 250 per address, 400 in all.
    stranger_budget budget(100, 250, 400);
    const str a("a"), b("b"), c("c"), d("d"), e("e");
    EXPECT_TRUE(budget.allows(1, a, 100));
    EXPECT_FALSE(budget.allows(1, a, 101));
    budget.set(1, a, 100);
    budget.set(2, a, 100);
    // The address's third connection fits 50 more, not 51.
    EXPECT_TRUE(budget.allows(3, a, 50));
    EXPECT_FALSE(budget.allows(3, a, 51));
    // A connection's new count replaces its own old one.
    EXPECT_TRUE(budget.allows(2, a, 100));
    budget.set(3, a, 50);
    EXPECT_EQ(budget.of_source(a), 250);
    budget.set(4, b, 100);
    budget.set(5, c, 50);
    EXPECT_EQ(budget.total(), 400);
    // The whole is full: another address gets nothing, however little.
    EXPECT_FALSE(budget.allows(6, d, 1));
    EXPECT_TRUE(budget.allows(6, d, 0));
    // A connection that shrinks or goes gives its share back.
    budget.set(1, a, 40);
    EXPECT_EQ(budget.of_source(a), 190);
    EXPECT_TRUE(budget.allows(6, d, 60));
    EXPECT_FALSE(budget.allows(6, d, 61));
    budget.forget(3);
    budget.set(4, b, 0);
    EXPECT_EQ(budget.total(), 190);
    EXPECT_EQ(budget.of_source(b), 0);
    EXPECT_EQ(budget.connections(), 3u);
    EXPECT_TRUE(budget.allows(7, e, 100));
    budget.forget(1);
    budget.forget(2);
    budget.forget(5);
    budget.forget(99);
    EXPECT_EQ(budget.total(), 0);
    EXPECT_EQ(budget.connections(), 0u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
