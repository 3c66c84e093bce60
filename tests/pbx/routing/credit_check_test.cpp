// The credit check: the longest prefix wins, the catch-all rate, trunks
// without rates, missing rates, the period's default, the currency, and the
// credit that covers the upfront charge and the first period or not.
#include "pbx/routing/credit_check.h"

#include <gtest/gtest.h>

#include "tests/pbx/routing/trunk_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class credit_check : public trunk_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        trunk_fixture::SetUp();
        trunk = add_trunk({{trunks_col::name, "Carrier"}});
    }
    int add_rate(const char* prefix, const char* name, const char* price, const char* period = "",
                 const char* upfront = "", const char* direction = "") REQUIRES(ctrl_run_mutex)
    {
        return add_row(rates, {{rates_col::trunk, std::to_string(trunk).c_str()},
                               {rates_col::prefix, prefix},
                               {rates_col::name, name},
                               {rates_col::price, price},
                               {rates_col::period, period},
                               {rates_col::upfront, upfront},
                               {rates_col::dir, direction}});
    }
    int check(const char* number, rate_terms& terms, bool outgoing = true) REQUIRES(ctrl_run_mutex)
    {
        return check_credit(domain, anna, trunk, outgoing, str(number), str(number), terms);
    }
    int trunk = 0;
};

TEST_F(credit_check, the_longest_prefix_of_the_direction_wins)
{
    rate_terms terms;
    EXPECT_EQ(check("+493012345678", terms), credit_not_rated);
    EXPECT_TRUE(terms.name.empty());
    add_rate("+49", "Germany", "0.02");
    add_rate("+4930", "Berlin", "0.01", "30");
    add_rate("+4989", "Munich in", "0.03", "", "", "i");
    struct rate_case {
        const char* number;
        bool outgoing;
        int result;
        const char* name;
    };
    const rate_case cases[] = {
        {"+493012345678", true, credit_ok, "Berlin"},
        {"+4989123456", true, credit_ok, "Germany"},
        {"+4989123456", false, credit_ok, "Munich in"},
        {"+493012345678", false, credit_no_rate, ""},
        {"+14155550123", true, credit_no_rate, ""},
    };
    for (const rate_case& c : cases) {
        SCOPED_TRACE(c.number);
        rate_terms found;
        EXPECT_EQ(check(c.number, found, c.outgoing), c.result);
        EXPECT_EQ(text_of(found.name), c.name);
    }
    add_rate("*", "World", "0.20");
    rate_terms world;
    EXPECT_EQ(check("+14155550123", world), credit_ok);
    EXPECT_EQ(text_of(world.name), "World");
    EXPECT_EQ(text_of(world.period), "60");
    rate_terms berlin;
    check("+493012345678", berlin);
    EXPECT_EQ(text_of(berlin.period), "30");
}

TEST_F(credit_check, the_credit_must_cover_upfront_charge_and_price)
{
    add_rate("*", "World", "0.05", "60", "0.10");
    trunks.set(trunk, trunks_col::cur, str("USD"), false);
    rate_terms terms;
    users.set(anna, users_col::credit, str("0.15"), false);
    EXPECT_EQ(check("+14155550123", terms), credit_ok);
    EXPECT_EQ(text_of(terms.price), "0.05 USD");
    EXPECT_EQ(text_of(terms.upfront), "0.10");
    EXPECT_TRUE(admin_notices().empty());
    users.set(anna, users_col::credit, str("0.14"), false);
    EXPECT_EQ(check("+14155550123", terms), credit_too_little);
    ASSERT_EQ(admin_notices().size(), 1u);
    EXPECT_EQ(admin_notices()[0].which, setting::email_low_credit);
    EXPECT_EQ(admin_notices()[0].subject, "Not enough credit to place the call");
    EXPECT_EQ(admin_notices()[0].body, "Not enough credit to place call from 40@pbx.example.test to\r\n+14155550123.\r\n");
    // Without a limit of the account or the domain every call passes.
    users.set(anna, users_col::credit, str(), false);
    EXPECT_EQ(check("+14155550123", terms), credit_ok);
}

TEST_F(credit_check, an_empty_upfront_charge_needs_the_price_alone)
{
    add_rate("*", "World", "0.05");
    rate_terms terms;
    users.set(anna, users_col::credit, str("0.05"), false);
    EXPECT_EQ(check("+14155550123", terms), credit_ok);
    users.set(anna, users_col::credit, str("0.04"), false);
    EXPECT_EQ(check("+14155550123", terms), credit_too_little);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
