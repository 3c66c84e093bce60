// Mailbox calls through the started vantrel: 40 calls 41, which has no
// phone, so the call goes to 41's mailbox. A caller who hangs up within a
// second of the answer leaves no message row; a caller who tries the
// owner's PIN and guesses wrong three times (the domain forgives two) is
// hung up with a BYE. Keys travel as SIP INFO.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace {

using namespace std::chrono;

class mailbox_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("mailbox"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override { pbx.server.stop(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }
    // 40's call to 41, answered by the mailbox, up to the caller-ID update.
    std::string answered() const
    {
        return caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
               caller.request("ACK", 2, true) + sipp_caller_id_update();
    }
    std::string key(char typed, int cseq) const
    {
        return caller.request("INFO", cseq, true, 0, "application/dtmf-relay",
                              std::string("Signal=") + typed + "\r\nDuration=160\r\n") +
               sipp_recv(200);
    }
    // Runs 40's scenario; true when sipp ended it without error.
    bool run_caller(const std::string& steps)
    {
        const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario("caller", steps) +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq "
                                    "-auth_uri 41@pbx.example.test -m 1 -nostdin -timeout 50s -timeout_error "
                                    "-trace_err -error_file " +
                                    (pbx.folder.folder / "caller_errors.txt").string() + " >" +
                                    (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Message rows stored for the table "messages".
    int message_rows() const
    {
        int rows = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "messages", error))
            if (entry.path().extension() == ".xml") rows++;
        return rows;
    }
    std::string report()
    {
        std::string text;
        for (const char* name : {"caller_out.txt", "caller_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
    sipp_caller caller{"40", "41", sipp_pcmu_offer()};
};

network_namespace* mailbox_calls::ns = nullptr;

TEST_F(mailbox_calls, a_caller_who_hangs_up_at_once_leaves_no_message)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>"))
        << read_text(pbx.log);
    ASSERT_TRUE(run_caller(answered() + caller.request("BYE", 3, true) + sipp_recv(200))) << report();
    // The mailbox has finished with the call when the call object hangs up.
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find(": Hangup") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << report();
    EXPECT_EQ(message_rows(), 0) << report();
}

TEST_F(mailbox_calls, three_wrong_pins_end_the_call_with_bye)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<mb_pin>4711</mb_pin>");
        add_row_columns(dir / "domains" / "1.xml", "<mb_fail_count>2</mb_fail_count>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);
    std::string steps = answered();
    int cseq = 3;
    steps += key('*', cseq++);
    for (int attempt = 0; attempt < 3; attempt++)
        for (char typed : std::string("1234")) steps += key(typed, cseq++);
    steps += "  <recv request=\"BYE\" timeout=\"20000\"/>\n" + sipp_answer_last();
    EXPECT_TRUE(run_caller(steps)) << report();
    EXPECT_EQ(count_of(read_text(pbx.log), "failed 2 times trying to access the mailbox"), 1) << report();
}

}  // namespace
