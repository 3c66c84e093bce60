// Callers that try to get in without the right to: a started vantrel with a
// trunk to a carrier (a Python peer on 127.0.0.2:5080 that counts the
// INVITEs it gets) and a dial plan that sends numbers dialled with a leading
// 9 there. Each hostile case is answered and never reaches the carrier; a
// flood of challenged INVITEs binds no media socket, and neither it nor one
// source's burst keeps extension 40's calls from connecting. A stranger's
// spread flood that names 40 and leaves its challenges to meet closed ports
// keeps no call between the registered phones 40 and 41 from being answered
// with one challenge, during it or after it; a call cancelled while its
// callee's phone is gone ends at once, without the mailbox, with one CANCEL;
// and a call to a silent trunk ends at the ring time, its leftovers ending
// nothing of the call that took its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string script = std::string(VANTREL_TEST_DATA) + "/../wiring/hostile_callers.py";
const std::string phones_script = std::string(VANTREL_TEST_DATA) + "/../wiring/stranger_traffic.py";
const std::string no_load_guard = "<performance_limit>0</performance_limit>";

class hostile_callers : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("hostile"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_table_rows(dir, "trunks",
                             {"<row><name>Carrier</name><domain>1</domain><reg_registrar>127.0.0.2:5080"
                              "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf>"
                              "<ht>{to}</ht><hpai>&lt;sip:{from-ani}@{trunk-host}&gt;</hpai></row>"});
            write_office_dial_plan(dir, {1});
        };
    }

    // The media load guard is off: on a machine shared with other test runs
    // the media thread's measured load can pass the limit during a flood
    // and refuse a call at once, which is not what these cases are about.
    bool start(const std::string& settings = "")
    {
        return pbx.start(*ns, "<log_event_general>9</log_event_general><log_event_app>9</log_event_app>"
                              "<log_event_trunk>9</log_event_trunk>" +
                                  no_load_guard + settings);
    }

    // The script's lines, run in the namespace.
    std::string run_script(const std::string& arguments, const std::string& which = script)
    {
        return command_output("timeout 180 ip netns exec " + ns->name + " /usr/bin/python3 " + which + " " +
                              arguments + " 2>" + (pbx.folder.folder / "script_err.txt").string());
    }

    // UDP sockets the server holds besides its SIP listeners.
    int media_sockets()
    {
        std::istringstream lines(ns->run("ss -H -lnup"));
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            if (line.find("vantrel") == std::string::npos) continue;
            if (line.find(":5060 ") != std::string::npos || line.find(":5061 ") != std::string::npos) continue;
            count++;
        }
        return count;
    }

    std::string report()
    {
        return "--- script errors\n" + read_text(pbx.folder.folder / "script_err.txt") + "--- log\n" +
               read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* hostile_callers::ns = nullptr;

// The log's lines that say why a new call was refused at once.
std::string refusals_in(const std::string& log)
{
    std::istringstream lines(log);
    std::string line, found;
    while (std::getline(lines, line))
        if (line.find("Not accepting more calls") != std::string::npos ||
            line.find("rejecting incoming call") != std::string::npos || line.find("Reject call") != std::string::npos)
            found += line + "\n";
    return found;
}

std::map<std::string, std::pair<std::string, int>> table_of(const std::string& output)
{
    std::map<std::string, std::pair<std::string, int>> table;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find('|');
        const size_t second = line.rfind('|');
        if (first == std::string::npos || second == first) continue;
        table[line.substr(0, first)] = {line.substr(first + 1, second - first - 1), std::stoi(line.substr(second + 1))};
    }
    return table;
}

TEST_F(hostile_callers, no_hostile_case_reaches_the_carrier)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const auto table = table_of(run_script("cases 127.0.0.2:5080"));
    // What each case is answered: the first answer, then the answer to the
    // INVITE with credentials where the case gives some.
    const struct {
        const char* name;
        const char* answers;
    } expected[] = {
        // Known account or not, anyone is challenged first.
        {"no credentials", "401"},
        {"wrong password", "401,403"},
        {"spoofed From of an extension", "401"},
        {"PAI claiming an extension", "401"},
        {"PPI claiming an extension", "401"},
        {"domain-only match from an unknown address", "401"},
        {"line id from a foreign address", "401"},
        {"credentials for another URI", "401,403"},
        {"unknown algorithm", "401,403"},
        {"missing qop", "401,403"},
    };
    for (const auto& c : expected) {
        SCOPED_TRACE(c.name);
        auto found = table.find(c.name);
        ASSERT_NE(found, table.end()) << report();
        EXPECT_EQ(found->second.first, c.answers) << report();
        EXPECT_EQ(found->second.second, 0) << "reached the carrier\n" << report();
    }
    // The one call with the right credentials shows the carrier counts.
    auto right = table.find("right credentials");
    ASSERT_NE(right, table.end()) << report();
    EXPECT_EQ(right->second.first, "401,200") << report();
    EXPECT_EQ(right->second.second, 1) << report();

    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Identify trunk (domain name match)"), std::string::npos) << report();
    EXPECT_EQ(log.find("No authentication of call because call comes from trunk"), std::string::npos) << report();
    EXPECT_NE(log.find("Received incoming call without trunk information and user has not been found"),
              std::string::npos)
        << report();
}

// 1,000 INVITEs from 50 sources, each challenged and the challenge
// acknowledged, while extension 40 places five calls.
TEST_F(hostile_callers, a_flood_of_challenged_invites_binds_no_media_socket)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const int before = media_sockets();
    std::atomic<bool> done{false};
    std::atomic<int> most{before};
    std::thread sampler([&] {
        while (!done) {
            const int now = media_sockets();
            if (now > most) most = now;
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    const std::string output = run_script("flood 127.0.0.2:5080 50 1000 5");
    done = true;
    sampler.join();
    const std::string summary = output.substr(0, output.find('\n'));
    EXPECT_EQ(summary.substr(0, summary.find('|', 2)), "5|5") << summary << "\n" << report();
    // One call of extension 40 at a time: its two legs' sockets at most.
    EXPECT_LE(most.load(), before + 8) << summary << "\n" << report();
    EXPECT_TRUE(wait_until([&] { return media_sockets() == before; }, seconds(10), milliseconds(100)))
        << media_sockets() << " against " << before << "\n"
        << report();
}

// One source sends 50 INVITEs a second for four seconds; the others' calls
// go on.
TEST_F(hostile_callers, one_sources_burst_leaves_the_other_phones_calls_alone)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string output = run_script("burst 127.0.0.2:5080 50 4 4");
    const std::string summary = output.substr(0, output.find('\n'));
    EXPECT_EQ(summary.substr(0, summary.find('|', 2)), "4|4") << summary << "\n" << report();
    EXPECT_NE(read_text(pbx.log).find("DoS protection: Not accepting more calls"), std::string::npos) << report();
}

// Every log category at its most talkative level, as an administrator sets
// it when calls fail.
std::string every_log_category_at_9()
{
    std::string settings;
    for (const char* category : {"general", "sip", "media", "app", "email", "webserver", "register", "snmp", "ldap",
                                 "config", "trunk", "soap", "tftp", "webclient", "pstn", "tls", "lync", "dns",
                                 "billing"})
        settings += std::string("<log_event_") + category + ">9</log_event_" + category + ">";
    return settings;
}

// Ten addresses send ten unauthenticated INVITEs a second each, naming 40,
// never acknowledge the challenges and close their ports at the end, so that
// the repeated challenges meet closed ports; every log category is at 9.
// Extension 40 calls 41 throughout and for eight seconds after: each call is
// answered, with one challenge (and at most one more that says the answer
// was stale). The first refusal of a port ends every challenge sent there:
// loopback carries none to it afterwards, past the moment the server takes
// to read the refusal (two seconds allowed for a busy machine; the
// challenges' own repetitions would go on for half a minute).
TEST_F(hostile_callers, a_spread_flood_with_closed_ports_leaves_the_phones_calls_answered)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(
        pbx.start(*ns, every_log_category_at_9() + no_load_guard + "<out_of_dialog_options>true</out_of_dialog_options>"))
        << read_text(pbx.log);
    const std::string output = run_script("flood 10 10 15 8 600 2", phones_script);
    std::istringstream lines(output);
    std::string line;
    int during = 0, after = 0;
    std::string flood;
    while (std::getline(lines, line)) {
        if (line.rfind("flood|", 0) == 0) flood = line;
        if (line.empty() || line[0] != '{') continue;
        SCOPED_TRACE(line);
        (line.find("\"during\": true") != std::string::npos ? during : after)++;
        EXPECT_NE(line.find("\"status\": 200,"), std::string::npos) << refusals_in(read_text(pbx.log));
        const std::string key = "\"challenges\": ";
        const size_t at = line.find(key);
        ASSERT_NE(at, std::string::npos);
        const int challenges = std::stoi(line.substr(at + key.size()));
        EXPECT_GE(challenges, 1);
        EXPECT_LE(challenges, 2);
    }
    std::printf("%s", output.c_str());
    EXPECT_FALSE(flood.empty()) << output << report();
    EXPECT_GE(during, 3) << output;
    EXPECT_GE(after, 3) << output;
    // wire|ports refused|challenges within the grace|challenges after it|...
    const size_t wire = output.find("wire|");
    ASSERT_NE(wire, std::string::npos) << output;
    std::istringstream fields(output.substr(wire + 5));
    int ports = 0, within = 0, later = 0;
    char bar = 0;
    fields >> ports >> bar >> within >> bar >> later;
    EXPECT_GE(ports, 1) << output;
    EXPECT_EQ(later, 0) << output;
    // The refusals of the repeated challenges were heard, and said in a few
    // lines with their counts.
    const std::string log = read_text(pbx.log);
    std::istringstream log_lines(log);
    int refusal_lines = 0;
    while (std::getline(log_lines, line)) {
        if (line.find("Connection refused on udp:127.0.0.1") == std::string::npos) continue;
        refusal_lines++;
        std::printf("%s\n", line.c_str());
    }
    EXPECT_GE(refusal_lines, 1) << report();
    EXPECT_EQ(log.find("Call port index is -1"), std::string::npos) << report();
}

// 41's phone rings silently, then is gone without unregistering; 40
// cancels the call, and the server's CANCEL meets the closed port. The
// caller gets its 487, the call's rows go at once, and no mailbox answers a
// caller who has left. The phone never answered the INVITE, not even with
// a 100, so no CANCEL goes to it (a CANCEL waits for a provisional answer),
// nor anywhere else.
TEST_F(hostile_callers, a_cancelled_call_to_a_gone_phone_ends_without_the_mailbox)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start("<write_cobjs_to_fs>true</write_cobjs_to_fs><write_legs_to_fs>true</write_legs_to_fs>"))
        << read_text(pbx.log);
    const std::string output = run_script("gone", phones_script);
    ASSERT_EQ(output.rfind("gone|487|", 0), 0u) << output << report();
    // gone|status|ms|CANCELs on the wire to 41's phone
    const size_t cancels_at = output.rfind('|');
    EXPECT_EQ(std::stoi(output.substr(cancels_at + 1)), 0) << output << report();
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty() && pbx.table_rows("legs").empty(); },
                           seconds(5), milliseconds(50)))
        << pbx.table_rows("cobjs").size() << " calls and " << pbx.table_rows("legs").size() << " legs left\n"
        << report();
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Call port index is -1"), std::string::npos) << report();
    // Never answered: not by the mailbox either.
    EXPECT_EQ(log.find("Call state for call object 1: connected"), std::string::npos) << report();
    EXPECT_EQ(log.find("mailbox_of"), std::string::npos) << report();
}

// 40 calls out through a trunk whose host never answers; the ring time (2
// s here) ends the trunk's leg, and the caller gets its final answer then,
// not when the unanswered INVITE and CANCEL give up half a minute later.
// The leg's slot is then steered to a new call (strangers' challenged
// INVITEs take the slots before it) that is answered and held: the old
// INVITE's and CANCEL's time-outs end nothing of it, and it ends by its own
// BYE. The host gets one CANCEL transaction, none after the first went
// unanswered.
TEST_F(hostile_callers, a_silent_trunk_ends_at_the_ring_time_and_its_leftovers_reach_no_other_call)
{
    REQUIRE_PEER("python3");
    constexpr int ring_ms = 2000;
    ASSERT_TRUE(start("<max_ring_duration>" + std::to_string(ring_ms / 1000) +
                      "</max_ring_duration><max_udp_invite>0</max_udp_invite>"
                      "<log_event_sip>6</log_event_sip><log_event_media>6</log_event_media>"))
        << read_text(pbx.log);
    const std::string output = run_script("silent " + pbx.log.string() + " " + std::to_string(ring_ms), phones_script);
    std::printf("%s", output.c_str());
    const std::string prefix = "silent|";
    ASSERT_EQ(output.rfind(prefix, 0), 0u) << output << report();
    std::istringstream fields(output.substr(prefix.size()));
    int status = 0, ms = 0, slot = 0, landed = 0, byes = 0, bye_status = 0, invites = 0, cancels = 0;
    char bar = 0;
    fields >> status >> bar >> ms >> bar >> slot >> bar >> landed >> bar >> byes >> bar >> bye_status >> bar >>
        invites >> bar >> cancels;
    // A final failure, a second or two after the ring time, not after the
    // INVITE's or CANCEL's time-out (32 s).
    EXPECT_GE(status, 400) << output << report();
    EXPECT_GE(ms, ring_ms - 200) << output;
    EXPECT_LT(ms, ring_ms + 2500) << output << report();
    ASSERT_GE(slot, 0) << output << report();
    ASSERT_EQ(landed, 1) << "the held call never took slot " << slot << "\n" << output << report();
    // The held call outlived both time-outs of the call before it.
    EXPECT_EQ(byes, 0) << output << report();
    EXPECT_EQ(bye_status, 200) << output << report();
    EXPECT_GE(invites, 1) << output;
    // One CANCEL transaction over UDP: sent at most 11 times in its 32 s
    // (doubling from 0.5 s up to 4 s); a second CANCEL after the first
    // went unanswered would add to them.
    EXPECT_GE(cancels, 1) << output;
    EXPECT_LE(cancels, 11) << output;
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Sending CANCEL before the last request CANCEL is finished"), std::string::npos) << report();
}

// A call to a phone whose port has closed goes on to the mailbox at once:
// the refusal of the INVITE fails it, and the call takes its next step
// without waiting for the ring time. A phone that keeps its port and never
// answers still rings for the whole ring time (10 s here) first. The INVITE
// to the closed port ends at its first refusal, with one line.
TEST_F(hostile_callers, a_call_to_a_phone_whose_port_closed_goes_on_without_the_ring_time)
{
    REQUIRE_PEER("python3");
    constexpr int ring_ms = 10000;
    const auto office = pbx.prepare;
    pbx.prepare = [office](const std::filesystem::path& dir) {
        office(dir);
        add_row_columns(dir / "extensions" / "2.xml", "<mb_timeout>" + std::to_string(ring_ms / 1000) + "</mb_timeout>");
    };
    ASSERT_TRUE(start("<log_event_sip>6</log_event_sip>")) << read_text(pbx.log);
    struct outcome {
        int status = 0;
        int ms = -1;
    };
    const auto call_to = [&](const std::string& kind) {
        const std::string output = run_script("unreachable " + kind, phones_script);
        std::printf("%s", output.c_str());
        outcome result;
        const std::string prefix = "unreachable|" + kind + "|";
        if (output.rfind(prefix, 0) != 0) return result;
        std::istringstream fields(output.substr(prefix.size()));
        int challenges = 0;
        char bar = 0;
        fields >> challenges >> bar >> result.status >> bar >> result.ms;
        return result;
    };
    const outcome closed = call_to("closed");
    const outcome silent = call_to("silent");
    // The mailbox answers both.
    EXPECT_EQ(closed.status, 200) << report();
    EXPECT_EQ(silent.status, 200) << report();
    EXPECT_GE(closed.ms, 0);
    EXPECT_LT(closed.ms, ring_ms / 2) << report();
    EXPECT_GE(silent.ms, ring_ms - 500) << report();
    std::istringstream log(read_text(pbx.log));
    std::string line;
    int ended = 0;
    while (std::getline(log, line)) {
        if (line.find("INVITE sip:41@") != std::string::npos &&
            line.find("refused by udp:127.0.0.41:5070, no target left: its transaction ends") != std::string::npos)
            ended++;
        EXPECT_EQ(line.find("Could not determine destination address"), std::string::npos) << line;
    }
    EXPECT_EQ(ended, 1) << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
