// Row lookups as a table of cases, each run without a value index, with one on
// "domain", and with one on "domain" and one on "name" (where the narrower of
// the two supplies the candidates): find, select, count, exists_prefix and
// select_not agree with each other and with the order of the pairs; sizes and
// statistics.
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/db/table_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const str domain("domain");
const str name("name");
const str type("type");

// Rows on several pages; row ids with their (domain, name, type).
struct sample_row {
    int id;
    const char* domain;
    const char* name;
    const char* type;
};

const sample_row sample[] = {
    {5, "d1", "alice", "user"},
    {9, "d1", "bob", ""},
    {1023, "d2", "alice", "user"},
    {1024, "d1", "alice", "admin"},
    {2050, "d1", "alice", "user"},
    {2051, "D1", "carol", "user"},
    {2052, "d1 ", "dave", "user"},
    {3000, "", "erin", "user"},
};

// Which columns carry a value index.
enum class indexing { none, domain, domain_and_name };

void fill(table& t, indexing indexed) REQUIRES(ctrl_run_mutex)
{
    t.add_column(domain, indexed != indexing::none, false);
    t.add_column(name, indexed == indexing::domain_and_name, false);
    t.add_column(type, false, false);
    for (const sample_row& r : sample) {
        t.set(r.id, domain, str(r.domain), false);
        t.set(r.id, name, str(r.name), false);
        if (*r.type) t.set(r.id, type, str(r.type), false);
    }
}

struct lookup_case {
    const char* name;
    std::vector<const char*> pairs;
    std::set<int> rows;
};

const lookup_case lookup_cases[] = {
    {"one value", {"domain", "d1"}, {5, 9, 1024, 2050}},
    {"case and trailing blank differ", {"domain", "D1"}, {2051}},
    {"empty value finds a column never written", {"type", ""}, {9}},
    {"empty domain", {"domain", ""}, {3000}},
    {"absent value", {"domain", "d9"}, {}},
    {"two values", {"domain", "d1", "name", "alice"}, {5, 1024, 2050}},
    {"a narrow name in a wide domain", {"domain", "d1", "name", "bob"}, {9}},
    {"a wide name in a narrow domain", {"domain", "d2", "name", "alice"}, {1023}},
    {"absent second value", {"domain", "d1", "name", "zoe"}, {}},
    {"three values", {"domain", "d1", "name", "alice", "type", "user"}, {5, 2050}},
    {"undeclared column", {"domain", "d1", "nope", "alice"}, {}},
    {"undeclared first column", {"nope", ""}, {}},
    {"no row has both", {"domain", "d2", "name", "bob"}, {}},
};

std::vector<str> as_strs(const std::vector<const char*>& texts)
{
    std::vector<str> values;
    for (const char* text : texts) values.emplace_back(text);
    return values;
}

int find_by(const table& t, const std::vector<str>& p) REQUIRES(ctrl_run_mutex)
{
    switch (p.size()) {
    case 2: return t.find(p[0], p[1]);
    case 4: return t.find(p[0], p[1], p[2], p[3]);
    case 6: return t.find(p[0], p[1], p[2], p[3], p[4], p[5]);
    default: return t.find(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    }
}

std::set<int> select_by(const table& t, const std::vector<str>& p) REQUIRES(ctrl_run_mutex)
{
    switch (p.size()) {
    case 2: return t.select(p[0], p[1]);
    case 4: return t.select(p[0], p[1], p[2], p[3]);
    default: return t.select(p[0], p[1], p[2], p[3], p[4], p[5]);
    }
}

// The pairs in reverse order: a different first column, the same rows.
std::vector<str> reversed(const std::vector<str>& p)
{
    std::vector<str> r;
    for (size_t i = p.size(); i >= 2; i -= 2) {
        r.push_back(p[i - 2]);
        r.push_back(p[i - 1]);
    }
    return r;
}

class table_lookup : public ::testing::TestWithParam<indexing> {};

TEST_P(table_lookup, find_select_and_count_agree)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    fill(t, GetParam());
    for (const lookup_case& test : lookup_cases) {
        SCOPED_TRACE(test.name);
        const std::vector<str> p = as_strs(test.pairs);
        const int lowest = test.rows.empty() ? 0 : *test.rows.begin();
        EXPECT_EQ(select_by(t, p), test.rows);
        EXPECT_EQ(find_by(t, p), lowest);
        EXPECT_EQ(select_by(t, reversed(p)), test.rows);
        EXPECT_EQ(find_by(t, reversed(p)), lowest);
        if (p.size() == 2) {
            EXPECT_EQ(t.count(p[0], p[1]), int(test.rows.size()));
        } else if (p.size() == 4) {
            EXPECT_EQ(t.count(p[0], p[1], p[2], p[3]), int(test.rows.size()));
        } else if (p.size() == 6) {
            // Once more as a four-pair find (the last pair repeats the first).
            EXPECT_EQ(t.find(p[0], p[1], p[2], p[3], p[4], p[5], p[0], p[1]), lowest);
        }
    }
}

TEST_P(table_lookup, the_lowest_id_wins_and_changes_are_seen)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    fill(t, GetParam());
    EXPECT_EQ(t.find(domain, str("d1")), 5);
    t.remove(5);
    EXPECT_EQ(t.find(domain, str("d1")), 9);
    t.set(9, domain, str("d3"), false);
    EXPECT_EQ(t.find(domain, str("d1")), 1024);
    EXPECT_EQ(t.find(domain, str("d3")), 9);
    EXPECT_EQ(t.count(domain, str("d1")), 2);

    // A row added and never written is found under the empty value.
    const int id = t.add(false);
    EXPECT_EQ(t.find(type, str()), 9);
    EXPECT_EQ(t.select(type, str()), (std::set<int>{9, id}));
    EXPECT_TRUE(t.select(domain, str()).count(id));
}

TEST_P(table_lookup, select_not_and_prefixes)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    fill(t, GetParam());
    EXPECT_EQ(t.select_not(domain, str("d1")), (std::set<int>{1023, 2051, 2052, 3000}));
    EXPECT_EQ(t.select_not(type, str()), (std::set<int>{5, 1023, 1024, 2050, 2051, 2052, 3000}));
    EXPECT_EQ(t.select_not(domain, str("nobody")).size(), std::size(sample));
    EXPECT_TRUE(t.select_not(str("nope"), str()).empty());

    struct prefix_case {
        const char* domain;
        const char* prefix;
        bool found;
    };
    const prefix_case cases[] = {
        {"d1", "", true},        {"d1", "al", true},     {"d1", "alice", true},
        {"d1", "alicee", false}, {"d1", "car", false},   {"D1", "car", true},
        {"d9", "", false},       {"d2", "bob", false},   {"", "e", true},
    };
    for (const prefix_case& test : cases) {
        SCOPED_TRACE(std::string(test.domain) + "/" + test.prefix);
        EXPECT_EQ(t.exists_prefix(domain, str(test.domain), name, str(test.prefix)), test.found);
    }
    EXPECT_FALSE(t.exists_prefix(domain, str("d1"), str("nope"), str()));
}

TEST_P(table_lookup, an_empty_table)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    const bool indexed = GetParam() != indexing::none;
    t.add_column(domain, indexed, false);
    t.add_column(name, true, false);
    EXPECT_EQ(t.find(domain, str()), 0);
    EXPECT_TRUE(t.select().empty());
    EXPECT_TRUE(t.select(domain, str()).empty());
    EXPECT_TRUE(t.select_not(domain, str("x")).empty());
    EXPECT_EQ(t.count(domain, str()), 0);
    EXPECT_EQ(t.size(), 0);
    EXPECT_EQ(t.get_statistics(), str(indexed ? "idx=1 size=0 col=2 0 0" : "idx=1 size=0 col=2 0"));
}

INSTANTIATE_TEST_SUITE_P(index_or_scan, table_lookup,
                         ::testing::Values(indexing::none, indexing::domain, indexing::domain_and_name),
                         [](const auto& info) {
                             switch (info.param) {
                             case indexing::none: return "scanned";
                             case indexing::domain: return "indexed";
                             default: return "two_indexes";
                             }
                         });

TEST(table_lookup_all, select_all_and_sizes)
{
    mutex_guard control(ctrl_run_mutex);
    table t(false);
    fill(t, indexing::domain);
    const std::set<int> all = t.select();
    EXPECT_EQ(all, (std::set<int>{5, 9, 1023, 1024, 2050, 2051, 2052, 3000}));
    EXPECT_EQ(t.size(), int(all.size()));
    EXPECT_EQ(t.get_size(), t.size());
}

TEST(table_lookup_all, statistics_line)
{
    mutex_guard control(ctrl_run_mutex);
    // Next id 25, 20 rows, 12 columns, indexes holding 18 and 3 values.
    table t(false);
    for (int i = 0; i < 12; i++) t.add_column(str::sprintf("c%d", str::make_arg(i)), i == 2 || i == 7, false);
    for (int id = 1; id <= 20; id++) {
        t.set(id, str("c2"), str(std::min(id, 18), 0), false);
        t.set(id, str("c7"), str(id % 3, 0), false);
    }
    for (int i = 0; i < 4; i++) t.remove(t.add(false));
    EXPECT_EQ(t.get_statistics(), str("idx=25 size=20 col=12 18 3"));
    // A value that no row holds any more no longer counts.
    t.set(18, str("c2"), str("17"), false);
    t.set(19, str("c2"), str("17"), false);
    t.set(20, str("c2"), str("17"), false);
    EXPECT_EQ(t.get_statistics(), str("idx=25 size=20 col=12 17 3"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
