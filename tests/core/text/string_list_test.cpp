// Splitting and joining lists of str, and membership in separated lists.
#include "core/text/string_list.h"

#include <gtest/gtest.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(split_vector, keeps_empty_items)
{
    struct {
        const char* text;
        std::vector<str> items;
    } cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {",", {"", ""}},
        {"abc", {"abc"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_vector(c.text, ','), c.items) << c.text;
        // Joining gives the text back, empty items included.
        EXPECT_EQ(join_vector(c.items, ','), c.text) << c.text;
    }
}

TEST(split_list, drops_empty_pieces)
{
    EXPECT_EQ(split_list(",,a,,b,", ','), (std::list<str>{"a", "b"}));
    EXPECT_EQ(split_list("b a b", ' '), (std::list<str>{"b", "a", "b"}));
    EXPECT_TRUE(split_list(",,,", ',').empty());
    EXPECT_TRUE(split_list("", ',').empty());
    EXPECT_EQ(split_set("b a b  c", ' '), (std::set<str>{"a", "b", "c"}));
}

TEST(join_list, puts_no_separator_before_the_first_text)
{
    const std::list<str> items = {"", "a", "b"};
    EXPECT_EQ(join_list(items), "a b");
    EXPECT_EQ(join_list(items, ','), "a,b");
    EXPECT_EQ(join_vector(std::vector<str>(items.begin(), items.end()), ' '), " a b");
    EXPECT_EQ(join_list({}), "");
    // Set order is byte order, upper case before lower case.
    EXPECT_EQ(join_set({"b", "B", "a", "ab"}), "B a ab b");
    EXPECT_EQ(join_set({"x", "y"}, ';'), "x;y");
}

TEST(list_contains, compares_whole_pieces)
{
    EXPECT_TRUE(list_contains("a,bc", "bc", ','));
    EXPECT_TRUE(list_contains(",,a,,", "a", ','));
    EXPECT_FALSE(list_contains("a,bc", "b", ','));
    EXPECT_FALSE(list_contains("a,bc", "", ','));
    EXPECT_FALSE(list_contains("a,bc", "A", ','));
    EXPECT_FALSE(list_contains("", "a", ','));
}

TEST(in_word_list, empty_list_allows_everything)
{
    EXPECT_TRUE(in_word_list("anything", ""));
    EXPECT_TRUE(in_word_list("sip", "udp  sip tls"));
    EXPECT_FALSE(in_word_list("si", "udp sip tls"));
    EXPECT_FALSE(in_word_list("", "udp sip"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
