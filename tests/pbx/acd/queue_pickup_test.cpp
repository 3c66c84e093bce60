// Picking a queue's caller: which call of the queue is taken, and who may.
#include "pbx/acd/queue_pickup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pbx/acd/acd_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class queue_pickup : public acd_fixture {};

TEST_F(queue_pickup, a_rung_call_goes_first_then_next_then_the_longest_waiting)
{
    struct call {
        const char* state;
        int phase_second;
    };
    const struct {
        const char* name;
        std::vector<call> calls;
        int picked;  // index into calls; -1 for none
    } cases[] = {
        {"ringing before next and waiting", {{"waiting", 100}, {"next", 100}, {"ringing", 200}}, 2},
        {"next before waiting", {{"waiting", 50}, {"next", 300}, {"init", 10}}, 1},
        {"the waiting caller whose phase began first", {{"waiting", 300}, {"waiting", 120}, {"waiting", 200}}, 1},
        {"within one second the newer call", {{"waiting", 120}, {"waiting", 120}, {"waiting", 121}}, 1},
        {"connected and starting calls are not picked", {{"connected", 1}, {"init", 2}, {"rejecting", 3}}, -1},
    };
    int n = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        n++;
        const int queue = make_queue(("sales" + std::to_string(n)).c_str());
        std::vector<int> legs;
        for (const call& c : each.calls) {
            const int id = queue_call(queue, c.state, 100);
            cobjs.set(id, cobjs_col::ss, str::sprintf("%d.250", str::make_arg(c.phase_second)), false);
            legs.push_back(cobjs.get(id, cobjs_col::leg).to_int());
        }
        // A call of another queue in front of all of them is never taken.
        const int other = make_queue(("other" + std::to_string(n)).c_str());
        cobjs.set(queue_call(other, "ringing", 1), cobjs_col::ss, str("1.000"), false);
        EXPECT_EQ(acd_pickup_leg(queue), each.picked < 0 ? 0 : legs[each.picked]);
    }
}

TEST_F(queue_pickup, only_accounts_allowed_the_queues_dialogs_pick_and_only_from_queues)
{
    const int queue = make_queue("sales");
    const int leg = cobjs.get(queue_call(queue, "waiting", 100), cobjs_col::leg).to_int();
    EXPECT_EQ(acd_directed_pickup(carl, 0, str("sales"), true), leg);
    users.set(queue, users_col::dialog_subscribe, str("42"), false);
    EXPECT_EQ(acd_directed_pickup(carl, 0, str("sales"), true), 0);
    EXPECT_EQ(acd_directed_pickup(dora, 0, str("sales"), true), leg);
    // An extension and a name that is no account give nothing here.
    EXPECT_EQ(acd_directed_pickup(dora, 0, str("40"), true), 0);
    EXPECT_EQ(acd_directed_pickup(dora, 0, str("nobody"), false), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
