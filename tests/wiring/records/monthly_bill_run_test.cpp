// Monthly bills made by the started vantrel's statistics job, one job a
// minute: a test bill of February reaches the aiosmtpd sink with its
// cdr.csv and changes nothing else; then the real bill of January walks a
// stand-in accounting service (tests/pbx/cdr/accounting_peer.py) through
// the client lookup, the new client and the invoice until its job row is
// gone, and the domain's credit is its monthly amount.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class monthly_bill_run : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("monthlybill"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string python(const std::string& script)
    {
        write_text(pbx.folder.folder / "check.py", script);
        return command_output("/usr/bin/python3 " + file("check.py") + " 2>&1");
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"mails.jsonl", "smtp.err", "requests.jsonl", "accounting.err"})
            text += std::string("--- ") + name + "\n" + read_text(file(name));
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* monthly_bill_run::ns = nullptr;

TEST_F(monthly_bill_run, a_test_bill_is_mailed_and_a_real_one_invoiced)
{
    REQUIRE_PEER("/usr/bin/python3");
    std::filesystem::create_directories(pbx.folder.folder);
    peer_process smtp;
    ASSERT_TRUE(smtp.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                            VANTREL_SOURCE_DIR "/tests/support/smtp_sink.py", "2525", file("mails.jsonl")},
                           file("smtp.out"), file("smtp.err")));
    peer_process accounting;
    ASSERT_TRUE(accounting.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                                  VANTREL_SOURCE_DIR "/tests/pbx/cdr/accounting_peer.py", "8093",
                                  file("requests.jsonl")},
                                 file("accounting.out"), file("accounting.err")));
    ASSERT_TRUE(wait_until(
        [&] {
            return read_text(file("smtp.out")).find("ready") != std::string::npos &&
                   read_text(file("accounting.out")).find("port 8093") != std::string::npos;
        },
        seconds(10)))
        << report();

    pbx.prepare = [](const std::filesystem::path& dir) {
        // The bill's template is one of the shipped web files.
        std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                   dir / "vantrel.dat");
        add_row_columns(dir / "domains/1.xml",
                        "<billing_email>billing@example.test</billing_email><billing_firstname>Ada"
                        "</billing_firstname><billing_start>2015-06-01</billing_start><credit>3.50</credit>");
        write_table_rows(dir, "billcfg",
                         {"<row><domain>1</domain><email>a@example.test</email><cur>EUR</cur><pfixed>10</pfixed>"
                          "<ifixed>Base fee</ifixed><dfixed>{month}/{year}</dfixed><iminutes>Calls</iminutes>"
                          "<autocharge>50</autocharge></row>"});
        write_table_rows(
            dir, "billcdr",
            {"<row><d>1</d><s>1454500000</s><y>201602</y><m>60</m><r>0.02</r><c>1.20</c><t>Local</t>"
             "<l>2016-02-03;11:46:40;40;0301234;0.02;1.20\n</l></row>",
             "<row><d>1</d><s>1452000000</s><y>201601</y><m>450</m><r>0.02</r><c>9.00</c><t>Local</t>"
             "<l>2016-01-05;13:20:00;40;1;0.02;9.00\n</l></row>"});
        write_table_rows(dir, "billjob",
                         {"<row><domain>1</domain><year>2016</year><month>2</month><status>init</status>"
                          "<test>true</test></row>",
                          "<row><domain>1</domain><year>2016</year><month>1</month><status>init</status></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<email_from>pbx@example.test</email_from><email_smtp>127.0.0.1:2525</email_smtp>"
                               "<smtp_starttls>false</smtp_starttls>"
                               "<fresh_url>http://127.0.0.1:8093/xml-in</fresh_url>"
                               "<fresh_token>tok-51d2</fresh_token><log_event_billing>9</log_event_billing>"))
        << read_text(pbx.log);

    // The statistics job takes one job a minute, the test bill first.
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(file("mails.jsonl")), "\n") == 1; }, seconds(90)))
        << report();
    EXPECT_EQ(python("import json, base64, csv, io, email, email.policy\n"
                     "for line in open('" + file("mails.jsonl") + "'):\n"
                     "  r = json.loads(line)\n"
                     "  m = email.message_from_bytes(base64.b64decode(r['data']), policy=email.policy.default)\n"
                     "  print(r['rcpt'], m['Subject'])\n"
                     "  for part in m.walk():\n"
                     "    if part.get_filename() == 'cdr.csv':\n"
                     "      for row in csv.reader(io.StringIO(part.get_content()), delimiter=';'): print(row)\n"),
              "['a@example.test'] Bill for pbx.example.test, 2/2016\n"
              "['2016-02-03', '11:46:40', '40', '0301234', '0.02', '1.20']\n")
        << report();
    EXPECT_EQ(read_text(file("requests.jsonl")), "");

    // Then the real bill of January, invoiced until its job row is gone.
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(file("requests.jsonl")), "\n") == 3; }, seconds(90)))
        << report();
    ASSERT_TRUE(wait_until([&] { return pbx.table_rows("billjob").size() == 1; }, seconds(20))) << report();
    EXPECT_NE(pbx.table_rows("billjob")[0].find("<status>tested</status>"), std::string::npos)
        << pbx.table_rows("billjob")[0];
    EXPECT_EQ(python("import json\n"
                     "for line in open('" + file("requests.jsonl") + "'):\n"
                     "  r = json.loads(line)\n"
                     "  print(r['path'], r['method'], 'Base fee' in r['body'], '<number>160112</number>' in r['body'])\n"),
              "/xml-in client.list False False\n"
              "/xml-in client.create False False\n"
              "/xml-in invoice.create True True\n")
        << report();
    // The month's lines are gone; February's stay for its real bill.
    const std::vector<std::string> lines = pbx.table_rows("billcdr");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("<y>201602</y>"), std::string::npos);
    EXPECT_NE(read_text(pbx.dir / "domains/1.xml").find("<credit>50</credit>"), std::string::npos)
        << read_text(pbx.dir / "domains/1.xml");
    EXPECT_NE(read_text(pbx.log).find("Created invoice 77 for billing@example.test"), std::string::npos);
    EXPECT_EQ(read_text(pbx.log).find("tok-51d2"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
