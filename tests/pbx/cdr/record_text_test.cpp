// The text forms of a leg's record: time texts, the plain TCP line, the
// record file's name and lines, read back by Python's csv module.
#include "pbx/cdr/record_text.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/leg_record_values.h"
#include "pbx/cdr/record_mail.h"
#include "tests/pbx/cdr/cdr_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class record_text : public cdr_fixture {
protected:
    // A record of an answered outside call of 42 seconds in the domain.
    leg_record_values record() REQUIRES(ctrl_run_mutex)
    {
        leg_record_values v;
        v.domain = example;
        v.primary_call_id = str("primary-1");
        v.call_id = str("leg-1@host");
        v.from = str("\"Anna\" <sip:40@example>");
        v.to = str("<sip:5551234@example>");
        v.start = str::sprintf("%d.250", str::make_arg(record_test_time - 5));
        v.connect = str::sprintf("%d.100", str::make_arg(record_test_time));
        v.end = str::sprintf("%d.900", str::make_arg(record_test_time + 42));
        v.talk_seconds = 42;
        v.segment_start = str::sprintf("%d", str::make_arg(record_test_time));
        v.charged_account = str(anna, 1);
        v.type = str("extcall");
        return v;
    }
};

TEST_F(record_text, time_texts_and_durations)
{
    EXPECT_EQ(format_time_digits(0, str("GMT")), str("19700101000000"));
    EXPECT_EQ(format_time_digits(record_test_time, str()), str("20210303090507"));
    EXPECT_EQ(format_time_digits(record_test_time, str("Plus2")), str("20210303110507"));
    EXPECT_EQ(format_time_digits(record_test_time, str("Nowhere/Unknown")), str("20210303090507"));
    EXPECT_EQ(format_cdr_date_time(0, str()), str());
    EXPECT_EQ(format_cdr_date_time(record_test_time, str("Plus2")), str("2021-03-03 11:05:07"));
    struct rounding {
        const char* ms;
        const char* seconds;
    };
    for (const rounding& r : {rounding{"1499", "1"}, rounding{"1500", "2"}, rounding{"", "0"}, rounding{"0", "0"}})
        EXPECT_EQ(rounded_seconds(str(r.ms)), str(r.seconds)) << r.ms;
    EXPECT_EQ(hours_minutes_seconds(3725), str("1:02:05"));
    EXPECT_EQ(hours_minutes_seconds(0), str("0:00:00"));
    EXPECT_EQ(hotel_duration(65), str("01:05"));
    EXPECT_EQ(hotel_duration(0), str("00:00"));
    EXPECT_EQ(hotel_duration(7500), str("125:00"));
    EXPECT_EQ(align_right(str("123456"), 3), str("456"));
    EXPECT_EQ(align_right(str("42"), 5), str("   42"));
    EXPECT_EQ(align_right(str(""), 2), str("  "));
    EXPECT_EQ(align_right(str("abc"), 0), str("abc"));
}

TEST_F(record_text, tcp_line_templates)
{
    leg_record_values v = record();
    v.hold = str("2500");
    v.talk_seconds = 100;
    struct line_case {
        const char* format;
        const char* line;
    };
    const line_case cases[] = {
        // The default template: start, charged account, remote user, talk seconds.
        {"$w$5g$10c$5d", "20210303090507   40   5551234  100"},
        {"$3(domain)", "ple"},
        {"$8m", " example"},
        {"$(unknown)x", "x"},
        {"$(domain", "domain"},
        {"$E $s", "3 97"},
        {"$$5 $q.$(call_id)", "$5 .leg-1@host"},
        {"$b|$B|$o|$F|$T", "20210303|090507|O|40|5551234"},
        {"$A|$W|$5(ring_duration)|", "||     |"},
        {"tail$", "tail"},
    };
    for (const line_case& c : cases) {
        set_registry_value(setting::cdr_format, str(c.format));
        EXPECT_EQ(text_of(cdr_format_line(v)), std::string(c.line) + "\r\n") << c.format;
    }
    // A caller's percent-escaped line break cannot start a record of its own,
    // and a width beyond any line is capped.
    v.from = str("\"x\" <sip:1%0D%0A2026@carrier.example>");
    set_registry_value(setting::cdr_format, str("$10F|$99999999999F"));
    const std::string capped = text_of(cdr_format_line(v));
    EXPECT_EQ(capped.substr(0, 11), "     12026|");
    EXPECT_EQ(capped.size(), 11u + 100000u + 2u);
    EXPECT_EQ(capped.find('\n'), capped.size() - 1);
    // An empty party reads as the dictionary's word.
    v.to = str();
    set_registry_value(setting::cdr_format, str("$T"));
    EXPECT_EQ(cdr_format_line(v), str("anonymous\r\n"));
}

TEST_F(record_text, file_names_expand_and_stay_inside_the_record_folder)
{
    domains.set(example, domains_col::tz, str("Plus2"), false);
    const str zone("Plus2");
    const str domain_id(example, 1);
    EXPECT_EQ(expand_cdr_file_name(str("$c/$m/$d.csv"), domain_id, zone), str("cdr/example/20210303.csv"));
    EXPECT_EQ(expand_cdr_file_name(str("$C-$H-$D-$M"), domain_id, zone), str("cdr-11-20210303-example"));
    EXPECT_EQ(expand_cdr_file_name(str("$x$$%"), domain_id, zone), str("$%"));
    EXPECT_EQ(expand_cdr_file_name(str("end$"), domain_id, zone), str("end"));
    struct confined {
        const char* name;
        const char* path;
    };
    for (const confined& c : {confined{"cdr/example/1.csv", "cdr/example/1.csv"}, confined{"/etc/x.csv", "cdr/etc/x.csv"},
                              confined{"records.txt", "cdr/records.txt"}, confined{"cdr/../pbx.xml.csv", ""},
                              confined{"../x.csv", ""}, confined{"a/..", ""}, confined{"a\\..\\b.csv", ""},
                              confined{" \t", ""}, confined{"x..y.csv", "cdr/x..y.csv"}})
        EXPECT_EQ(confine_record_file(str(c.name)), str(c.path)) << c.name;
}

TEST_F(record_text, record_file_lines_read_back_with_python_csv)
{
    set_registry_value(setting::cdr_call_quality_report, str("TRUE"));
    trunks.set(trunks.add(false), trunks_col::name, str("Carrier, North"), true);
    leg_record_values v = record();
    v.from = str("\"Smith, \\\"Jo\\\"\" <sip:7001@198.51.100.7>");
    v.trunk = str("1");
    v.trunk_name = str("Carrier, North");
    v.quality_report = str("VQSessionReport\r\nMOSCQ=4.1");
    v.local = str("line\nbreak");
    const str name("cdr/example/20210303.csv");
    ASSERT_TRUE(append_cdr_file(name, cdr_text_line(v)));
    set_registry_value(setting::cdr_call_quality_report, str("true"));
    v.connect = str();
    ASSERT_TRUE(append_cdr_file(name, cdr_text_line(v)));
    const std::string text = file_text("cdr/example/20210303.csv");
    EXPECT_EQ(occurrences(text, "domain,primary_cid"), 1) << text;
    const std::string rows = python_output(
        "import csv,sys,json\n"
        "for row in csv.reader(sys.stdin, strict=True): print(json.dumps(row))",
        file_text("cdr/example/20210303.csv"));
    EXPECT_EQ(rows,
              "[\"domain\", \"primary_cid\", \"call_id\", \"from\", \"to\", \"dir\", \"type\", \"start\", \"connect\", "
              "\"end\", \"trunk\", \"local\", \"remote\", \"recloc\", \"cmc\", \"ipadr\", \"cqdr\", \"ivr_ext\", "
              "\"ivr_user\"]\n"
              "[\"example\", \"primary-1\", \"leg-1@host\", \"Smith, \\\"Jo\\\" (7001@198.51.100.7)\", \"5551234\", "
              "\"O\", \"extcall\", \"20210303090502\", \"20210303090507\", \"20210303090549\", \"Carrier, North\", "
              "\"line\\nbreak\", \"\", \"\", \"\", \"\", \"\", \"\", \"\"]\n"
              "[\"example\", \"primary-1\", \"leg-1@host\", \"Smith, \\\"Jo\\\" (7001@198.51.100.7)\", \"5551234\", "
              "\"O\", \"extcall\", \"20210303090502\", \"\", \"20210303090549\", \"Carrier, North\", "
              "\"line\\nbreak\", \"\", \"\", \"\", \"\", \"VQSessionReport\\r\\nMOSCQ=4.1\", \"\", \"\"]\n");
    // Plain fields are written as they are: 18 separators, no quotes.
    v = record();
    EXPECT_EQ(occurrences(text_of(cdr_text_line(v)), ","), 18);
    EXPECT_EQ(occurrences(text_of(cdr_text_line(v)), "\""), 0);
    v.domain = 0;
    EXPECT_EQ(cdr_text_line(v), str());
}

// The from and to columns show each party as the pages do: the start-up
// wiring hands the pages' formatter over, and the line asks it for both,
// with the record's domain and no extra name.
TEST_F(record_text, from_and_to_columns_are_the_parties_as_pages_show_them)
{
    cdr_hooks.format_party = [](const str& party, int domain, const str& extra) {
        return str::sprintf("shown[%s|%d|%s]", str::make_arg(party), str::make_arg(domain), str::make_arg(extra));
    };
    const leg_record_values v = record();
    const std::string line = text_of(cdr_text_line(v));
    cdr_hooks = cdr_duties{};
    const std::string domain = std::to_string(example);
    EXPECT_NE(line.find(",\"shown[\"\"Anna\"\" <sip:40@example>|" + domain + "|]\",shown[<sip:5551234@example>|" +
                        domain + "|],O,"),
              std::string::npos)
        << line;
}

TEST_F(record_text, header_follows_the_separator_and_an_empty_file_counts_as_new)
{
    set_registry_value(setting::cdr_field_seperator, str(";"));
    std::filesystem::create_directories("cdr");
    { std::ofstream empty("cdr/day.csv"); }
    leg_record_values v = record();
    v.local = str("a;b");
    ASSERT_TRUE(append_cdr_file(str(" cdr/day.csv\r\n"), cdr_text_line(v)));
    const std::string text = file_text("cdr/day.csv");
    EXPECT_EQ(text.substr(0, text.find("\r\n")),
              "domain;primary_cid;call_id;from;to;dir;type;start;connect;end;trunk;local;remote;recloc;cmc;ipadr;"
              "cqdr;ivr_ext;ivr_user");
    EXPECT_NE(text.find(";\"a;b\";"), std::string::npos) << text;
    EXPECT_FALSE(append_cdr_file(str(" \r\n"), cdr_text_line(v)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
