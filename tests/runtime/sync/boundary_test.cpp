// The registry of boundaries: a boundary named with its members is found in
// the registry, and exactly its empty members are reported, in name order.
#include "runtime/sync/boundary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace VANTREL_TEST_FILE_ID {

namespace {

struct sample_functions {
    void (*start)() = nullptr;
    int (*count)(int) = nullptr;
    bool (*ask)(const char*) = nullptr;
};
sample_functions sample_hooks;

}  // namespace

VANTREL_BOUNDARY(sample_hooks, start, count, ask)

namespace {

std::vector<std::string> sample_gaps()
{
    std::vector<std::string> gaps;
    for (const boundary_gap& gap : empty_boundary_members())
        if (std::strcmp(gap.boundary, "sample_hooks") == 0) gaps.emplace_back(gap.member);
    return gaps;
}

TEST(boundary_registry, the_empty_members_of_a_registered_boundary_are_listed_until_it_is_installed)
{
    const boundary* found = nullptr;
    for (const boundary* entry = first_boundary(); entry != nullptr; entry = next_boundary(*entry))
        if (std::strcmp(entry->name, "sample_hooks") == 0) found = entry;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->count, 3u);

    sample_hooks = sample_functions();
    EXPECT_EQ(sample_gaps(), (std::vector<std::string>{"ask", "count", "start"}));

    // One call fills what the owner has; what it leaves out stays empty.
    install_boundary(sample_hooks, {.start = [] {}, .count = [](int value) { return value; }});
    EXPECT_EQ(sample_gaps(), (std::vector<std::string>{"ask"}));
    EXPECT_EQ(sample_hooks.count(4), 4);

    install_boundary(sample_hooks, {.start = [] {}, .count = [](int) { return 0; }, .ask = [](const char*) {
                                        return true;
                                    }});
    EXPECT_TRUE(sample_gaps().empty());
    sample_hooks = sample_functions();
}

std::vector<std::string> sample_declarations()
{
    std::vector<std::string> found;
    for (const unused_boundary_member& entry : unused_boundary_members()) {
        if (entry.boundary == nullptr || std::strcmp(entry.boundary, "sample_hooks") != 0) continue;
        found.push_back(std::string(entry.member) + (entry.known ? "" : "?") + ": " + entry.reason);
    }
    return found;
}

TEST(boundary_registry, an_owner_declares_the_members_it_never_fills_until_it_installs_again)
{
    install_boundary(sample_hooks, {.start = [] {}}, {"never asked here", {"count", "ask", "cuont"}});
    EXPECT_EQ(sample_gaps(), (std::vector<std::string>{"ask", "count"}));
    // Sorted by name; a name the boundary does not have is marked unknown.
    EXPECT_EQ(sample_declarations(), (std::vector<std::string>{"ask: never asked here", "count: never asked here",
                                                               "cuont?: never asked here"}));
    // A new installation replaces the declarations, and one without any
    // withdraws them.
    install_boundary(sample_hooks, {.start = [] {}}, {"other", {"ask"}});
    EXPECT_EQ(sample_declarations(), (std::vector<std::string>{"ask: other"}));
    install_boundary(sample_hooks, {.start = [] {}});
    EXPECT_TRUE(sample_declarations().empty());
    // A table outside the registry is declared without a boundary's name.
    sample_functions loose;
    install_boundary(loose, {}, {"loose", {"start"}});
    bool seen = false;
    for (const unused_boundary_member& entry : unused_boundary_members())
        seen = seen || (entry.boundary == nullptr && std::strcmp(entry.member, "start") == 0 && !entry.known);
    EXPECT_TRUE(seen);
    install_boundary(loose, {});
    sample_hooks = sample_functions();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
