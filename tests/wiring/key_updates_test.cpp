// Key updates through the started vantrel: a phone registered for extension
// 40 with the list "desk1" (contact at a second sipp, which keeps every
// "application/x-buttons" MESSAGE) presses its own do-not-disturb key; the
// key, which names no account, lights at that phone and goes dark with the
// next press, without the phone registering again. A key that names its
// account only by parameter, as lists made from phone-model templates do,
// shows that account's lamp from the start.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"keys\">" + steps + "</scenario>\n";
}

// A press of a key whose text is code, sent back as the phone sends it: a
// MESSAGE to that number from the registered phone.
std::string press_steps(const std::string& code)
{
    return R"(
  <send retrans="500">
    <![CDATA[
MESSAGE sip:)" + code + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]k[call_number]
To: <sip:)" + code + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: application/x-buttons
Content-Length: [len]

)" + code + R"(
    ]]>
  </send>
  <recv response="200"/>
)";
}

class phone_key_updates_through_both_halves : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("keyupd"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        pbx.server.stop();
        receiver.stop();
    }

    int run_sipp(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        const std::string command =
            "sipp 127.0.0.1:5060 -sf " + file.string() +
            " -t u1 -i 127.0.0.1 -p 5073 -m 1 -au 40 -ap secret40-Xq -auth_uri pbx.example.test -nostdin -timeout 15s "
            "-timeout_error -trace_err -error_file " +
            (pbx.folder.folder / (name + "_errors.txt")).string() + " >/dev/null 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // What the receiving phone got, without the CRs.
    std::string received() const
    {
        std::string text = read_text(received_file);
        std::erase(text, '\r');
        return text;
    }
    // The position of block in what the phone got after from, once it is there.
    size_t wait_for(const std::string& block, size_t from)
    {
        size_t at = std::string::npos;
        wait_until(
            [&] {
                at = received().find(block, from);
                return at != std::string::npos;
            },
            seconds(10), milliseconds(100));
        return at;
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process receiver;
    std::filesystem::path received_file;
};

network_namespace* phone_key_updates_through_both_halves::ns = nullptr;

TEST_F(phone_key_updates_through_both_halves, a_phones_own_do_not_disturb_key_follows_its_presses)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    // The list desk1: the phone's own do-not-disturb key (no account named)
    // and a speed key, which no press changes.
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "domains/1.xml", "<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd>");
        write_table_rows(dir, "button_lists", {"<row><name>desk1</name><domain>1</domain></row>"});
        write_table_rows(dir, "buttons",
                         {"<row><profile>1</profile><number>1</number><type>dnd</type><user>0</user>"
                          "<label>DND</label></row>",
                          "<row><profile>1</profile><number>2</number><type>speed</type><parameter>0301</parameter>"
                          "</row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    const std::filesystem::path receiver_file = pbx.folder.folder / "receiver.xml";
    received_file = pbx.folder.folder / "received.txt";
    write_text(receiver_file, scenario("\n  <recv request=\"MESSAGE\"/>\n" + sipp_answer_last()));
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", receiver_file.string(), "-t", "u1",
                                "-i", "127.0.0.1", "-p", "5074", "-nostdin", "-trace_msg", "-message_file",
                                received_file.string()},
                               (pbx.folder.folder / "receiver_out.txt").string(),
                               (pbx.folder.folder / "receiver_err.txt").string()));

    std::string steps = register_steps("40", "5074");
    for (size_t at = steps.find("Max-Forwards: 70"); at != std::string::npos;
         at = steps.find("Max-Forwards: 70", at + 40))
        steps.insert(at, "Supported: replaces, buttons-desk1\n");
    ASSERT_EQ(run_sipp("register40", steps), 0) << read_text(pbx.folder.folder / "register40_errors.txt")
                                                 << read_text(pbx.log);

    const std::string off = "k=1\nn=*78\na=message\nl=DND\n\n";
    const size_t listed = wait_for(off + "k=2\nn=0301\na=invite\nl=0301\n\n", 0);
    ASSERT_NE(listed, std::string::npos) << received() << read_text(pbx.log);

    // Switched on by its press, the key lights and offers the code that
    // switches it off; the update carries that key alone.
    ASSERT_EQ(run_sipp("press_on", press_steps("*78")), 0) << read_text(pbx.folder.folder / "press_on_errors.txt")
                                                            << read_text(pbx.log);
    const std::string on = "k=1\nc=on\nn=*79\na=message\nl=DND\n\n";
    const size_t lit = wait_for(on, listed);
    ASSERT_NE(lit, std::string::npos) << received().substr(listed) << read_text(pbx.log);
    EXPECT_EQ(received().find("k=2\n", lit), std::string::npos) << received().substr(lit);

    // Switched off again, it goes dark.
    ASSERT_EQ(run_sipp("press_off", press_steps("*79")), 0) << read_text(pbx.folder.folder / "press_off_errors.txt")
                                                             << read_text(pbx.log);
    EXPECT_NE(wait_for(off, lit), std::string::npos) << received().substr(lit) << read_text(pbx.log);
}

TEST_F(phone_key_updates_through_both_halves, a_key_naming_its_account_only_by_parameter_shows_its_lamp)
{
    REQUIRE_PEER("sipp");
    // A busy-lamp key on 40 whose account column is empty, as a list made
    // from a phone-model template has it.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "button_lists", {"<row><name>desk1</name><domain>1</domain></row>"});
        write_table_rows(dir, "buttons",
                         {"<row><profile>1</profile><number>4</number><type>blf</type><parameter>40</parameter>"
                          "</row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    const std::filesystem::path receiver_file = pbx.folder.folder / "receiver.xml";
    received_file = pbx.folder.folder / "received.txt";
    write_text(receiver_file, scenario("\n  <recv request=\"MESSAGE\"/>\n" + sipp_answer_last()));
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", receiver_file.string(), "-t", "u1",
                                "-i", "127.0.0.1", "-p", "5074", "-nostdin", "-trace_msg", "-message_file",
                                received_file.string()},
                               (pbx.folder.folder / "receiver_out.txt").string(),
                               (pbx.folder.folder / "receiver_err.txt").string()));
    std::string steps = register_steps("40", "5074");
    for (size_t at = steps.find("Max-Forwards: 70"); at != std::string::npos;
         at = steps.find("Max-Forwards: 70", at + 40))
        steps.insert(at, "Supported: buttons-desk1\n");
    ASSERT_EQ(run_sipp("register40", steps), 0) << read_text(pbx.folder.folder / "register40_errors.txt")
                                                 << read_text(pbx.log);
    // "x=ext": the key shows the extension's lamp, not only a number to dial.
    EXPECT_NE(wait_for("k=4\nx=ext\nn=40\na=invite\nl=40\n\n", 0), std::string::npos)
        << received() << read_text(pbx.log);
}

}  // namespace
