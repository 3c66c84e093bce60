// Conference invitations as calendar programs read them: the calendar text
// goes through python3-icalendar, a hostile booking title stays inside its
// one property, and the invitation mails arrive at an SMTP sink (aiosmtpd)
// each with the invitee's own PIN and role.
#include "pbx/conference/conference_invitations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "runtime/locale/timezone_table.h"
#include "server/run_server.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/account_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::filesystem::path& tests_start = *new std::filesystem::path(tests_source());

std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What calendar_check.py printed, one block per calendar or mail: each
// key's values in order.
using seen_block = std::map<std::string, std::vector<std::string>>;

std::vector<seen_block> check_calendars(const std::string& mode, const std::string& where)
{
    const std::string printed = command_output("/usr/bin/python3 " +
                                            (tests_start / "pbx/conference/calendar_check.py").string() + " " +
                                            mode + " " + where + " 2>&1");
    std::vector<seen_block> blocks;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            blocks.emplace_back();
            continue;
        }
        if (blocks.empty()) blocks.emplace_back();
        blocks.back()[line.substr(0, eq)].push_back(line.substr(eq + 1));
    }
    return blocks;
}

std::string first(const seen_block& block, const std::string& key)
{
    const auto found = block.find(key);
    return found == block.end() || found->second.empty() ? "<none>" : found->second[0];
}

// 1 December 2030, 10:00 to 11:00 in Berlin.
constexpr unsigned int booking_start = 1922346000u;
constexpr unsigned int booking_end = 1922349600u;

// A title that tries to end its event and add an attendee of its own.
const char* const hostile_title = "Board\r\nATTENDEE:MAILTO:evil@attacker.test\r\nEND:VEVENT\r\n, ;\\";
const char* const hostile_title_seen = "BoardATTENDEE:MAILTO:evil@attacker.testEND:VEVENT, ;\\";

class invitation_fixture : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        mail_lookup_hooks.get_web_file = [](const str& name, str&, int32_t, int32_t) {
            const std::string text = file_text(tests_start / "../web/files" / text_of(name));
            return str(text.data(), int(text.size()));
        };
        put_extension_value(anna, str("email_address"), str("Anna Moderator <anna@example.test>;other@example.test"));
        room = make_account(domain, {"800"}, "conferences");
        const int row = conferences.add(false);
        conferences.set(row, conferences_col::type, str("scheduled"), false);
        conferences.set(row, conferences_col::name, str("Big, Room"), true);
        users.set(room, users_col::id, str(row, 1), true);
        domains.set(domain, domains_col::email_from, str("PBX <pbx@example.test>"), true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        mail_lookup_hooks = mail_lookup_duties{};
        call_fixture::TearDown();
    }
    int add_booking(const char* name, const char* emails) REQUIRES(ctrl_run_mutex)
    {
        const int row = schedules.add(false);
        schedules.set(row, schedules_col::id, str(room, 1), false);
        schedules.set(row, schedules_col::name, str(name), false);
        schedules.set(row, schedules_col::upin, str("123456"), false);
        schedules.set(row, schedules_col::mpin, str("654321"), false);
        schedules.set(row, schedules_col::start, str(booking_start, 1), false);
        schedules.set(row, schedules_col::end, str(booking_end, 1), false);
        schedules.set(row, schedules_col::moderator, str(anna, 1), false);
        schedules.set(row, schedules_col::emails, str(emails), true);
        return row;
    }

    int room = 0;
};

}  // namespace

TEST(icalendar_text, utc_times_escapes_and_folds)
{
    const struct {
        const char* seconds;
        const char* utc;
    } times[] = {
        {"1456481513", "20160226T101153Z"},
        {"0", "19700101T000000Z"},
        {"951782400", "20000229T000000Z"},
        {"4102444799", "20991231T235959Z"},
    };
    for (const auto& t : times) EXPECT_EQ(text_of(icalendar_utc_time(str(t.seconds))), t.utc) << t.seconds;

    const struct {
        const char* text;
        const char* escaped;
    } texts[] = {
        {"plain text", "plain text"},
        {"a,b;c\\d", "a\\,b\\;c\\\\d"},
        {"one\r\ntwo\nthree\rfour", "one\\ntwo\\nthreefour"},
    };
    for (const auto& t : texts) EXPECT_EQ(text_of(icalendar_escape_text(str(t.text))), t.escaped) << t.text;

    // 100 characters without a blank: 60, then the fold and the rest.
    const std::string long_value(100, 'x');
    const std::string folded = text_of(icalendar_line(str(long_value.c_str())));
    EXPECT_EQ(folded, long_value.substr(0, 60) + "\r\n " + long_value.substr(60) + "\r\n");
    EXPECT_EQ(text_of(icalendar_product_id()).find("-//vantrel//vantrel "), 0u);
}

TEST_F(invitation_fixture, the_downloaded_calendar_parses_with_the_hostile_title_inside_its_summary)
{
    REQUIRE_PEER("/usr/bin/python3");
    const int booking = add_booking(hostile_title, "");
    const str calendar = conference_icalendar(booking);
    ASSERT_FALSE(calendar.empty());
    // Every line ends in CR LF, and no bare line break is left.
    const std::string text = text_of(calendar);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << text;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1))
        ASSERT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << text;

    const std::string path = (folder.folder / "booking.ics").string();
    std::ofstream(path, std::ios::binary) << text;
    const auto blocks = check_calendars("file", path);
    ASSERT_EQ(blocks.size(), 1u) << text;
    const seen_block& seen = blocks[0];
    ASSERT_EQ(seen.count("error"), 0u) << first(seen, "error") << "\n" << text;
    EXPECT_EQ(first(seen, "method"), "PUBLISH");
    EXPECT_EQ(first(seen, "prodid").find("-//vantrel//vantrel "), 0u);
    EXPECT_EQ(first(seen, "events"), "1");
    EXPECT_EQ(first(seen, "summary"), hostile_title_seen);
    EXPECT_EQ(seen.count("attendee"), 0u);
    EXPECT_EQ(first(seen, "properties"),
              "CLASS,DESCRIPTION,DTEND,DTSTAMP,DTSTART,LOCATION,PRIORITY,SEQUENCE,STATUS,SUMMARY,TRANSP,UID");
    EXPECT_EQ(first(seen, "location"), "Big, Room (800)");
    EXPECT_NE(first(seen, "description").find("PIN 123456"), std::string::npos) << first(seen, "description");
    EXPECT_EQ(first(seen, "dtstart"), std::to_string(booking_start));
    EXPECT_EQ(first(seen, "dtend"), std::to_string(booking_end));
    EXPECT_EQ(first(seen, "alarms"), "1");
    // The identifier is the booking's stored random one, drawn on first use
    // for a row made without it, and the same at every download.
    EXPECT_EQ(first(seen, "uid").size(), 32u);
    EXPECT_EQ(first(seen, "uid"), text_of(schedules.get(booking, schedules_col::uid)));
    EXPECT_NE(text_of(conference_icalendar(booking)).find("UID:" + first(seen, "uid") + "\r\n"), std::string::npos);

    // Without a clear time or a moderator there is nothing to download.
    schedules.set(booking, schedules_col::end, str(), true);
    EXPECT_TRUE(conference_icalendar(booking).empty());
}

// The invitations go through the SMTP client to an aiosmtpd sink in a
// namespace of the test's own.
class invitation_mail_test : public invitation_fixture {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("confinv"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        invitation_fixture::SetUp();
        ctrl_run_mutex.unlock();
        ready = ns->ready && ns->enter();
        ctrl_run_mutex.lock();
        run_server_hooks.watch_clients = watch_email_clients;
        run_server_hooks.serve_clients = serve_email_clients;
        domains.set(domain, domains_col::email_smtp, str("127.0.0.1:2526"), true);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        sink.stop(SIGKILL);
        email_clients().clear();
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        ns->leave();
        invitation_fixture::TearDown();
    }

    static network_namespace* ns;
    bool ready = false;
    peer_process sink;
};

network_namespace* invitation_mail_test::ns = nullptr;

TEST_F(invitation_mail_test, each_reachable_invitee_gets_a_request_with_their_own_pin_and_role)
{
    REQUIRE_NAMESPACE(*ns);
    ASSERT_TRUE(ready);
    REQUIRE_PEER("/usr/bin/python3");
    const std::filesystem::path store = folder.folder / "mails";
    std::filesystem::create_directories(store);
    const std::string sink_file = (folder.folder / "sink.jsonl").string();
    ctrl_run_mutex.unlock();
    const bool started = start_ready_peer(sink, ns->name,
                                          {"/usr/bin/python3", (tests_start / "support/smtp_sink.py").string(), "2526",
                                           sink_file, "--store", store.string()},
                                          (folder.folder / "sink.out").string());
    ctrl_run_mutex.lock();
    ASSERT_TRUE(started);

    system_log_capture log({log_category::EMAIL, log_category::APP});
    const int booking =
        add_booking(hostile_title, " bob@example.test ;; 41 ; nobody ;40\r\n");
    send_conference_invitation(booking);
    EXPECT_TRUE(log.has("41 does not have a valid email address. Not sending the conf invitation"));
    EXPECT_TRUE(log.has("nobody is neither a user nor a valid email address. Not sending the conf invitation"));

    ctrl_run_mutex.unlock();
    const bool arrived = pump_until(
        [&] {
            std::istringstream lines(read_text(sink_file));
            int count = 0;
            for (std::string line; std::getline(lines, line);) count += line.find("\"data\"") != std::string::npos;
            return count == 2;
        },
        std::chrono::seconds(30));
    ctrl_run_mutex.lock();
    std::string lines;
    for (const auto& entry : log.entries()) lines += text_of(entry.text) + "\n";
    ASSERT_TRUE(arrived) << read_text(sink_file) << lines;

    const auto mails = check_calendars("mails", store.string());
    ASSERT_EQ(mails.size(), 2u);
    std::map<std::string, const seen_block*> by_recipient;
    for (const auto& mail : mails) {
        ASSERT_EQ(mail.count("error"), 0u) << first(mail, "error");
        const std::string to = first(mail, "to");
        by_recipient[to.find("anna@") != std::string::npos ? "anna" : to.find("bob@") != std::string::npos ? "bob" : to] =
            &mail;
        EXPECT_EQ(first(mail, "content_type"), "text/calendar;method=REQUEST;charset=utf-8");
        EXPECT_EQ(first(mail, "method"), "REQUEST");
        EXPECT_EQ(first(mail, "events"), "1");
        EXPECT_EQ(first(mail, "summary"), hostile_title_seen);
        EXPECT_EQ(first(mail, "subject"), std::string("Invitation: ") + hostile_title_seen);
        EXPECT_EQ(first(mail, "organizer"), "MAILTO:anna@example.test");
        // Every entry of the list is an attendee, refused ones too; the
        // moderator chairs.
        const std::vector<std::string> attendees = {
            "MAILTO:bob@example.test|REQ-PARTICIPANT", "MAILTO:41|REQ-PARTICIPANT",
            "MAILTO:nobody|REQ-PARTICIPANT", "MAILTO:anna@example.test|CHAIR"};
        EXPECT_EQ(mail.at("attendee"), attendees);
    }
    ASSERT_EQ(by_recipient.size(), 2u);
    ASSERT_EQ(by_recipient.count("bob"), 1u);
    ASSERT_EQ(by_recipient.count("anna"), 1u);
    const seen_block& bob = *by_recipient.at("bob");
    const seen_block& anna_mail = *by_recipient.at("anna");
    EXPECT_NE(first(bob, "description").find("PIN 123456"), std::string::npos) << first(bob, "description");
    EXPECT_NE(first(anna_mail, "description").find("PIN 654321"), std::string::npos);
    EXPECT_EQ(first(bob, "description").find("654321"), std::string::npos);
    // The same booking keeps one identifier across its copies.
    EXPECT_EQ(first(bob, "uid"), first(anna_mail, "uid"));
}

}  // namespace VANTREL_TEST_FILE_ID
