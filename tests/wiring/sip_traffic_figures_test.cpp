// The SIP packet counts a started vantrel reports: a Python sender's OPTIONS
// requests, each answered, are counted as received and sent packets, and
// snmpget and the REST status read those counts through the readers the
// wiring installs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Sends OPTIONS requests from one UDP socket, each with its own transaction,
// and prints the status line of every answer it gets.
const char* const options_sender = R"(import socket, sys
count = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(5)
port = s.getsockname()[1]
for i in range(count):
    request = ("OPTIONS sip:pbx.example.test SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKfigures%d;rport\r\n"
               "From: <sip:probe@127.0.0.1>;tag=figures%d\r\n"
               "To: <sip:pbx.example.test>\r\n"
               "Call-ID: figures%d@127.0.0.1\r\n"
               "CSeq: 1 OPTIONS\r\n"
               "Max-Forwards: 70\r\n"
               "Content-Length: 0\r\n\r\n") % (port, i, i, i)
    s.sendto(request.encode(), ("127.0.0.1", 5060))
    try:
        answer = s.recv(65535).decode(errors="replace")
        print(answer.split("\r\n", 1)[0])
    except socket.timeout:
        print("no answer")
)";

class sip_traffic_figures : public namespace_suite<sip_traffic_figures> {
public:
    static constexpr const char* namespace_tag = "figures";

protected:
    void TearDown() override { pbx.server.stop(); }

    // The figure of the SNMP object 1.3.6.1.4.1.32473.1.N.0; -1, and a
    // failure, when snmpget did not read it.
    long long figure(int id)
    {
        std::string output;
        const long long value = snmp_figure(*ns, "figures-community", id, &output);
        if (value < 0) ADD_FAILURE() << output;
        return value;
    }

    started_pbx pbx;
};

TEST_F(sip_traffic_figures, snmp_and_the_rest_status_count_the_sip_packets)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("snmpget");
    REQUIRE_PEER("curl");
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-pw</password></row>"});
    };
    // OPTIONS outside a dialog are answered for any source.
    ASSERT_TRUE(pbx.start_web(*ns, "<out_of_dialog_options>true</out_of_dialog_options>" +
                                       snmp_agent_settings("figures-community")))
        << pbx.report();

    const std::filesystem::path sender = pbx.folder.folder / "options_sender.py";
    write_text(sender, options_sender);
    const std::string answers = ns->run("timeout 60 python3 " + sender.string() + " 3 2>&1");
    ASSERT_EQ(count_of(answers, "SIP/2.0 "), 3) << answers << pbx.report();

    // At least the three requests and their answers; the server may have
    // sent packets of its own besides.
    EXPECT_GE(figure(10), 3) << pbx.report();
    EXPECT_GE(figure(11), 3) << pbx.report();

    const std::string status =
        ns->run("curl -s --max-time 20 -u sysadm:sys-pw http://127.0.0.1:8080/rest/system/status");
    for (const char* name : {"sip_receive", "sip_transmit"}) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(status, found, std::regex(std::string("\"") + name + "\":([0-9]+)")))
            << name << "\n" << status;
        EXPECT_GE(std::stoll(found[1]), 3) << name << "\n" << status;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
