// A binding kept across a restart is a live one: the started vantrel
// stopped and started again on its working folder holds extension 41's
// binding in both halves, so that an OPTIONS from the phone's address is
// answered, a call to 41 rings the phone at its contact, and the binding
// ends when its granted time and the grace have run out, with no REGISTER
// in between.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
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

// Every binding is granted this long; it ends after it and the grace.
constexpr int granted_seconds = 20;
constexpr int grace_seconds = 15;

class kept_binding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("keptbinding"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // sipp run to its end from 127.0.0.1 on the port given; its exit code.
    int run_sipp(const std::string& name, const std::string& scenario_path, int port, const std::string& options)
    {
        const int status = std::system(("timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                        scenario_path + " -t u1 -i 127.0.0.1 -p " + std::to_string(port) + " " +
                                        options + " -m 1 -nostdin -timeout 15s -timeout_error >" +
                                        file(name + "_out.txt") + " 2>&1")
                                           .c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The rows of "registrations" that bind 41's contact.
    int bindings_of_41() const
    {
        int count = 0;
        for (const std::string& row : pbx.table_rows("registrations"))
            if (row.find("sip:41@127.0.0.1:5070") != std::string::npos) count++;
        return count;
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* kept_binding::ns = nullptr;

TEST_F(kept_binding, a_binding_restored_at_start_answers_options_rings_and_expires_on_time)
{
    REQUIRE_PEER("sipp");
    const std::string bounds = "<min_expires>" + std::to_string(granted_seconds) + "</min_expires><max_expires>" +
                               std::to_string(granted_seconds) + "</max_expires>";
    ASSERT_TRUE(pbx.start(*ns, bounds + "<save_registration>true</save_registration>"
                                        "<log_event_register>9</log_event_register><log_event_sip>9</log_event_sip>"))
        << read_text(pbx.log);
    // 41 registers its contact 127.0.0.1:5070 from port 5071.
    const std::string registration = pbx.write_sipp_scenario("register", register_steps("41", "5070"));
    const auto registered = steady_clock::now();
    ASSERT_EQ(run_sipp("register", registration, 5071, "-au 41 -ap secret41-Zw -auth_uri pbx.example.test"), 0)
        << pbx.report();
    ASSERT_TRUE(wait_until([&] { return bindings_of_41() == 1; }, seconds(10))) << pbx.report();

    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);
    EXPECT_EQ(bindings_of_41(), 1) << pbx.report();

    // The phone's address is known to the engine again.
    const std::string options = file("options.xml");
    write_text(options, one_request_scenario("OPTIONS", "", ""));
    EXPECT_EQ(run_sipp("options", options, 5071, "-s 41"), 0) << pbx.report();

    // A call to 41 rings the phone at its contact; it answers, the caller
    // hangs up.
    peer_process phone;
    ASSERT_TRUE(pbx.start_answering_phone(phone, *ns, "41"));
    const sipp_caller caller{"40", "41", sipp_pcmu_offer()};
    const std::string call = pbx.write_sipp_scenario(
        "caller", caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) + caller.request("ACK", 2, true) +
                      "  <pause milliseconds=\"300\"/>\n" + caller.request("BYE", 3, true) + sipp_recv(200));
    EXPECT_EQ(run_sipp("caller", call, 5072, "-mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test"),
              0)
        << pbx.report();
    EXPECT_EQ(phone.exit_code(seconds(20)), 0) << pbx.report();

    // No REGISTER came since: the binding ends when its time is up, and
    // the control half's row with it.
    const auto due = registered + seconds(granted_seconds + grace_seconds);
    ASSERT_TRUE(wait_until([&] { return bindings_of_41() == 0; }, duration_cast<milliseconds>(due - steady_clock::now()) + seconds(15),
                           milliseconds(200)))
        << pbx.report();
    EXPECT_GE(steady_clock::now(), due - seconds(3)) << "the binding ended before its time";
    const std::string log = read_text(pbx.log);
    EXPECT_TRUE(std::regex_search(log, std::regex("Registration [^ ]+@127\\.0\\.0\\.1 ended"))) << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
