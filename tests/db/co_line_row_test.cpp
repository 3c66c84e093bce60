// The typed fields of "colines": the mapping covers exactly the declared
// columns, and the one-field access and look-ups reach the right ones.
#include "db/co_line_row.h"

#include <list>
#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST_F(table_folder, co_line_fields_are_exactly_the_declared_columns)
{
    mutex_guard control(ctrl_run_mutex);
    init_tables();
    std::set<str> mapped;
    for (co_line_column column : all_co_line_columns) {
        EXPECT_TRUE(table_access::whole(colines).has_column(co_line_column_name(column))) << text_of(co_line_column_name(column));
        mapped.insert(co_line_column_name(column));
    }
    const std::list<str> declared = table_access::whole(colines).get_columns();
    EXPECT_EQ(mapped.size(), std::size(all_co_line_columns));
    EXPECT_EQ(mapped, std::set<str>(declared.begin(), declared.end()));

    // A line taken by a leg and freed again, as the call logic does it.
    const int line = colines.add(false);
    const co_line_at at(line);
    at.set_trunk(str("4"));
    at.set_leg(str("17"));
    at.set_user(str("9"));
    EXPECT_EQ(text_of(colines.get(line, colines_col::leg)), "17");
    EXPECT_EQ(colines_find(co_line_column::leg, str("17")), line);
    EXPECT_EQ(colines_first_where(co_line_column::user, str("9")), line);
    EXPECT_EQ(colines_select(co_line_column::trunk, str("4")), std::set<int>{line});
    at.set_leg(str());
    EXPECT_TRUE(at.leg().empty());
    EXPECT_EQ(colines_find(co_line_column::leg, str("17")), 0);
    colines.clear();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
