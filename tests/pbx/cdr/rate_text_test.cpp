// Rate tables as text (export, import, their round trip), the lookup of a
// number's rate, and the money arithmetic in the ordinary signed form.
#include "pbx/cdr/rate_text.h"

#include <gtest/gtest.h>

#include <vector>

#include <string>

#include "pbx/calls/account_credit.h"
#include "pbx/routing/credit_check.h"
#include "tests/pbx/cdr/cdr_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class rate_text : public cdr_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        cdr_fixture::SetUp();
        rates.clear();
        trunk = trunks.add(false);
        trunks.set(trunk, trunks_col::domain, str(example, 1), true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        rates.clear();
        cdr_fixture::TearDown();
    }
    int add_rate(const char* prefix, const char* dir, const char* name = "r") REQUIRES(ctrl_run_mutex)
    {
        const int rate = rates.add(false);
        rates.set(rate, rates_col::trunk, str(trunk, 1), false);
        rates.set(rate, rates_col::name, str(name), false);
        rates.set(rate, rates_col::prefix, str(prefix), false);
        rates.set(rate, rates_col::price, str("0.05"), false);
        rates.set(rate, rates_col::dir, str(dir), true);
        return rate;
    }
    // The trunk's rows as "name|prefix|price|period|upfront|dir" lines.
    std::string rows_of(int of_trunk) REQUIRES(ctrl_run_mutex)
    {
        std::string out;
        for (int rate : rates.select(rates_col::trunk, str(of_trunk, 1))) {
            for (const rates_col column : {rates_col::name, rates_col::prefix, rates_col::price, rates_col::period, rates_col::upfront, rates_col::dir})
                out += text_of(rates.get(rate, column)) + "|";
            out += "\n";
        }
        return out;
    }
    int trunk = 0;
};

TEST(amounts, sums_differences_and_comparisons_keep_the_ordinary_signed_form)
{
    const struct {
        const char* a;
        const char* b;
        const char* sum;
        const char* difference;
        bool below;
    } cases[] = {
        {"1.5", "2.25", "3.75", "-0.75", true},
        {"", "7", "7", "-7", true},
        {"3", "4", "7", "-1", true},
        {"1.20", "3.50", "4.70", "-2.30", true},
        {"5", "", "5", "5", false},
        {"5.00", "0.50", "5.50", "4.50", false},
        {"0.20", "0.50", "0.70", "-0.30", true},
        {"0.75", "0.5", "1.25", "0.25", false},
        {"2", "0.10", "2.10", "1.90", false},
        {"0.10", "0.10", "0.20", "0.00", false},
        {"-2.30", "1.70", "-0.60", "-4.00", true},
        {"-0.30", "-0.50", "-0.80", "0.20", false},
        // Beyond 32 bits: credits of large installations still add up.
        {"5000000000.01", "0.02", "5000000000.03", "4999999999.99", false},
        // Near the limit a finer fraction would pass 64 bits: the result
        // drops the fraction it cannot hold, never wraps.
        {"999999999999999999", "0.000001", "999999999999999999", "999999999999999998", false},
        {"-999999999999999999", "0.5", "-999999999999999998", "-999999999999999999", true},
        // Nineteen and twenty digits are no amount: they count as none.
        {"9999999999999999999", "1", "1", "-1", true},
        {"2", "99999999999999999999", "2", "2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_of(add_amounts(str(c.a), str(c.b))), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(text_of(subtract_amounts(str(c.a), str(c.b))), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(amount_is_below(str(c.a), str(c.b)), c.below) << c.a << " < " << c.b;
    }
}

TEST_F(rate_text, the_longest_prefix_of_the_direction_wins_and_the_star_rate_serves_either)
{
    const int germany = add_rate("+49", "");
    const int berlin = add_rate("+4930", "");
    const int berlin_again = add_rate("+4930", "");
    const int anywhere = add_rate("*", "i");
    const int inbound_berlin = add_rate("+4930", "i");
    const struct {
        const char* number;
        bool outgoing;
        int rate;
        const char* logged;  // the billing log's line at level 7
    } cases[] = {
        // the older of two equal prefixes
        {"+493012345", true, berlin, "Found rate for destination +493012345"},
        {"+4940123", true, germany, "Found rate for destination +4940123"},
        // the catch-all of the other direction
        {"+3312345", true, anywhere, "Found wildcard rate for destination +3312345"},
        {"+493012345", false, inbound_berlin, "Found rate for destination +493012345"},
        // the outgoing +49 row is not for inbound calls
        {"+4940123", false, anywhere, "Found wildcard rate for destination +4940123"},
    };
    system_log_capture log({log_category::BILL});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        log.clear();
        EXPECT_EQ(find_rate(trunk, str(c.number), c.outgoing), c.rate);
        EXPECT_EQ(log.level_in(log_category::BILL, c.logged), 7);
        EXPECT_EQ(log.count_containing("rate for destination"), 1);
    }
    EXPECT_NE(berlin_again, 0);
    delete_trunk_rates(trunk);
    EXPECT_FALSE(trunk_has_rates(trunk));
    log.clear();
    EXPECT_EQ(find_rate(trunk, str("+493012345"), true), 0);
    EXPECT_EQ(log.level_in(log_category::BILL, "Found no rate for destination +493012345"), 7);
}

TEST_F(rate_text, import_reads_the_currency_skips_bad_records_and_export_writes_them_back)
{
    import_rates(trunk, str("#currency: EUR\r\nMobile,+491,0.20,60,0.10,I\r\nBad,abc,0.1\r\n"
                            "Odd,49 ,1.5.7\r\nHalf,+1,.5\r\n# a comment\r\n\"Land, fixed\",+4930,0.02,,,\r\n"
                            "\"Two\r\nlines\",*,1\r\n"));
    EXPECT_EQ(rows_of(trunk),
              "Mobile|+491|0.20|60|0.10|i|\n"
              "Odd|49 |1.5.7||||\n"
              "Land, fixed|+4930|0.02||||\n"
              "Two\r\nlines|*|1||||\n");
    EXPECT_EQ(text_of(trunks.get(trunk, trunks_col::cur)), "EUR");

    const str exported = export_rates(trunk);
    EXPECT_EQ(text_of(exported),
              "#Currency: EUR\r\nMobile,+491,0.20,60,0.10,i\r\nOdd,49 ,1.5.7\r\n\"Land, fixed\",+4930,0.02\r\n"
              "\"Two\r\nlines\",*,1\r\n");

    // Into another trunk: the same rows under new ids, and the same currency.
    const int copy = trunks.add(false);
    trunks.set(copy, trunks_col::domain, str(example, 1), true);
    import_rates(copy, exported);
    EXPECT_EQ(rows_of(copy), rows_of(trunk));
    EXPECT_EQ(text_of(trunks.get(copy, trunks_col::cur)), "EUR");
    EXPECT_EQ(text_of(export_rates(copy)), text_of(exported));

    // An existing trunk keeps its rows on import; the pages delete them first.
    import_rates(copy, str("Extra,+44,0.03\r\n"));
    EXPECT_EQ(rates.count(rates_col::trunk, str(copy, 1)), 5);
    EXPECT_EQ(text_of(trunks.get(copy, trunks_col::cur)), "USD");  // a text without currency line
    delete_trunk_rates(copy);
    EXPECT_EQ(rates.count(rates_col::trunk, str(copy, 1)), 0);
    EXPECT_EQ(rates.count(rates_col::trunk, str(trunk, 1)), 4);
}

TEST_F(rate_text, import_takes_the_separator_of_the_first_rate_line_and_names_the_lines_it_skipped)
{
    struct import_case {
        const char* text;
        const char* rows;
        std::vector<int> skipped;
    };
    const import_case cases[] = {
        // A spreadsheet of a language with a decimal comma writes semicolons.
        {"#Currency: EUR\r\nGermany mobile;+4917;0.12;60;0\r\nBad;abc;1\r\n\r\n\"Land; fixed\";+4930;0,02\r\n",
         "Germany mobile|+4917|0.12|60|0||\n", {3, 5}},
        {"Mobile,+491,0.20\nBad,abc,0.1\nIn,*,0.01,,,i\n", "Mobile|+491|0.20||||\nIn|*|0.01|||i|\n", {2}},
        {"Tab\t+44\t0.03\n", "Tab|+44|0.03||||\n", {}},
        // A record over two lines counts from its first.
        {"\"Two\nlines\";*;1\nx;y;z\n", "Two\nlines|*|1||||\n", {3}},
        // Rates without any separator at all are all refused.
        {"#Currency: USD\nGermany +49 0.05\n", "", {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        delete_trunk_rates(trunk);
        const rate_import imported = import_rates(trunk, str(c.text));
        EXPECT_EQ(rows_of(trunk), c.rows);
        EXPECT_EQ(imported.skipped_lines, c.skipped);
        EXPECT_EQ(imported.stored, int(rates.count(rates_col::trunk, str(trunk, 1))));
    }
}

TEST_F(rate_text, a_trunk_without_currency_exports_no_currency_line_and_reimports_as_usd)
{
    add_rate("+1", "", "US");
    const str exported = export_rates(trunk);
    EXPECT_EQ(text_of(exported), "US,+1,0.05\r\n");
    delete_trunk_rates(trunk);
    import_rates(trunk, exported);
    EXPECT_EQ(rows_of(trunk), "US|+1|0.05||||\n");
    EXPECT_EQ(text_of(trunks.get(trunk, trunks_col::cur)), "USD");
    import_rates(trunk, str("#Currency:\r\n"));  // an empty currency line empties the currency
    EXPECT_EQ(text_of(trunks.get(trunk, trunks_col::cur)), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
