// A connection's request containers made on first write: reading one that
// was never made makes nothing, writing through any form makes it, and a
// reference handed out stays valid until the owner lets it go.
#include "web/server/made_on_use.h"

#include <gtest/gtest.h>

#include <list>
#include <map>

#include "core/string/str.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

void fill(std::map<str, str>& parameters)
{
    parameters[str("a")] = str("1");
}

TEST(made_on_use, reads_make_nothing_and_every_write_makes_the_container)
{
    made_on_use<std::map<str, str>> args;
    const auto& read_only = args;
    EXPECT_TRUE(read_only.empty());
    EXPECT_EQ(read_only.size(), 0u);
    EXPECT_TRUE(read_only.find(str("a")) == read_only.end());
    EXPECT_EQ(read_only.count(str("a")), 0u);
    EXPECT_TRUE(read_only.begin() == read_only.end());
    EXPECT_TRUE(read_only == (std::map<str, str>{}));
    args.clear();
    EXPECT_FALSE(args.made());

    // Through a reference to the container, as the query parser takes it.
    fill(args);
    EXPECT_TRUE(args.made());
    EXPECT_TRUE(args == (std::map<str, str>{{str("a"), str("1")}}));
    args[str("b")] = str("2");
    args = {{str("c"), str("3")}};
    EXPECT_EQ(args.size(), 1u);
    EXPECT_EQ(args.find(str("c"))->second, "3");
    args.release();
    EXPECT_FALSE(args.made());
    EXPECT_TRUE(args.empty());
}

TEST(made_on_use, clearing_keeps_a_reference_valid_and_only_release_lets_go)
{
    made_on_use<std::list<str>> parts;
    parts.push_back(str("<p>"));
    std::list<str>& held = parts;
    parts.clear();
    EXPECT_TRUE(parts.made());
    held.push_back(str("x"));
    parts.emplace_back("y");
    EXPECT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts.front(), "x");
    EXPECT_EQ(parts.back(), "y");
    parts.pop_back();
    std::list<str> copy = parts;
    EXPECT_EQ(copy, (std::list<str>{str("x")}));
    parts.release();
    EXPECT_FALSE(parts.made());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
