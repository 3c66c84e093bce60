// Joining a call with real softphones through a started vantrel: baresip as
// 40 calls 41 (a baresip that answers at once), then 42, another baresip,
// barges in or teaches with the domain's codes. When 40 hangs up, the call
// 42 joined is over, and 42's own call ends with it rather than staying on a
// line nobody is on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string server_address = "127.0.0.1:5060";

// A row of the table holds every one of the texts.
bool has_row_with(const started_pbx& pbx, const std::string& table, const std::vector<std::string>& texts)
{
    for (const std::string& row : pbx.table_rows(table)) {
        bool all = true;
        for (const std::string& text : texts) all = all && row.find(text) != std::string::npos;
        if (all) return true;
    }
    return false;
}

class barging_phones : public namespace_suite<barging_phones> {
public:
    static constexpr const char* namespace_tag = "barging";

protected:
    void TearDown() override
    {
        for (peer_process* phone : {&anna, &bert, &cleo}) phone->stop(SIGKILL);
        pbx.server.stop();
    }

    // Extension 42 may barge in on and teach 41's calls; the call rows are
    // stored, so that the test sees which calls and legs live.
    bool start_server()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_text(dir / "users/3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "user_alias/3.xml",
                       "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
            write_text(dir / "extensions/3.xml",
                       "<row><password>secret42-Yv</password><barge>41</barge><teach>41</teach></row>");
            write_text(dir / "extensions/index.txt", "4\n");
            write_text(dir / "users/index.txt", "4\n");
            write_text(dir / "user_alias/index.txt", "4\n");
            add_row_columns(dir / "domains/1.xml", "<code_barge>*81</code_barge><code_teach>*82</code_teach>");
        };
        return pbx.start(*ns,
                         "<write_cobjs_to_fs>true</write_cobjs_to_fs><write_legs_to_fs>true</write_legs_to_fs>"
                         "<log_event_app>9</log_event_app><log_event_sip>7</log_event_sip>"
                         "<pw_pass>not-empty-here</pw_pass>");
    }

    // A registered baresip for the extension, sending a tone from a file,
    // with a control socket on the port.
    bool start_phone(peer_process& phone, const std::string& extension, const std::string& password, int sip_port,
                     int control_port, bool answers)
    {
        const std::string modules = baresip_modules("aufile.so");
        if (modules.empty()) {
            ADD_FAILURE() << "baresip's modules were not found";
            return false;
        }
        const std::filesystem::path folder = pbx.folder.folder / ("baresip" + extension);
        std::filesystem::create_directories(folder);
        const std::string tone = (pbx.folder.folder / ("tone" + extension + ".wav")).string();
        if (std::system(("sox -n -r 8000 -c 1 -b 16 " + tone + " synth 60 sine 500 vol 0.5").c_str()) != 0)
            return false;
        // The audio player is a bridge to nowhere: the test machine has no
        // sound device.
        write_text(folder / "config", "sip_listen 127.0.0.1:" + std::to_string(sip_port) +
                                          "\nnet_interface 127.0.0.1\nmodule_path " + modules +
                                          "\nmodule account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\n"
                                          "module aubridge.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                                          std::to_string(control_port) + "\naudio_player aubridge,p" + extension +
                                          "\naudio_source aufile," + tone + "\n");
        write_text(folder / "accounts", "<sip:" + extension + "@pbx.example.test>;auth_pass=" + password +
                                            ";outbound=\"sip:" + server_address + ";transport=udp\"" +
                                            (answers ? ";answermode=auto" : "") + "\n");
        const std::string output = (folder / "output.txt").string();
        if (!phone.start({"ip", "netns", "exec", ns->name, "baresip", "-t", "120", "-f", folder.string()}, output,
                         output + ".err"))
            return false;
        return wait_until([&] { return read_text(output).find("200 Ok") != std::string::npos; }, seconds(10),
                          milliseconds(100));
    }

    std::string phone_output(const std::string& extension)
    {
        return read_text(pbx.folder.folder / ("baresip" + extension) / "output.txt");
    }

    // One command to a phone's control socket, as a netstring.
    bool control(int port, const std::string& json)
    {
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        const std::string command = "printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                                    " socat -t 1 - TCP:127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    std::string report()
    {
        return "--- 40\n" + phone_output("40") + "--- 41\n" + phone_output("41") + "--- 42\n" + phone_output("42") +
               "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process anna;  // 40
    peer_process bert;  // 41
    peer_process cleo;  // 42
};

TEST_F(barging_phones, the_joining_phone_is_hung_up_when_the_joined_call_ends)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_phone(bert, "41", "secret41-Zw", 5091, 4441, true)) << report();
    ASSERT_TRUE(start_phone(anna, "40", "secret40-Xq", 5094, 4440, false)) << report();
    ASSERT_TRUE(start_phone(cleo, "42", "secret42-Yv", 5097, 4442, false)) << report();
    const struct {
        const char* mode;
        const char* dialled;
    } cases[] = {{"barge", "*8141"}, {"teach", "*8241"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.mode);
        const int closed_before = count_of(phone_output("42"), "closed");
        ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
        ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "legs", {"<ext>2</ext>", "<state>connected</state>"}); },
                               seconds(10), milliseconds(50)))
            << report();
        ASSERT_TRUE(control(4442, std::string(R"({"command":"dial","params":"sip:)") + each.dialled +
                                      R"(@pbx.example.test"})"));
        ASSERT_TRUE(wait_until(
            [&] { return has_row_with(pbx, "legs", {"<ext>3</ext>", std::string("<tap>") + each.mode + "</tap>"}); },
            seconds(10), milliseconds(50)))
            << report();
        // 40 ends the call 42 joined: 42 is let go, and no call is left.
        ASSERT_TRUE(control(4440, R"({"command":"hangup"})"));
        EXPECT_TRUE(wait_until([&] { return count_of(phone_output("42"), "closed") > closed_before; }, seconds(15),
                               milliseconds(100)))
            << report();
        EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty() && pbx.table_rows("legs").empty(); },
                               seconds(15), milliseconds(100)))
            << report();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
