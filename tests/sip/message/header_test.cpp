// Tests of the header name/value pair: a plain value whose copies share their
// text until one of them is written, and whose empty form is a valid entry.
#include <gtest/gtest.h>

#include <vector>

#include "sip/message/header.h"
#include "sip/message/sip_message.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(header_test, copies_are_independent_values)
{
    header original(str("Subject"), str("lunch"));
    header copy = original;
    copy.value.append('!');
    copy.name = "X-Other";
    EXPECT_EQ(original.name, "Subject");
    EXPECT_EQ(original.value, "lunch");
    EXPECT_EQ(copy.value, "lunch!");

    std::vector<header> list(3, original);
    list[1].value.set_at(0, 'p');
    EXPECT_EQ(list[0].value, "lunch");
    EXPECT_EQ(list[1].value, "punch");
}

TEST(header_test, empty_pair_is_an_entry_until_a_header_is_set)
{
    header blank;
    EXPECT_TRUE(blank.name.empty());
    EXPECT_TRUE(blank.value.empty());

    sip_message message;
    message.other_headers.push_back(blank);
    message.other_headers.push_back(header(str("X-Keep"), str()));
    // Values are compared byte for byte, names ignoring case.
    EXPECT_EQ(message.get_other_header("x-keep", ""), "");
    EXPECT_EQ(message.get_other_headers("X-KEEP", "", false, ',').size(), 1u);
    message.set_other_header(str("Subject"), str("a"));
    ASSERT_EQ(message.other_headers.size(), 2u);
    EXPECT_EQ(message.other_headers[0].name, "X-Keep");
    EXPECT_EQ(message.other_headers[1].name, "Subject");
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
