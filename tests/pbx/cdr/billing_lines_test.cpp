// Billing lines of charged legs, the daily usage samples with the bills they
// queue, test bills, and the configuration row a domain is billed with.
#include "pbx/cdr/billing_lines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class billing : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        // Only GMT without the zone file; enough for dates of GMT domains.
        load_timezones();
        billcfg.clear();
        billdata.clear();
        billcdr.clear();
        billjob.clear();
        domain = make_domain("pbx.example.test");
        domains.set(domain, domains_col::billing_email, str("billing@example.test"), false);
        const int config = billcfg.add(false);
        billcfg.set(config, billcfg_col::domain, str(domain, 1), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        billcfg.clear();
        billdata.clear();
        billcdr.clear();
        billjob.clear();
        billing_clock = atimestamp::now;
        accounts_fixture::TearDown();
    }
    // The expected rows name their columns; a name the table lacks fails.
    template <class C>
    std::map<std::string, std::string> row_of(const typed_table<C>& t, int row, std::initializer_list<const char*> columns)
        REQUIRES(ctrl_run_mutex)
    {
        std::map<std::string, std::string> values;
        for (const char* column : columns) values[column] = text_of(t.get(row, t.column_named(str(column)).value()));
        return values;
    }
    void sample(int year, int month, int day, int ext = 3) REQUIRES(ctrl_run_mutex)
    {
        count_domain_usage(domain, month, day, year, ext, 0, 1, 1, 1, 2);
    }
    std::vector<std::string> jobs() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> found;
        for (int row = billjob.first(); row != 0; row = billjob.next(row))
            found.push_back(text_of(billjob.get(row, billjob_col::domain)) + " " + text_of(billjob.get(row, billjob_col::year)) +
                            "/" + text_of(billjob.get(row, billjob_col::month)) + " " +
                            text_of(billjob.get(row, billjob_col::status)) + " " + text_of(billjob.get(row, billjob_col::test)));
        return found;
    }

    int domain = 0;
};

TEST_F(billing, a_charged_leg_leaves_one_line_in_its_local_month)
{
    const struct {
        const char* name;
        const char* price;
        const char* rate;
        const char* line;  // null: no line
    } cases[] = {
        {"priced", "0.02", "US", "2016-02-01;09:20:00;41;6175551234;0.02;0.12\n"},
        {"without a price text", "", "US/100/5.00", "2016-02-01;09:20:00;41;6175551234;;0.12\n"},
        {"without a rate", "0.02", "", nullptr},
    };
    for (const auto& c : cases) {
        billcdr.clear();
        write_billing_line(domain, str("1454318400.0"), str("\"Carl\" <sip:41@pbx.example.test>;tag=9"),
                           str("<sip:6175551234@pbx.example.test;user=phone>"), str("0.12"), str(c.price),
                           str(c.rate), 6);
        if (!c.line) {
            EXPECT_EQ(billcdr.get_size(), 0) << c.name;
            continue;
        }
        ASSERT_EQ(billcdr.get_size(), 1) << c.name;
        const std::map<std::string, std::string> expected = {
            {"d", std::to_string(domain)}, {"s", "1454318400.0"}, {"y", "201602"}, {"m", "6"},
            {"r", c.price},                {"c", "0.12"},         {"t", c.rate},   {"l", c.line},
        };
        EXPECT_EQ(row_of(billcdr, billcdr.first(), {"d", "s", "y", "m", "r", "c", "t", "l"}), expected) << c.name;
    }
}

// A dialled number is percent-decoded: its ";" and line breaks must not add
// fields or lines to the bill.
TEST_F(billing, a_dialled_number_stays_one_field_of_one_line)
{
    write_billing_line(domain, str("1454318400.0"), str("<sip:41@pbx.example.test>"),
                       str("<sip:617%0A2016-02-01;00:00:00;x;y;;-500.00@pbx.example.test>"), str("0.12"),
                       str("0.02"), str("US"), 6);
    ASSERT_EQ(billcdr.get_size(), 1);
    // The user part ends at the first ":" (a password follows it in a URI).
    EXPECT_EQ(text_of(billcdr.get(billcdr.first(), billcdr_col::l)), "2016-02-01;09:20:00;41;6172016-02-0100;0.02;0.12\n");
}

TEST_F(billing, the_configuration_row_is_the_domains_own_else_the_default)
{
    system_log_capture log;
    const int own = billcfg.first();
    const int fallback = billcfg.add(false);
    EXPECT_EQ(check_billing_config(domain), own);
    billcfg.remove(own);
    EXPECT_EQ(check_billing_config(domain), fallback);
    billcfg.remove(fallback);
    EXPECT_EQ(check_billing_config(domain), 0);
    EXPECT_EQ(log.level_of("No billing information available for domain pbx.example.test"), 2);
    domains.set(domain, domains_col::billing_email, str(), false);
    billcfg.add(false);
    EXPECT_EQ(check_billing_config(domain), 0);
    EXPECT_EQ(log.level_of("No billing email available for domain pbx.example.test"), 2);
}

TEST_F(billing, daily_samples_add_up_once_a_day_and_a_new_month_queues_the_bill_of_the_last)
{
    // The very first sample: the billing start, a usage row, no job.
    sample(2016, 12, 30);
    EXPECT_EQ(text_of(domains.get(domain, domains_col::billing_start)), "2016-12-30");
    ASSERT_EQ(billdata.get_size(), 1);
    const int december = billdata.first();
    EXPECT_TRUE(jobs().empty());
    // Again the same day: nothing changes.
    sample(2016, 12, 30, 50);
    sample(2016, 12, 31);
    const std::map<std::string, std::string> counted = {
        {"domain", std::to_string(domain)}, {"month", "12"}, {"year", "2016"}, {"day", "31"}, {"read", "2"},
        {"ext", "6"}, {"extm", "2"}, {"extr", "0"}, {"extc", "2"}, {"acd", "2"}, {"conf", "4"},
    };
    EXPECT_EQ(row_of(billdata, december,
                     {"domain", "month", "year", "day", "read", "ext", "extm", "extr", "extc", "acd", "conf"}),
              counted);

    // The first sample of January queues December's bill over the year's end.
    sample(2017, 1, 1);
    EXPECT_EQ(jobs(), std::vector<std::string>{std::to_string(domain) + " 2016/12 init "});
    ASSERT_EQ(billdata.get_size(), 2);
    const int january = billdata.next(december);
    EXPECT_EQ(text_of(billdata.get(january, billdata_col::read)), "1");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::billing_start)), "2016-12-30");
    sample(2017, 1, 2);
    EXPECT_EQ(jobs().size(), 1u);

    // A month without samples before it queues nothing.
    sample(2017, 3, 1);
    EXPECT_EQ(jobs().size(), 1u);
    sample(2017, 4, 1);
    EXPECT_EQ(jobs().back(), std::to_string(domain) + " 2017/3 init ");
}

TEST_F(billing, a_domain_that_cannot_be_billed_is_not_sampled)
{
    domains.set(domain, domains_col::billing_email, str(), false);
    sample(2017, 1, 1);
    EXPECT_EQ(billdata.get_size(), 0);
    EXPECT_EQ(text_of(domains.get(domain, domains_col::billing_start)), "");
}

TEST_F(billing, a_test_bill_is_queued_once_a_month_and_set_back_to_init)
{
    billing_clock = [] { return atimestamp(1454318400u); };  // 2016-02-01 09:20 GMT
    queue_billing_test(domain);
    billjob.set(billjob.first(), billjob_col::status, str("failed"), false);
    queue_billing_test(domain);
    EXPECT_EQ(jobs(), std::vector<std::string>{std::to_string(domain) + " 2016/2 init true"});

    // The month's real job keeps its kind.
    billjob.clear();
    sample(2016, 1, 31);
    sample(2016, 2, 1);
    billjob.set(billjob.first(), billjob_col::status, str("start"), false);
    billjob.set(billjob.first(), billjob_col::month, str("2"), false);
    queue_billing_test(domain);
    EXPECT_EQ(jobs(), std::vector<std::string>{std::to_string(domain) + " 2016/2 init "});
}

TEST_F(billing, the_usage_sample_counts_each_class_of_account)
{
    const int plain = make_extension(domain, {"40"});
    const int mailbox = make_extension(domain, {"41"});
    const int classroom = make_extension(domain, {"42"});
    const int unregistered = make_extension(domain, {"43"});
    extensions.set(users.get(mailbox, users_col::id).to_int(), extensions_col::euse, str("mailbox"), false);
    extensions.set(users.get(classroom, users_col::id).to_int(), extensions_col::euse, str("class"), false);
    extensions.set(users.get(unregistered, users_col::id).to_int(), extensions_col::euse, str("noreg"), false);
    make_account(domain, {"800"}, "conferences");
    make_account(domain, {"700"}, "acds");
    make_account(domain, {"701"}, "acds");
    const int other = make_domain("other.example.test");
    make_extension(other, {"40"});
    (void)plain;

    const domain_usage usage = count_domain_accounts(domain);
    EXPECT_EQ(usage.ext, 4);
    EXPECT_EQ(usage.extm, 1);
    EXPECT_EQ(usage.extc, 2);
    EXPECT_EQ(usage.extr, 0);
    EXPECT_EQ(usage.acd, 2);
    EXPECT_EQ(usage.conf, 1);

    // 2017-03-01 00:30 GMT: the sample of the first of March.
    take_usage_samples(atimestamp(1488328200u));
    const int row = billdata.find(billdata_col::domain, str(domain, 1));
    ASSERT_NE(row, 0);
    EXPECT_EQ(row_of(billdata, row, {"year", "month", "day", "ext", "extc"}),
              (std::map<std::string, std::string>{
                  {"year", "2017"}, {"month", "3"}, {"day", "1"}, {"ext", "4"}, {"extc", "2"}}));
    // The other domain has no billing address: no sample.
    EXPECT_EQ(billdata.find(billdata_col::domain, str(other, 1)), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
