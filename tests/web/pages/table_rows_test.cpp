// The row joiners: byte order of the keys (upper case before lower case, a
// key before the longer keys it begins), numbering, wrapping and the reverse.
#include "web/pages/table_rows.h"

#include <gtest/gtest.h>

#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

row_map sample_rows()
{
    row_map rows;
    rows[str("a")] = str("<td>a</td>");
    rows[str("B")] = str("<td>B</td>");
    rows[str("ab")] = str("<td>ab</td>");
    rows[str("a")] = str("<td>a2</td>");  // the last one stored wins
    return rows;
}

TEST(table_rows, joins_in_byte_order_numbered_and_wrapped_as_asked)
{
    const struct {
        bool wrap, number;
        const char* expected;
    } cases[] = {
        {true, true,
         "<tr><td>1</td><td>B</td></tr>\r\n<tr><td>2</td><td>a2</td></tr>\r\n<tr><td>3</td><td>ab</td></tr>\r\n"},
        {true, false, "<tr><td>B</td></tr>\r\n<tr><td>a2</td></tr>\r\n<tr><td>ab</td></tr>\r\n"},
        {false, true, "<td>1</td><td>B</td>\r\n<td>2</td><td>a2</td>\r\n<td>3</td><td>ab</td>\r\n"},
        {false, false, "<td>B</td>\r\n<td>a2</td>\r\n<td>ab</td>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "wrap " << c.wrap << " number " << c.number);
        EXPECT_EQ(text_of(html_table_rows(sample_rows(), c.wrap, c.number)), c.expected);
    }
    EXPECT_EQ(text_of(html_table_rows(row_map(), true, true)), "");
}

TEST(table_rows, reverse_starts_from_the_last_key)
{
    row_map rows;
    for (const char* key : {"1", "2", "3"}) rows[str(key)] = str(key);
    EXPECT_EQ(text_of(html_table_rows_reverse(rows, true)), "<tr>3</tr>\r\n<tr>2</tr>\r\n<tr>1</tr>\r\n");
    EXPECT_EQ(text_of(html_table_rows_reverse(rows, false)), "3\r\n2\r\n1\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
