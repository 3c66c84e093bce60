// Instant messages through both halves of the started vantrel: sipp phone 40
// registers and sends MESSAGE requests to extension 41, whose registration
// names a contact where a second sipp answers each MESSAGE only after 1.5 s.
// The control half keeps at most five messages unanswered and sends a
// waiting one for each answer; a MESSAGE whose From claims another
// extension than the registration it came from is taken and dropped.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"im\">" + steps + "</scenario>\n";
}

// A MESSAGE outside the REGISTER's dialog (its own Call-ID), From the user
// of the injection file's first field, to extension 41, whose body names
// the second field. Delivered it gets 200; one whose sender has no
// registration of its own gets 403.
const char* const message_step = R"(
  <send retrans="500">
    <![CDATA[
MESSAGE sip:41@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:[field0]@pbx.example.test>;tag=[pid]m[call_number]
To: <sip:41@pbx.example.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

note [field1]
    ]]>
  </send>
  <recv response="200" optional="true" next="1"/>
  <recv response="403"/>
  <label id="1"/>
)";

class instant_messages_through_both_halves : public namespace_suite<instant_messages_through_both_halves> {
public:
    static constexpr const char* namespace_tag = "ims";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        receiver.stop();
    }

    int run_sipp(const std::string& name, const std::string& steps, const std::string& user,
                 const std::string& password, int port, const std::string& options = "-m 1")
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() + " -t u1 -i 127.0.0.1 -p " +
                                    std::to_string(port) + " " + options + " -au " + user + " -ap " + password +
                                    " -auth_uri pbx.example.test -nostdin -timeout 15s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >/dev/null 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Phone 40's MESSAGE to the number with the body line, then the steps
    // that take its answer.
    static std::string message_from_40(const std::string& number, const std::string& body,
                                       const std::string& answer)
    {
        return R"(
  <send retrans="500">
    <![CDATA[
MESSAGE sip:)" + number + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]m[call_number]
To: <sip:)" + number + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

)" + body + R"(
    ]]>
  </send>
)" + answer;
    }

    // 41's phone on port 5074 (the contact of register41), taking one
    // MESSAGE whose checks the actions make, then answering it; its errors
    // and its log file under the name.
    bool start_receiver(const std::string& name, const std::string& actions, const std::string& variables)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario("\n  <recv request=\"MESSAGE\">\n    <action>\n" + actions +
                                  "    </action>\n  </recv>\n  <Reference variables=\"" + variables + "\"/>\n" +
                                  sipp_answer_last()));
        return receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file.string(), "-t", "u1", "-i",
                               "127.0.0.1", "-p", "5074", "-m", "1", "-nostdin", "-timeout", "15s", "-timeout_error",
                               "-trace_err", "-error_file", (pbx.folder.folder / (name + "_errors.txt")).string(),
                               "-trace_logs", "-log_file", (pbx.folder.folder / (name + "_log.txt")).string()},
                              (pbx.folder.folder / (name + "_out.txt")).string(),
                              (pbx.folder.folder / (name + "_err.txt")).string());
    }

    started_pbx pbx;
    peer_process receiver;
};


TEST_F(instant_messages_through_both_halves, five_unanswered_at_most_and_the_sender_is_the_registration)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    // The receiving phone: every MESSAGE is a call of its own; it notes the
    // clock and the body line, and answers 1.5 s later.
    const std::filesystem::path receiver_file = pbx.folder.folder / "receiver.xml";
    const std::filesystem::path receiver_log = pbx.folder.folder / "receiver_log.txt";
    write_text(receiver_file, scenario(R"(
  <recv request="MESSAGE">
    <action>
      <ereg regexp="note [0-9]+" search_in="msg" check_it="true" assign_to="note"/>
      <log message="[clock_tick] [$note]"/>
    </action>
  </recv>
  <pause milliseconds="1500"/>
)" + sipp_answer_last()));
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", receiver_file.string(), "-t", "u1",
                                "-i", "127.0.0.1", "-p", "5074", "-nostdin", "-trace_logs", "-log_file",
                                receiver_log.string()},
                               (pbx.folder.folder / "receiver_out.txt").string(),
                               (pbx.folder.folder / "receiver_err.txt").string()));

    ASSERT_EQ(run_sipp("register41", register_steps("41", "5074"), "41", "secret41-Zw", 5073), 0)
        << read_text(pbx.log);
    ASSERT_EQ(run_sipp("register40", register_steps("40", "[local_port]"), "40", "secret40-Xq", 5072), 0)
        << read_text(pbx.log);
    // Nine messages from the registered phone within 200 ms; the last one
    // claims to come from 41.
    const std::filesystem::path injection = pbx.folder.folder / "messages.csv";
    std::string rows = "SEQUENTIAL\n";
    for (int number = 1; number <= 8; number++) rows += "40;" + std::to_string(number) + ";\n";
    rows += "41;9;\n";
    write_text(injection, rows);
    ASSERT_EQ(run_sipp("sender40", message_step, "40", "secret40-Xq", 5072,
                       "-m 9 -r 50 -rp 1000 -inf " + injection.string()),
              0)
        << read_text(pbx.folder.folder / "sender40_errors.txt") << read_text(pbx.log);

    // Eight deliveries; the ninth never comes, not even once the answers
    // to the last three (3.5 s after the first) have emptied the queue.
    auto notes = [&] {
        std::map<std::string, long> first_seen;
        std::istringstream lines(read_text(receiver_log));
        long tick = 0;
        std::string note, number;
        while (lines >> tick >> note >> number)
            if (note == "note" && !first_seen.count(number)) first_seen[number] = tick;
        return first_seen;
    };
    ASSERT_TRUE(wait_until([&] { return notes().size() == 8; }, seconds(10), milliseconds(100)))
        << read_text(receiver_log) << read_text(pbx.log);
    std::this_thread::sleep_for(milliseconds(3000));
    const std::map<std::string, long> seen = notes();
    EXPECT_EQ(seen.size(), 8u) << read_text(receiver_log);
    EXPECT_EQ(seen.count("9"), 0u) << read_text(receiver_log);

    // Five went out at once; the other three only after the first answers,
    // 1.5 s later.
    long first = seen.begin()->second;
    for (const auto& [number, tick] : seen) first = std::min(first, tick);
    int early = 0;
    int late = 0;
    for (const auto& [number, tick] : seen) {
        if (tick - first < 1000) early++;
        if (tick - first >= 1400) late++;
    }
    EXPECT_EQ(early, 5) << read_text(receiver_log);
    EXPECT_EQ(late, 3) << read_text(receiver_log);
}

// MESSAGE to a number that is no account, and to an extension without a
// registration: each final answer says what became of it, with our To tag.
// The one to no account is logged as going nowhere; the extension's is
// accepted for later and reaches its phone when that registers.
TEST_F(instant_messages_through_both_halves, messages_to_no_account_are_refused_and_to_an_absent_phone_wait_for_it)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_sip>9</log_event_sip>"))
        << read_text(pbx.log);
    ASSERT_EQ(run_sipp("register40", register_steps("40", "[local_port]"), "40", "secret40-Xq", 5072), 0)
        << read_text(pbx.log);
    const struct {
        const char* number;
        int status;
        const char* reason;
    } cases[] = {{"999", 404, "Not Found"}, {"41", 202, "Accepted"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string status = std::to_string(c.status);
        const std::string steps = message_from_40(c.number, "anyone there?", R"(
  <recv response=")" + status + R"(">
    <action>
      <ereg regexp="^SIP/2.0 )" + status + " " + c.reason + R"(" search_in="msg" check_it="true" assign_to="line"/>
      <ereg regexp="To: [^;]*;tag=" search_in="msg" check_it="true" assign_to="tag"/>
    </action>
  </recv>
  <Reference variables="line,tag"/>
)");
        EXPECT_EQ(run_sipp(std::string("message") + c.number, steps, "40", "secret40-Xq", 5072), 0)
            << read_text(pbx.folder.folder / (std::string("message") + c.number + "_errors.txt")) << read_text(pbx.log);
    }
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(count_of(log, "Message to <sip:999@pbx.example.test> not delivered: no such account"), 1) << log;
    EXPECT_EQ(count_of(log, "not delivered: no registration"), 0) << log;

    // 41's phone comes up: the kept message is the first thing it gets.
    ASSERT_TRUE(start_receiver("later", R"(      <ereg regexp="anyone there\?" search_in="body" check_it="true" assign_to="body"/>
      <ereg regexp="From: [^\r\n]*sip:40@" search_in="msg" check_it="true" assign_to="from"/>
)", "body,from"));
    ASSERT_EQ(run_sipp("register41", register_steps("41", "5074"), "41", "secret41-Zw", 5073), 0)
        << read_text(pbx.log);
    EXPECT_EQ(receiver.exit_code(seconds(15)), 0)
        << read_text(pbx.folder.folder / "later_errors.txt") << read_text(pbx.log);
}

// A message kept for 41 is in its row before its 202 goes out; the server
// stops and starts again, and 41's phone, registering after the restart, is
// sent the message with a Date of its receipt, not of its delivery.
TEST_F(instant_messages_through_both_halves, a_kept_message_outlives_a_restart_and_carries_the_date_it_came)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);
    ASSERT_EQ(run_sipp("register40", register_steps("40", "[local_port]"), "40", "secret40-Xq", 5072), 0)
        << read_text(pbx.log);
    const auto wall_seconds = [] { return duration<double>(system_clock::now().time_since_epoch()).count(); };
    const double before = wall_seconds();
    const std::string steps = message_from_40("41", "still there after the restart?", "  <recv response=\"202\"/>\n");
    ASSERT_EQ(run_sipp("message41", steps, "40", "secret40-Xq", 5072), 0)
        << read_text(pbx.folder.folder / "message41_errors.txt") << read_text(pbx.log);
    const double after = wall_seconds();
    ASSERT_TRUE(pbx.wait_for_row_with("held_messages", "still there after the restart?")) << read_text(pbx.log);

    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);
    // The delivery comes later than the receipt by more than a second, so
    // that a Date of the delivery could not pass for it.
    ASSERT_TRUE(wait_until([&] { return wall_seconds() > after + 2; }, seconds(5), milliseconds(50)));

    ASSERT_TRUE(start_receiver("restarted", R"steps(      <ereg regexp="still there after the restart\?" search_in="body" check_it="true" assign_to="body"/>
      <ereg regexp="Date: ([A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT)"
            search_in="msg" check_it="true" assign_to="date,stamp"/>
      <log message="[$stamp]"/>
)steps", "body,date"));
    ASSERT_EQ(run_sipp("register41", register_steps("41", "5074"), "41", "secret41-Zw", 5073), 0)
        << read_text(pbx.log);
    ASSERT_EQ(receiver.exit_code(seconds(15)), 0)
        << read_text(pbx.folder.folder / "restarted_errors.txt") << read_text(pbx.log);

    // The Date names a second between the sending and its 202.
    std::string stamp = read_text(pbx.folder.folder / "restarted_log.txt");
    while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
    std::tm parts{};
    ASSERT_NE(strptime(stamp.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts), nullptr) << stamp;
    const double date = double(timegm(&parts));
    EXPECT_GE(date, std::floor(before)) << stamp;
    EXPECT_LE(date, after) << stamp;
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("held_messages").empty(); }, seconds(10), milliseconds(100)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
