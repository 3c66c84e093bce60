// The table in memory: handing out ids, setting and reading values, the
// changed mark, value indexes kept current, column declarations, removal,
// and the slot links of a page checked against a model.
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

#include <map>
#include <random>

namespace VANTREL_TEST_FILE_ID {

namespace {

const str a("a");
const str b("b");
const str c("c");
const str x("x");
const str y("y");

// One step of a script run against a fresh table with columns a and b.
struct step {
    enum kind { add, set, remove, clear } what;
    int id;
};

struct id_case {
    const char* name;
    std::vector<step> script;
    int next_add;
    int index_after;
};

TEST(table_ids, are_never_handed_out_twice)
{
    mutex_guard control(ctrl_run_mutex);
    const id_case cases[] = {
        {"fresh table", {}, 1, 2},
        {"two adds", {{step::add, 0}, {step::add, 0}}, 3, 4},
        // set creates row 5 above the counter: the counter jumps past it
        {"set above counter", {{step::add, 0}, {step::add, 0}, {step::set, 5}}, 6, 7},
        // a row created below the counter leaves it alone
        {"set below counter", {{step::set, 5}, {step::set, 4}}, 6, 7},
        // ids of removed rows are not handed out again
        {"remove last", {{step::add, 0}, {step::add, 0}, {step::add, 0}, {step::remove, 3}}, 4, 5},
        {"remove first", {{step::add, 0}, {step::add, 0}, {step::remove, 1}}, 3, 4},
        {"clear starts over", {{step::add, 0}, {step::add, 0}, {step::clear, 0}}, 1, 2},
        {"set far above", {{step::set, 5000}}, 5001, 5002},
    };
    for (const id_case& test : cases) {
        SCOPED_TRACE(test.name);
        table t(false);
        t.add_column(a, false, false);
        t.add_column(b, false, false);
        for (const step& s : test.script) {
            switch (s.what) {
            case step::add: t.add(false); break;
            case step::set: t.set(s.id, a, x, false); break;
            case step::remove: t.remove(s.id); break;
            case step::clear: t.clear(); break;
            }
        }
        EXPECT_EQ(t.add(false), test.next_add);
        EXPECT_EQ(t.get_index(), test.index_after);
    }
}

TEST(table_rows, values_and_the_changed_mark)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.add_column(b, false, false);
    EXPECT_EQ(t.add(false), 1);
    EXPECT_FALSE(t.get_row(1).changed);
    EXPECT_TRUE(t.get(1, a).empty());
    EXPECT_FALSE(t.exists(3));

    struct mark_case {
        const char* name;
        int id;
        const char* value;
        bool changed;
    };
    // Each case starts from the state the previous ones left.
    const mark_case cases[] = {
        {"empty value into a missing row creates it unmarked", 7, "", false},
        {"the same empty value again", 7, "", false},
        {"a new value marks", 7, "v", true},
        {"a value into a missing row marks", 9, "w", true},
    };
    for (const mark_case& test : cases) {
        SCOPED_TRACE(test.name);
        t.set(test.id, a, str(test.value), false);
        EXPECT_TRUE(t.exists(test.id));
        EXPECT_EQ(t.get(test.id, a), str(test.value));
        EXPECT_EQ(t.get_row(test.id).changed, test.changed);
    }

    t.add(false);
    int fresh = t.get_index() - 1;
    t.touch(fresh);
    EXPECT_TRUE(t.get_row(fresh).changed);
    t.touch(4000);
    EXPECT_FALSE(t.exists(4000));

    // Ids below 1 and undeclared columns create nothing, even with create_missing.
    t.set(0, a, x, false);
    t.set(-4, a, x, false);
    t.set(20, str("nope"), x, false);
    EXPECT_FALSE(t.exists(0));
    EXPECT_FALSE(t.exists(20));
    EXPECT_TRUE(t.get(-4, a).empty());
    EXPECT_TRUE(t.get(7, str("nope")).empty());
}

TEST_F(table_folder, set_without_create_missing_logs_and_changes_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.dont_create();
    t.open(str("accounts"));
    t.set(11, a, x, true);
    t.set(12, a, x, true);
    EXPECT_FALSE(t.exists(11));
    EXPECT_TRUE(t.get(11, a).empty());
    EXPECT_EQ(t.get_index(), 1);
    const std::vector<std::string> expected = {
        "Writing to row 11 which does not exist in table accounts, ignoring request",
        "Writing to row 12 which does not exist in table accounts, ignoring request",
    };
    EXPECT_EQ(log_lines(), expected);

    // An existing row is still written to.
    t.add(false);
    t.set(1, a, y, false);
    EXPECT_EQ(t.get(1, a), y);

    set_log_level(log_category::GENERAL, str("1"));
    clear_log();
    t.set(13, a, x, false);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(table_folder, set_on_an_undeclared_column_is_refused_and_logged)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.open(str("calls"));
    const int id = t.add(false);
    ASSERT_TRUE(t.set(id, a, x, false));

    // Refused whether or not the row exists, and whatever the write flag.
    EXPECT_FALSE(t.set(id, str("aa"), y, false));
    EXPECT_FALSE(t.set(id, str("A"), y, true));
    EXPECT_FALSE(t.set(id + 1, str("aa"), y, false));
    EXPECT_FALSE(t.exists(id + 1));
    EXPECT_EQ(t.get(id, a), x);

    // set_values skips the undeclared key with the same line and stores the rest.
    t.set_values(id, {{a, y}, {str("zzz"), x}}, false);
    EXPECT_EQ(t.get(id, a), y);
    const std::vector<std::string> expected = {
        "Writing to column aa which table calls does not have, ignoring request",
        "Writing to column A which table calls does not have, ignoring request",
        "Writing to column aa which table calls does not have, ignoring request",
        "Writing to column zzz which table calls does not have, ignoring request",
    };
    EXPECT_EQ(log_lines(), expected);
}

TEST(table_rows, values_of_a_row_as_a_map)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(b, false, false);
    t.add_column(a, false, false);
    std::map<str, str> values{{str("stale"), x}};
    t.get_values(3, values);
    EXPECT_TRUE(values.empty());

    t.set(3, a, x, false);
    t.get_values(3, values);
    const std::map<str, str> expected{{a, x}, {b, str()}};
    EXPECT_EQ(values, expected);

    // Undeclared keys are skipped; mark_changed marks even without a change.
    table u(false);
    u.add_column(a, false, false);
    u.add_column(b, false, false);
    u.set(2, a, str(), false);
    EXPECT_TRUE(u.exists(2));
    EXPECT_FALSE(u.get_row(2).changed);
    u.set_values(2, {{a, str()}, {str("zzz"), y}}, false);
    EXPECT_FALSE(u.get_row(2).changed);
    u.set_values(2, {{a, str()}, {str("zzz"), y}}, true);
    EXPECT_TRUE(u.get_row(2).changed);
    u.set_values(2, {{a, y}, {b, x}}, false);
    EXPECT_EQ(u.get(2, a), y);
    EXPECT_EQ(u.get(2, b), x);
    EXPECT_FALSE(u.has_column(str("zzz")));

    // clear_row empties every column and keeps the row.
    u.clear_row(2);
    EXPECT_TRUE(u.exists(2));
    EXPECT_TRUE(u.get(2, a).empty());
    EXPECT_TRUE(u.get(2, b).empty());
}

TEST(table_indexes, follow_every_change)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.add_column(c, true, false);
    for (int i = 0; i < 5; i++) t.add(false);
    EXPECT_EQ(t.select(c, str()), (std::set<int>{1, 2, 3, 4, 5}));

    t.set(3, c, x, false);
    t.set(4, c, x, false);
    EXPECT_EQ(t.select(c, x), (std::set<int>{3, 4}));
    EXPECT_EQ(t.select(c, str()), (std::set<int>{1, 2, 5}));
    EXPECT_EQ(t.get_statistics(), str("idx=6 size=5 col=2 2"));

    // Setting the same value files the row once.
    t.set(3, c, x, false);
    EXPECT_EQ(t.count(c, x), 2);

    t.set(4, c, y, false);
    t.remove(3);
    EXPECT_TRUE(t.select(c, x).empty());
    EXPECT_EQ(t.get_statistics(), str("idx=6 size=4 col=2 2"));

    // A row made by set is filed under the empty value in the other indexes.
    t.add_column(b, true, false);
    t.set(9, c, x, false);
    EXPECT_EQ(t.select(b, str()), (std::set<int>{1, 2, 4, 5, 9}));
    EXPECT_EQ(t.select(c, x), (std::set<int>{9}));
}

// Rows of one value in an indexed column hold one block between them, the
// index's key: thousands of bindings of few accounts would otherwise keep a
// block each for the same account number.
TEST(table_indexes, rows_of_one_value_share_its_bytes)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.add_column(c, true, false);
    for (int id = 1; id <= 3; id++) {
        // Rows made first and then given their values, as the registrar
        // makes them, and a row made by its value.
        if (id < 3) {
            ASSERT_EQ(t.add(false), id);
        }
        // A value of its own for every row, as each request brings one.
        t.set(id, c, str(std::string("10001").c_str()), false);
        t.set(id, a, str(std::string("10001").c_str()), false);
    }
    const unsigned char* shared = t.get(1, c).peek_bytes();
    EXPECT_EQ(t.get(2, c).peek_bytes(), shared);
    EXPECT_EQ(t.get(3, c).peek_bytes(), shared);
    EXPECT_NE(t.get(1, a).peek_bytes(), t.get(2, a).peek_bytes()) << "a column without index keeps what it got";

    // Each row still changes alone, the first maker of the key included.
    t.set(2, c, y, false);
    t.remove(1);
    EXPECT_EQ(t.get(3, c), str("10001"));
    EXPECT_EQ(t.get(2, c), y);
    EXPECT_EQ(t.select(c, str("10001")), (std::set<int>{3}));
    t.set(4, c, str(std::string("10001").c_str()), false);
    EXPECT_EQ(t.get(4, c).peek_bytes(), t.get(3, c).peek_bytes());
    // Emptied, a row leaves the others their value.
    t.set(3, c, str(), false);
    EXPECT_EQ(t.get(4, c), str("10001"));
    EXPECT_EQ(t.select(c, str()), (std::set<int>{3}));
}

TEST(table_changes, count_what_a_column_derives_from)
{
    // Each step says whether column a's count and column b's count move.
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.add_column(b, true, false);
    const int row = t.add(false);
    t.set(row, a, x, false);
    const struct {
        const char* name;
        void (*change)(table&, int);
        bool a_moves;
        bool b_moves;
    } cases[] = {
        {"same value again", [](table& u, int id) { u.set(id, a, x, false); }, false, false},
        {"other value", [](table& u, int id) { u.set(id, a, y, false); }, true, false},
        {"other column", [](table& u, int id) { u.set(id, b, y, false); }, false, true},
        {"undeclared column", [](table& u, int id) { u.set(id, c, y, false); }, false, false},
        {"marked changed only", [](table& u, int id) { u.touch(id); }, false, false},
        {"row made", [](table& u, int) { u.add(false); }, true, true},
        {"row made by set", [](table& u, int) { u.set(77, b, x, false); }, true, true},
        {"row removed", [](table& u, int) { u.remove(77); }, true, true},
        {"missing row removed", [](table& u, int) { u.remove(78); }, false, false},
        {"emptied", [](table& u, int) { u.clear(); }, true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const uint64_t before_a = t.changes(a);
        const uint64_t before_b = t.changes(b);
        test.change(t, row);
        EXPECT_EQ(t.changes(a) != before_a, test.a_moves);
        EXPECT_EQ(t.changes(b) != before_b, test.b_moves);
    }
}

TEST(table_columns, declared_again_or_late)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.add_column(c, false, false);
    t.set(1, c, x, false);
    t.set(2, c, y, false);
    t.set(3, c, x, false);

    // A late column reads empty in every existing row.
    t.add_column(b, false, false);
    EXPECT_TRUE(t.get(1, b).empty());
    t.set(2, b, y, false);
    EXPECT_EQ(t.get(2, b), y);

    // Declaring c again with an index builds it from the rows; the number stays.
    const int number = t.find_column(c);
    t.add_column(c, true, false);
    EXPECT_EQ(t.find_column(c), number);
    EXPECT_EQ(t.get_statistics(), str("idx=4 size=3 col=3 2"));
    EXPECT_EQ(t.select(c, x), (std::set<int>{1, 3}));
    t.add_column(c, false, false);
    EXPECT_EQ(t.get_statistics(), str("idx=4 size=3 col=3"));
    EXPECT_EQ(t.get(1, c), x);

    // Empty names and names too long for the row file are refused.
    t.add_column(str(), true, false);
    t.add_column(str('n', 32768), false, false);
    EXPECT_EQ(t.get_columns().size(), 3u);
    EXPECT_EQ(t.find_column(str()), -1);
}

// Rows of a wide table hold only the columns written so far: values set in
// any column order, emptied again, overwritten and read past a row's end
// must match a plain model, the changed mark included, as must a copy of
// the table's rows and a column declared after the rows exist.
TEST(table_rows, wide_rows_match_a_model)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    std::vector<str> names;
    for (int i = 0; i < 150; i++) {
        names.push_back(str::sprintf("c%d", str::make_arg(i)));
        t.add_column(names.back(), i % 40 == 0, false);
    }
    std::map<int, std::map<int, str>> model;
    std::map<int, bool> changed;
    std::mt19937 random(7);
    for (int step = 0; step < 4000; step++) {
        const int id = 1 + int(random() % 12);
        const int column = int(random() % 150);
        const str value = random() % 3 == 0 ? str() : str::sprintf("v%d", str::make_arg(int(random() % 5)));
        const str old = model.count(id) ? model[id][column] : str();
        if (!model.count(id)) changed[id] = false;
        if (old != value) changed[id] = true;
        model[id][column] = value;
        t.set(id, names[column], value, false);
        if (step % 500 == 0) {
            for (auto& [row, mark] : changed) {
                t.touch(row);
                mark = true;
            }
        }
        ASSERT_EQ(t.get_row(id).changed, changed[id]) << step;
    }
    t.add_column(str("late"), true, false);
    for (const auto& [id, values] : model) {
        for (int column = 0; column < 150; column++) {
            auto it = values.find(column);
            ASSERT_EQ(t.get(id, names[column]), it == values.end() ? str() : it->second) << id << " " << column;
        }
        EXPECT_TRUE(t.get(id, str("late")).empty());
    }
    EXPECT_EQ(t.select(str("late"), str()).size(), model.size());
    for (int column = 0; column < 150; column += 40) {
        std::set<int> holding;
        for (const auto& [id, values] : model) {
            auto it = values.find(column);
            if (it != values.end() && it->second == str("v1")) holding.insert(id);
        }
        EXPECT_EQ(t.select(names[column], str("v1")), holding) << column;
    }
    const table::row copy = t.get_row(3);
    for (int column = 0; column < 150; column++) EXPECT_EQ(copy.value(column), t.get(3, names[column]));
}

struct remove_where_case {
    const char* name;
    std::vector<const char*> pairs;
    std::set<int> left;
};

TEST(table_remove_where, matches_all_pairs_with_or_without_an_index)
{
    mutex_guard control(ctrl_run_mutex);
    // Row i holds a = rows_a[i], b = rows_b[i], c = "k".
    const char* rows_a[] = {"", "x", "x", "x", "z", "X"};
    const char* rows_b[] = {"", "y", "q", "y", "y", "y"};
    const remove_where_case cases[] = {
        {"one pair", {"a", "x"}, {4, 5}},
        {"two pairs", {"a", "x", "b", "y"}, {2, 4, 5}},
        {"three pairs", {"a", "x", "b", "y", "c", "k"}, {2, 4, 5}},
        {"four pairs", {"a", "x", "b", "y", "c", "k", "a", "x"}, {2, 4, 5}},
        {"case matters", {"a", "X"}, {1, 2, 3, 4}},
        {"no match", {"a", "x", "b", "none"}, {1, 2, 3, 4, 5}},
        {"undeclared column removes nothing", {"a", "x", "missing", "y"}, {1, 2, 3, 4, 5}},
    };
    for (bool indexed : {false, true}) {
        for (const remove_where_case& test : cases) {
            SCOPED_TRACE(std::string(test.name) + (indexed ? ", indexed" : ", scanned"));
            table t(false);
            t.add_column(a, indexed, false);
            t.add_column(b, false, false);
            t.add_column(c, false, false);
            for (int i = 1; i <= 5; i++) {
                t.set(i, a, str(rows_a[i]), false);
                t.set(i, b, str(rows_b[i]), false);
                t.set(i, c, str("k"), false);
            }
            std::vector<str> p;
            for (const char* text : test.pairs) p.emplace_back(text);
            switch (p.size()) {
            case 2: t.remove_where(p[0], p[1]); break;
            case 4: t.remove_where(p[0], p[1], p[2], p[3]); break;
            case 6: t.remove_where(p[0], p[1], p[2], p[3], p[4], p[5]); break;
            case 8: t.remove_where(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]); break;
            }
            EXPECT_EQ(t.select(), test.left);
        }
    }
}

TEST(table_rowpage, occupy_and_release_relink)
{
    table::rowpage page;
    page.occupy(5);
    page.occupy(9);
    page.occupy(7);
    page.release(9);
    EXPECT_EQ(page.first_used, 5);
    EXPECT_EQ(page.last_used, 7);
    EXPECT_EQ(page.next_link[5], 7);
    EXPECT_EQ(page.prev_link[7], 5);
    EXPECT_EQ(page.used_count, 2);
    page.release(5);
    page.release(7);
    EXPECT_EQ(page.used_count, 0);
    EXPECT_EQ(page.first_used, 1024);
    EXPECT_EQ(page.last_used, 0);
}

// The links of every slot between the first and last occupied ones name the
// nearest occupied slots, after any sequence of occupy and release.
TEST(table_rowpage, links_match_a_model_after_random_changes)
{
    std::mt19937 random(1234);
    for (int round = 0; round < 20; round++) {
        table::rowpage page;
        std::set<int> occupied;
        for (int change = 0; change < 600; change++) {
            // Few slots per round early on, the whole page later.
            const int span = round < 10 ? 40 : 1024;
            const int s = int(random() % unsigned(span));
            if (s == 0) continue;
            if (occupied.count(s)) {
                page.release(s);
                occupied.erase(s);
            } else {
                page.occupy(s);
                occupied.insert(s);
            }
            ASSERT_EQ(page.used_count, int(occupied.size()));
            if (occupied.empty()) {
                ASSERT_EQ(page.first_used, 1024);
                continue;
            }
            ASSERT_EQ(page.first_used, *occupied.begin());
            ASSERT_EQ(page.last_used, *occupied.rbegin());
            for (int i = page.first_used; i <= page.last_used; i++) {
                auto above = occupied.upper_bound(i);
                if (above == occupied.end())
                    ASSERT_GT(page.next_link[i], page.last_used) << "slot " << i;
                else
                    ASSERT_EQ(page.next_link[i], *above) << "slot " << i;
                auto below = occupied.lower_bound(i);
                if (below == occupied.begin())
                    ASSERT_LT(page.prev_link[i], page.first_used) << "slot " << i;
                else
                    ASSERT_EQ(page.prev_link[i], *std::prev(below)) << "slot " << i;
            }
        }
    }
}

TEST(table_pages, a_page_goes_with_its_last_row)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    t.add_column(a, false, false);
    t.set(1023, a, x, false);
    t.set(1024, a, y, false);
    EXPECT_EQ(t.next(1023), 1024);
    t.remove(1024);
    // Page 1 is gone, so a walk standing on 1024 ends.
    EXPECT_EQ(t.next(1024), 0);
    EXPECT_EQ(t.previous(1024), 0);
    EXPECT_EQ(t.last(), 1023);
    EXPECT_EQ(t.size(), 1);
    // A row handed out by get_row stays readable while its row exists.
    const table::row& r = t.get_row(1023);
    EXPECT_EQ(r.value(t.find_column(a)), x);
    EXPECT_TRUE(t.get_row(1024).value(0).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
