// A service flag through the started vantrel: flag 900 lets extension 40
// switch it by calling and asks anybody else for its PIN. sipp as 40 watches
// the flag's dialogs while 40 calls it, then 41 calls and keys the PIN: the
// watcher sees the lamp go on and off again, and the flag's row follows.
// Flag 901 follows a clock whose ranges begin at the next minute: its
// watcher hears it turn off once the quarter-minute clock passes there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/clock_flag_boundary.h"
#include "tests/support/network_namespace.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

bool lamp_on(const std::string& body)
{
    return body.find("<dialog ") != std::string::npos && body.find("<state>confirmed</state>") != std::string::npos;
}

class service_flag : public namespace_suite<service_flag> {
public:
    static constexpr const char* namespace_tag = "srvflag";

protected:
    void TearDown() override
    {
        watcher.stop(SIGKILL);
        pbx.server.stop();
    }

    bool start()
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            write_text(dir / "users" / "3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>srvflags</type><id>1</id></row>");
            write_text(dir / "user_alias" / "3.xml",
                       "<row><user>3</user><domain>1</domain><name>900</name><display>900</display></row>");
            write_text(dir / "users" / "4.xml",
                       "<row><alias>4</alias><domain>1</domain><type>srvflags</type><id>2</id></row>");
            write_text(dir / "user_alias" / "4.xml",
                       "<row><user>4</user><domain>1</domain><name>901</name><display>901</display></row>");
            write_text(dir / "users/index.txt", "5\n");
            write_text(dir / "user_alias/index.txt", "5\n");
            write_table_rows(dir, "srvflags",
                             {"<row><state>false</state><display>Night</display><allow_ext>40</allow_ext>"
                              "<pin>2468</pin></row>",
                              "<row><state>true</state><display>Lunch</display><mode>clock</mode>" +
                                  clock_days + "</row>"});
            std::filesystem::create_directories(dir / "audio_en");
            std::filesystem::create_directories(dir / "audio_moh");
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            // The PIN prompt lasts long enough for the keys to come first.
            prompts.add(dir / "audio_en", "ex_enter_access_code", 3000);
            prompts.add(dir / "audio_en", "ex_wrong_pin_try_again", 400);
            prompts.add(dir / "audio_moh", "bi_gong1", 400);
            prompts.add(dir / "audio_moh", "bi_gong2", 400);
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>");
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(name, steps));
        return file.string();
    }

    int run_sipp(const std::string& name, const std::string& steps, const std::string& options)
    {
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario(name, steps) + " -t u1 -i 127.0.0.1 " + options +
                                    " -m 1 -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >" +
                                    (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A call to the flag that the flag answers and ends; the flag's name
    // comes as the caller ID update once the call is answered, then keys are
    // sent as INFO.
    std::string call_steps(const std::string& from, const std::string& keys)
    {
        sipp_caller caller{from, "900", sipp_pcmu_offer()};
        std::string steps =
            caller.start() + sipp_recv(200) + caller.request("ACK", 2, true);
        int cseq = 3;
        for (const char key : keys)
            steps += caller.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                    std::string("Signal=") + key + "\r\nDuration=160\r\n") +
                     sipp_recv(200);
        return steps + "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
    }

    // Watches the flag's dialogs as 40 in the background.
    bool start_watcher(const std::string& flag)
    {
        std::vector<std::string> command = {
            "ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
            write_scenario("watcher", sipp_watcher_steps("40", flag, "dialog", "application/dialog-info+xml")),
            "-t", "u1", "-i", "127.0.0.1", "-m", "1", "-nostdin", "-p", "5075", "-mp", "6200", "-au", "40", "-ap",
            "secret40-Xq", "-auth_uri", flag + "@pbx.example.test", "-trace_msg", "-message_file",
            watcher_messages().string()};
        return watcher.start(command, (pbx.folder.folder / "watcher_out.txt").string(),
                             (pbx.folder.folder / "watcher_err.txt").string());
    }

    std::vector<sipp_notify> received() const { return notifies_in(read_text(watcher_messages())); }
    std::filesystem::path watcher_messages() const { return pbx.folder.folder / "watcher_messages.txt"; }
    // The stored row of flag 900 (1) or 901 (2).
    std::string flag_row(int row = 1) const
    {
        return read_text(pbx.dir / "srvflags" / (std::to_string(row) + ".xml"));
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"watcher_out.txt", "watcher_errors.txt", "anna_out.txt", "anna_errors.txt",
                                 "carl_out.txt", "carl_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- watcher messages\n" + read_text(watcher_messages()) + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process watcher;
    prompt_finder::tone_prompt_set prompts;
    // The weekday columns of the clock flag 901 (empty: it never turns).
    std::string clock_days;
};


TEST_F(service_flag, calls_switch_flag_900_and_its_watcher_sees_the_lamp)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_watcher("900"));
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();
    EXPECT_FALSE(lamp_on(received().front().body)) << received().front().body;

    // 40 may switch the flag without a PIN.
    EXPECT_EQ(run_sipp("anna", call_steps("40", ""),
                       "-p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq -auth_uri 900@pbx.example.test"),
              0)
        << report();
    ASSERT_TRUE(wait_until([&] { return !received().empty() && lamp_on(received().back().body); }, seconds(15),
                           milliseconds(100)))
        << report();
    EXPECT_NE(flag_row().find("<state>true</state>"), std::string::npos) << flag_row();

    // 41 must key the PIN; the flag goes off again.
    EXPECT_EQ(run_sipp("carl", call_steps("41", "2468"),
                       "-p 5073 -mi 127.0.0.1 -mp 6002 -au 41 -ap secret41-Zw -auth_uri 900@pbx.example.test"),
              0)
        << report();
    ASSERT_TRUE(wait_until([&] { return !lamp_on(received().back().body); }, seconds(15), milliseconds(100)))
        << report();
    EXPECT_NE(flag_row().find("<state>false</state>"), std::string::npos) << flag_row();
}

TEST_F(service_flag, clock_flag_turns_at_its_boundary_and_the_watcher_hears_of_it)
{
    REQUIRE_PEER("sipp");
    // The flag turns off at the first whole minute at least half a minute
    // away, in the domain's zone or any other a whole number of hours from
    // UTC; the flag's unit test runs the same ranges at every second around
    // hour boundaries.
    const clock_flag_boundary turn = clock_flag_boundary_after(long(std::time(nullptr)));
    const long boundary = turn.boundary;
    for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"})
        clock_days += std::string("<") + day + ">" + turn.ranges + "</" + day + ">";
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_watcher("901"));
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();
    ASSERT_TRUE(long(std::time(nullptr)) < boundary) << "the start took too long to see the flag on";
    EXPECT_TRUE(lamp_on(received().front().body)) << received().front().body;
    // The keep-alive runs every quarter minute: the NOTIFY follows the
    // boundary by at most that much (the wait allows for a slow machine).
    ASSERT_TRUE(wait_until([&] { return !lamp_on(received().back().body); },
                           seconds(boundary - long(std::time(nullptr)) + 40), milliseconds(200)))
        << report();
    EXPECT_GE(long(std::time(nullptr)), boundary);
    EXPECT_NE(flag_row(2).find("<state>false</state>"), std::string::npos) << flag_row(2);
    EXPECT_NE(flag_row(2).find("<last>false</last>"), std::string::npos) << flag_row(2);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
