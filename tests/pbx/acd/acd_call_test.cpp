// The queue call's view: what it reads, what it writes back, and the prompt
// player's command.
#include <gtest/gtest.h>

#include "pbx/acd/acd_call.h"
#include "tests/pbx/acd/acd_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

int row_writes = 0;

class acd_view : public acd_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        acd_fixture::SetUp();
        queue = make_queue("sales");
        call = queue_call(queue, acd_state::waiting, 1700000000u);
        agent_leg = make_leg(call, "agent-key", "alerting", carl);
        cobjs.set(call, cobjs_col::i1, str("2 3"), false);
        cobjs.set(call, cobjs_col::i4, str("17"), false);
        cobjs.set(call, cobjs_col::i6, str("false"), false);
        // Call objects live in memory only; written as files here, so that
        // every row write the view makes can be counted.
        cobjs.write_to_fs(true);
        row_writes = 0;
        cobjs.set_callback([](const str&, int) { row_writes++; });
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.set_callback(nullptr);
        cobjs.write_to_fs(false);
        acd_fixture::TearDown();
    }
    std::string column(cobjs_col name) REQUIRES(ctrl_run_mutex) { return text_of(cobjs.get(call, name)); }

    int queue = 0;
    int call = 0;
    int agent_leg = 0;
};

TEST_F(acd_view, reads_the_columns_and_the_primary_or_given_leg)
{
    {
        acd view(call, 0);
        EXPECT_EQ(view.engine_key, "caller");
        EXPECT_EQ(view.account, queue);
        EXPECT_EQ(view.domain, domain);
        EXPECT_EQ(view.state, "waiting");
        EXPECT_EQ(view.i1, "2 3");
        EXPECT_EQ(view.i4, 17);
        EXPECT_FALSE(view.i6);
        EXPECT_EQ(view.i7, atimestamp(1700000000u));
    }
    {
        acd view(call, agent_leg);
        EXPECT_EQ(view.engine_key, "agent-key");
        EXPECT_EQ(view.leg, agent_leg);
    }
    // Malformed or empty working columns read as nothing, so such a call
    // counts as the oldest of its queue.
    cobjs.set(call, cobjs_col::i4, str("x1"), false);
    cobjs.set(call, cobjs_col::i6, str("TRUE"), false);
    cobjs.set(call, cobjs_col::i7, str(), false);
    acd view(call, 0);
    EXPECT_EQ(view.i4, 0);
    EXPECT_FALSE(view.i6);
    EXPECT_TRUE(view.i7.empty());
    EXPECT_EQ(row_writes, 0);
}

TEST_F(acd_view, writes_back_only_what_changed_once_per_event)
{
    {
        acd untouched(call, 0);
    }
    EXPECT_EQ(row_writes, 0);
    // A flag turned on and off again in one event is no change.
    {
        acd toggled(call, 0);
        toggled.i6 = true;
        toggled.i6 = false;
    }
    EXPECT_EQ(row_writes, 0);
    EXPECT_EQ(column(cobjs_col::i6), "false");
    {
        acd view(call, 0);
        view.state = acd_state::ringing;
        view.i6 = true;
        view.i5 = 4;
        view.i7 = atimestamp(1700000005u).add_ms(5);
    }
    EXPECT_EQ(row_writes, 1);
    EXPECT_EQ(column(cobjs_col::is), "ringing");
    EXPECT_EQ(column(cobjs_col::i6), "true");
    EXPECT_EQ(column(cobjs_col::i5), "4");
    EXPECT_EQ(column(cobjs_col::i7), "1700000005.5");
    EXPECT_EQ(column(cobjs_col::i1), "2 3");
    EXPECT_EQ(column(cobjs_col::i4), "17");
}

TEST_F(acd_view, writes_nothing_once_handed_over_or_gone)
{
    {
        acd view(call, 0);
        view.state = acd_state::connected;
        view.i1 = str("9 9");
        view.call_object = 0;
    }
    EXPECT_EQ(column(cobjs_col::is), "waiting");
    EXPECT_EQ(column(cobjs_col::i1), "2 3");
    EXPECT_EQ(row_writes, 0);
    int writes_of_removal = 0;
    {
        acd view(call, 0);
        view.state = acd_state::connected;
        cobjs.remove(call);
        writes_of_removal = row_writes;
    }
    EXPECT_FALSE(cobjs.exists(call));
    EXPECT_EQ(row_writes, writes_of_removal);
}

TEST_F(acd_view, inner_view_changes_survive_the_outer_write_back)
{
    {
        acd outer(call, 0);
        outer.i1 = str("3 1");
        {
            acd inner(call, 0);
            inner.state = acd_state::connected;
            inner.i3 = str(carl, 1);
        }
    }
    EXPECT_EQ(column(cobjs_col::is), "connected");
    EXPECT_EQ(column(cobjs_col::i3), std::to_string(carl));
    EXPECT_EQ(column(cobjs_col::i1), "3 1");
}

TEST_F(acd_view, plays_a_list_once_with_its_end_reported_or_in_a_loop)
{
    take_commands();
    acd view(call, 0);
    for (bool loop : {true, false}) {
        acd_play(view, str("$a/acd_welcome.wav"), loop);
        const std::vector<std::string> sent = commands_named(take_commands(), "<sns:SetDialogState>");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(element_of(sent[0], "CallID"), "caller");
        EXPECT_EQ(element_of(sent[0], "PlayLoop"), loop ? "true" : "false");
        EXPECT_EQ(element_of(sent[0], "PlayAlert"), loop ? "false" : "true");
        EXPECT_EQ(element_of(sent[0], "StateCode"), "200");
        EXPECT_EQ(element_of(sent[0], "PlayFile"), "audio_en/acd_welcome.wav");
    }
    EXPECT_EQ(acd_log_text(view, str("hello")), str::sprintf("Call %d: [ACD sales] hello", str::make_arg(call)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
