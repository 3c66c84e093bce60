// Message waiting through the started vantrel: sipp as extension 41
// subscribes to its own message summary, whose first NOTIFY says no
// messages wait, although a saved message of 41 is stored: the stored text
// is what counts until the mailbox counts again. Then 40 calls 41, which
// has no phone, so the call goes to 41's mailbox (the mailbox call's
// stand-in, which stores a new message when the caller hangs up); the
// recount counts both messages and the summary turns to yes with the
// Voice-Message line.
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
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class message_waiting_lamp : public namespace_suite<message_waiting_lamp> {
public:
    static constexpr const char* namespace_tag = "mwilamp";

protected:
    void TearDown() override
    {
        watcher.stop(SIGKILL);
        pbx.server.stop();
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }
    // The bodies of the NOTIFYs the watcher received, in the order received.
    std::vector<std::string> received() const
    {
        std::vector<std::string> bodies;
        for (const sipp_notify& each : notifies_in(read_text(watcher_messages()))) bodies.push_back(each.body);
        return bodies;
    }
    std::filesystem::path watcher_messages() const { return pbx.folder.folder / "watcher_messages.txt"; }

    std::string report()
    {
        std::string text;
        for (const char* name : {"watcher_out.txt", "watcher_errors.txt", "caller_out.txt", "caller_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- watcher messages\n" + read_text(watcher_messages()) + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process watcher;
};


TEST_F(message_waiting_lamp, a_new_voice_message_turns_the_summary_to_yes_with_the_stored_counts)
{
    REQUIRE_PEER("sipp");
    pbx.binary = VANTREL_CALL_STAND_IN;
    pbx.environment = {"VANTREL_VOICEMAIL_STAND_IN=1"};
    // A saved message of 41 (account 2), with its file.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "messages",
                         {"<row><user>2</user><type>vmail</type><new>false</new>"
                          "<filename>recordings/msg1.wav</filename><start>1700000000.0</start></row>"});
        std::filesystem::create_directories(dir / "recordings");
        write_text(dir / "recordings" / "msg1.wav", "RIFF");
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    ASSERT_TRUE(watcher.start(
        {"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
         write_scenario("watcher", sipp_watcher_steps("41", "41", "message-summary",
                                                      "application/simple-message-summary")),
         "-t", "u1", "-i", "127.0.0.1", "-p", "5076", "-mp", "6300", "-m", "1", "-au", "41", "-ap", "secret41-Zw",
         "-auth_uri", "41@pbx.example.test", "-nostdin", "-trace_msg", "-message_file", watcher_messages().string(),
         "-trace_err", "-error_file", (pbx.folder.folder / "watcher_errors.txt").string()},
        (pbx.folder.folder / "watcher_out.txt").string(), (pbx.folder.folder / "watcher_err.txt").string()));
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();
    EXPECT_EQ(received()[0], "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example.test\r\n");

    // 40 leaves a message: the mailbox answers (and tells the caller whom it
    // reached), the caller hangs up.
    sipp_caller caller{"40", "41", sipp_pcmu_offer()};
    const std::string steps = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                              caller.request("ACK", 2, true) +
                              "  <pause milliseconds=\"500\"/>\n" + caller.request("BYE", 3, true) + sipp_recv(200);
    const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                write_scenario("caller", steps) +
                                " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq "
                                "-auth_uri 41@pbx.example.test -m 1 -nostdin -timeout 30s -timeout_error "
                                "-trace_err -error_file " +
                                (pbx.folder.folder / "caller_errors.txt").string() + " >" +
                                (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();

    ASSERT_TRUE(wait_until([&] { return received().size() >= 2; }, seconds(15), milliseconds(100))) << report();
    const std::vector<std::string> bodies = received();
    EXPECT_EQ(bodies.size(), 2u) << report();
    // One new and the stored saved message; the stored counts as written.
    EXPECT_EQ(bodies.back(), "Messages-Waiting: yes\r\nMessage-Account: sip:41@pbx.example.test\r\n"
                             "Voice-Message: 1/1 (0/0)\r\n")
        << report();
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(pbx.dir / "extensions" / "2.xml").find("<vm_indicator>1/1 (0/0)</vm_indicator>") !=
                   std::string::npos;
        },
        seconds(5), milliseconds(100)))
        << read_text(pbx.dir / "extensions" / "2.xml");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
