// The web ports under load, with real clients in a namespace of the test's
// own: a Python socket client beyond the connection limit, with eleven hundred
// kept connections from ten addresses, and with a burst from one address;
// curl fetching a 50 MB file at 2 MB/s, longer than the deadline for a
// request head, while another connection is answered. Slow: a binary of its
// own, so that ctest runs it beside the others.
#include "web/server/connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/text/random.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "server/listening_ports.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/web/server/web_test_server.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their Python client"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string clients_script = std::string(VANTREL_SOURCE_DIR) + "/tests/web/server/network/web_clients.py";

void serve_once() REQUIRES(ctrl_run_mutex)
{
    run_server_cycle(10);
}

class web_load : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("webload"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        REQUIRE_PEER("python3");
        ASSERT_TRUE(raise_descriptor_limit(8192));
        web_test::listen_on_loopback();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        web_test::stop_listening();
    }

    peer_result run_clients(const std::string& arguments) REQUIRES(ctrl_run_mutex)
    {
        return run_peer_while(ns->inside("/usr/bin/python3 " + clients_script + " " + arguments), serve_once,
                              std::chrono::milliseconds(60000));
    }

    inline static suite_namespace ns;
    working_folder folder;
};

TEST_F(web_load, the_connection_beyond_the_limit_is_closed_at_once)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    ctrl_write_setting(setting::http_threads, str("7"));
    const peer_result clients = run_clients("limit 8080 7");
    EXPECT_EQ(clients.status, 0);
    EXPECT_EQ(clients.output, "answered=7 closed=0 beyond_closed=1\n");
    EXPECT_EQ(log.level_of("Current number of HTTP requests 7 has reached maximum 7, further connections will not be "
                           "accepted"),
              3);
}

TEST_F(web_load, eleven_hundred_kept_connections_from_ten_addresses_are_all_accepted_and_served)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::http_threads, str("1200"));
    const peer_result clients = run_clients("spread 8080 1100 10");
    EXPECT_EQ(clients.status, 0);
    // Each address holds 110, within its share of 120.
    EXPECT_EQ(clients.output.substr(0, clients.output.find(" seconds=")), "answered=1100 closed=0 again=1100");
    std::cout << "1100 connections accepted and answered: " << clients.output;
}

TEST_F(web_load, a_burst_from_one_address_stops_at_its_share)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    ctrl_write_setting(setting::http_threads, str("1200"));
    const peer_result clients = run_clients("burst 8080 300 127.0.0.12");
    EXPECT_EQ(clients.status, 0);
    EXPECT_EQ(clients.output, "answered=120 closed=180\n");
    EXPECT_EQ(log.level_of("Address 127.0.0.12 holds 120 HTTP connections, further connections from it will not be "
                           "accepted"),
              3);
}

TEST_F(web_load, a_50_mb_file_reaches_a_slow_client_whole_while_another_connection_is_answered)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sha256sum");
    {
        std::ofstream out("big.bin", std::ios::binary);
        for (int i = 0; i < 50; i++) out << text_of(random_bytes(1 << 20));
    }
    const std::string expected = command_output("sha256sum big.bin | cut -d' ' -f1");
    ASSERT_EQ(expected.size(), 65u);
    const std::string fetched = folder.folder.string() + "/fetched.bin";

    // Another client asks once the stream runs, and is answered meanwhile.
    web_test::asked_meanwhile probe(8080, "GET /echo HTTP/1.1\r\n\r\n", "200 OK");
    auto serve = [&]() REQUIRES(ctrl_run_mutex) { probe.serve(); };
    const peer_result curl = run_peer_while(
        ns->inside("curl -s --max-time 60 --limit-rate 2M -o " + fetched +
                   " -w '%{http_code} %{size_download} %{time_total}' http://127.0.0.1:8080/file/big.bin"),
        serve, std::chrono::milliseconds(70000));
    EXPECT_EQ(curl.status, 0);
    EXPECT_EQ(curl.output.substr(0, curl.output.rfind(' ')), "200 52428800");
    // Longer than the deadline for a request head: a stream is not a head.
    EXPECT_GT(std::stod(curl.output.substr(curl.output.rfind(' ') + 1)), double(request_head_seconds));
    EXPECT_EQ(command_output("sha256sum " + fetched + " | cut -d' ' -f1"), expected);
    EXPECT_TRUE(probe.answered);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
