// The phone descriptions read at start from the web files the settings name:
// a phone's "ua-profile" SUBSCRIBE naming a described vendor gets the 202
// and a NOTIFY with the provisioning address of pnp.xml (an unknown vendor
// gets the 404), and a call to extension 41, whose melody is a tone of
// ringtones.xml, carries the tone's Alert-Info for that phone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

const char* const pnp_description =
    "<?xml version=\"1.0\"?>\r\n<plug-and-play>\r\n"
    "  <file name=\"yealink.cfg\" encoding=\"plain\">\r\n"
    "    <pattern mac=\"0\">############.cfg</pattern>\r\n"
    "    <vendor>Yealink</vendor>\r\n"
    "    <pnp-vendor>yealink</pnp-vendor>\r\n"
    "    <pnp-model>T4</pnp-model>\r\n"
    "    <pnp-url>{http-url}/{mac}.cfg</pnp-url>\r\n"
    "    <pnp-content-type>application/url</pnp-content-type>\r\n"
    "  </file>\r\n"
    "</plug-and-play>\r\n";

// The first rule is for another make: the phone without a User-Agent gets
// the second.
const char* const ring_description =
    "<ringtones><tone name=\"bells\" type=\"internal\">"
    "<vendor ua=\"Yealink\">&lt;http://127.0.0.1/yealink-bells&gt;</vendor>"
    "<vendor type=\"alert-info\">&lt;http://127.0.0.1/bells&gt;;to={to-uri}</vendor></tone></ringtones>";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"pnp\">\n" + steps + "</scenario>\n";
}

// A phone's plug-and-play SUBSCRIBE for its MAC, naming vendor and model.
std::string subscribe(const std::string& vendor)
{
    return R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:MAC001122aabbcc@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:MAC001122aabbcc@[remote_ip]>;tag=[pid]pnp[call_number]
To: <sip:MAC001122aabbcc@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Contact: <sip:001122aabbcc@[local_ip]:[local_port]>
Event: ua-profile;profile-type="device";vendor=")" + vendor + R"(";model="SIP-T46S";version="66.84"
Expires: 0
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

class phone_descriptions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("phonedesc"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        REQUIRE_PEER("sipp");
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html/pnp.xml", pnp_description);
            write_text(dir / "html/ringtones.xml", ring_description);
            add_row_columns(dir / "extensions/2.xml", "<melody>bells</melody><mb_enable>false</mb_enable>");
        };
        ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><camp_enabled>false</camp_enabled>"
                                   "<log_event_sip>9</log_event_sip><log_sip_subnot>true</log_sip_subnot>"))
            << read_text(pbx.log);
    }
    void TearDown() override
    {
        callee.stop(SIGKILL);
        pbx.server.stop();
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }

    // sipp with the arguments, bounded; its exit code.
    int run_sipp(const std::string& name, const std::string& steps, const std::string& arguments)
    {
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario(name, steps) + " -t u1 -i 127.0.0.1 " + arguments +
                                    " -m 1 -nostdin -timeout 20s -timeout_error -trace_msg -message_file " +
                                    file(name + "_messages.txt") + " -trace_err -error_file " +
                                    file(name + "_errors.txt") + " >" + file(name + "_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string report(const std::string& name)
    {
        std::string text;
        for (const std::string suffix : {"_out.txt", "_errors.txt", "_messages.txt"})
            if (std::filesystem::exists(file(name + suffix))) text += "--- " + name + suffix + "\n" + read_text(file(name + suffix));
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process callee;
};

network_namespace* phone_descriptions::ns = nullptr;

TEST_F(phone_descriptions, ua_profile_subscribe_gets_the_described_address)
{
    const std::string notify_check =
        "  <recv request=\"NOTIFY\">\n    <action>\n"
        "      <ereg regexp=\"http://127\\.0\\.0\\.1:[0-9]+/prov/001122aabbcc\\.cfg\" search_in=\"body\" "
        "check_it=\"true\" assign_to=\"url\"/>\n"
        "      <ereg regexp=\"Content-Type: application/url\" search_in=\"msg\" check_it=\"true\" "
        "assign_to=\"type\"/>\n    </action>\n  </recv>\n  <Reference variables=\"url,type\"/>\n" +
        sipp_answer_last();
    EXPECT_EQ(run_sipp("described", subscribe("Yealink") + sipp_recv(202) + notify_check, "-p 5080"), 0)
        << report("described");
    // No entry names this vendor.
    EXPECT_EQ(run_sipp("unknown", subscribe("Acme") + sipp_recv(404), "-p 5081"), 0) << report("unknown");
}

TEST_F(phone_descriptions, call_to_an_extension_with_a_melody_carries_its_alert_info)
{
    ASSERT_EQ(run_sipp("register", register_steps("41", "5070"),
                       "-p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test"),
              0)
        << report("register");
    const std::string invite_check =
        "  <recv request=\"INVITE\">\n    <action>\n"
        "      <ereg regexp=\"Alert-Info: &lt;http://127\\.0\\.0\\.1/bells&gt;;to=\" search_in=\"msg\" "
        "check_it=\"true\" assign_to=\"tone\"/>\n    </action>\n  </recv>\n  <Reference variables=\"tone\"/>\n";
    const std::string callee_steps = invite_check + sipp_answer_in_dialog("486 Busy Here", "41", "") +
                                     "  <recv request=\"ACK\"/>\n";
    ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("callee", callee_steps),
                              "-t", "u1", "-i", "127.0.0.1", "-p", "5070", "-m", "1", "-nostdin", "-timeout", "25s",
                              "-timeout_error", "-trace_msg", "-message_file", file("callee_messages.txt"),
                              "-trace_err", "-error_file", file("callee_errors.txt")},
                             file("callee_out.txt"), file("callee_err.txt")));
    const sipp_caller party{"40", "41", offer};
    const std::string caller_steps = party.start() + "  <recv response=\"180\" optional=\"true\"/>\n" +
                                     sipp_recv(486) + party.request("ACK", 2, true, 3);
    EXPECT_EQ(run_sipp("caller", caller_steps,
                       "-p 5072 -mi 127.0.0.1 -mp 7720 -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test"),
              0)
        << report("caller") << report("callee");
    int status = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            if (waitpid(callee.pid, &status, WNOHANG) != callee.pid) return false;
            callee.pid = -1;
            return true;
        },
        seconds(30), milliseconds(100)))
        << report("callee");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report("callee");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
