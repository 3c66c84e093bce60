// The system administrator saves pnp.xml and ringtones.xml again and again
// through the template form while phones send plug-and-play SUBSCRIBEs and
// extension 40 calls 41, whose melody is a tone of the description: every
// SUBSCRIBE is answered with the address, every INVITE carries the tone's
// Alert-Info, and the server stays up. With VANTREL_RELOAD_BINARY naming a
// ThreadSanitizer build of the server, its log must hold no report that
// touches the descriptions or their readers.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";
const std::string super_password = "reload-Root-Pw7";
constexpr int calls = 16;
constexpr int subscriptions = 40;

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

// Each version lists the same vendor and tone; only a counter differs.
std::string pnp_description(int version)
{
    std::string text = "<plug-and-play>";
    for (int n = 0; n < 10; n++)
        text += "<file name=\"f" + std::to_string(n) + ".cfg\"><pattern mac=\"0\">############-" + std::to_string(n) +
                ".cfg</pattern><pnp-vendor>" + (n == 5 ? "yealink" : "other" + std::to_string(n)) +
                "</pnp-vendor><pnp-url>{http-url}/v" + std::to_string(version) +
                "/{mac}.cfg</pnp-url><pnp-content-type>application/url</pnp-content-type></file>";
    return text + "</plug-and-play>";
}

std::string ring_description(int version)
{
    std::string text = "<ringtones>";
    for (int n = 0; n < 10; n++)
        text += "<tone name=\"" + std::string(n == 5 ? "bells" : "tone" + std::to_string(n)) +
                "\"><vendor>&lt;http://127.0.0.1/bells&gt;;v=" + std::to_string(version) + "</vendor></tone>";
    return text + "</ringtones>";
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reload\">\n" + steps + "</scenario>\n";
}

const std::string subscribe = R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:MAC001122aabbcc@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:MAC001122aabbcc@[remote_ip]>;tag=[pid]pnp[call_number]
To: <sip:MAC001122aabbcc@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Contact: <sip:001122aabbcc@[local_ip]:[local_port]>
Event: ua-profile;profile-type="device";vendor="Yealink";model="T46S";version="1"
Expires: 0
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="202"/>
  <recv request="NOTIFY">
    <action>
      <ereg regexp="http://127\.0\.0\.1:8080/prov/v[0-9]+/001122aabbcc\.cfg" search_in="body" check_it="true" assign_to="url"/>
    </action>
  </recv>
  <Reference variables="url"/>
)";

class description_reload : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("descreload"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void TearDown() override
    {
        for (peer_process* peer : {&subscriber, &caller, &callee}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    bool start()
    {
        if (const char* binary = std::getenv("VANTREL_RELOAD_BINARY")) pbx.binary = binary;
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html/pnp.xml", pnp_description(0));
            write_text(dir / "html/ringtones.xml", ring_description(0));
            add_row_columns(dir / "extensions/2.xml", "<melody>bells</melody><mb_enable>false</mb_enable>");
        };
        return pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                              "<pw_user>admin</pw_user><pw_pass>" +
                                  text_of(md5_hex(str(super_password.c_str()))) +
                                  "</pw_pass><camp_enabled>false</camp_enabled>") &&
               wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; }, seconds(30),
                          milliseconds(50));
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }
    bool run_sipp(peer_process& peer, const std::string& name, const std::string& steps,
                  const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command = {"ip",  "netns", "exec", ns->name,          "sipp", "127.0.0.1:5060",
                                            "-sf", write_scenario(name, steps), "-t",  "u1",   "-i",
                                            "127.0.0.1"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        command.insert(command.end(), {"-nostdin", "-timeout", "120s", "-timeout_error", "-trace_err", "-error_file",
                                       file(name + "_errors.txt")});
        return peer.start(command, file(name + "_out.txt"), file(name + "_err.txt"));
    }
    static int exit_code(peer_process& peer)
    {
        int status = -1;
        if (!wait_until(
                [&] {
                    if (waitpid(peer.pid, &status, WNOHANG) != peer.pid) return false;
                    peer.pid = -1;
                    return true;
                },
                seconds(150), milliseconds(200)))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string report()
    {
        std::string text;
        for (const char* name : {"subscriber_out.txt", "subscriber_errors.txt", "caller_out.txt", "caller_errors.txt",
                                 "callee_out.txt", "callee_errors.txt"})
            if (std::filesystem::exists(file(name))) text += std::string("--- ") + name + "\n" + read_text(file(name));
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process subscriber;
    peer_process caller;
    peer_process callee;
};

network_namespace* description_reload::ns = nullptr;

TEST_F(description_reload, saved_descriptions_reload_while_phones_subscribe_and_ring)
{
    REQUIRE_NAMESPACE(*ns);
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << report();
    const std::string jar = file("admin.jar");
    ASSERT_TRUE(log_in_with_jar(*ns, jar, web, "admin", super_password)) << report();
    const std::string page = curl_with_jar(*ns, jar, web + "/reg_domains.htm");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(page, found, std::regex("name=\"token\" value=\"([0-9a-z]+)\""))) << page;
    const std::string token = found[1];

    const std::string registration = "timeout 30 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                     write_scenario("register", register_steps("41", "5070")) +
                                     " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test"
                                     " -m 1 -nostdin -timeout 20s -timeout_error >" +
                                     file("register_out.txt") + " 2>&1";
    ASSERT_EQ(std::system(registration.c_str()), 0) << report();
    const std::string invite_check =
        "  <recv request=\"INVITE\">\n    <action>\n"
        "      <ereg regexp=\"Alert-Info: &lt;http://127\\.0\\.0\\.1/bells&gt;;v=[0-9]+\" search_in=\"msg\" "
        "check_it=\"true\" assign_to=\"tone\"/>\n    </action>\n  </recv>\n  <Reference variables=\"tone\"/>\n";
    ASSERT_TRUE(run_sipp(callee, "callee",
                         invite_check + sipp_answer_in_dialog("486 Busy Here", "41", "") + "  <recv request=\"ACK\"/>\n",
                         {"-p", "5070", "-m", std::to_string(calls)}));
    const sipp_caller party{"40", "41", offer};
    ASSERT_TRUE(run_sipp(caller, "caller",
                         party.start() + "  <recv response=\"180\" optional=\"true\"/>\n" + sipp_recv(486) +
                             party.request("ACK", 2, true, 3),
                         {"-p", "5072", "-mi", "127.0.0.1", "-mp", "7720", "-au", "40", "-ap", "secret40-Xq",
                          "-auth_uri", "41@pbx.example.test", "-m", std::to_string(calls), "-r", "2", "-l", "1"}));
    ASSERT_TRUE(run_sipp(subscriber, "subscriber", subscribe + sipp_answer_last(),
                         {"-p", "5080", "-m", std::to_string(subscriptions), "-r", "4", "-l", "1"}));

    // Saved again and again for as long as the phones are busy.
    int version = 0;
    const auto busy = [&] {
        // Looked at without reaping: exit_code collects the status later.
        for (peer_process* peer : {&subscriber, &caller}) {
            siginfo_t info{};
            if (peer->pid > 0 && waitid(P_PID, peer->pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == 0)
                return true;
        }
        return false;
    };
    while (version < 1000 && (version < 5 || busy())) {
        version++;
        const std::string pnp = file("pnp.xml");
        const std::string tones = file("ringtones.xml");
        write_text(pnp, pnp_description(version));
        write_text(tones, ring_description(version));
        for (const auto& [name, path] : {std::pair<std::string, std::string>{"pnp.xml", pnp}, {"ringtones.xml", tones}})
            EXPECT_EQ(curl_with_jar(*ns, jar,
                                    "-L -o /dev/null -F token=" + token + " -F templates=1 -F page=" + name +
                                        " -F 'content=<" + path + "' " + web + "/reg_domains.htm"),
                      "\n200")
                << name;
    }
    EXPECT_EQ(exit_code(subscriber), 0) << report();
    EXPECT_EQ(exit_code(caller), 0) << report();
    EXPECT_EQ(exit_code(callee), 0) << report();
    // The last saved descriptions are the ones in force.
    const std::string last = "timeout 30 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                             write_scenario("last", subscribe.substr(0, subscribe.find("  <Reference")) +
                                                        "  <Reference variables=\"url\"/>\n" + sipp_answer_last()) +
                             " -t u1 -i 127.0.0.1 -p 5081 -m 1 -nostdin -timeout 20s -timeout_error -trace_msg "
                             "-message_file " + file("last_messages.txt") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(last.c_str()), 0);
    EXPECT_NE(read_text(file("last_messages.txt")).find("/v" + std::to_string(version) + "/001122aabbcc.cfg"),
              std::string::npos)
        << read_text(file("last_messages.txt"));
    EXPECT_TRUE(pbx.server.running()) << report();
    // A ThreadSanitizer report that touches the descriptions or their
    // readers (the plug-and-play answer, the INVITE's ring tone, the loaders).
    const std::string log = read_text(pbx.log);
    for (size_t at = log.find("WARNING: ThreadSanitizer"); at != std::string::npos;
         at = log.find("WARNING: ThreadSanitizer", at + 1)) {
        const std::string race = log.substr(at, log.find("SUMMARY:", at) - at);
        for (const char* part : {"prov/", "ring_tones", "plug_and_play", "pnp"})
            EXPECT_EQ(race.find(part), std::string::npos) << race;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
