// Calls of two tenants through rows planted in the row files before the
// start, as a hostile tenant could have stored them before routing asked
// whose trunk and plan it uses: extension 40 of pbx.example.test and
// extension 41, moved to other.example.test. The plan "Office" of
// pbx.example.test sends "9" numbers to the other tenant's trunk (carrier
// 127.0.0.3) and "8" numbers to its own (carrier 127.0.0.2); the other
// domain's default plan is "Office" too. A socat on 127.0.0.3 keeps every
// datagram it gets; a sipp on 127.0.0.2 takes one INVITE, which must be the
// legitimate call's, and answers it busy.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string trunk_row(const std::string& name, int domain, const std::string& host)
{
    return "<row><name>" + name + "</name><domain>" + std::to_string(domain) + "</domain><reg_registrar>" + host +
           "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>";
}

std::string entry_row(int preference, int trunk, const std::string& pattern)
{
    return "<row><id>1</id><preference>" + std::to_string(preference) + "</preference><trunk>" +
           std::to_string(trunk) + "</trunk><pattern>" + pattern + "</pattern></row>";
}

class tenant_trunk_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("tenantcalls"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_second_domain(dir);
            // The other tenant routes by the first tenant's plan.
            add_row_columns(dir / "domains" / "2.xml", "<default_dialplan>1</default_dialplan>");
            write_text(dir / "users" / "2.xml",
                       "<row><alias>2</alias><domain>2</domain><type>extensions</type><id>2</id></row>");
            write_text(dir / "user_alias" / "2.xml",
                       "<row><user>2</user><domain>2</domain><name>41</name><display>41</display></row>");
            write_table_rows(dir, "trunks",
                             {trunk_row("Ours", 1, "127.0.0.2:5080"), trunk_row("Theirs", 2, "127.0.0.3:5080")});
            write_table_rows(dir, "dial_plan", {"<row><name>Office</name><domain>1</domain></row>"});
            write_table_rows(dir, "dial_plan_entry", {entry_row(10, 2, "9*"), entry_row(20, 1, "8*")});
            add_row_columns(dir / "users" / "1.xml", "<dial_plan>1</dial_plan><ani>+19785550140</ani>");
        };
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        return pbx.write_sipp_scenario(name, steps);
    }

    // The extension calls the number in its domain, passes the challenge
    // and waits for the final answer given; sipp's exit code.
    int call(const std::string& name, const std::string& extension, const std::string& password,
             const std::string& domain, const std::string& number, int final_status)
    {
        const std::string uri = "sip:" + number + "@" + domain;
        const std::string from = "<sip:" + extension + "@" + domain + ">";
        const std::string to = "<" + uri + ">";
        const std::string steps =
            sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
            sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) +
            sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(final_status) +
            sipp_request("ACK", uri, from, to, 2, true, false, false);
        const std::string file = write_scenario(name, steps);
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au " + extension + " -ap " +
                                    password + sipp_auth_uri_option(steps) +
                                    " -m 1 -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >" +
                                    (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* tenant_trunk_calls::ns = nullptr;

TEST_F(tenant_trunk_calls, planted_entries_and_plans_of_another_tenant_send_no_call_out)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(pbx.start(*ns, "<log_event_app>9</log_event_app><log_event_trunk>9</log_event_trunk>"))
        << pbx.report();
    const std::filesystem::path received = pbx.folder.folder / "their_carrier.bin";
    peer_process their_carrier;
    ASSERT_TRUE(their_carrier.start({"ip", "netns", "exec", ns->name, "socat", "-u", "UDP4-RECV:5080,bind=127.0.0.3",
                                     "CREATE:" + received.string()},
                                    (pbx.folder.folder / "socat_out.txt").string(),
                                    (pbx.folder.folder / "socat_err.txt").string()));
    ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnu").find("127.0.0.3:5080 ") != std::string::npos; },
                           seconds(10), milliseconds(50)));
    // The one INVITE our carrier may get is the legitimate call's.
    peer_process our_carrier;
    const std::string carrier_file = write_scenario(
        "our_carrier",
        "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"^INVITE sip:[0-9]*5550222@\" search_in=\"msg\" "
        "check_it=\"true\" assign_to=\"uri\"/>\n    </action>\n  </recv>\n  <Reference variables=\"uri\"/>\n" +
            sipp_answer_in_dialog("486 Busy Here", "carrier", std::string()) + "  <recv request=\"ACK\"/>\n");
    ASSERT_TRUE(our_carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", carrier_file, "-t", "u1", "-i",
                                   "127.0.0.2", "-p", "5080", "-m", "1", "-nostdin", "-timeout", "35s",
                                   "-timeout_error", "-trace_err", "-error_file",
                                   (pbx.folder.folder / "our_carrier_errors.txt").string()},
                                  (pbx.folder.folder / "our_carrier_out.txt").string(),
                                  (pbx.folder.folder / "our_carrier_err.txt").string()));

    // 40's entry on the other tenant's trunk, and the other tenant's call
    // by 40's plan (even on 40's own trunk), find no route.
    EXPECT_EQ(call("entry_on_their_trunk", "40", "secret40-Xq", "pbx.example.test", "95550111", 404), 0)
        << pbx.report();
    EXPECT_EQ(call("their_call_by_our_plan", "41", "secret41-Zw", "other.example.test", "85550111", 404), 0)
        << pbx.report();
    // 40's own entry on its own trunk still reaches its carrier.
    EXPECT_EQ(call("entry_on_our_trunk", "40", "secret40-Xq", "pbx.example.test", "85550222", 486), 0)
        << pbx.report();
    EXPECT_EQ(our_carrier.exit_code(seconds(30)), 0) << pbx.report();
    their_carrier.stop(SIGTERM);
    EXPECT_EQ(std::filesystem::exists(received) ? read_text(received) : std::string(), "") << pbx.report();

    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Dialplan \"Office\": the trunk Theirs is neither of domain pbx.example.test nor shared"),
              std::string::npos)
        << pbx.report();
    EXPECT_NE(log.find("Dialplan \"Office\" belongs to another domain and is not shared: not routing the call of "
                       "domain other.example.test"),
              std::string::npos)
        << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
