// The record of an ended leg written from its call object and leg rows:
// the trunk, extension and recording rows, the marks, idle time and record
// limit, the billing units, the destinations served in order, and the SOAP
// and JSON forms read back by Python's parsers.
#include "pbx/cdr/leg_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pbx/accounts/account_naming.h"
#include "pbx/cdr/cdr_hooks.h"
#include "pbx/cdr/leg_record_values.h"
#include "pbx/cdr/record_delivery.h"
#include "pbx/cdr/record_mail.h"
#include "tests/pbx/cdr/cdr_test_util.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

int hotel_domain = 0;

const char* const report_of_41 = "VQSessionReport: CallTerm\r\nLocalMetrics:\r\nQualityEst:MOSCQ=4.1\r\n";

class leg_record : public cdr_fixture {
protected:
    // A call object of the domain with the columns given, and one leg.
    int call(std::initializer_list<std::pair<cobjs_col, const char*>> columns) REQUIRES(ctrl_run_mutex)
    {
        const int object = make_call("extcall");
        cobjs.set(object, cobjs_col::from, str("\"Anna\" <sip:40@pbx.example.test>"), false);
        cobjs.set(object, cobjs_col::to, str("<sip:14155550123@pbx.example.test>"), false);
        for (const auto& [column, value] : columns) cobjs.set(object, column, str(value), false);
        return object;
    }
    int leg(int object, std::initializer_list<std::pair<legs_col, std::string>> columns) REQUIRES(ctrl_run_mutex)
    {
        const int row = make_leg(object, "k", "connected");
        legs.set(row, legs_col::start, str::sprintf("%d.120", str::make_arg(record_test_time - 10)), false);
        for (const auto& [column, value] : columns) legs.set(row, column, str(value.c_str()), false);
        return row;
    }
    static std::string at(int offset) { return std::to_string(record_test_time + offset) + ".500"; }
    std::string cdre_column(int row, cdre_col column) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cdre.get(row, column));
    }
    // The "ct" marks of the account's extension records, oldest first.
    std::string marks_of(int account) REQUIRES(ctrl_run_mutex)
    {
        std::string marks;
        for (int row : cdre.select(cdre_col::u, str(account, 1))) marks += cdre_column(row, cdre_col::ct);
        return marks;
    }
};

TEST_F(leg_record, trunk_rows_carry_the_leg_and_bill_whole_intervals)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("First"), true);
    struct trunk_case {
        std::string connect;
        const char* interval;
        const char* report;
        const char* mos;
        const char* units;
    };
    const trunk_case cases[] = {
        {"", "60", "", "NR", "0"},                 // never answered
        {at(-130), "60", report_of_41, "41", "3"}, // 130 s in minutes
        {at(-130), "", "", "NR", "3"},             // no interval: minutes
        {at(-60), "0", "", "NR", "1"},
        {at(-61), "30", "", "NR", "3"},
    };
    for (const trunk_case& c : cases) {
        const int object = call({{cobjs_col::cdrid, "primary-7"}, {cobjs_col::ia, "0"}});
        const int row = leg(object, {{legs_col::trunk, std::to_string(trunk)}, {legs_col::connect, c.connect}, {legs_col::cd, c.interval},
                                     {legs_col::cc, "0.12"}, {legs_col::rate, "us"}, {legs_col::cp, "0.06"}, {legs_col::stat, c.report},
                                     {legs_col::source, "192.0.2.9"}, {legs_col::codec, "PCMU"}});
        cdrt.clear();
        billcdr.clear();
        write_leg_cdr(object, row);
        ASSERT_EQ(cdrt.size(), 1);
        const int record = cdrt.first();
        EXPECT_EQ(cdrt.get(record, cdrt_col::cid), str("primary-7"));
        EXPECT_EQ(cdrt.get(record, cdrt_col::o), str("O"));
        EXPECT_EQ(cdrt.get(record, cdrt_col::i), str(trunk, 1));
        EXPECT_EQ(cdrt.get(record, cdrt_col::c), str(c.connect.c_str()));
        EXPECT_EQ(cdrt.get(record, cdrt_col::e), record_test_now().get_string());
        EXPECT_EQ(cdrt.get(record, cdrt_col::mos), str(c.mos)) << c.connect;
        EXPECT_EQ(cdrt.get(record, cdrt_col::u), str("0.12"));
        EXPECT_EQ(cdrt.get(record, cdrt_col::tc), str("PCMU"));
        ASSERT_EQ(billcdr.size(), 1);
        EXPECT_EQ(billcdr.get(billcdr.first(), billcdr_col::m), str(c.units)) << c.connect << " " << c.interval;
        // No extension on the leg: no extension record.
        EXPECT_EQ(cdre.size(), 0);
    }
}

TEST_F(leg_record, extension_marks_and_the_missed_call_of_several_phones)
{
    // Rung and not answered: missed; its second phone's leg finds the first
    // record and adds nothing.
    const int missed = call({{cobjs_col::tr, "missed"}});
    write_leg_cdr(missed, leg(missed, {{legs_col::ext, std::to_string(carl)}}));
    write_leg_cdr(missed, leg(missed, {{legs_col::ext, std::to_string(carl)}}));
    // The extension's own call, not answered: nothing.
    const int own = call({});
    write_leg_cdr(own, leg(own, {{legs_col::ext, std::to_string(anna)}, {legs_col::inbound, "true"}}));
    // Answered: received by carl, dialled by anna.
    const int answered = call({});
    write_leg_cdr(answered, leg(answered, {{legs_col::ext, std::to_string(carl)}, {legs_col::connect, at(-20)}}));
    write_leg_cdr(answered, leg(answered, {{legs_col::ext, std::to_string(anna)}, {legs_col::connect, at(-20)}, {legs_col::inbound, "true"}}));
    EXPECT_EQ(marks_of(carl), "mr");
    EXPECT_EQ(marks_of(anna), "d");
    const int first = cdre.first_where(cdre_col::u, str(carl, 1));
    EXPECT_EQ(cdre_column(first, cdre_col::idle), "");
    EXPECT_EQ(cdre_column(first, cdre_col::i), text_of(cobjs.get(missed, cobjs_col::id)));
    EXPECT_EQ(cdre_column(first, cdre_col::cid), text_of(cobjs.get(missed, cobjs_col::id)));
    EXPECT_EQ(cdre_column(first, cdre_col::c), "");
}

TEST_F(leg_record, idle_time_is_the_gap_since_the_last_answered_call)
{
    struct idle_case {
        const char* max_idle;
        int gap;
        const char* idle;
    };
    for (const idle_case& c : {idle_case{"", 300, "300"}, idle_case{"", 43200, ""}, idle_case{"100", 99, "99"},
                               idle_case{"100", 100, ""}, idle_case{"", -5, "0"}}) {
        cdre.clear();
        domains.set(domain, domains_col::max_idle, str(c.max_idle), false);
        const int first = call({});
        record_test_now() = atimestamp(record_test_time);
        write_leg_cdr(first, leg(first, {{legs_col::ext, std::to_string(anna)}, {legs_col::connect, at(-30)}}));
        // A missed call between them has no connect time and is passed over.
        const int between = call({{cobjs_col::tr, "missed"}});
        write_leg_cdr(between, leg(between, {{legs_col::ext, std::to_string(anna)}}));
        const int second = call({});
        record_test_now() = atimestamp(record_test_time + c.gap + 60);
        write_leg_cdr(second, leg(second, {{legs_col::ext, std::to_string(anna)}, {legs_col::connect, at(c.gap)}}));
        EXPECT_EQ(cdre_column(cdre.last(), cdre_col::idle), c.idle) << c.max_idle << " " << c.gap;
    }
}

TEST_F(leg_record, the_record_limit_keeps_the_newest_rows)
{
    system_log_capture log({log_category::APP});
    users.set(anna, users_col::max_cdrs, str("2"), false);
    std::vector<std::string> calls;
    for (int i = 0; i < 3; i++) {
        const int object = call({});
        calls.push_back(text_of(cobjs.get(object, cobjs_col::id)));
        write_leg_cdr(object, leg(object, {{legs_col::ext, std::to_string(anna)}, {legs_col::connect, at(-5)}}));
    }
    std::vector<std::string> kept;
    for (int row : cdre.select(cdre_col::u, str(anna, 1))) kept.push_back(cdre_column(row, cdre_col::i));
    EXPECT_EQ(kept, (std::vector<std::string>{calls[1], calls[2]}));
    EXPECT_EQ(log.level_of("CDR: Deleted 1 records for " + text_of(account_from(anna, str())) + " because of limit 2"),
              5);
    users.set(anna, users_col::max_cdrs, str("0"), false);
    const int object = call({});
    write_leg_cdr(object, leg(object, {{legs_col::ext, std::to_string(anna)}, {legs_col::connect, at(-5)}}));
    EXPECT_EQ(cdre.count(cdre_col::u, str(anna, 1)), 0);
}

TEST_F(leg_record, recordings_pair_with_their_accounts)
{
    const int object = call({});
    write_leg_cdr(object, leg(object, {{legs_col::rec, "  recordings/a.wav   recordings/b.wav "}, {legs_col::recu, "12"},
                                       {legs_col::ext, std::to_string(anna)}}));
    ASSERT_EQ(recs.size(), 2);
    const int first = recs.first();
    const int second = recs.next(first);
    EXPECT_EQ(recs.get(first, recs_col::f), str("recordings/a.wav"));
    EXPECT_EQ(recs.get(first, recs_col::a), str("12"));
    EXPECT_EQ(recs.get(second, recs_col::f), str("recordings/b.wav"));
    EXPECT_EQ(recs.get(second, recs_col::a), str());
    EXPECT_EQ(recs.get(second, recs_col::e), str(anna, 1));
    EXPECT_EQ(recs.get(second, recs_col::c), cobjs.get(object, cobjs_col::id));
}

TEST_F(leg_record, destinations_are_served_in_order_by_scheme_and_trunk_condition)
{
    system_log_capture log({log_category::SOAP, log_category::APP});
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("First"), true);
    domains.set(domain, domains_col::cdr_adr,
                str("soap://127.0.0.1:1/a trunkout:127.0.0.1:7 webcdr:127.0.0.1/x fileti:in.csv"), false);
    set_registry_value(setting::soap_cdr_adr, str(" JSONS:127.0.0.1:2/b  cdr://127.0.0.1:9 file:in.csv mongodb:x \r\n"));
    const int object = call({});
    write_leg_cdr(object, leg(object, {{legs_col::trunk, std::to_string(trunk)}, {legs_col::inbound, "true"}, {legs_col::connect, at(-3)}}));
    std::vector<std::string> served;
    for (const auto& entry : log.entries()) {
        const std::string line = text_of(entry.text);
        if (line.rfind("SOAP: ", 0) == 0) served.push_back(line);
    }
    EXPECT_EQ(served, (std::vector<std::string>{"SOAP: Store CDR in http://127.0.0.1:1/a",
                                                "SOAP: Store CDR in https://127.0.0.1:2/b",
                                                "SOAP: Send CDR to 127.0.0.1:9"}));
    // The inbound trunk leg went to both file destinations, inside cdr/.
    const std::string text = file_text("cdr/in.csv");
    EXPECT_EQ(occurrences(text, "\r\npbx.example.test,"), 2) << text;

    // A domain the super administrator hid sends its records to its own
    // destinations only: the installation's are the system administrators'.
    log.clear();
    domains.set(domain, domains_col::visible, str("false"), false);
    const int hidden = call({});
    write_leg_cdr(hidden, leg(hidden, {{legs_col::trunk, std::to_string(trunk)}, {legs_col::inbound, "true"}, {legs_col::connect, at(-3)}}));
    domains.set(domain, domains_col::visible, str(), false);
    served.clear();
    for (const auto& entry : log.entries()) {
        const std::string line = text_of(entry.text);
        if (line.rfind("SOAP: ", 0) == 0) served.push_back(line);
    }
    EXPECT_EQ(served, (std::vector<std::string>{"SOAP: Store CDR in http://127.0.0.1:1/a"}));
    EXPECT_EQ(occurrences(file_text("cdr/in.csv"), "\r\npbx.example.test,"), 3);

    // An outbound leg without a trunk: no trunk destinations, no file
    // location for a name the template does not give.
    log.clear();
    set_registry_value(setting::cdr_file_name, str());
    domains.set(domain, domains_col::cdr_adr, str("trunk:127.0.0.1:7 fileto:x.csv file:x"), false);
    set_registry_value(setting::soap_cdr_adr, str());
    const int other = call({});
    write_leg_cdr(other, leg(other, {{legs_col::connect, at(-3)}}));
    EXPECT_EQ(log.count_containing("SOAP: "), 0);
    EXPECT_EQ(log.level_in(log_category::APP, "CDR URL: File location is not configured properly"), 8);
    EXPECT_FALSE(std::filesystem::exists("cdr/x.csv"));
}

TEST_F(leg_record, soap_and_json_records_parse_with_every_value_in_place)
{
    leg_record_values v;
    v.domain = domain;
    v.primary_call_id = str("p-1");
    v.call_id = str("c-1");
    v.from = str("\"A</From><Evil/>&\" <sip:40@pbx.example.test>");
    v.to = str("x\",\"Injected\":\"1");
    // XML 1.0 has no place for other control bytes: they are left out.
    v.remote = str("line\r\nbreak\ttab\x01\\");
    v.served_account = str(anna, 1);
    v.extension = carl;
    v.ring = str("1499");
    v.hold = str("1500");
    v.end = str::sprintf("%d.5", str::make_arg(record_test_time));
    const std::string soap = text_of(soap_record_body(v));
    EXPECT_EQ(python_output("import sys,xml.etree.ElementTree as E\n"
                            "cdr=E.fromstring(sys.stdin.read()).find(\"*/{" + std::string(link_namespace) + "}CDR\")\n"
                            "print(\"|\".join(e.tag+\"=\"+repr(e.text or \"\") for e in cdr))",
                            soap),
              "PrimaryCallID='p-1'|CallID='c-1'|From='\"A</From><Evil/>&\" <sip:40@pbx.example.test>'|"
              "To='x\",\"Injected\":\"1'|Direction='O'|Type=''|AccountNumber='" + text_of(account_address(anna)) +
                  "'|RemoteParty='line\\nbreak\\ttab\\\\'|LocalParty=''|TrunkName=''|TrunkID=''|"
                  "Domain='pbx.example.test'|LocalTime='19700101000000'|TimeStart='19700101000000'|RingDuration='1'|"
                  "HoldDuration='2'|Extension='" + text_of(account_address(carl)) +
                  "'|TimeEnd='20210303090507'\n")
        << soap;
    const std::string json = text_of(json_record_body(v));
    EXPECT_EQ(python_output("import sys,json\nr=json.loads(sys.stdin.read())\n"
                            "print(len(r), r[\"action\"], repr(r[\"From\"]), repr(r[\"To\"]), repr(r[\"RemoteParty\"]),"
                            " repr(r[\"TimeStart\"]), repr(r[\"TimeConnected\"]), r[\"DurationHHMMSS\"], r[\"Duration\"],"
                            " r[\"RingDuration\"], r[\"HoldDuration\"], repr(r[\"IvrDuration\"]), r[\"Extension\"],"
                            " \"Injected\" in r, len(r[\"System\"]) > 0)",
                            json),
              "31 call-data-record '\"A</From><Evil/>&\" <sip:40@pbx.example.test>' 'x\",\"Injected\":\"1' "
              "'line\\r\\nbreak\\ttab\\x01\\\\' '' '' 0:00:00 0 1 2 '0' 41 False True\n")
        << json;
    // Members one to a line, as receivers of the plain form read them.
    EXPECT_EQ(occurrences(json, ",\r\n\""), 30);
}

TEST_F(leg_record, mail_texts_of_trunk_and_extension_records)
{
    set_registry_value(setting::mos_threshold, str("35"));
    leg_record_values v;
    v.domain = domain;
    v.quality = 30;
    v.start = str::sprintf("%d.5", str::make_arg(record_test_time));
    v.end = str::sprintf("%d.5", str::make_arg(record_test_time + 3725));
    const std::string alert = text_of(trunk_record_email_text(v));
    EXPECT_EQ(alert.rfind("Alert: true\r\nFrom: \r\n", 0), 0u) << alert;
    EXPECT_EQ(alert.find("Connect:"), std::string::npos);
    EXPECT_NE(alert.find("\r\nTrunkName: \r\nTrunkID: \r\n"), std::string::npos);
    EXPECT_NE(alert.find("\r\nEnd: 20210303100712\r\n"), std::string::npos);
    v.quality = 127;
    v.connect = v.start;
    v.talk_seconds = 3725;
    const std::string answered = text_of(trunk_record_email_text(v));
    EXPECT_EQ(answered.find("Alert"), std::string::npos);
    EXPECT_NE(answered.find("Connect: 20210303090507\r\nDurationHHMMSS: 1:02:05\r\nDurationSec: 3725\r\nEnd: "),
              std::string::npos);

    // The extension record mail: the party is the other side of the call.
    const int object = call({});
    record_test_now() = atimestamp(record_test_time + 3725);
    write_leg_cdr(object, leg(object, {{legs_col::ext, std::to_string(anna)}, {legs_col::connect, at(0)}, {legs_col::inbound, "true"},
                                       {legs_col::source, "192.0.2.4"}}));
    const int row = cdre.last();
    EXPECT_EQ(cdr_email_subject(row), str("CDR for call with <sip:14155550123@pbx.example.test>"));
    const std::string text = text_of(cdr_email_text(row));
    EXPECT_NE(text.find("\r\nDirection: O\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DurationHHMMSS: 1:02:05\r\nDurationSec: 3725\r\nEnd: 20210303100712\r\nIPAdr: 192.0.2.4\r\n"),
              std::string::npos)
        << text;
    cdre.set(row, cdre_col::o, str("O"), false);
    cdre.set(row, cdre_col::c, str(), false);
    EXPECT_EQ(cdr_email_subject(row), str("CDR for call with \"Anna\" <sip:40@pbx.example.test>"));
    EXPECT_EQ(text_of(cdr_email_text(row)).find("Connect:"), std::string::npos);
}

TEST_F(leg_record, outside_calls_go_to_the_domains_hotel_link)
{
    static std::vector<std::string> sent;
    sent.clear();
    hotel_domain = example;
    cdr_hooks.hotel_link_exists = [](int d) { return d == hotel_domain; };
    cdr_hooks.hotel_send_cdr = [](int d, const str& number, const str& cost, const str& account, const str& date,
                                  const str& time, const str& duration) {
        sent.push_back(std::to_string(d) + "|" + text_of(number) + "|" + text_of(cost) + "|" + text_of(account) + "|" +
                       text_of(date) + "|" + text_of(time) + "|" + text_of(duration));
    };
    domains.set(example, domains_col::tz, str("Plus2"), false);
    const str start = str::sprintf("%d.7", str::make_arg(record_test_time - 7200 - 2));
    uhll_cdr(1, example, str("extcall"), str(anna, 1), str("4155550123"), str(), str(), start, 65, str("0.20"));
    uhll_cdr(1, example, str("attendant"), str(anna, 1), str("4155550123"), str(), str(), start, 65, str());
    uhll_cdr(1, domain, str("extcall"), str(anna, 1), str("4155550123"), str(), str(), start, 65, str());
    cdr_hooks = cdr_duties{};
    EXPECT_EQ(sent, (std::vector<std::string>{std::to_string(example) + "|4155550123|0.20|40|3/3/2021|9:5:5|01:05"}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
