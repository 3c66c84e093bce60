// The typed fields of "cobjs": the mapping covers exactly the declared
// columns (the dialog's state and prompts under their short names), and a
// record writes back only the fields a feature changed.
#include "db/call_object_row.h"

#include <list>
#include <map>
#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_object_row : public table_folder {
protected:
    void SetUp() override
    {
        table_folder::SetUp();
        mutex_guard control(ctrl_run_mutex);
        init_tables();
        cobjs.clear();
    }
    void TearDown() override
    {
        {
            mutex_guard control(ctrl_run_mutex);
            cobjs.clear();
        }
        table_folder::TearDown();
    }
};

TEST_F(call_object_row, every_field_is_a_declared_column_and_every_column_a_field)
{
    mutex_guard control(ctrl_run_mutex);
    std::set<str> mapped;
    for (cobj_column column : all_cobj_columns) {
        EXPECT_TRUE(table_access::whole(cobjs).has_column(cobj_column_name(column))) << text_of(cobj_column_name(column));
        mapped.insert(cobj_column_name(column));
    }
    const std::list<str> declared = table_access::whole(cobjs).get_columns();
    EXPECT_EQ(mapped.size(), std::size(all_cobj_columns));
    EXPECT_EQ(mapped, std::set<str>(declared.begin(), declared.end()));
    EXPECT_EQ(text_of(cobj_column_name(cobj_column::dialog_state)), "is");
    EXPECT_EQ(text_of(cobj_column_name(cobj_column::dialog_prompts)), "if");
}

TEST_F(call_object_row, a_record_writes_back_the_fields_a_feature_changed)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = cobjs.add(false);
    const call_object_at at(call);
    at.set_domain(3);
    at.set_disa(false);
    at.set_dialog_state(str("welcome"));
    at.set_i1(str("7 12 0"));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::domain)), "3");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::disa)), "false");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "welcome");

    {
        call_object_record record(call);
        EXPECT_EQ(record.domain, 3);
        EXPECT_FALSE(record.disa);
        EXPECT_EQ(text_of(record.i1), "7 12 0");
        record.dialog_state = str("menu");
        record.dialog_prompts = str("$t/menu.wav");
        record.clip = true;
        // Changed behind the record: an unchanged field does not undo it.
        at.set_i2(str("elsewhere"));
        record.store();
    }
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "menu");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::if_)), "$t/menu.wav");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::clip)), "true");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i2)), "elsewhere");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), "7 12 0");

    // Every column's text through the column list, as a copy of a call uses it.
    const int copy = cobjs.add(false);
    for (cobj_column column : all_cobj_columns) set_cobj_text(copy, column, cobj_text(call, column), false);
    std::map<str, str> original, copied;
    table_access::whole(cobjs).get_values(call, original);
    table_access::whole(cobjs).get_values(copy, copied);
    EXPECT_EQ(original, copied);
    EXPECT_EQ(cobjs_select(cobj_column::dialog_state, str("menu"), cobj_column::domain, str("3")),
              (std::set<int>{call, copy}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
