// Row iteration: next and previous across pages, after removals and for ids
// that are not rows, as a table of cases; walks by values with and without a
// value index; random changes checked against a model; column names.
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

#include <algorithm>
#include <map>
#include <random>

namespace VANTREL_TEST_FILE_ID {

namespace {

const str a("a");
const str b("b");
const str c("c");

struct step_case {
    const char* name;
    std::vector<int> rows;
    std::vector<int> removed;
    int id;
    int next;
    int previous;
};

TEST(table_walk, next_and_previous)
{
    mutex_guard control(ctrl_run_mutex);
    const step_case cases[] = {
        {"single row", {7}, {}, 7, 0, 0},
        {"page boundary", {1023, 1024}, {}, 1023, 1024, 0},
        {"page boundary backwards", {1023, 1024}, {}, 1024, 0, 1023},
        {"pages far apart", {5, 3000}, {}, 5, 3000, 0},
        {"pages far apart backwards", {5, 3000}, {}, 3000, 0, 5},
        {"page without rows", {5, 3000}, {}, 1500, 0, 0},
        {"free slot between rows", {2049, 3000}, {}, 2500, 3000, 2049},
        {"row just removed", {3, 4, 5}, {4}, 4, 5, 3},
        {"first row just removed", {3, 4, 5}, {3}, 3, 4, 0},
        {"last row just removed", {3, 4, 5, 2000}, {5}, 5, 2000, 4},
        {"removal emptied the page", {3, 1030}, {3}, 3, 0, 0},
        {"free slot before the first row", {10, 20, 1500}, {}, 4, 10, 0},
        {"free slot after the last row", {10, 20, 1500}, {}, 30, 1500, 20},
        {"slot left by two removals", {3, 5, 7}, {3, 5}, 3, 7, 0},
        {"id 0", {3, 5}, {}, 0, 3, 0},
        {"negative id", {3, 5}, {}, -9, 3, 0},
    };
    for (const step_case& test : cases) {
        SCOPED_TRACE(test.name);
        table t(false);
        t.add_column(a, false, false);
        for (int id : test.rows) t.set(id, a, str("v"), false);
        for (int id : test.removed) t.remove(id);
        EXPECT_EQ(t.next(test.id), test.next);
        EXPECT_EQ(t.previous(test.id), test.previous);
    }
}

TEST(table_walk, ends_of_the_table)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    EXPECT_EQ(t.first(), 0);
    EXPECT_EQ(t.last(), 0);
    EXPECT_EQ(t.first_where(a, str()), 0);
    EXPECT_EQ(t.last_where(a, str()), 0);
    EXPECT_EQ(t.get_columns(), std::list<str>{a});
    t.set(7, a, str("v"), false);
    EXPECT_EQ(t.first(), 7);
    EXPECT_EQ(t.last(), 7);
}

// Random adds, sets and removals on a table and on a model; afterwards the
// walks in both directions meet exactly the model's ids in order.
TEST(table_walk, whole_walks_match_a_model)
{
    mutex_guard control(ctrl_run_mutex);
    std::mt19937 random(99);
    table t(false);
    t.add_column(a, false, false);
    std::set<int> model;
    for (int change = 0; change < 6000; change++) {
        const unsigned what = random() % 10;
        if (what < 3) {
            model.insert(t.add(false));
        } else if (what < 6) {
            int id = 1 + int(random() % 5000);
            t.set(id, a, str("v"), false);
            model.insert(id);
        } else if (!model.empty()) {
            auto it = model.lower_bound(1 + int(random() % 5000));
            if (it == model.end()) it = model.begin();
            const int id = *it;
            auto after = std::next(it);
            const int following = after == model.end() ? 0 : *after;
            const int preceding = it == model.begin() ? 0 : *std::prev(it);
            model.erase(it);
            t.remove(id);
            // The walk standing on the removed row goes on while its page holds rows.
            const bool page_kept = t.size() > 0 && std::any_of(model.begin(), model.end(), [&](int other)
                REQUIRES(ctrl_run_mutex){
                return other / 1024 == id / 1024;
            });
            ASSERT_EQ(t.next(id), page_kept ? following : 0) << id;
            ASSERT_EQ(t.previous(id), page_kept ? preceding : 0) << id;
        }
    }
    std::vector<int> forwards;
    for (int id = t.first(); id != 0; id = t.next(id)) forwards.push_back(id);
    std::vector<int> backwards;
    for (int id = t.last(); id != 0; id = t.previous(id)) backwards.push_back(id);
    EXPECT_EQ(forwards, std::vector<int>(model.begin(), model.end()));
    EXPECT_EQ(backwards, std::vector<int>(model.rbegin(), model.rend()));
    EXPECT_EQ(t.size(), int(model.size()));
}

// Rows: id -> (a, b, c).
const std::map<int, std::vector<const char*>> where_rows = {
    {2, {"x", "1", "p"}},    {3, {"y", "1", "p"}},    {8, {"x", "2", "p"}},
    {1100, {"x", "1", "q"}}, {1101, {"x", "1", "p"}}, {2500, {"", "1", "p"}},
    {4000, {"x", "1", "p"}},
};

void fill_where(table& t, bool indexed) REQUIRES(ctrl_run_mutex)
{
    t.add_column(a, indexed, false);
    t.add_column(b, false, false);
    t.add_column(c, false, false);
    for (const auto& [id, values] : where_rows) {
        t.set(id, a, str(values[0]), false);
        t.set(id, b, str(values[1]), false);
        t.set(id, c, str(values[2]), false);
    }
}

class table_walk_where : public ::testing::TestWithParam<bool> {};

TEST_P(table_walk_where, walks_by_values)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    fill_where(t, GetParam());

    struct walk_case {
        const char* name;
        int columns;
        std::vector<int> forwards;
    };
    // Walks from the first row holding a=x (and b=1, c=p) with 1, 2 and 3 columns.
    const walk_case cases[] = {
        {"one column", 1, {2, 8, 1100, 1101, 4000}},
        {"two columns skip other b", 2, {2, 1100, 1101, 4000}},
        {"three columns skip other c", 3, {2, 1101, 4000}},
    };
    for (const walk_case& test : cases) {
        SCOPED_TRACE(test.name);
        const str x("x"), one("1"), p("p");
        auto next = [&](int id) REQUIRES(ctrl_run_mutex) {
            return test.columns == 1 ? t.next_where(id, a)
                 : test.columns == 2 ? t.next_where(id, a, b)
                                     : t.next_where(id, a, b, c);
        };
        auto previous = [&](int id) REQUIRES(ctrl_run_mutex) {
            return test.columns == 1 ? t.previous_where(id, a)
                 : test.columns == 2 ? t.previous_where(id, a, b)
                                     : t.previous_where(id, a, b, c);
        };
        const int first = test.columns == 1 ? t.first_where(a, x)
                        : test.columns == 2 ? t.first_where(a, x, b, one)
                                            : t.first_where(a, x, b, one, c, p);
        const int last = test.columns == 1 ? t.last_where(a, x)
                       : test.columns == 2 ? t.last_where(a, x, b, one)
                                           : t.last_where(a, x, b, one, c, p);
        std::vector<int> forwards;
        for (int id = first; id != 0; id = next(id)) forwards.push_back(id);
        std::vector<int> backwards;
        for (int id = last; id != 0; id = previous(id)) backwards.push_back(id);
        EXPECT_EQ(forwards, test.forwards);
        EXPECT_EQ(backwards, std::vector<int>(test.forwards.rbegin(), test.forwards.rend()));
        // Ids that are not rows end a walk, also inside a page holding rows.
        for (int missing : {1, 5, 1099, 3000, 0}) {
            EXPECT_EQ(next(missing), 0) << missing;
            EXPECT_EQ(previous(missing), 0) << missing;
        }
    }
    // The walk with one pair meets exactly the rows select gives.
    const std::set<int> selected = t.select(a, str("x"));
    EXPECT_EQ(std::vector<int>(selected.begin(), selected.end()), cases[0].forwards);

    // From a row holding (x, 1), two columns skip (x, 2) and (y, 1).
    EXPECT_EQ(t.next_where(2, a, b), 1100);
    EXPECT_EQ(t.previous_where(1100, a, b), 2);
    // The empty value is a value like any other.
    EXPECT_EQ(t.first_where(a, str()), 2500);
    EXPECT_EQ(t.next_where(2500, a), 0);
    EXPECT_EQ(t.first_where(a, str("X")), 0);
    EXPECT_EQ(t.first_where(a, str("x ")), 0);
    // An undeclared column anywhere gives 0.
    EXPECT_EQ(t.first_where(a, str("x"), str("zz"), str("1")), 0);
    EXPECT_EQ(t.last_where(str("zz"), str()), 0);
    EXPECT_EQ(t.next_where(2, a, str("zz")), 0);
    EXPECT_EQ(t.previous_where(4000, str("zz")), 0);
}

TEST_P(table_walk_where, changes_during_a_walk)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    fill_where(t, GetParam());
    // Changing the named column of the current row: the walk goes on with
    // the new value, after the current id.
    t.set(8, a, str("y"), false);
    EXPECT_EQ(t.next_where(8, a), 0);
    EXPECT_EQ(t.previous_where(8, a), 3);
    t.set(4000, a, str("y"), false);
    EXPECT_EQ(t.next_where(8, a), 4000);

    // A walk that removes its current row ends at next_where; one that takes
    // the next id first goes on.
    int id = t.first_where(a, str("x"));
    std::vector<int> visited;
    while (id != 0) {
        visited.push_back(id);
        const int following = t.next_where(id, a);
        t.remove(id);
        id = following;
    }
    EXPECT_EQ(visited, (std::vector<int>{2, 1100, 1101}));
    EXPECT_EQ(t.select(a, str("x")), std::set<int>{});

    // A row added beyond the current id is visited.
    const int current = t.first_where(a, str("y"));
    EXPECT_EQ(current, 3);
    const int added = t.add(false);
    t.set(added, a, str("y"), false);
    EXPECT_EQ(t.next_where(4000, a), added);
}

INSTANTIATE_TEST_SUITE_P(index_or_scan, table_walk_where, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "indexed" : "scanned"; });

TEST(table_columns_list, in_byte_order)
{
    mutex_guard control(ctrl_run_mutex);
    struct columns_case {
        std::vector<const char*> declared;
        std::vector<const char*> listed;
    };
    const columns_case cases[] = {
        {{"domain", "name", "alias"}, {"alias", "domain", "name"}},
        {{"name", "Name", "na", "names"}, {"Name", "na", "name", "names"}},
        {{}, {}},
    };
    for (const columns_case& test : cases) {
        table t(false);
        for (const char* column : test.declared) t.add_column(str(column), false, false);
        std::list<str> expected;
        for (const char* column : test.listed) expected.emplace_back(column);
        EXPECT_EQ(t.get_columns(), expected);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
