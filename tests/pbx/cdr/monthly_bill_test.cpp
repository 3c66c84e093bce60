// The monthly bill: money in millionths, the averaged quantities with the
// first month's share and the extension classes, the call charges by rate
// with their included units, the mail's rows and the invoice lines; then
// whole bills against real peers: a test bill mailed to the aiosmtpd sink
// with cdr.csv read back by Python's csv, and a real one whose job walks a
// stand-in accounting service until its row is gone.
#include "pbx/cdr/monthly_bill.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "clients/http_client.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "pbx/calls/account_credit.h"
#include "pbx/cdr/billing_lines.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/settings.h"
#include "server/run_server.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/pbx/cdr/cdr_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

TEST(bill_amounts, millionths_read_written_and_multiplied)
{
    const struct {
        const char* text;
        int64_t millionths;
        const char* written;
    } cases[] = {{"12.5", 12500000, "12.5"}, {"3", 3000000, "3"},         {"0.000001", 1, "0.000001"},
                 {"", 0, "0"},               {"0.00123", 1230, "0.00123"}, {"-2.30", -2300000, "-2.3"},
                 {"1.2345678", 1234567, "1.234567"}, {"5000000000.25", 5000000000250000, "5000000000.25"}};
    for (const auto& c : cases) {
        EXPECT_EQ(amount_millionths(str(c.text)), c.millionths) << c.text;
        EXPECT_EQ(text_of(millionths_text(c.millionths)), c.written) << c.text;
    }
    EXPECT_EQ(mul_amounts(2500000, 10000000), 25000000);
    EXPECT_EQ(mul_amounts(1000000, 9677419), 9677419);
    EXPECT_EQ(mul_amounts(10000, 100000000), 1000000);  // 100 units at 0.01
    EXPECT_EQ(mul_amounts(3, 500000), 1);                // the remainder dropped
    EXPECT_EQ(mul_amounts(4000000000000000, 4000000), 16000000000000000);  // beyond 64 bits on the way
}

class monthly_bill : public accounts_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        accounts_fixture::SetUp();
        load_timezones();
        billcfg.clear();
        billdata.clear();
        billcdr.clear();
        billjob.clear();
        domain = make_domain("pbx.example.test");
        domains.set(domain, domains_col::billing_email, str("billing@example.test"), false);
        domains.set(domain, domains_col::display, str("Example & Co"), true);
        config = billcfg.add(false);
        billcfg.set(config, billcfg_col::domain, str(domain, 1), false);
        billcfg.set(config, billcfg_col::cur, str("EUR"), false);
        billcfg.set(config, billcfg_col::iminutes, str("Calls"), true);
        billing_clock = [] { return atimestamp(1454457600u); };  // 2016-02-03 00:00 GMT
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        billcfg.clear();
        billdata.clear();
        billcdr.clear();
        billjob.clear();
        for (setting s : {setting::fresh_url, setting::fresh_token, setting::fresh_invoice_number,
                          setting::email_from, setting::email_smtp, setting::smtp_starttls})
            set_registry_value(s, str());
        billing_clock = atimestamp::now;
        mail_lookup_hooks.get_web_file = nullptr;
        accounts_fixture::TearDown();
    }

    void configure(std::initializer_list<std::pair<billcfg_col, const char*>> columns) REQUIRES(ctrl_run_mutex)
    {
        for (const auto& [column, value] : columns) billcfg.set(config, column, str(value), false);
        EXPECT_TRUE(billcfg.write_row(config, true));
    }
    // The month's usage row: samples read and the sums of the counts.
    int usage(int year, int month, int read, int ext, int extm = 0, int extr = 0, int extc = 0)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = billdata.add(false);
        for (const auto& [column, value] : {std::pair<billdata_col, int>{billdata_col::domain, domain}, {billdata_col::year, year},
                                            {billdata_col::month, month}, {billdata_col::read, read}, {billdata_col::ext, ext}, {billdata_col::extm, extm},
                                            {billdata_col::extr, extr}, {billdata_col::extc, extc}})
            billdata.set(row, column, str(value, 1), false);
        EXPECT_TRUE(billdata.write_row(row, true));
        return row;
    }
    void line(const char* month_key, const char* start, const char* rate, const char* price, const char* cost,
              int units, const char* text) REQUIRES(ctrl_run_mutex)
    {
        const int row = billcdr.add(false);
        for (const auto& [column, value] :
             {std::pair<billcdr_col, std::string>{billcdr_col::d, std::to_string(domain)}, {billcdr_col::y, month_key}, {billcdr_col::s, start},
              {billcdr_col::t, rate}, {billcdr_col::r, price}, {billcdr_col::c, cost}, {billcdr_col::m, std::to_string(units)}, {billcdr_col::l, text}})
            billcdr.set(row, column, str(value.c_str()), false);
        EXPECT_TRUE(billcdr.write_row(row, true));
    }

    int domain = 0;
    int config = 0;
};

// The averages of the month in millionths, with the first month's share
// and the extension classes.
TEST_F(monthly_bill, quantities_are_daily_averages_shared_out_in_the_first_month)
{
    const struct {
        const char* what;
        int year, month, read, ext, extm, extr, extc;
        const char* billing_start;
        const char* pextm;
        const char* quantity;
        const char* amount_at_2_5;
    } cases[] = {
        {"30 samples summing to 300", 2021, 4, 30, 300, 0, 0, 0, "2020-01-01", "", "10", "25"},
        {"31 samples summing to 300", 2021, 3, 31, 300, 0, 0, 0, "", "", "9.677419", "24.193547"},
        {"started on day 16 of 30", 2021, 4, 30, 300, 0, 0, 0, "2021-04-16", "", "5", "12.5"},
        {"started on 2016-02-20, 29 days", 2016, 2, 29, 290, 0, 0, 0, "2016-02-20", "", "3.448275", "8.620687"},
        {"classes priced apart", 2021, 4, 30, 300, 60, 0, 30, "", "1", "9", "22.5"},
        {"classes not priced", 2021, 4, 30, 300, 60, 0, 30, "", "", "10", "25"},
        {"no samples", 2021, 4, 0, 0, 0, 0, 0, "", "", "0", "0"},
    };
    for (const auto& c : cases) {
        billdata.clear();
        domains.set(domain, domains_col::billing_start, str(c.billing_start), true);
        configure({{billcfg_col::pext, "2.5"}, {billcfg_col::pextm, c.pextm}});
        const int row = c.read > 0 ? usage(c.year, c.month, c.read, c.ext, c.extm, c.extr, c.extc) : 0;
        const domain_bill bill = prepare_domain_bill(domain, row, config, c.year, c.month);
        EXPECT_EQ(text_of(millionths_text(bill.items[1].quantity)), c.quantity) << c.what;
        EXPECT_EQ(text_of(millionths_text(mul_amounts(bill.items[1].price, bill.items[1].quantity))),
                  c.amount_at_2_5)
            << c.what;
    }
}

// Charges by rate: included units taken off at the rate's price or at their
// own value, a price that differs between lines, a rate that cost nothing;
// the rows of the mail, the invoice lines and the CSV in time order.
TEST_F(monthly_bill, calls_by_rate_in_the_mail_rows_and_the_invoice)
{
    configure({{billcfg_col::pfixed, "10"}, {billcfg_col::ifixed, "Base fee {month}/{year}"}, {billcfg_col::dfixed, "For <{domain}>"},
               {billcfg_col::pparm1, "2"}, {billcfg_col::iparm1, "Lines"}, {billcfg_col::dparm1, ""}, {billcfg_col::iminutes, "Calls & more"}});
    domains.set(domain, domains_col::parm1, str("3"), true);
    line("202103", "1614762307.5", "Local/100", "0.01", "0.60", 60, "2021-03-03;09:05:07;40;123;0.01;0.60\n");
    line("202103", "1614762300", "Local/100", "0.01", "0.70", 70, "2021-03-03;09:05:00;41;124;0.01;0.70");
    line("202103", "1614762300", "Mobile", "0.20", "1.00", 5, "2021-03-03;09:05:00;41;0170;0.20;1.00");
    line("202103", "1614700000", "Mobile", "0.25", "0.50", 2, "2021-03-02;15:46:40;40;0171;0.25;0.50");
    line("202103", "1614762400", "Free", "0", "0", 9, "2021-03-03;09:06:40;40;800;0;0");
    line("202103", "1614762500", "Long//40//1.50", "0.05 EUR", "3.00", 60, "2021-03-03;09:08:20;40;0044;0.05;3.00");
    line("202102", "1614000000", "Local/100", "0.01", "9.99", 999, "another month");
    const domain_bill bill = prepare_domain_bill(domain, 0, config, 2021, 3);

    const rate_info& local = bill.rates.at(str("Local/100"));
    EXPECT_EQ(local.periods, 30);
    EXPECT_EQ(local.cost, 300000);
    EXPECT_EQ(text_of(bill.rates.at(str("Mobile")).price), "");
    EXPECT_EQ(bill.rates.at(str("Long//40//1.50")).periods, 20);
    EXPECT_EQ(bill.rates.at(str("Long//40//1.50")).cost, 1500000);

    int64_t total = 0;
    const std::string rows = text_of(bill_table_rows(bill, total));
    const auto row = [](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                        const std::string& e) {
        return "<tr><td>" + a + "</td><td>" + b + "</td><td style=\"text-align:right\">" + c +
               "</td><td style=\"text-align:right\">" + d + "</td><td style=\"text-align:right\">" + e +
               "</td></tr>\n";
    };
    EXPECT_EQ(rows, row("Base fee 3/2021", "For &lt;pbx.example.test&gt;", "10", "1", "10") +
                        row("Lines", "", "2", "3", "6") + row("Calls &amp; more", "Local", "0.01", "30", "0.3") +
                        row("Calls &amp; more", "Long", "0.05", "20", "1.5") +
                        row("Calls &amp; more", "Mobile", "", "7", "1.5"));
    EXPECT_EQ(text_of(millionths_text(total)), "19.3");

    // Parameter 1 has no description: mailed, but no invoice line.
    EXPECT_EQ(text_of(bill_invoice_lines(bill, str("EUR"))),
              "    <currency_code>EUR</currency_code>\n"
              "    <lines>\n"
              "      <line>\n        <name>Base fee 3/2021</name>\n"
              "        <description>For &lt;pbx.example.test&gt;</description>\n"
              "        <unit_cost>10</unit_cost>\n        <quantity>1</quantity>\n      </line>\n"
              "      <line>\n        <name>Calls &amp; more</name>\n        <description>Local</description>\n"
              "        <unit_cost>0.01</unit_cost>\n        <quantity>30</quantity>\n      </line>\n"
              "      <line>\n        <name>Calls &amp; more</name>\n        <description>Long</description>\n"
              "        <unit_cost>0.05</unit_cost>\n        <quantity>20</quantity>\n      </line>\n"
              "      <line>\n        <name>Calls &amp; more</name>\n        <description>Mobile</description>\n"
              "        <unit_cost>1.5</unit_cost>\n        <quantity>1</quantity>\n      </line>\n"
              "    </lines>\n");

    // By start time; of two lines of the same second the one read later
    // comes first.
    EXPECT_EQ(text_of(bill.csv),
              "2021-03-02;15:46:40;40;0171;0.25;0.50\n"
              "2021-03-03;09:05:00;41;0170;0.20;1.00\n"
              "2021-03-03;09:05:00;41;124;0.01;0.70\n"
              "2021-03-03;09:05:07;40;123;0.01;0.60\n"
              "2021-03-03;09:06:40;40;800;0;0\n"
              "2021-03-03;09:08:20;40;0044;0.05;3.00\n");
}

// Whole bills against real peers: the accounting stand-in
// (accounting_peer.py) and the aiosmtpd sink; the main loop runs in the
// test's thread.
class monthly_bill_peers : public monthly_bill {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        monthly_bill::SetUp();
        run_server_hooks.watch_clients = [] {
            watch_web_clients();
            watch_email_clients();
        };
        run_server_hooks.serve_clients = [] {
            serve_web_clients();
            serve_email_clients();
        };
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            return str(file_text(VANTREL_SOURCE_DIR "/web/files/" + text_of(name)).c_str());
        };
        set_registry_value(setting::smtp_starttls, str("false"));
        for (const auto& [column, value] :
             {std::pair<domains_col, const char*>{domains_col::billing_firstname, "Ada"}, {domains_col::billing_lastname, "Lovelace"},
              {domains_col::billing_number, "4711"}, {domains_col::credit, "3.50"}, {domains_col::billing_start, "2015-06-01"}})
            domains.set(domain, column, str(value), false);
        EXPECT_TRUE(domains.write_row(domain, true));
        configure({{billcfg_col::pfixed, "10"}, {billcfg_col::ifixed, "Base fee"}, {billcfg_col::dfixed, "{month}/{year}"}, {billcfg_col::autocharge, "50"},
                   {billcfg_col::email, "a@example.test;;b@example.test"}});
        // February 2016: two calls at one rate, and a line of January.
        line("201602", "1454500000", "Local", "0.02", "1.20", 60, "2016-02-03;11:46:40;40;0301234;0.02;1.20\n");
        line("201602", "1454400000", "Local", "0.02", "0.40", 20, "2016-02-02;07:53:20;41;\"0305\";0.02;0.40\n");
        line("201601", "1452000000", "Local", "0.02", "9.00", 450, "2016-01-05;13:20:00;40;1;0.02;9.00\n");
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        accounting_service.stop();
        smtp_sink.stop();
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        monthly_bill::TearDown();
    }

    int start_accounting_service()
    {
        const std::string said = (folder.folder / "accounting.out").string();
        if (!accounting_service.start({"/usr/bin/python3", VANTREL_SOURCE_DIR "/tests/pbx/cdr/accounting_peer.py",
                                       "0", requests_file()},
                                      said, said + ".err"))
            return 0;
        std::string text;
        if (!wait_until([&] { return (text = file_text(said)).find('\n') != std::string::npos; }, seconds(10)))
            return 0;
        return std::stoi(text.substr(text.find(' ') + 1));
    }
    std::string requests_file() const { return (folder.folder / "requests.jsonl").string(); }
    std::string mails_file() const { return (folder.folder / "mails.jsonl").string(); }

    bool cycle_until(const std::function<bool()>& done) REQUIRES(ctrl_run_mutex)
    {
        const auto end = steady_clock::now() + seconds(60);
        while (steady_clock::now() < end) {
            run_server_cycle(10);
            run_due_timers();
            if (done()) return true;
        }
        return false;
    }

    std::string python(const std::string& script, const std::string& input)
    {
        const std::string path = (folder.folder / "check.py").string();
        std::ofstream(path) << script;
        return python_output("exec(open(\"" + path + "\").read())", input);
    }

    peer_process accounting_service;
    peer_process smtp_sink;
};

// A real job: the mail is not asked for (no sender), the month's lines go,
// the credit is set, and the job walks the service through the lookup, the
// new client and the invoice until its row is gone. The token reaches the
// service and no log line.
TEST_F(monthly_bill_peers, a_real_bill_is_invoiced_at_the_service_until_its_job_is_gone)
{
    REQUIRE_PEER("/usr/bin/python3");
    system_log_capture log({log_category::BILL, log_category::GENERAL, log_category::WEBCLIENT});
    const int port = start_accounting_service();
    ASSERT_GT(port, 0);
    set_registry_value(setting::fresh_url, str(("http://127.0.0.1:" + std::to_string(port) + "/api/2.1/xml-in").c_str()));
    set_registry_value(setting::fresh_token, str("tok-3c7f9a"));
    const int job = billjob.add(false);
    for (const auto& [column, value] : {std::pair<billjob_col, std::string>{billjob_col::domain, std::to_string(domain)},
                                        {billjob_col::year, "2016"}, {billjob_col::month, "2"}, {billjob_col::status, "init"}})
        billjob.set(job, column, str(value.c_str()), false);
    EXPECT_TRUE(billjob.write_row(job, true));

    run_billing_job();
    EXPECT_EQ(text_of(billjob.get(job, billjob_col::status)), "lookup");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::credit)), "50");
    EXPECT_TRUE(log.has("Changing credit for domain from 3.50 to 50"));
    EXPECT_EQ(billcdr.select(billcdr_col::y, str("201602")).size(), 0u);
    EXPECT_EQ(billcdr.select(billcdr_col::y, str("201601")).size(), 1u);
    ASSERT_TRUE(cycle_until([&]() REQUIRES(ctrl_run_mutex) { return !billjob.exists(job); }))
        << text_of(billjob.get(job, billjob_col::status)) << "\n" << file_text(requests_file());
    EXPECT_TRUE(log.has("Created invoice 77 for billing@example.test"));

    const std::string said = python(
        "import sys, json, base64, xml.dom.minidom\n"
        "for line in sys.stdin:\n"
        "  r = json.loads(line)\n"
        "  d = xml.dom.minidom.parseString(r['body'])\n"
        "  texts = lambda tag: [e.firstChild.data if e.firstChild else '' for e in d.getElementsByTagName(tag)]\n"
        "  print(r['path'], r['method'], base64.b64decode(r['authorization'].split()[1]).decode(),\n"
        "        texts('email'), texts('client_id'), texts('number'), texts('date'), texts('currency_code'),\n"
        "        texts('name'), texts('description'), texts('unit_cost'), texts('quantity'))\n",
        file_text(requests_file()));
    EXPECT_EQ(said,
              "/api/2.1/xml-in client.list tok-3c7f9a:X ['billing@example.test'] [] [] [] [] [] [] [] []\n"
              "/api/2.1/xml-in client.create tok-3c7f9a:X ['billing@example.test'] [] [] [] [] [] [] [] []\n"
              "/api/2.1/xml-in invoice.create tok-3c7f9a:X [] ['12'] ['16024711'] ['2016-02-01'] ['EUR'] "
              "['Base fee', 'Calls'] ['2/2016', 'Local'] ['10', '0.02'] ['1', '80']\n");
    const std::string encoded = text_of(base64_encode(str("tok-3c7f9a:X"), 2147483647));
    for (const auto& entry : log.entries()) {
        const std::string line = text_of(entry.text) + text_of(entry.tag);
        EXPECT_EQ(line.find("tok-3c7f9a"), std::string::npos) << line;
        EXPECT_EQ(line.find(encoded), std::string::npos) << line;
    }
}

// A test bill: mailed to both addresses with the month's lines as cdr.csv,
// and nothing else: the lines stay for the real bill, the credit stays,
// and the service hears nothing.
TEST_F(monthly_bill_peers, a_test_bill_is_mailed_and_changes_nothing)
{
    REQUIRE_PEER("/usr/bin/python3");
    const int port = start_accounting_service();
    ASSERT_GT(port, 0);
    set_registry_value(setting::fresh_url, str(("http://127.0.0.1:" + std::to_string(port) + "/").c_str()));
    const std::string sink_said = (folder.folder / "smtp.out").string();
    ASSERT_TRUE(smtp_sink.start({"/usr/bin/python3", VANTREL_SOURCE_DIR "/tests/support/smtp_sink.py", "2531",
                                 mails_file()},
                                sink_said, sink_said + ".err"));
    ASSERT_TRUE(wait_until([&] { return file_text(sink_said).find("ready") != std::string::npos; }, seconds(10)))
        << file_text(sink_said + ".err");
    set_registry_value(setting::email_smtp, str("127.0.0.1:2531"));
    set_registry_value(setting::email_from, str("PBX <pbx@example.test>"));

    queue_billing_test(domain);
    run_billing_job();
    ASSERT_TRUE(cycle_until([&] { return occurrences(file_text(mails_file()), "\n") >= 2; }))
        << file_text(sink_said + ".err");
    const std::string said = python(
        "import sys, json, base64, csv, io, email, email.policy, html\n"
        "for line in sys.stdin:\n"
        "  r = json.loads(line)\n"
        "  m = email.message_from_bytes(base64.b64decode(r['data']), policy=email.policy.default)\n"
        "  print(r['rcpt'], m['Subject'])\n"
        "  for part in m.walk():\n"
        "    if part.get_content_maintype() == 'multipart': continue\n"
        "    if part.get_filename() == 'cdr.csv':\n"
        "      for row in csv.reader(io.StringIO(part.get_content()), delimiter=';'): print(row)\n"
        "    else:\n"
        "      text = html.unescape(part.get_content())\n"
        "      print(part.get_content_type(), '<td>Calls</td><td>Local</td>' in text, '11.6 EUR' in text,\n"
        "            'Example & Co (pbx.example.test)' in text)\n",
        file_text(mails_file()));
    const std::string mail =
        " Bill for pbx.example.test, 2/2016\n"
        "text/html True True True\n"
        "['2016-02-02', '07:53:20', '41', '0305', '0.02', '0.40']\n"
        "['2016-02-03', '11:46:40', '40', '0301234', '0.02', '1.20']\n";
    EXPECT_EQ(said, "['a@example.test']" + mail + "['b@example.test']" + mail);

    EXPECT_EQ(billcdr.select(billcdr_col::y, str("201602")).size(), 2u);
    EXPECT_EQ(text_of(domains.get(domain, domains_col::credit)), "3.50");
    const std::set<int> jobs = billjob.select();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(text_of(billjob.get(*jobs.begin(), billjob_col::status)), "tested");
    EXPECT_EQ(text_of(billjob.get(*jobs.begin(), billjob_col::invoice)), "");
    EXPECT_EQ(file_text(requests_file()), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
