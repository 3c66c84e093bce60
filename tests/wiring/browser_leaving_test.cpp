// A browser phone page whose tab goes in the middle of a call, through a
// started vantrel: a python3-websockets client signed in as 40 drops its
// TCP connection, and a sipp peer sees the call ended for it. The browser's
// own call is cancelled while 41 rings and ended with a BYE once 41
// answered; a call offered to the browser is refused while it rings and
// ended with a BYE once it answered. Every time the engine's call goes too.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their client script"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string server_address = "127.0.0.1:5060";

class browser_leaving : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("brleave"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        REQUIRE_PEER("/usr/bin/python3");
        REQUIRE_PEER("sipp");
        ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0)
            << "python3-websockets is missing (scripts/test installs it)";
        // Nothing takes a call 40 misses: its caller hears the refusal.
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass><mb_enable>false</mb_enable>");
            // The login form's pages, so that 40's login makes a user's session.
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html" / "welcome.htm", "<html><body>Login</body></html>");
            write_text(dir / "html" / "usr_index.htm", "<html><body>User</body></html>");
        };
        // Browser legs are written toward a public address, which the
        // namespace reaches through loopback only.
        ASSERT_TRUE(pbx.start(*ns, "<ip_http_port>8080</ip_http_port><pw_pass>not-empty-here</pw_pass>"
                                   "<ip_routing_list>8.8.8.8/255.255.255.255/127.0.0.1</ip_routing_list>"
                                   "<camp_enabled>false</camp_enabled><ring180>true</ring180>"
                                   "<write_cobjs_to_fs>true</write_cobjs_to_fs><write_legs_to_fs>true</write_legs_to_fs>"
                                   "<log_event_webserver>7</log_event_webserver><log_event_sip>9</log_event_sip>"
                                   "<log_sip_dialog>true</log_sip_dialog><log_event_app>9</log_event_app>"))
            << read_text(pbx.log);
        ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                               seconds(10), milliseconds(50)));
    }
    void TearDown() override
    {
        page.stop(SIGKILL);
        peer.stop(SIGKILL);
        pbx.server.stop();
    }

    std::filesystem::path folder() const { return pbx.folder.folder; }
    std::string go_file() const { return (folder() / "go").string(); }

    // The page, in the background: its verdict lines go to page.txt.
    bool start_page(const std::string& scenario)
    {
        return page.start({"ip", "netns", "exec", ns->name, "timeout", "60", "/usr/bin/python3",
                           std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/browser_leaving.py", "8080", scenario,
                           go_file()},
                          (folder() / "page.txt").string(), (folder() / "page_err.txt").string());
    }
    std::string page_said() const { return read_text(folder() / "page.txt") + read_text(folder() / "page_err.txt"); }

    // 41 as a sipp phone on port 5070: registered, then running the steps.
    bool start_callee(const std::string& steps)
    {
        write_text(folder() / "register.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"r\">\n" +
                                                  register_steps("41", "5070") + "</scenario>\n");
        const std::string registration = "timeout 20 ip netns exec " + ns->name + " sipp " + server_address + " -sf " +
                                         (folder() / "register.xml").string() +
                                         " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri "
                                         "pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                                         (folder() / "register_out.txt").string() + " 2>&1";
        if (std::system(registration.c_str()) != 0) {
            ADD_FAILURE() << read_text(folder() / "register_out.txt");
            return false;
        }
        return start_sipp(steps, {"-p", "5070"});
    }
    // 41 as a sipp phone that calls 40.
    bool start_caller(const std::string& steps)
    {
        return start_sipp(steps, {"-p", "5072", "-au", "41", "-ap", "secret41-Zw", "-auth_uri", "40@pbx.example.test",
                                  "-s", "40", server_address});
    }
    // The step of sipp's that lets the page go on.
    std::string let_the_page_leave() const
    {
        return "  <nop>\n    <action>\n      <exec command=\"touch " + go_file() + "\"/>\n    </action>\n  </nop>\n";
    }
    bool start_sipp(const std::string& steps, const std::vector<std::string>& options)
    {
        write_text(folder() / "peer.xml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"peer\">\n" + steps + "</scenario>\n");
        std::vector<std::string> command = {"ip",  "netns", "exec", ns->name, "sipp", "-sf", (folder() / "peer.xml").string(),
                                            "-t",  "u1",    "-i",   "127.0.0.1", "-m", "1", "-nostdin", "-timeout", "30s",
                                            "-timeout_error", "-trace_err", "-error_file",
                                            (folder() / "peer_errors.txt").string()};
        command.insert(command.end(), options.begin(), options.end());
        return peer.start(command, (folder() / "peer_out.txt").string(), (folder() / "peer_err.txt").string());
    }
    // The peer's exit status once it ends; -1 when it did not in time.
    int peer_status()
    {
        int status = -1;
        wait_until(
            [&] {
                int raw = 0;
                if (peer.pid <= 0 || waitpid(peer.pid, &raw, WNOHANG) != peer.pid) return false;
                peer.pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                return true;
            },
            seconds(30), milliseconds(100));
        return status;
    }
    std::string peer_said() const
    {
        return read_text(folder() / "peer_out.txt") + read_text(folder() / "peer_errors.txt") + page_said();
    }
    // The page's REGISTER is with the engine: the server read its
    // sip-register (the page saw the pong of a ping sent after it) and
    // posted it, ahead of anything the test starts from now on.
    bool browser_registered()
    {
        return wait_until([&] { return page_said().find("registered yes") != std::string::npos; }, seconds(20),
                          milliseconds(50));
    }
    // What the server sent for the page when it went, as its log says.
    std::string sent_for_the_page() const
    {
        const std::string log = read_text(pbx.log);
        const size_t at = log.find("went in its browser's call ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    }
    // No call object and no leg is left.
    bool calls_gone()
    {
        return wait_until([&] { return pbx.table_rows("cobjs").empty() && pbx.table_rows("legs").empty(); },
                          seconds(15), milliseconds(100));
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process page;
    peer_process peer;
};

network_namespace* browser_leaving::ns = nullptr;

// 41's answer with its PCMU description.
std::string answer_with_sdp()
{
    return sipp_answer_in_dialog("200 OK", "41", sipp_pcmu_offer());
}

TEST_F(browser_leaving, its_own_call_ringing_at_the_far_end_is_cancelled)
{
    // The page leaves once 41 rings.
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + sipp_answer_last("SIP/2.0 180 Ringing") +
                             let_the_page_leave() + "  <recv request=\"CANCEL\"/>\n" + sipp_answer_last() +
                             cancelled_invite_steps()));
    ASSERT_TRUE(start_page("calls-ringing"));
    ASSERT_TRUE(browser_registered()) << page_said() << read_text(pbx.log);
    write_text(go_file() + ".1", "go");
    EXPECT_EQ(peer_status(), 0) << peer_said() << read_text(pbx.log);
    EXPECT_NE(sent_for_the_page().find(": CANCEL sip:41@pbx.example.test"), std::string::npos) << sent_for_the_page();
    EXPECT_NE(page_said().find("left yes"), std::string::npos) << page_said();
    EXPECT_TRUE(calls_gone()) << read_text(pbx.log);
}

TEST_F(browser_leaving, its_own_answered_call_ends_with_a_bye_at_the_far_end)
{
    ASSERT_TRUE(start_callee("  <recv request=\"INVITE\"/>\n" + sipp_answer_last("SIP/2.0 180 Ringing") +
                             answer_with_sdp() + "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                             sipp_answer_last()));
    ASSERT_TRUE(start_page("calls-answered"));
    ASSERT_TRUE(browser_registered()) << page_said() << read_text(pbx.log);
    write_text(go_file() + ".1", "go");
    EXPECT_EQ(peer_status(), 0) << peer_said() << read_text(pbx.log);
    EXPECT_NE(page_said().find("answered True"), std::string::npos) << page_said();
    EXPECT_NE(sent_for_the_page().find(": BYE sip:41@"), std::string::npos) << sent_for_the_page();
    EXPECT_NE(page_said().find("left yes"), std::string::npos) << page_said();
    EXPECT_TRUE(calls_gone()) << read_text(pbx.log);
}

// 41 calls 40, whose only phone is the browser page; the page rings.
std::string call_to_40(const std::string& rest)
{
    const sipp_caller caller{"41", "40", sipp_pcmu_offer()};
    return caller.start() + sipp_recv(180) + rest;
}

TEST_F(browser_leaving, a_call_ringing_in_it_is_refused_to_the_caller)
{
    const sipp_caller caller{"41", "40", sipp_pcmu_offer()};
    ASSERT_TRUE(start_page("rung"));
    ASSERT_TRUE(browser_registered()) << page_said() << read_text(pbx.log);
    // The ACK of the refusal takes the INVITE's branch, six steps back.
    ASSERT_TRUE(start_caller(call_to_40(sipp_recv(480) + caller.request("ACK", 2, true, 6))));
    EXPECT_EQ(peer_status(), 0) << peer_said() << read_text(pbx.log);
    EXPECT_NE(page_said().find("rung yes"), std::string::npos) << page_said();
    EXPECT_TRUE(calls_gone()) << read_text(pbx.log);
    // The browser's leg ended with the page's own refusal, not after the
    // ring time (the caller would hear 408).
    EXPECT_NE(sent_for_the_page().find(": SIP/2.0 480 Temporarily Unavailable"), std::string::npos)
        << sent_for_the_page();
}

TEST_F(browser_leaving, a_call_it_answered_ends_with_a_bye_at_the_caller)
{
    const sipp_caller caller{"41", "40", sipp_pcmu_offer()};
    ASSERT_TRUE(start_page("answers"));
    ASSERT_TRUE(browser_registered()) << page_said() << read_text(pbx.log);
    // The page leaves once the caller has its answer and acknowledged it.
    ASSERT_TRUE(start_caller(call_to_40(sipp_recv(200) + caller.request("ACK", 2, true, 0) +
                                        let_the_page_leave() +
                                        "  <recv request=\"BYE\"/>\n" + sipp_answer_last())));
    EXPECT_EQ(peer_status(), 0) << peer_said() << read_text(pbx.log);
    EXPECT_NE(page_said().find("answering yes"), std::string::npos) << page_said();
    // Addressed to the caller, 41.
    EXPECT_NE(sent_for_the_page().find(": BYE sip:41@pbx.example.test"), std::string::npos) << sent_for_the_page();
    EXPECT_TRUE(calls_gone()) << read_text(pbx.log);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
