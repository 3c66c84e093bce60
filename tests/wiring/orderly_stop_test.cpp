// SIGTERM while calls are up: the started vantrel ends each call as a
// hang-up ends it, so both parties of a phone-to-phone call and of a call
// through a sipp carrier get their BYE, and every call, one that ended a
// moment before the signal among them and one whose callee never answers
// the BYE, leaves its whole set of records (the call's record, its
// extension and trunk records, all tied by one link) in the table files a
// restart reads.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// The link each row of the table carries ("none" for a row without), with
// how many rows carry it. The record tables keep binary rows: the column's
// name, its length and the sixteen hex digits.
std::map<std::string, int> links_of(const std::vector<std::string>& rows)
{
    std::map<std::string, int> links;
    const std::regex link("rl[^0-9a-f]{1,8}([0-9a-f]{16})");
    for (const std::string& row : rows) {
        std::smatch found;
        links[std::regex_search(row, found, link) ? found[1].str() : std::string("none")]++;
    }
    return links;
}

class orderly_stop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("orderlystop"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        return pbx.write_sipp_scenario(name, steps);
    }

    // A sipp in the background on the address and SIP port given, its
    // output files named after name; extra: further options.
    bool start_sipp(peer_process& process, const std::string& name, const std::string& address, int port,
                    int media_port, const std::string& steps, const std::vector<std::string>& extra)
    {
        std::vector<std::string> command = {"ip", "netns", "exec", ns->name, "sipp"};
        command.insert(command.end(), extra.begin(), extra.end());
        command.insert(command.end(), {"-sf", write_scenario(name, steps), "-t", "u1", "-i", address, "-p",
                                       std::to_string(port), "-mi", address, "-mp", std::to_string(media_port),
                                       "-nostdin", "-timeout", "30s", "-timeout_error", "-trace_err", "-error_file",
                                       file(name + "_errors.txt")});
        return process.start(command, file(name + "_out.txt"), file(name + "_err.txt"));
    }

    // Extension 41's contact 127.0.0.1:5070, registered from port 5071.
    bool register_callee()
    {
        const std::string scenario = write_scenario("register", register_steps("41", "5070"));
        const int status = std::system(("timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                        scenario +
                                        " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri "
                                        "pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                                        file("register_out.txt") + " 2>&1")
                                           .c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string report() const { return pbx.report(); }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* orderly_stop::ns = nullptr;

// How a party that answered a call takes the server's BYE.
enum class bye_answer { at_once, a_second_late, never };

// A party that answers a call and then waits for the server's BYE.
std::string answering_party(const std::string& user, bye_answer answer)
{
    const std::string steps = "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
                              sipp_answer_in_dialog("200 OK", user, sipp_pcmu_offer()) +
                              "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n";
    // Still there, holding its port, long after the stop's bound.
    if (answer == bye_answer::never) return steps + "  <pause milliseconds=\"8000\"/>\n";
    return steps + (answer == bye_answer::a_second_late ? "  <pause milliseconds=\"1000\"/>\n" : "") +
           sipp_answer_in_dialog("200 OK", user, "");
}

// Extension 40 calling the number; after the answer it waits for the
// server's BYE, or with hang_up ends the call itself half a second in.
std::string calling_party(const std::string& number, bool hang_up)
{
    const sipp_caller caller{"40", number, sipp_pcmu_offer()};
    std::string steps = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                        caller.request("ACK", 2, true);
    if (hang_up)
        return steps + "  <pause milliseconds=\"500\"/>\n" + caller.request("BYE", 3, true) + sipp_recv(200);
    return steps + "  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "40", "");
}

TEST_F(orderly_stop, sigterm_ends_every_call_with_byes_to_both_sides_and_keeps_every_calls_records)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks",
                         {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                          "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
        write_office_dial_plan(dir, {1});
    };
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><log_event_general>9</log_event_general>"
                               "<log_event_sip>9</log_event_sip><log_sip_dialog>true</log_sip_dialog>"))
        << read_text(pbx.log);
    ASSERT_TRUE(register_callee()) << read_text(file("register_out.txt"));

    // The phone 41 answers one call and never the BYE that ends it: the
    // stop takes its leg as ended once its bound is over. The carrier
    // answers two calls and each BYE a second late: a call whose caller has
    // hung up is still ending when the signal comes.
    peer_process callee, carrier, phone_caller, trunk_caller, leaving_caller;
    ASSERT_TRUE(start_sipp(callee, "callee", "127.0.0.1", 5070, 6100, answering_party("41", bye_answer::never),
                           {"-m", "1"}));
    ASSERT_TRUE(start_sipp(carrier, "carrier", "127.0.0.2", 5080, 6200,
                           answering_party("carrier", bye_answer::a_second_late), {"-m", "2"}));
    const std::vector<std::string> as_40 = {"127.0.0.1:5060", "-au", "40", "-ap", "secret40-Xq", "-m", "1"};
    const auto auth_uri = [](const std::string& number) {
        return std::vector<std::string>{"-auth_uri", number + "@pbx.example.test"};
    };
    std::vector<std::string> options = as_40;
    for (const std::string& option : auth_uri("41")) options.push_back(option);
    ASSERT_TRUE(start_sipp(phone_caller, "phone_caller", "127.0.0.1", 5072, 6000, calling_party("41", false), options));
    options = as_40;
    for (const std::string& option : auth_uri("914155550123")) options.push_back(option);
    ASSERT_TRUE(
        start_sipp(trunk_caller, "trunk_caller", "127.0.0.1", 5073, 6300, calling_party("914155550123", false), options));
    const auto connected_calls = [&] {
        return count_of(read_text(pbx.log), ": connected\n") + count_of(read_text(pbx.log), ": connected\r\n");
    };
    ASSERT_TRUE(wait_until([&] { return connected_calls() >= 2; }, seconds(20), milliseconds(50))) << report();

    // A third call, through the carrier, ends by the caller's BYE; the
    // signal comes the moment its caller has the answer to that BYE, while
    // the carrier's leg waits a second for the answer to its own.
    options = as_40;
    for (const std::string& option : auth_uri("914155550124")) options.push_back(option);
    ASSERT_TRUE(start_sipp(leaving_caller, "leaving_caller", "127.0.0.1", 5074, 6400,
                           calling_party("914155550124", true), options));
    EXPECT_EQ(leaving_caller.exit_code(seconds(30)), 0) << report();
    ASSERT_GT(pbx.server.pid, 0);
    kill(pbx.server.pid, SIGTERM);
    EXPECT_EQ(pbx.server.exit_code(seconds(30)), 0) << report();

    // Every party of the calls the stop ended got its BYE and answered it.
    EXPECT_EQ(phone_caller.exit_code(seconds(30)), 0) << report();
    EXPECT_EQ(callee.exit_code(seconds(30)), 0) << report();
    EXPECT_EQ(trunk_caller.exit_code(seconds(30)), 0) << report();
    EXPECT_EQ(carrier.exit_code(seconds(30)), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("Stopping on SIGTERM"), std::string::npos) << report();

    // Three calls, each with its whole set of records: 40's record of each
    // call, 41's of the call it took, the carrier's leg of the two others.
    const std::map<std::string, int> calls = links_of(pbx.table_rows("cdr"));
    ASSERT_EQ(calls.size(), 3u) << report();
    const std::map<std::string, int> extension_records = links_of(pbx.table_rows("cdre"));
    const std::map<std::string, int> trunk_records = links_of(pbx.table_rows("cdrt"));
    int phone_calls = 0, trunk_calls = 0;
    for (const auto& [link, count] : calls) {
        ASSERT_NE(link, "none") << report();
        EXPECT_EQ(count, 1) << link;
        const int extensions = extension_records.count(link) ? extension_records.at(link) : 0;
        const int trunk_legs = trunk_records.count(link) ? trunk_records.at(link) : 0;
        if (trunk_legs == 0) {
            phone_calls++;
            EXPECT_EQ(extensions, 2) << link << "\n" << report();
        } else {
            trunk_calls++;
            EXPECT_EQ(trunk_legs, 1) << link;
            EXPECT_EQ(extensions, 1) << link << "\n" << report();
        }
    }
    EXPECT_EQ(phone_calls, 1) << report();
    EXPECT_EQ(trunk_calls, 2) << report();
    EXPECT_EQ(extension_records.size(), 3u) << report();
    EXPECT_EQ(trunk_records.size(), 2u) << report();

    // A restart reads them all back as written.
    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);
    EXPECT_EQ(links_of(pbx.table_rows("cdr")), calls);
    EXPECT_EQ(links_of(pbx.table_rows("cdre")), extension_records);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
