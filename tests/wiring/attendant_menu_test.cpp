// The auto attendant's menu through both halves of a started vantrel, its
// prompts replaced by tone-coded test prompts the finder names in what
// reached the caller. sipp as extension 40 calls attendant 800 and types by
// INFO: 2, 0, 2 is a number that also begins a longer menu code, so it
// completes three seconds after its last key with the announcement of 202,
// whose phone (a sipp that rings and never answers) then rings; a key while
// it rings leaves its no-answer time-out armed, and the caller hears the
// no-answer announcement. The name trigger and 5, 6, 6, 3 find "Jones"
// (202) past "Jon" (205). Attendant 801 moves an extension to a desk phone:
// three wrong PINs end the call; the right one stores the extension's "cfr";
// the log shows the menu's keys but none of a PIN.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int caller_media_port = 6200;
constexpr int callee_media_port = 6300;

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + steps + "</scenario>\n";
}

// One key the caller types, after a pause (ms) from the key before it, or
// from the answer for the first.
struct typed_key {
    int after_ms;
    char key;
};

// Accounts beside the test data's 40 and 41: attendants 800 and 801,
// extensions 202 ("Bob Jones", PIN 1234, rings four seconds, no mailbox),
// 204 (the desk) and 205 ("Jon").
void add_accounts(const std::filesystem::path& dir)
{
    const std::vector<std::pair<std::string, std::string>> accounts = {
        {"800", "<type>attendants</type><id>1</id>"},
        {"801", "<type>attendants</type><id>2</id>"},
        {"202", "<type>extensions</type><id>3</id>"},
        {"204", "<type>extensions</type><id>4</id>"},
        {"205", "<type>extensions</type><id>5</id>"},
    };
    int row = 3;
    for (const auto& [name, columns] : accounts) {
        const std::string id = std::to_string(row);
        write_text(dir / "users" / (id + ".xml"), "<row><alias>" + id + "</alias><domain>1</domain>" + columns + "</row>");
        write_text(dir / "user_alias" / (id + ".xml"),
                   "<row><user>" + id + "</user><domain>1</domain><name>" + name + "</name><display>" + name +
                       "</display></row>");
        row++;
    }
    write_text(dir / "users/index.txt", std::to_string(row) + "\n");
    write_text(dir / "user_alias/index.txt", std::to_string(row) + "\n");
    write_text(dir / "extensions/3.xml",
               "<row><password>secret202-Vb</password><first_name>Bob</first_name><display_name>Jones</display_name>"
               "<mb_pin>1234</mb_pin><mb_enable>false</mb_enable><cfn_timeout>4</cfn_timeout></row>");
    write_text(dir / "extensions/4.xml", "<row><password>secret204-Kd</password></row>");
    write_text(dir / "extensions/5.xml", "<row><password>secret205-Pm</password><first_name>Jon</first_name></row>");
    write_text(dir / "extensions/index.txt", "6\n");
    // 2021 is a menu code: 202 alone waits for a fourth digit or silence.
    write_table_rows(dir, "attendants",
                     {"<row><def_gap>0</def_gap><completion>3</completion><input_1>2021</input_1><code_1>41</code_1>"
                      "<name_trigger>9</name_trigger><sd>false</sd></row>",
                      "<row><def_gap>0</def_gap><action>hotdesk</action><parameter>204</parameter></row>"});
}

class attendant_menu_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("amenu"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    bool start()
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            add_accounts(dir);
            std::filesystem::create_directories(dir / "audio_en");
            // The scan needs a prompt language: one file of the set is enough.
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            for (const auto& [name, ms] : std::vector<std::pair<const char*, int>>{
                     {"aa_welcome_auto", 600},
                     {"aa_enter_extension_number", 800},
                     {"aa_say_extension", 600},
                     {"aa_enter_first_name", 500},
                     {"aa_no_answer", 700},
                     {"ex_enter_access_code", 400},
                     {"ex_wrong_pin_try_again", 400}})
                prompts.add(dir / "audio_en", name, ms);
        };
        // The digits' own level: the menu's keys show, a PIN's stay stars.
        return pbx.start(*ns, "<log_event_app>10</log_event_app><log_event_sip>5</log_event_sip>");
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(steps));
        return file.string();
    }

    // 202's contact (127.0.0.1:5070) registered from another port, then a
    // sipp there that rings for each of the calls and is cancelled.
    bool start_ringing_phone(int calls)
    {
        const std::string file = write_scenario("register", register_steps("202", "5070"));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5071 -au 202 -ap secret202-Vb -auth_uri pbx.example.test"
                                    " -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / "register_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
        const std::string ring =
            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "202", "") +
            "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", "202", "") + cancelled_invite_steps();
        const std::string steps_file = write_scenario("phone", ring);
        return phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", steps_file, "-t", "u1", "-i", "127.0.0.1",
                            "-p", "5070", "-mi", "127.0.0.1", "-mp", std::to_string(callee_media_port), "-m",
                            std::to_string(calls), "-nostdin", "-timeout", "90s", "-timeout_error", "-trace_err",
                            "-error_file", (pbx.folder.folder / "phone_errors.txt").string()},
                           (pbx.folder.folder / "phone_out.txt").string(),
                           (pbx.folder.folder / "phone_err.txt").string());
    }

    // 40 calls the number, types the keys by INFO, then either hangs up
    // after hold_ms or (server_hangs_up) waits for the server's BYE. The
    // prompts heard, by name, with where each began; false when sipp failed.
    bool call(const std::string& number, const std::vector<typed_key>& keys, int hold_ms, bool server_hangs_up,
              std::vector<prompt_finder::heard_prompt>& heard)
    {
        const sipp_caller anna{"40", number, offer};
        std::string steps = anna.start() + sipp_recv(200) + anna.request("ACK", 2, true);
        int cseq = 3;
        for (const typed_key& k : keys) {
            steps += "  <pause milliseconds=\"" + std::to_string(k.after_ms) + "\"/>\n" +
                     anna.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                  std::string("Signal=") + k.key + "\r\nDuration=160\r\n") +
                     sipp_recv(200);
        }
        if (server_hangs_up)
            steps += "  <recv request=\"BYE\" timeout=\"" + std::to_string(hold_ms) + "\"/>\n" + sipp_answer_last();
        else
            steps += "  <pause milliseconds=\"" + std::to_string(hold_ms) + "\"/>\n" +
                     anna.request("BYE", cseq, true) + sipp_recv(200);
        const std::string capture = (pbx.folder.folder / ("caller_" + number + ".pcap")).string();
        std::filesystem::remove(capture);
        peer_process dumpcap;
        if (!start_packet_capture(dumpcap, ns->name, "udp dst port " + std::to_string(caller_media_port), capture, 60,
                                  (pbx.folder.folder / "dumpcap_out.txt").string(),
                                  (pbx.folder.folder / "dumpcap_err.txt").string()))
            return false;
        const std::string file = write_scenario("caller", steps);
        const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp " +
                                    std::to_string(caller_media_port) + " -au 40 -ap secret40-Xq -auth_uri " + number +
                                    "@pbx.example.test -m 1 -nostdin -timeout 50s -timeout_error -trace_err "
                                    "-error_file " + (pbx.folder.folder / "caller_errors.txt").string() + " >" +
                                    (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        std::this_thread::sleep_for(milliseconds(300));
        dumpcap.stop(SIGINT);
        heard = prompt_finder::find_prompts(prompt_finder::rtp_audio(capture, caller_media_port));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The names heard, in order, with their starts.
    std::string heard_text(const std::vector<prompt_finder::heard_prompt>& heard) const
    {
        std::string text;
        const auto names = prompts.names(heard);
        for (size_t i = 0; i < heard.size(); i++)
            text += names[i] + "@" + std::to_string(heard[i].start_ms) + " ";
        return text;
    }

    // The index of the first prompt of that name at or after from, -1 when
    // none.
    int find(const std::vector<prompt_finder::heard_prompt>& heard, const std::string& name, size_t from = 0) const
    {
        const auto names = prompts.names(heard);
        for (size_t i = from; i < names.size(); i++)
            if (names[i] == name) return int(i);
        return -1;
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"caller_out.txt", "caller_errors.txt", "phone_out.txt", "phone_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    int phone_exit_code()
    {
        int status = 0;
        if (!wait_until([&] { return waitpid(phone.pid, &status, WNOHANG) == phone.pid; }, seconds(30),
                        milliseconds(100)))
            return -1;
        phone.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process phone;
    prompt_finder::tone_prompt_set prompts;
};

network_namespace* attendant_menu_calls::ns = nullptr;

TEST_F(attendant_menu_calls, digits_and_name_reach_the_extension_and_a_key_keeps_its_ringing_limit)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_ringing_phone(2)) << report();

    // Welcome (0.6 s), its gap (0.5 s) and the menu (0.8 s) are over when
    // the keys come (the welcome starts up to a second after the answer);
    // 5 is pressed while 202 rings; 202 rings 4 s.
    std::vector<prompt_finder::heard_prompt> heard;
    const int last_key_ms = 3300 + 200 + 200;
    EXPECT_TRUE(call("800", {{3300, '2'}, {200, '0'}, {200, '2'}, {5000, '5'}}, 8000, false, heard)) << report();
    SCOPED_TRACE("heard: " + heard_text(heard));
    const auto names = prompts.names(heard);
    ASSERT_GE(names.size(), 4u) << report();
    EXPECT_EQ(names[0], "aa_welcome_auto");
    EXPECT_EQ(names[1], "aa_enter_extension_number");
    const int announced = find(heard, "aa_say_extension", 2);
    ASSERT_GE(announced, 0) << report();
    // Three seconds of silence complete the ambiguous 202.
    EXPECT_GE(heard[announced].start_ms, last_key_ms + 2500);
    EXPECT_LE(heard[announced].start_ms, last_key_ms + 5000);
    // 202 rang, and its no-answer time-out ran out despite the key.
    const int no_answer = find(heard, "aa_no_answer", announced + 1);
    ASSERT_GE(no_answer, 0) << report();
    EXPECT_GE(heard[no_answer].start_ms, heard[announced].start_ms + 4000);

    // The name trigger, then the keys of "Jones".
    heard.clear();
    EXPECT_TRUE(call("800", {{3300, '9'}, {1000, '5'}, {200, '6'}, {200, '6'}, {200, '3'}}, 4000, false, heard))
        << report();
    SCOPED_TRACE("heard by name: " + heard_text(heard));
    const int asked = find(heard, "aa_enter_first_name");
    ASSERT_GE(asked, 0) << report();
    EXPECT_GE(find(heard, "aa_say_extension", asked + 1), 0) << report();
    // The phone rang for both calls, and was cancelled each time.
    EXPECT_EQ(phone_exit_code(), 0) << report();
}

TEST_F(attendant_menu_calls, hot_desking_ends_after_three_wrong_pins_and_sets_the_desk)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    std::vector<prompt_finder::heard_prompt> heard;
    // Each wrong PIN is answered with its announcement (0.4 s and 2 s of
    // pause) before the next may be typed.
    std::vector<typed_key> keys = {{3300, '2'}, {200, '0'}, {200, '2'}};
    for (int attempt = 0; attempt < 3; attempt++)
        for (int i = 0; i < 5; i++) keys.push_back({i == 0 ? (attempt == 0 ? 700 : 3200) : 150, '5'});
    EXPECT_TRUE(call("801", keys, 10000, true, heard)) << report();
    SCOPED_TRACE("heard: " + heard_text(heard));
    const int first_wrong = find(heard, "ex_wrong_pin_try_again");
    ASSERT_GE(first_wrong, 0) << report();
    EXPECT_GE(find(heard, "ex_wrong_pin_try_again", first_wrong + 1), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("wrong PINs for 202"), std::string::npos) << report();
    EXPECT_EQ(read_text(pbx.dir / "extensions/3.xml").find("<cfr>"), std::string::npos);

    heard.clear();
    EXPECT_TRUE(call("801", {{3300, '2'}, {200, '0'}, {200, '2'}, {700, '1'}, {150, '2'}, {150, '3'}, {150, '4'}},
                     10000, true, heard))
        << report();
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.dir / "extensions/3.xml").find("<cfr>204</cfr>") !=
                                        std::string::npos; },
                           seconds(5), milliseconds(100)))
        << read_text(pbx.dir / "extensions/3.xml") << report();
    // The menu's keys are logged, no key of a PIN, wrong or right, is.
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Received DTMF 2, call type attendant"), std::string::npos) << log;
    EXPECT_NE(log.find("Received DTMF *, call type attendant"), std::string::npos) << log;
    for (const char* digit : {"1", "3", "4", "5"})
        EXPECT_EQ(log.find(std::string("DTMF ") + digit), std::string::npos) << digit << "\n" << log;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
