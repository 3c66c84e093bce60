// Star codes dialled through a started vantrel with sipp phones, the keys
// sent as INFO: the settings codes answer, confirm and hang up, and do-not-
// disturb reaches an action-URL sink (Python's http.server); 41 types a
// forward target, and a later call to 41 goes to a sipp carrier behind the
// trunk, while a target 41's dial plan does not reach is refused; 40 types a
// wake-up time; 41 hot-desks at 40's phone, after which 41's calls ring
// there, and three wrong PINs end the call. On its forwarding page 41 is
// refused a target its plan does not reach, and a forward to 42 written as
// a SIP address rings 42's phone.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

// A phone or carrier that refuses the call it receives: it only shows
// where the call went. Message summaries its registration brings (a
// hot-desked user's, at the desk phone) are answered on the way.
const std::string refusing_phone = "  <label id=\"1\"/>\n  <recv request=\"NOTIFY\" optional=\"true\" next=\"2\"/>\n"
                                   "  <recv request=\"INVITE\"/>\n" +
                                   sipp_answer_last("SIP/2.0 486 Busy Here") +
                                   "  <recv request=\"ACK\" next=\"3\"/>\n  <label id=\"2\"/>\n" +
                                   sipp_answer_last().replace(sipp_answer_last().find("<send>"), 6, "<send next=\"1\">") +
                                   "  <label id=\"3\"/>\n";

class star_code_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("starcode");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (auto& peer : peers) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // The domain's codes, an action-URL sink for do-not-disturb and the
    // wake-up time, the trunk "First" toward the carrier at 127.0.0.2:5080,
    // and a plan of 41's that sends numbers from 5 there and nothing else.
    bool start(const std::string& settings = std::string())
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            add_row_columns(dir / "domains/1.xml",
                            "<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd><code_bcide>*67</code_bcide>"
                            "<code_bcidd>*68</code_bcidd><code_banoe>*88</code_banoe><code_banod>*89</code_banod>"
                            "<code_cfae>*71</code_cfae><code_cfr>*70</code_cfr><code_wakeup>*62</code_wakeup>"
                            "<acturl_dnd>{&quot;url&quot;:&quot;http://127.0.0.1:8093/dnd&quot;}</acturl_dnd>"
                            "<acturl_wakeupcall>{&quot;url&quot;:&quot;http://127.0.0.1:8093/wakeup?at={wakeuptime}"
                            "&quot;}</acturl_wakeupcall>");
            write_table_rows(dir, "trunks",
                             {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                              "<hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            write_table_rows(dir, "dial_plan", {"<row><name>Carrier</name><domain>1</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>5*</pattern>"
                              "<replacement>5*</replacement></row>"});
            add_row_columns(dir / "users/2.xml", "<dial_plan>1</dial_plan>");
            add_row_columns(dir / "extensions/2.xml", "<mb_pin>1357</mb_pin><web_pass>web41-Pw-Zq7</web_pass>");
            // 42 calls 41: from 40's phone, a user hot-desked there calls
            // as that user.
            write_text(dir / "users/3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "user_alias/3.xml",
                       "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
            write_text(dir / "extensions/3.xml", "<row><password>secret42-Yv</password></row>");
            write_text(dir / "extensions/index.txt", "4\n");
            write_text(dir / "users/index.txt", "4\n");
            write_text(dir / "user_alias/index.txt", "4\n");
            std::filesystem::create_directories(dir / "audio_en");
            std::filesystem::create_directories(dir / "audio_moh");
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            for (const char* name : {"code_dnde", "code_dndd", "code_bcide", "code_bcidd", "code_banoe", "code_banod",
                                     "code_cfae", "code_cf1", "code_cf2", "mb_to_delete", "bi_press_star",
                                     "ex_permission", "wk_welcome", "wk_enter_time", "wk_enter_cancel", "wk_on",
                                     "ex_enter_extension_number", "ex_enter_access_code", "ex_wrong_pin_try_again",
                                     "bi_active"})
                prompts.add(dir / "audio_en", name, 400);
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>" + settings);
    }

    std::string path(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(path(name + ".xml"), scenario(name, steps));
        return path(name + ".xml");
    }

    // The extension dials the code and sends the keys once answered; the
    // server confirms and hangs up. sipp's exit code.
    int dial(const std::string& name, const std::string& extension, const std::string& password,
             const std::string& code, const std::string& keys, int port)
    {
        sipp_caller caller{extension, code, sipp_pcmu_offer()};
        std::string steps = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                            caller.request("ACK", 2, true) + silence_stream();
        int cseq = 3;
        for (const char key : keys)
            steps += caller.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                    std::string("Signal=") + key + "\r\nDuration=160\r\n") +
                     sipp_recv(200);
        steps += "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
        const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario(name, steps) + " -t u1 -i 127.0.0.1 -p " + std::to_string(port) +
                                    " -mi 127.0.0.1 -mp " + std::to_string(port + 1000) + " -au " + extension +
                                    " -ap " + password + " -auth_uri " + code +
                                    "@pbx.example.test -m 1 -nostdin -timeout 45s -timeout_error -trace_err "
                                    "-error_file " + path(name + "_errors.txt") + " >" + path(name + "_out.txt") +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A sipp that waits for one call at the address and refuses it; its
    // messages go to NAME_messages.txt.
    bool receiver(const std::string& name, const std::string& address, int port)
    {
        peers.push_back(std::make_unique<peer_process>());
        return peers.back()->start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario(name, refusing_phone),
                                    "-t", "u1", "-i", address, "-p", std::to_string(port), "-m", "1", "-nostdin",
                                    "-timeout", "60s", "-trace_msg", "-message_file", path(name + "_messages.txt")},
                                   path(name + "_out.txt"), path(name + "_err.txt"));
    }

    // 42 (or another caller) calls 41 in the background; only where the
    // call goes is looked at.
    bool call_41(const std::string& extension = "42", const std::string& password = "secret42-Yv", int port = 5079)
    {
        sipp_caller caller{extension, "41", sipp_pcmu_offer()};
        const std::string name = "caller" + std::to_string(port);
        // The second 100 is awaited: sipp pauses only after a step that
        // must come.
        const std::string steps = caller.invite(1, false) + sipp_recv(100, true) + sipp_recv(401, false, true) +
                                  caller.request("ACK", 1, true, 3) + caller.invite(2, true) + sipp_recv(100) +
                                  "  <pause milliseconds=\"30000\"/>\n";
        peers.push_back(std::make_unique<peer_process>());
        return peers.back()->start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                                    write_scenario(name, steps),
                                    "-t", "u1", "-i", "127.0.0.1", "-p", std::to_string(port), "-mi", "127.0.0.1",
                                    "-mp", std::to_string(port + 1000), "-au", extension, "-ap", password,
                                    "-auth_uri", "41@pbx.example.test", "-m", "1", "-nostdin"},
                                   path(name + "_out.txt"), path(name + "_err.txt"));
    }

    bool register_40(int contact_port) { return register_extension("40", "secret40-Xq", contact_port); }

    bool register_extension(const std::string& extension, const std::string& password, int contact_port)
    {
        const std::string name = "register" + extension + "_" + std::to_string(contact_port);
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario(name, register_steps(extension, std::to_string(contact_port))) +
                                    " -t u1 -i 127.0.0.1 -p " + std::to_string(contact_port + 1) + " -au " +
                                    extension + " -ap " + password +
                                    " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s "
                                    "-timeout_error >" + path(name + "_out.txt") + " 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // The caller sends silence, so that its media address is proven and the
    // prompts keep flowing to it.
    std::string silence_stream()
    {
        const std::string file = path("silence.ul");
        if (!std::filesystem::exists(file)) write_text(file, std::string(8000, char(0xff)));
        return "  <nop>\n    <action>\n      <exec rtp_stream=\"" + file + ",-1,0\"/>\n    </action>\n  </nop>\n";
    }

    // A capture of what reaches the media port, started and filtering.
    peer_process* capture(const std::string& name, int media_port)
    {
        const std::string file = path(name + ".pcap");
        peers.push_back(std::make_unique<peer_process>());
        if (!start_packet_capture(*peers.back(), ns->name, "udp dst port " + std::to_string(media_port), file, 60,
                                  path(name + "_dumpcap_out.txt"), path(name + "_dumpcap_err.txt")))
            return nullptr;
        return peers.back().get();
    }

    bool start_sink()
    {
        peers.push_back(std::make_unique<peer_process>());
        return start_ready_peer(*peers.back(), ns->name,
                                {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8093", path("http.jsonl")},
                                path("http.out"));
    }

    std::string extension_row(int row) const
    {
        return read_text(pbx.dir / "extensions" / (std::to_string(row) + ".xml"));
    }

    std::string report() { return pbx.report(); }

    static network_namespace* ns;
    static std::filesystem::path scripts;
    started_pbx pbx;
    prompt_finder::tone_prompt_set prompts;
    std::vector<std::unique_ptr<peer_process>> peers;
};

network_namespace* star_code_calls::ns = nullptr;
std::filesystem::path star_code_calls::scripts;

// Each settings code is answered, its own tone-coded confirmation is heard
// and the server hangs up; the extension row follows, and do-not-disturb
// calls its action URL.
TEST_F(star_code_calls, settings_codes_answer_confirm_and_hang_up)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("dumpcap");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_sink()) << report();
    const struct {
        const char* code;
        const char* row_holds;
        const char* prompt;
    } cases[] = {
        {"*78", "<dnd>true</dnd>", "code_dnde"},
        {"*79", "<dnd>false</dnd>", "code_dndd"},
        {"*67", "<block_cid>true</block_cid>", "code_bcide"},
        {"*68", "<block_cid>false</block_cid>", "code_bcidd"},
        {"*88", "<anonymous>true</anonymous>", "code_banoe"},
        {"*89", "<anonymous>false</anonymous>", "code_banod"},
    };
    int port = 5072;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string name = "code" + std::to_string(port);
        peer_process* heard = capture(name, port + 1000);
        ASSERT_NE(heard, nullptr) << report();
        EXPECT_EQ(dial(name, "40", "secret40-Xq", c.code, "", port), 0) << report();
        heard->stop(SIGINT);
        const auto names =
            prompts.names(prompt_finder::find_prompts(prompt_finder::rtp_audio(path(name + ".pcap"), port + 1000)));
        EXPECT_EQ(names, std::vector<std::string>{c.prompt});
        port += 2;
        EXPECT_NE(extension_row(1).find(c.row_holds), std::string::npos) << extension_row(1);
        if (std::string(c.code) == "*78") {
            EXPECT_TRUE(wait_until([&] { return read_text(path("http.jsonl")).find("/dnd") != std::string::npos; },
                                   seconds(15), milliseconds(100)))
                << report();
        }
    }
}

// 41 types 5, 5, 5, # after the forward code: a later call to 41 goes to
// the carrier for 555. A target 41's plan does not reach is refused.
TEST_F(star_code_calls, a_typed_forward_sends_later_calls_to_the_carrier)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(dial("refused", "41", "secret41-Zw", "*71", "999#", 5072), 0) << report();
    EXPECT_EQ(extension_row(2).find("<cfa>"), std::string::npos) << extension_row(2);
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("Forward of 41 to 999 refused by the dial plan") !=
                                        std::string::npos; },
                           seconds(5), milliseconds(100)));

    EXPECT_EQ(dial("forward", "41", "secret41-Zw", "*71", "555#", 5074), 0) << report();
    EXPECT_NE(extension_row(2).find("<cfa>555</cfa>"), std::string::npos) << extension_row(2);
    ASSERT_TRUE(receiver("carrier", "127.0.0.2", 5080)) << report();
    ASSERT_TRUE(call_41()) << report();
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string seen = read_text(path("carrier_messages.txt"));
            return seen.find("INVITE sip:555@127.0.0.2") != std::string::npos;
        },
        seconds(20), milliseconds(100)))
        << report();
}

// 41 sets its forward on its own forwarding page. 999, which its plan does
// not reach, is refused there in words and not stored; 42 written as a SIP
// address, with and without "sip:", is stored, and a call from 40 to 41
// then rings 42's phone.
TEST_F(star_code_calls, a_forward_to_a_sip_address_of_the_domain_rings_that_account)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>")) << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8080));
    const std::string jar = path("user41.jar");
    const std::string web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
    const std::string token = log_in_for_token(*ns, jar, web, "41", "web41-Pw-Zq7", "/usr_forward.htm");
    ASSERT_FALSE(token.empty()) << report();
    const auto forward = [&](const std::string& target) {
        return curl_with_jar(*ns, jar, "-L --data token=" + token + " --data editaccount=true --data-urlencode 'cfa=" +
                                           target + "' " + web + "/usr_forward.htm");
    };
    const std::string refused = forward("999");
    EXPECT_NE(refused.find("dial plan does not reach 999"), std::string::npos) << refused;
    EXPECT_EQ(extension_row(2).find("<cfa>"), std::string::npos) << extension_row(2);

    int port = 5070;
    for (const std::string target : {"sip:42@pbx.example.test", "42@pbx.example.test"}) {
        SCOPED_TRACE(target);
        const std::string saved = forward(target);
        EXPECT_EQ(saved.find("dial plan does not reach"), std::string::npos) << saved;
        EXPECT_TRUE(wait_until([&] { return extension_row(2).find("<cfa>" + target + "</cfa>") != std::string::npos; },
                               seconds(5), milliseconds(50)))
            << extension_row(2);
        const std::string phone = "phone42_" + std::to_string(port);
        ASSERT_TRUE(receiver(phone, "127.0.0.1", port)) << report();
        ASSERT_TRUE(register_extension("42", "secret42-Yv", port)) << report();
        ASSERT_TRUE(call_41("40", "secret40-Xq", port + 10)) << report();
        EXPECT_TRUE(wait_until(
            [&] { return read_text(path(phone + "_messages.txt")).find("INVITE sip:42@127.0.0.1") != std::string::npos; },
            seconds(20), milliseconds(100)))
            << report();
        EXPECT_EQ(read_text(pbx.log).find("Forward of 41 to " + target), std::string::npos) << report();
        port += 2;
    }
}

// 0, 7, 3, 0 store 7:30 and reach the wake-up action URL.
TEST_F(star_code_calls, a_typed_wakeup_time_is_stored_and_reported)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_sink()) << report();
    EXPECT_EQ(dial("wakeup", "40", "secret40-Xq", "*62", "0730", 5072), 0) << report();
    EXPECT_NE(extension_row(1).find("<wakeup>7:30</wakeup>"), std::string::npos) << extension_row(1);
    EXPECT_TRUE(wait_until([&] { return read_text(path("http.jsonl")).find("/wakeup?at=") != std::string::npos; },
                           seconds(15), milliseconds(100)))
        << report();
}

// 41 sits down at 40's phone with its PIN: a call to 41 rings 40's phone.
// Three wrong PINs end the call and leave 41 where it is.
TEST_F(star_code_calls, hot_desking_rings_the_desk_and_three_wrong_pins_end_the_call)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(dial("wrong", "40", "secret40-Xq", "*70", "41000011112222", 5072), 0) << report();
    EXPECT_EQ(extension_row(2).find("<cfr>"), std::string::npos) << extension_row(2);
    EXPECT_NE(read_text(pbx.log).find("3 wrong PINs for 41"), std::string::npos) << report();

    EXPECT_EQ(dial("desk", "40", "secret40-Xq", "*70", "411357", 5074), 0) << report();
    EXPECT_NE(extension_row(2).find("<cfr>40</cfr>"), std::string::npos) << extension_row(2);
    ASSERT_TRUE(receiver("desk_phone", "127.0.0.1", 5070)) << report();
    ASSERT_TRUE(register_40(5070)) << report();
    ASSERT_TRUE(call_41()) << report();
    EXPECT_TRUE(wait_until(
        [&] {
            // The call for 41 reaches 40's phone.
            const std::string seen = read_text(path("desk_phone_messages.txt"));
            const size_t invite = seen.find("INVITE sip:");
            return invite != std::string::npos && seen.find("sip:41@pbx.example.test", invite) != std::string::npos;
        },
        seconds(20), milliseconds(100)))
        << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
