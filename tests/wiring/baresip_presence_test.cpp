// A real softphone watching a colleague through the started vantrel:
// baresip (its account, contact, presence and UDP console modules) registers
// extension 40 and, for its contact 41 marked for presence, subscribes to
// 41's presence with Digest credentials; the PIDF NOTIFY it receives must
// make it show 41 as online. Its own word is asked through its console, and
// its SIP trace shows what it was sent.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string console_port = "5555";

class baresip_presence : public namespace_suite<baresip_presence> {
public:
    static constexpr const char* namespace_tag = "brpres";

protected:
    void TearDown() override
    {
        phone.stop(SIGKILL);
        pbx.server.stop();
    }

    bool start_phone()
    {
        baresip_setup setup;
        setup.sip_port = "5090";
        setup.needed_module = "presence.so";
        setup.config_lines = "module account.so\n"
                             "module contact.so\n"
                             "module cons.so\n"
                             "module_app presence.so\n"
                             "cons_listen 127.0.0.1:" + console_port + "\n";
        setup.accounts = "<sip:40@pbx.example.test>;auth_pass=secret40-Xq;"
                         "outbound=\"sip:127.0.0.1:5060;transport=udp\"\n";
        setup.contacts = "\"Carl\" <sip:41@pbx.example.test>;presence=p2p\n";
        setup.options = {"-s", "-t", "60"};
        phone_output = pbx.folder.folder / "baresip.txt";
        return start_baresip(phone, ns->name, pbx.folder.folder / "baresip", setup, phone_output);
    }

    // What the phone's console answers to its "contacts" command.
    std::string contact_list()
    {
        const std::filesystem::path script = pbx.folder.folder / "console.py";
        write_text(script, R"(import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.5)
s.sendto(b'/contacts\n', ('127.0.0.1', int(sys.argv[1])))
out = b''
try:
    while True:
        out += s.recv(65536)
except socket.timeout:
    pass
sys.stdout.write(out.decode('utf-8', 'replace'))
)");
        return command_output(ns->inside("/usr/bin/python3 " + script.string() + " " + console_port + " 2>&1"));
    }

    // The line of the list that names 41; empty when none does.
    static std::string line_of_41(const std::string& list)
    {
        std::istringstream lines(list);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("sip:41@pbx.example.test") != std::string::npos) return line;
        return std::string();
    }

    started_pbx pbx;
    std::filesystem::path phone_output;
    peer_process phone;
};


TEST_F(baresip_presence, the_phone_shows_its_subscribed_colleague_online)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("/usr/bin/python3");
    // 41 lets 40 watch it.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_text(dir / "users" / "2.xml", "<row><alias>2</alias><domain>1</domain><type>extensions</type><id>2</id>"
                                            "<dialog_subscribe>40</dialog_subscribe></row>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);
    ASSERT_TRUE(start_phone());

    std::string list;
    const bool online = wait_until(
        [&] {
            list = contact_list();
            return line_of_41(list).find("Online") != std::string::npos;
        },
        seconds(20), milliseconds(200));
    EXPECT_TRUE(online) << list << "\n--- phone\n" << read_text(phone_output) << "\n--- log\n" << read_text(pbx.log);

    // What made it so: a PIDF NOTIFY for 41 with an open status, sent in
    // the subscription the phone made with credentials.
    const std::string trace = read_text(phone_output);
    const size_t subscribe = trace.find("SUBSCRIBE sip:41@pbx.example.test");
    ASSERT_NE(subscribe, std::string::npos) << trace;
    EXPECT_NE(trace.find("Authorization: Digest", subscribe), std::string::npos) << trace;
    const size_t notify = trace.find("NOTIFY sip:");
    ASSERT_NE(notify, std::string::npos) << trace;
    EXPECT_NE(trace.find("Content-Type: application/pidf+xml", notify), std::string::npos) << trace;
    EXPECT_NE(trace.find("<basic>open</basic>", notify), std::string::npos) << trace;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
