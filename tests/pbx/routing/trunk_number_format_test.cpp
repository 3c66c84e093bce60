// Number formats of trunks: every format by the codes of the trunk's domain,
// numbers that cannot be made global, and a trunk without a domain.
#include "pbx/routing/trunk_number_format.h"

#include <gtest/gtest.h>

#include "tests/pbx/routing/trunk_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class trunk_number_format : public trunk_fixture {};

TEST_F(trunk_number_format, formats_follow_the_codes_of_the_trunks_domain)
{
    const int berlin = make_domain("berlin.example.test");
    domains.set(berlin, domains_col::country_code, str("49"), false);
    domains.set(berlin, domains_col::area_code, str("30"), false);
    set_codes("1", "212");
    const int german = add_trunk({{trunks_col::domain, ""}});
    trunks.set(german, trunks_col::domain, str(berlin, 1), false);
    const int american = add_trunk({});
    struct format_case {
        int trunk;
        const char* number;
        const char* format;
        const char* expected;
    };
    const format_case cases[] = {
        {german, "+493012345678", "row", "12345678"},
        {german, "+4989123456", "row", "089123456"},
        {german, "+14155550123", "row", "0014155550123"},
        {german, "+493012345678", "row2", "00493012345678"},
        {german, "+493012345678", "", "03012345678"},
        {german, "+14155550123", "", "0014155550123"},
        {german, "+493012345678", "noplus", "493012345678"},
        {german, "+493012345678", "plus", "+493012345678"},
        {german, "+493012345678", "norewrite", "+493012345678"},
        {german, "+493012345678", "ROW", "03012345678"},  // names are case-sensitive
        {american, "+14155550123", "nanpa", "4155550123"},
        {american, "+14155550123", "nanpa2", "14155550123"},
        {american, "+442071234567", "nanpa", "011442071234567"},
        {american, "+442071234567", "nanpa2", "011442071234567"},
        {american, "+14155550123", "", "4155550123"},
        {american, "4155550123", "nanpa", "4155550123"},
        {american, "4155550123", "plus", "+14155550123"},
        {german, "211", "row", "211"},
        {american, "211", "plus", "211"},
        {american, "", "plus", ""},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.format);
        EXPECT_EQ(text_of(to_trunk_format(c.trunk, str(c.format), str(c.number))), c.expected);
    }
}

TEST_F(trunk_number_format, an_area_code_kept_with_its_zero_never_matches_and_no_area_gives_national_forms)
{
    set_codes("49", "030");
    const int trunk = add_trunk({});
    EXPECT_EQ(text_of(to_trunk_format(trunk, str("row"), str("+493012345678"))), "03012345678");
    set_codes("49", "");
    EXPECT_EQ(text_of(to_trunk_format(trunk, str("row"), str("+493012345678"))), "03012345678");
}

TEST_F(trunk_number_format, a_trunk_without_a_domain_formats_only_global_numbers)
{
    const int trunk = add_trunk({{trunks_col::domain, "99"}});
    EXPECT_EQ(text_of(to_trunk_format(trunk, str("row"), str("+493012345678"))), "00493012345678");
    EXPECT_EQ(text_of(to_trunk_format(trunk, str(""), str("+493012345678"))), "00493012345678");
    EXPECT_EQ(text_of(to_trunk_format(trunk, str("nanpa"), str("+14155550123"))), "4155550123");
    EXPECT_EQ(text_of(to_trunk_format(trunk, str("nanpa"), str("4155550123"))), "4155550123");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
