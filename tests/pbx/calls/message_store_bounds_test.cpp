// The bounds of the shared stores of instant messages: the first bound a
// further message would reach refuses it, the narrowest named; a bound of 0
// holds nothing back.
#include "pbx/calls/message_store_bounds.h"

#include <gtest/gtest.h>

#include <string>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(message_store_bound, the_first_bound_reached_refuses_and_unset_bounds_hold_nothing_back)
{
    const message_store_limits kept = {20, 100, 50, 1000};
    const message_store_limits queue = {0, 200, 0, 500};
    const struct {
        const char* what;
        message_store_counts counts;
        message_store_limits limits;
        const char* bound;  // nullptr: room
    } cases[] = {
        {"an empty store", {0, 0, 0, 0}, kept, nullptr},
        {"just below every bound", {19, 99, 49, 999}, kept, nullptr},
        {"one sender's conversation full", {20, 20, 20, 20}, kept, "conversation"},
        {"the sender's messages to many", {3, 100, 3, 400}, kept, "sender"},
        {"many senders to one receiver", {2, 2, 50, 300}, kept, "receiver"},
        {"the domain full", {0, 0, 0, 1000}, kept, "domain"},
        {"past a bound (read back after a change)", {25, 0, 0, 0}, kept, "conversation"},
        {"narrowest first", {20, 100, 50, 1000}, kept, "conversation"},
        {"the queue counts no conversation", {5000, 199, 5000, 499}, queue, nullptr},
        {"the queue's sender bound", {0, 200, 0, 10}, queue, "sender"},
        {"the queue's domain bound", {0, 1, 0, 500}, queue, "domain"},
        {"no bounds at all", {1 << 30, 1 << 30, 1 << 30, 1 << 30}, {0, 0, 0, 0}, nullptr},
    };
    for (const auto& c : cases) {
        const char* bound = message_store_bound(c.counts, c.limits);
        EXPECT_EQ(std::string(bound ? bound : "room"), std::string(c.bound ? c.bound : "room")) << c.what;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
