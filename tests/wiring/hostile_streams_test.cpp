// Forgers against every stream type of a call through a started vantrel: a
// Python caller (40) and callee (41) of tests/wiring/hostile_streams.py,
// and a forger on 127.0.0.3 sending to the media ports of the caller's leg.
// - A ZRTP Hello before the caller's first packet does not take the port:
//   the callee's audio goes to the caller's signalled address, none to the
//   forger.
// - A dead call (both parties silent) ends on its media time-out although
//   the forger sends a 12-byte datagram that is no RTP to both legs' ports
//   every second.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string script = std::string(VANTREL_TEST_DATA) + "/../wiring/hostile_streams.py";
// The media time-out of connected calls the server is given (its least).
constexpr int media_timeout_s = 10;

class hostile_streams : public namespace_suite<hostile_streams> {
public:
    static constexpr const char* namespace_tag = "streams";

protected:
    void TearDown() override { pbx.server.stop(); }

    void start()
    {
        REQUIRE_PEER("python3");
        ASSERT_TRUE(pbx.start(*ns, "<log_event_media>9</log_event_media><timeout_connected>" +
                                       std::to_string(media_timeout_s) + "</timeout_connected>"))
            << read_text(pbx.log);
    }

    // The fields of the script's line for the case, after its name.
    std::vector<std::string> run_script(const std::string& arguments, const std::string& name)
    {
        const std::string output = command_output("timeout 120 ip netns exec " + ns->name + " /usr/bin/python3 " +
                                                  script + " " + arguments + " 2>&1");
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            std::string field;
            while (std::getline(parts, field, '|')) fields.push_back(field);
            if (fields.size() >= 2 && fields[0] == name) return std::vector<std::string>(fields.begin() + 1, fields.end());
        }
        ADD_FAILURE() << output << "\n" << read_text(pbx.log);
        return {};
    }

    started_pbx pbx;
};

TEST_F(hostile_streams, a_zrtp_hello_before_the_callers_first_packet_does_not_take_the_port)
{
    start();
    const auto result = run_script("zrtp", "zrtp");
    ASSERT_EQ(result.size(), 2u);
    std::cout << "ZRTP forger: " << result[0] << " packets to the forger, " << result[1]
              << " of the callee's 50 at the caller\n";
    EXPECT_EQ(result[0], "0");
    EXPECT_GE(std::stoi(result[1]), 45);
}

TEST_F(hostile_streams, a_stray_datagram_each_second_does_not_keep_a_dead_call_up)
{
    start();
    // The bound is three time-outs: a call the datagrams kept up lives on
    // as long as they come.
    const auto result = run_script("stray " + std::to_string(3 * media_timeout_s), "stray");
    ASSERT_EQ(result.size(), 2u);
    std::cout << "Stray datagrams: the dead call ended " << result[0] << " s after the parties' last packet, "
              << result[1] << " packets to the forger\n";
    EXPECT_NE(result[0], "0.0") << read_text(pbx.log);
    EXPECT_EQ(result[1], "0");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
