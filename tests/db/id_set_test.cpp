// The value index's id set against std::set: sequences of inserts and
// erases (rising, falling, scattered, growing past several chunks and
// shrinking back to ids held in place) leave the same ids, and every walk
// and bound agrees; copies and moves keep their ids apart.
#include "db/id_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

// Every view of the set against the model.
void expect_same(const id_set& ids, const std::set<int>& model)
{
    ASSERT_EQ(ids.size(), int(model.size()));
    EXPECT_EQ(ids.empty(), model.empty());
    EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()), std::vector<int>(model.begin(), model.end()));
    EXPECT_EQ(std::vector<int>(ids.rbegin(), ids.rend()), std::vector<int>(model.rbegin(), model.rend()));
    // Bounds around every id and between them.
    std::vector<int> probes{0, 1, -5, 2147483647};
    for (int id : model) {
        probes.push_back(id - 1);
        probes.push_back(id);
        probes.push_back(id + 1);
    }
    for (int probe : probes) {
        auto lower = model.lower_bound(probe);
        auto upper = model.upper_bound(probe);
        auto our_lower = ids.lower_bound(probe);
        auto our_upper = ids.upper_bound(probe);
        ASSERT_EQ(our_lower == ids.end(), lower == model.end()) << probe;
        ASSERT_EQ(our_upper == ids.end(), upper == model.end()) << probe;
        if (lower != model.end()) {
            EXPECT_EQ(*our_lower, *lower) << probe;
        }
        if (upper != model.end()) {
            EXPECT_EQ(*our_upper, *upper) << probe;
        }
        // Stepping back from a bound reaches the id below it.
        if (lower != model.begin()) {
            EXPECT_EQ(*std::prev(our_lower), *std::prev(lower)) << probe;
        }
        EXPECT_EQ(ids.contains(probe), model.count(probe) == 1) << probe;
    }
}

// A fixed generator, so that a failing sequence can be replayed.
struct sequence {
    uint32_t state;
    int next(int range)
    {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(range));
    }
};

struct case_of_ids {
    const char* name;
    int count;
    // The i-th id to insert.
    int (*id)(int i, sequence& random);
};

const case_of_ids cases[] = {
    {"rising", 3000, [](int i, sequence&) { return i + 1; }},
    {"falling", 3000, [](int i, sequence&) { return 3000 - i; }},
    {"scattered", 4000, [](int, sequence& random) { return random.next(5000) + 1; }},
    {"in pairs far apart", 2000, [](int i, sequence&) { return (i % 2) ? 1000000 + i : 1000000 - i; }},
    {"few", 3, [](int i, sequence&) { return 7 - 2 * i; }},
};

TEST(id_set, agrees_with_std_set_through_inserts_and_erases)
{
    for (const case_of_ids& c : cases) {
        SCOPED_TRACE(c.name);
        sequence random{12345};
        id_set ids;
        std::set<int> model;
        for (int i = 0; i < c.count; i++) {
            const int id = c.id(i, random);
            EXPECT_EQ(ids.insert(id), model.insert(id).second);
        }
        expect_same(ids, model);
        // Every other id goes, then the rest in scattered order, with checks
        // as the set crosses back to ids held in place.
        std::vector<int> present(model.begin(), model.end());
        for (size_t i = 0; i < present.size(); i += 2) {
            EXPECT_TRUE(ids.erase(present[i]));
            model.erase(present[i]);
        }
        EXPECT_FALSE(ids.erase(present[0]));
        expect_same(ids, model);
        while (!model.empty()) {
            std::vector<int> left(model.begin(), model.end());
            const int id = left[size_t(random.next(int(left.size())))];
            EXPECT_TRUE(ids.erase(id));
            model.erase(id);
            if (model.size() < 6) expect_same(ids, model);
        }
        expect_same(ids, model);
        EXPECT_TRUE(ids.insert(42));
        model.insert(42);
        expect_same(ids, model);
    }
}

TEST(id_set, copies_and_moves_keep_their_ids_apart)
{
    for (int count : {0, 1, 2, 3, 2000}) {
        SCOPED_TRACE(count);
        id_set original;
        std::set<int> model;
        for (int i = 1; i <= count; i++) {
            original.insert(i * 3);
            model.insert(i * 3);
        }
        id_set copy(original);
        copy.insert(1);
        expect_same(original, model);
        id_set assigned;
        assigned.insert(99);
        assigned = original;
        expect_same(assigned, model);
        id_set moved(std::move(assigned));
        expect_same(moved, model);
        id_set target;
        for (int i = 0; i < 10; i++) target.insert(i);
        target = std::move(moved);
        expect_same(target, model);
        std::set<int> with_one = model;
        with_one.insert(1);
        expect_same(copy, with_one);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
