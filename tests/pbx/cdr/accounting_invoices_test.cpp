// The accounting service's side of a bill: invoice numbers from their
// pattern, the request bodies, the ids read from answers, and the job's
// steps from answer to answer (the requests themselves go to a stand-in
// service in monthly_bill_test.cpp).
#include "pbx/cdr/accounting_invoices.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "pbx/cdr/billing_lines.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(invoice_numbers, runs_of_pattern_letters_take_their_sources_in_turn)
{
    time_date_struct today;
    today.year = 2016;
    today.month = 2;
    today.day = 3;
    const struct {
        const char* pattern;
        const char* customer;
        int year, month;
        const char* number;
    } cases[] = {
        {"yymmcccccc", "4711", 2016, 1, "16014711"},
        {"yymmcccccc", "12", 2016, 12, "161212"},
        {"yy/yy", "", 2016, 1, "16/16"},
        {"JJJJ-MM-dd", "", 2015, 12, "2016-02-03"},
        {"YYjjjj.m", "", 2015, 12, "162015.1"},
        {"  INV-ccc  ", "98765", 2016, 1, "INV-987"},
        {"yyyy", "", 2016, 1, "16"},
    };
    for (const auto& c : cases) {
        set_registry_value(setting::fresh_invoice_number, str(c.pattern));
        EXPECT_EQ(text_of(make_invoice_number(today, str(c.customer), c.year, c.month)), c.number) << c.pattern;
    }
    set_registry_value(setting::fresh_invoice_number, str("JJJJ-MM-rrrrrr"));
    const std::string random_number = text_of(make_invoice_number(today, str(), 2016, 1));
    EXPECT_TRUE(std::regex_match(random_number, std::regex("2016-02-[0-9]{6}"))) << random_number;
    set_registry_value(setting::fresh_invoice_number, str());
}

TEST(accounting_answers, ids_are_read_from_the_response_only)
{
    const struct {
        const char* answer;
        int list, client, invoice;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<response status=\"ok\"><clients><client><client_id>5</client_id></client>"
         "<client><client_id>9</client_id></client></clients></response>",
         9, 0, 0},
        {"<response><client_id>12</client_id><invoice_id> 77 </invoice_id></response>", 0, 12, 77},
        {"<error><client_id>3</client_id><invoice_id>4</invoice_id></error>", 0, 0, 0},
        {"<response status=\"fail\"><error>Not found</error></response>", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_client_list(str(c.answer)), c.list) << c.answer;
        EXPECT_EQ(parse_client_id(str(c.answer)), c.client) << c.answer;
        EXPECT_EQ(parse_invoice_id(str(c.answer)), c.invoice) << c.answer;
    }
}

class accounting : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        load_timezones();
        billjob.clear();
        domain = make_domain("pbx.example.test");
        for (const auto& [column, value] :
             {std::pair<domains_col, const char*>{domains_col::billing_email, "Billing <bill&pay@example.test>"},
              {domains_col::billing_firstname, "Ada"}, {domains_col::billing_lastname, "O'Neil"}, {domains_col::billing_organization, "A & B"}})
            domains.set(domain, column, str(value), false);
        EXPECT_TRUE(domains.write_row(domain, true));
        billing_clock = [] { return atimestamp(1454457600u); };  // 2016-02-03 00:00 GMT
        job = billjob.add(false);
        billjob.set(job, billjob_col::domain, str(domain, 1), false);
        billjob.set(job, billjob_col::year, str("2016"), false);
        billjob.set(job, billjob_col::month, str("12"), false);
        billjob.set(job, billjob_col::invoice, str("    <lines>\n    </lines>\n"), true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        billjob.clear();
        billing_clock = atimestamp::now;
        accounts_fixture::TearDown();
    }

    int domain = 0;
    int job = 0;
};

TEST_F(accounting, request_bodies_escape_the_customer_and_carry_the_discount_only_in_range)
{
    EXPECT_EQ(text_of(client_list_request(domains.get(domain, domains_col::billing_email))),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request method=\"client.list\">\n"
              "<email>Billing &lt;bill&amp;pay@example.test&gt;</email>\n</request>\n");
    EXPECT_EQ(text_of(client_create_request(str("a@b"), str("Ada"), str("O'Neil"), str("A & B"))),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request method=\"client.create\">\n  <client>\n"
              "    <first_name>Ada</first_name>\n    <last_name>O&apos;Neil</last_name>\n"
              "    <organization>A &amp; B</organization>\n    <email>a@b</email>\n  </client>\n</request>\n");
    const struct {
        const char* discount;
        const char* element;
    } cases[] = {{"0", ""}, {"150", ""}, {"", ""}, {"15", "    <discount>15</discount>\n"},
                 {"100", "    <discount>100</discount>\n"}};
    for (const auto& c : cases) {
        domains.set(domain, domains_col::billing_discount, str(c.discount), true);
        // No customer number: the client id stands in for it.
        EXPECT_EQ(text_of(invoice_create_request(domain, job, billjob.get(job, billjob_col::invoice), 12)),
                  std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<request method=\"invoice.create\">\n"
                              "  <invoice>\n    <client_id>12</client_id>\n    <number>161212</number>\n"
                              "    <date>2016-02-01</date>\n") +
                      c.element + "    <lines>\n    </lines>\n  </invoice>\n</request>\n")
            << c.discount;
    }
}

// Each answer moves the job one step; a refusal or a missing id fails it,
// an answer for a job that is gone changes nothing.
TEST_F(accounting, answers_move_the_job_from_step_to_step)
{
    system_log_capture log({log_category::BILL});
    const char* list_of_one = "<response><clients><client><client_id>4</client_id></client></clients></response>";
    const struct {
        const char* before;
        int status;
        const char* body;
        const char* after;  // "" for the row gone
        const char* client;
    } cases[] = {
        {"lookup", 200, list_of_one, "invoice", "4"},
        {"lookup", 200, "<response><clients/></response>", "create", ""},
        {"lookup", 503, "", "failed", ""},
        {"lookup", 100, "", "lookup", ""},
        {"create", 200, "<response><client_id>12</client_id></response>", "invoice", "12"},
        {"create", 200, "<response status=\"fail\"/>", "failed", ""},
        {"invoice", 200, "<response><invoice_id>77</invoice_id></response>", "", ""},
        {"invoice", 201, "<response/>", "failed", ""},
        {"invoice", 404, "", "failed", ""},
        {"failed", 200, list_of_one, "failed", ""},
    };
    for (const auto& c : cases) {
        if (!billjob.exists(job)) job = billjob.add(false);
        billjob.set(job, billjob_col::domain, str(domain, 1), false);
        billjob.set(job, billjob_col::clientid, str(), false);
        billjob.set(job, billjob_col::status, str(c.before), true);
        accounting_answer(str(job, 1), str(), str(), c.status, str(c.body), http_headers());
        const std::string what = std::string(c.before) + " " + std::to_string(c.status);
        if (*c.after == '\0') {
            EXPECT_FALSE(billjob.exists(job)) << what;
            continue;
        }
        EXPECT_EQ(text_of(billjob.get(job, billjob_col::status)), c.after) << what;
        EXPECT_EQ(text_of(billjob.get(job, billjob_col::clientid)), c.client) << what;
    }
    EXPECT_TRUE(log.has("Freshbooks returned 503 client Billing <bill&pay@example.test>"));
    EXPECT_TRUE(log.has("Could not create freshbooks client Billing <bill&pay@example.test>"));
    EXPECT_TRUE(log.has("Created invoice 77 for Billing <bill&pay@example.test>"));
    // A job that is gone.
    const int gone = job + 100;
    accounting_answer(str(gone, 1), str(), str(), 200, str(list_of_one), http_headers());
    EXPECT_FALSE(billjob.exists(gone));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
