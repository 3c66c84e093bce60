// Telephone number forms of numbering plans given directly: trunk codes and
// country-code lengths. The domains' plans are tested with the accounts.
#include "runtime/locale/number_form.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/string/str.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(number_form, trunk_codes_given_directly)
{
    struct trunk_case {
        const char* country;
        const char* area;
        const char* number;
        const char* expected;
    };
    const trunk_case cases[] = {
        {"49", "0711", "0711123456", "+49711123456"},
        {"49", "0711", "123456", "+49711123456"},
        {"49", "-", "711123456", "+49711123456"},
        {"1", "617", "5551234", "+15551234"},
        {"1", "617", "7654321", "+16177654321"},
        {"1", "0617", "7654321", "7654321"},  // an area code of four characters does not fit
        {"abc", "30", "123456", "123456"},
        {"", "30", "0123456", "0123456"},
        {"1", "", "7654321", "7654321"},
    };
    for (const trunk_case& c : cases) {
        EXPECT_EQ(convert_to_global_format(str(c.country), str(c.area), str(c.number)), str(c.expected))
            << c.country << " " << c.area << " " << c.number;
    }
}

TEST(country_code, lengths_follow_e164)
{
    struct length_case {
        const char* number;
        int length;
    };
    const length_case cases[] = {
        {"+12", 1},   {"+1", 0},   {"+49", 2},    {"+353", 3}, {"+79", 1},  {"+21", 3}, {"+27", 2},
        {"+0123", 0}, {"49123", 0}, {"+x9", 0},   {"+4x", 0},  {"+99", 3},  {"+98", 2}, {"+96", 3},
        {"+86", 2},   {"+85", 3},  {"+420", 3},   {"+44", 2},  {"+598", 3}, {"+681", 3}, {"", 0},
    };
    for (const length_case& c : cases) EXPECT_EQ(country_code_length(str(c.number)), c.length) << c.number;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
