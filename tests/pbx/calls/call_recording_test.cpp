// Recording names from the template (escapes, the taken-back literal of an
// empty extra, working and final names, outside values kept inside the
// folder), the commands of an automatic and an on-demand recording, client
// matter codes and the account-or-domain choice of automatic recording.
#include "pbx/calls/call_recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/clock/calendar.h"
#include "runtime/locale/timezone.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// 2023-11-14 22:13:20 UTC.
const atimestamp when(1700000000u);

recording_name_values sample_values()
{
    recording_name_values values;
    values.account = "40";
    values.domain = "pbx.example.test";
    values.direction = "i";
    values.calling = "5551234";
    values.called = "41";
    values.time_zone = "GMT";
    values.call_id = "abc123@pbx";
    return values;
}

TEST(recording_file_name, escapes_expand_as_the_template_says)
{
    load_timezones();
    struct case_row {
        const char* pattern;
        const char* extra;
        const char* expected;
    };
    const case_row rows[] = {
        {"$r/$d-$t-$l.wav", "", "recordings/20231114-221320-abc123_pbx.wav"},
        {"a$xb", "", "b"},
        {"a$xb", "E", "aEb"},
        {"$$-$q-$A-$O-$m", "", "$--40-pbx.example.test-pbx.example.test"},
        {"$i$p-$N-$u", "", "i5551234-5551234-41"},
        {"$g", "", "2023-11-14T22:13:20"},
        {"x$c.wav", "", "x%cmc%.wav"},
        {"end$", "", "end"},
    };
    for (const case_row& row : rows) {
        recording_name_values values = sample_values();
        values.extra = row.extra;
        EXPECT_EQ(text_of(recording_file_name(str(row.pattern), values, when, false)), row.expected) << row.pattern;
    }
}

TEST(recording_file_name, outside_values_cannot_leave_the_folder)
{
    load_timezones();
    recording_name_values values = sample_values();
    values.calling = "../../etc/passwd";
    values.call_id = "x/../y z";
    values.cmc = "1;2";
    EXPECT_EQ(text_of(recording_file_name(str("$r/$n-$l-$c.wav"), values, when, false)),
              "recordings/______etc_passwd-x____y_z-1_2.wav");
    // A template that steps out itself records nothing.
    EXPECT_EQ(text_of(recording_file_name(str("$r/../$l.wav"), values, when, false)), "");
    EXPECT_EQ(text_of(recording_file_name(str("/tmp/$l.wav"), values, when, false)), "");
    values.account = "..";
    EXPECT_EQ(text_of(recording_file_name(str("$a/$l.wav"), values, when, false)), "_/x____y_z.wav");
}

class call_recording : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        load_timezones();
        set_registry_value(setting::record_location, str("$k-$s-$c.wav"));
        set_registry_value(setting::record_compress, str("true"));
        domains.set(domain, domains_col::rec_custid, str("7"), false);
        domains.set(domain, domains_col::rec_siteid, str("9"), true);
        call = make_call("extcall");
        leg = make_leg(call, "key-1", "connected", anna);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::record_location, str("$r/$o/$a/$d-$t-$i-$n.wav"));
        set_registry_value(setting::record_compress, str("false"));
        call_fixture::TearDown();
    }
    int call = 0;
    int leg = 0;
};

TEST_F(call_recording, working_name_lacks_the_ids_and_the_final_name_follows)
{
    start_recording(call, leg, anna, str("o"), str());
    const std::vector<std::string> sent = take_commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rfind("<sns:SetRecording>", 0), 0u);
    EXPECT_EQ(element_of(sent[0], "CallID"), "key-1@sip");
    EXPECT_EQ(element_of(sent[0], "ID"), "tape");
    EXPECT_EQ(element_of(sent[0], "RecordFile"), "--%cmc%.wav");
    EXPECT_EQ(element_of(sent[0], "RecordCompress"), "true");
    EXPECT_EQ(element_of(sent[1], "RecordFile"), "7-9-%cmc%.wav");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::rec)), "7-9-%cmc%.wav");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::recu)), text_of(str(anna, 1)));
    // The same name again: the leg is already recorded under it.
    start_recording(call, leg, anna, str("o"), str());
    EXPECT_TRUE(take_commands().empty());

    // The code arrives: the waiting name gets it (the first placeholder only).
    legs.set(leg, legs_col::rec, str("7-9-%cmc%.wav x-%cmc%-%cmc%.wav plain.wav"), true);
    cobj_set_cmc(call, str("42"));
    const std::vector<std::string> renamed = take_commands();
    ASSERT_EQ(renamed.size(), 2u);
    EXPECT_EQ(element_of(renamed[0], "RecordFile"), "7-9-42.wav");
    EXPECT_EQ(element_of(renamed[1], "RecordFile"), "x-42-%cmc%.wav");
    EXPECT_EQ(element_of(renamed[1], "CallID"), "key-1");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::rec)), "7-9-42.wav x-42-%cmc%.wav plain.wav");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::cmc)), "42");
}

TEST_F(call_recording, an_empty_template_records_nothing)
{
    set_registry_value(setting::record_location, str());
    start_recording(call, leg, anna, str("i"), str());
    EXPECT_TRUE(take_commands().empty());
    EXPECT_TRUE(legs.get(leg, legs_col::rec).empty());
}

TEST_F(call_recording, codes_by_mode)
{
    domains.set(domain, domains_col::last_cmc, str("41"), true);
    EXPECT_EQ(text_of(assign_cmc(call, domain, str("A4"))), "0042");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::last_cmc)), "0042");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::cmc)), "0042");
    const std::string random = text_of(assign_cmc(call, domain, str("R3")));
    ASSERT_EQ(random.size(), 3u);
    for (char c : random) EXPECT_TRUE(c >= '0' && c <= '9');
    EXPECT_EQ(text_of(assign_cmc(call, domain, str("Z3"))), "");
    EXPECT_TRUE(cobjs.get(call, cobjs_col::cmc).empty());
    EXPECT_EQ(text_of(assign_cmc(call, domain, str())), "");
}

// Each kind of call reads its own columns: an extension's say on internal
// calls is no say on external ones, a group's "rec" stands for the group's
// calls only, and a person has no say on a group's calls.
TEST_F(call_recording, each_case_reads_the_columns_of_its_own_kind)
{
    const int row = users.get(anna, users_col::id).to_int();
    extensions.set(row, extensions_col::rec_internal, str("true"), true);
    extensions.set(row, extensions_col::rec_external, str(), true);
    domains.set(domain, domains_col::rec_external, str("false"), true);
    domains.set(domain, domains_col::rec_hunt, str("true"), true);
    domains.set(domain, domains_col::rec_acd, str("false"), true);
    const int group = users.add(false);
    users.set(group, users_col::type, str("hunts"), false);
    users.set(group, users_col::id, str("5"), false);
    hunts.set(5, hunts_col::rec, str("false"), false);

    EXPECT_TRUE(recording_wanted(anna, recording_case::internal, domain));
    EXPECT_FALSE(recording_wanted(anna, recording_case::external, domain));
    EXPECT_TRUE(recording_wanted(anna, recording_case::hunt_group, domain));
    EXPECT_FALSE(recording_wanted(group, recording_case::hunt_group, domain));
    hunts.set(5, hunts_col::rec, str("true"), false);
    EXPECT_TRUE(recording_wanted(group, recording_case::call_queue, domain));
    EXPECT_FALSE(recording_wanted(group, recording_case::external, domain));
}

TEST_F(call_recording, account_column_wins_over_the_domain)
{
    const int row = users.get(anna, users_col::id).to_int();
    struct case_row {
        const char* account_value;
        const char* domain_value;
        bool wanted;
    };
    const case_row rows[] = {
        {"", "true", true}, {"", "", false}, {"false", "true", false}, {"true", "false", true}, {"maybe", "true", true},
    };
    for (const case_row& r : rows) {
        extensions.set(row, extensions_col::rec_external, str(r.account_value), true);
        domains.set(domain, domains_col::rec_external, str(r.domain_value), true);
        EXPECT_EQ(recording_wanted(anna, recording_case::external, domain), r.wanted)
            << r.account_value << "/" << r.domain_value;
    }
    // Without an account the domain decides.
    EXPECT_TRUE(recording_wanted(0, recording_case::external, domain));
    domains.set(domain, domains_col::rec_external, str("false"), true);
    EXPECT_FALSE(recording_wanted(0, recording_case::external, domain));
}

int recorded_message = 0;

TEST_F(call_recording, on_demand_goes_into_a_message_and_switches_the_mode)
{
    system_log_capture log({log_category::APP, log_category::SIP});
    call_object_hooks.add_message = [](int, int, const str& type, const str& extension) REQUIRES(ctrl_run_mutex) {
        recorded_message = messages.add(false);
        messages.set(recorded_message, messages_col::filename, str("msg-") + type + "." + extension, true);
        return recorded_message;
    };
    domains.set(domain, domains_col::rec_message, str("true"), true);
    on_dialog_rec(str("key-1"), str("on"));
    std::vector<std::string> sent = take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(element_of(sent[0], "ID"), "record");
    EXPECT_EQ(element_of(sent[0], "RecordFile"), "msg-rec.wav");
    EXPECT_NE(element_of(sent[0], "PlayFile").find("bi_recording.wav"), std::string::npos);
    EXPECT_EQ(text_of(legs.get(leg, legs_col::rm)), "adhoc");

    on_dialog_rec(str("key-1"), str("off"));
    sent = take_commands();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(element_of(sent[0], "RecordFile"), "");
    EXPECT_TRUE(legs.get(leg, legs_col::rm).empty());
    EXPECT_TRUE(log.has("The call " + std::to_string(call) + ", leg " + std::to_string(leg) + " recording off"));

    on_dialog_rec(str("nobody"), str("on"));
    EXPECT_TRUE(log.has("Record: Call nobody not found"));
    EXPECT_TRUE(take_commands().empty());
}

}  // namespace

TEST_F(call_recording, callers_become_address_book_entries_once)
{
    domains.set(domain, domains_col::country_code, str("49"), false);
    domains.set(domain, domains_col::area_code, str("030"), true);
    const atimestamp before = atimestamp::now();
    cobjs.set(call, cobjs_col::from, str("<sip:5551234@carrier.test;user=phone>"), true);
    const int entry = adrbook_add_caller(call, 0, domain, 30);
    ASSERT_NE(entry, 0);
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::number)), "+49305551234");
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::display_number)), "5551234");
    EXPECT_EQ(adrbook.get(entry, adrbook_col::domain).to_int(), domain);
    EXPECT_TRUE(adrbook.get(entry, adrbook_col::user).empty());
    // 30 days on, as a GMT date; the clock may pass midnight between the reads.
    const std::string expiry = text_of(adrbook.get(entry, adrbook_col::expires));
    ASSERT_EQ(expiry.size(), 8u);
    const unsigned later = before.get_time() + 30 * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    civil_from_days(int64_t(later / 86400), year, month, day);
    EXPECT_EQ(std::stoi(expiry.substr(0, 4)), year);
    EXPECT_EQ(std::stoi(expiry.substr(4, 2)), month);
    EXPECT_EQ(std::stoi(expiry.substr(6, 2)), day);

    // The same caller again, and one known by a mobile number: no new entry.
    EXPECT_EQ(adrbook_add_caller(call, 0, domain, 30), entry);
    const int mobile = adrbook.add(false);
    adrbook.set(mobile, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(mobile, adrbook_col::mobile, str("+49305550000"), true);
    cobjs.set(call, cobjs_col::from, str("<sip:5550000@carrier.test;user=phone>"), true);
    EXPECT_EQ(adrbook_add_caller(call, 0, domain, 0), mobile);

    // An account's own book is apart from the domain's, and never expires for 0 days.
    cobjs.set(call, cobjs_col::from, str("<sip:5551234@carrier.test;user=phone>"), true);
    const int own = adrbook_add_caller(call, anna, domain, 0);
    ASSERT_NE(own, 0);
    EXPECT_NE(own, entry);
    EXPECT_EQ(adrbook.get(own, adrbook_col::user).to_int(), anna);
    EXPECT_TRUE(adrbook.get(own, adrbook_col::expires).empty());

    // Not a number: no user=phone, or no user part.
    const size_t rows = adrbook.select().size();
    for (const char* from : {"<sip:5551234@carrier.test>", "<sip:carrier.test;user=phone>"}) {
        cobjs.set(call, cobjs_col::from, str(from), true);
        EXPECT_EQ(adrbook_add_caller(call, 0, domain, 30), 0) << from;
    }
    EXPECT_EQ(adrbook.select().size(), rows);
}

TEST(recording_local_time, set_once_in_the_zone)
{
    load_timezones();
    str text;
    recording_local_time(text, str("GMT"));
    const std::string first = text_of(text);
    // "YYYY MM DD hh:mm:ss D"
    ASSERT_EQ(first.size(), 21u) << first;
    EXPECT_EQ(first[4], ' ');
    EXPECT_EQ(first[13], ':');
    str kept("2016 02 26 10:11:53 6");
    recording_local_time(kept, str("GMT"));
    EXPECT_EQ(text_of(kept), "2016 02 26 10:11:53 6");
}

}  // namespace VANTREL_TEST_FILE_ID
