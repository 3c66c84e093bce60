// The typed fields of "legs": the mapping covers exactly the declared
// columns, each field writes the text the call logic has always stored, and
// a record writes back only what changed, once, and never a row that went.
#include "db/call_leg_row.h"

#include <list>
#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

int notified_writes = 0;

void count_write(const str&, int)
{
    notified_writes++;
}

class call_leg_row : public table_folder {
protected:
    void SetUp() override
    {
        table_folder::SetUp();
        mutex_guard control(ctrl_run_mutex);
        init_tables();
        legs.clear();
        notified_writes = 0;
    }
    void TearDown() override
    {
        {
            mutex_guard control(ctrl_run_mutex);
            legs.set_callback(nullptr);
            legs.write_to_fs(false);
            legs.clear();
        }
        table_folder::TearDown();
    }
};

TEST_F(call_leg_row, every_field_is_a_declared_column_and_every_column_a_field)
{
    mutex_guard control(ctrl_run_mutex);
    std::set<str> mapped;
    for (leg_column column : all_leg_columns) {
        EXPECT_TRUE(table_access::whole(legs).has_column(leg_column_name(column))) << text_of(leg_column_name(column));
        mapped.insert(leg_column_name(column));
    }
    const std::list<str> declared = table_access::whole(legs).get_columns();
    EXPECT_EQ(mapped.size(), std::size(all_leg_columns));
    EXPECT_EQ(mapped, std::set<str>(declared.begin(), declared.end()));
}

TEST_F(call_leg_row, fields_hold_the_text_the_columns_always_held)
{
    mutex_guard control(ctrl_run_mutex);
    const int leg = legs.add(false);
    const call_leg_at at(leg);

    // Never written: empty text, read as false, 0 and empty.
    EXPECT_FALSE(at.inbound());
    EXPECT_EQ(at.ref(), 0);
    EXPECT_EQ(at.prio(), 0);
    EXPECT_TRUE(at.state().empty());

    EXPECT_TRUE(at.set_inbound(false));
    EXPECT_EQ(text_of(legs.get(leg, legs_col::inbound)), "false");
    EXPECT_TRUE(at.set_sec(true));
    EXPECT_EQ(text_of(legs.get(leg, legs_col::sec)), "true");
    EXPECT_TRUE(at.sec());
    EXPECT_TRUE(at.set_ref(12));
    EXPECT_EQ(text_of(legs.get(leg, legs_col::ref)), "12");
    EXPECT_TRUE(at.set_prio(0));
    EXPECT_EQ(text_of(legs.get(leg, legs_col::prio)), "0");
    EXPECT_TRUE(at.set_cell_leg(str("confirmed")));
    EXPECT_EQ(text_of(legs.get(leg, legs_col::cell_leg)), "confirmed");

    // Only the exact text counts as true, as the call logic always compared.
    legs.set(leg, legs_col::sec, str("TRUE"), false);
    EXPECT_FALSE(at.sec());

    // A leg that is gone reads empty and is not brought back by a write.
    const call_leg_at gone(leg + 1);
    EXPECT_TRUE(gone.state().empty());
    gone.set_state(str("connected"), true);
    EXPECT_FALSE(legs.exists(leg + 1));

    // The look-ups name their columns through the fields.
    at.set_state(str("connected"));
    EXPECT_EQ(legs_select(leg_column::ref, str("12")), std::set<int>{leg});
    EXPECT_EQ(legs_find(leg_column::ref, str("12"), leg_column::state, str("connected")), leg);
    EXPECT_EQ(legs_find(leg_column::ref, str("12"), leg_column::state, str("alerting")), 0);
    EXPECT_EQ(legs_count(leg_column::sec, str("TRUE")), 1);
    EXPECT_EQ(text_of(leg_text(leg, leg_column::cell_leg)), "confirmed");
}

TEST_F(call_leg_row, a_record_stores_what_changed_once_and_never_a_gone_row)
{
    mutex_guard control(ctrl_run_mutex);
    legs.write_to_fs(true);
    const int leg = legs.add(false);
    call_leg_at(leg).set_state(str("alerting"));
    call_leg_at(leg).set_ext(str("41"), true);
    legs.set_callback(count_write);

    {
        call_leg_record unchanged(leg);
        EXPECT_EQ(text_of(unchanged.state), "alerting");
        EXPECT_TRUE(unchanged.store());
    }
    EXPECT_EQ(notified_writes, 0);

    {
        call_leg_record record(leg);
        record.state = str("connected");
        record.sec = true;
        // Equal to what the empty column reads as: not stored.
        record.prio = 0;
        record.inbound = false;
        // Written by somebody else after the load: left as it is.
        call_leg_at(leg).set_codec(str("PCMU"));
        EXPECT_TRUE(record.store());
    }
    EXPECT_EQ(notified_writes, 1);
    EXPECT_FALSE(table_access::whole(legs).get_row(leg).changed);
    EXPECT_EQ(text_of(legs.get(leg, legs_col::state)), "connected");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::sec)), "true");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::codec)), "PCMU");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::ext)), "41");
    EXPECT_TRUE(legs.get(leg, legs_col::prio).empty());
    EXPECT_TRUE(legs.get(leg, legs_col::inbound).empty());

    {
        call_leg_record late(leg);
        legs.remove(leg);
        notified_writes = 0;
        late.state = str("terminated");
        EXPECT_TRUE(late.store());
    }
    EXPECT_FALSE(legs.exists(leg));
    EXPECT_EQ(notified_writes, 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
