// The failover monitor: its settings file (written 0600, read back whole),
// its JSON with the action headers hidden, and the checks against real
// peers in a namespace: a primary that answers (a 404 too), killed with
// SIGKILL or stopped with SIGSTOP, a reference host, and an action listener
// that the one takeover hits once; a reference host without an address
// gives no takeover.
#include "integrations/failover/failover_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <string>

#include "clients/http_client.h"
#include "db/schema.h"
#include "runtime/settings/failover_state.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/working_folder.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class failover_monitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        server_dir = str();
        failover = failover_settings();
    }
    void TearDown() override
    {
        mutex_guard guard(ctrl_run_mutex);
        failover.interval = 0;
        EXPECT_TRUE(write_failover_config());
        set_failover_state(false, false);
    }

    working_folder work;
    system_log_capture log;
};

TEST_F(failover_monitor, the_settings_file_keeps_all_nine_settings_and_only_its_owner_reads_it)
{
    mutex_guard guard(ctrl_run_mutex);
    failover = {7, 4, str("http://primary.test/a?b=1&c=2"), str("http://ref.test/"), str("POST"),
                str("http://hook.test/x"), str("Authorization: Bearer <tok>"), str("url"), str("k=v&w=\"1\"")};
    ASSERT_TRUE(write_failover_config());
    const std::string text = read_text("vantrel-failover.xml");
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>7</Interval>\n  <Failures>4</Failures>\n", 0),
              0u)
        << text;
    EXPECT_NE(text.find("    <Headers>Authorization: Bearer &lt;tok&gt;</Headers>\n"), std::string::npos) << text;
    EXPECT_EQ(file_mode("vantrel-failover.xml"), 0600);
    EXPECT_TRUE(log.has("Check failover every 7s"));

    const failover_settings written = failover;
    failover = failover_settings();
    read_failover_settings();
    EXPECT_EQ(failover.interval, 7);
    EXPECT_EQ(failover.failures, 4);
    for (auto member : {&failover_settings::primary, &failover_settings::validate, &failover_settings::action_method,
                        &failover_settings::action_url, &failover_settings::action_headers,
                        &failover_settings::action_encoding, &failover_settings::action_body})
        EXPECT_EQ(failover.*member, written.*member);
    EXPECT_TRUE(failover_enabled());
    EXPECT_TRUE(failover_is_standby());

    // Without Failures the first failed check starts the reference check;
    // Interval 0 ends checking and the standby.
    write_text("vantrel-failover.xml", "<?xml version=\"1.0\"?>\n<Failover><Interval>0</Interval></Failover>\n");
    read_failover_settings();
    EXPECT_EQ(failover.failures, 0);
    EXPECT_TRUE(log.has("Clear failover checking"));
    EXPECT_FALSE(failover_enabled());
}

TEST_F(failover_monitor, json_hides_the_action_headers_and_takes_only_string_members)
{
    mutex_guard guard(ctrl_run_mutex);
    failover.action_headers = str("Authorization: Basic c2VjcmV0");
    ASSERT_TRUE(failover_from_json(str("{\"interval\":9,\"failures\":\"2\",\"primary\":\"http://p.test/\","
                                       "\"actionurl\":{\"headers\":\"***\",\"url\":\"http://a.test/\"}}")));
    EXPECT_EQ(failover.interval, 0);
    EXPECT_EQ(failover.failures, 2);
    EXPECT_EQ(failover.action_headers, "Authorization: Basic c2VjcmV0");
    EXPECT_EQ(text_of(failover_to_json()),
              "{\"interval\":0,\"failures\":2,\"primary\":\"http://p.test/\",\"validate\":\"\",\"actionurl\":{"
              "\"method\":\"GET\",\"url\":\"http://a.test/\",\"headers\":\"***\",\"encoding\":\"json\",\"body\":\"\"},"
              "\"state\":\"starting\"}");
    ASSERT_TRUE(failover_from_json(str("{\"interval\":\"3\",\"actionurl\":{\"headers\":\"X-Key: new\"}}")));
    EXPECT_EQ(failover.interval, 3);
    EXPECT_EQ(failover.action_headers, "X-Key: new");
    EXPECT_EQ(read_text("vantrel-failover.xml").find("c2VjcmV0"), std::string::npos);

    // A URL whose port is no port is refused in words and changes nothing.
    for (const char* refused : {R"({"primary":"http://127.0.0.1:93616/"})", R"({"validate":"https://[::1]:-1/"})",
                                R"({"interval":"5","actionurl":{"url":"http://127.0.0.1:65536/soap"}})"}) {
        SCOPED_TRACE(refused);
        EXPECT_NE(text_of(failover_json_refusal(str(refused))).find("is not a port number from 1 to 65535"),
                  std::string::npos);
        EXPECT_FALSE(failover_from_json(str(refused)));
        EXPECT_EQ(failover.interval, 3);
        EXPECT_EQ(text_of(failover.primary), "http://p.test/");
        EXPECT_EQ(text_of(failover.action_url), "http://a.test/");
    }
}

// Peers in a namespace: a primary, a reference host and an action listener.
class failover_peers : public failover_monitor {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("failover");
        sink = new std::string((tests_source() / "support/http_sink.py").string());
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
        delete sink;
        sink = nullptr;
    }
    void SetUp() override
    {
        failover_monitor::SetUp();
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        run_server_hooks.watch_clients = [] { watch_web_clients(); };
        run_server_hooks.serve_clients = [] { serve_web_clients(); };
        set_registry_value(setting::max_web_requests, str("500"));
        mutex_guard guard(ctrl_run_mutex);
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
    }
    void TearDown() override
    {
        for (peer_process* peer : {&primary, &reference, &listener}) {
            if (peer->pid > 0) kill(peer->pid, SIGCONT);
            peer->stop(SIGKILL);
        }
        failover_monitor::TearDown();
        pump_until([] { return web_client_entries() == 0; }, seconds(30));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        ns->leave();
    }
    bool start_sink(peer_process& peer, int port, const std::string& name)
    {
        return start_ready_peer(peer, ns->name,
                                {"/usr/bin/python3", *sink, std::to_string(port), (work.folder / (name + ".log")).string()},
                                (work.folder / (name + ".out")).string());
    }
    void configure(const std::string& validate, int failures = 3)
    {
        mutex_guard guard(ctrl_run_mutex);
        failover = {1, failures, str("http://127.0.0.1:8181/missing"), str(validate.c_str()), str("POST"),
                    str("http://127.0.0.1:8183/takeover"), str("X-Key: k1\r\n"), str("json"), str("{\"up\":1}")};
        EXPECT_TRUE(write_failover_config());
        read_failover_settings();
    }
    static int lines_of(const std::filesystem::path& path)
    {
        const std::string text = read_text(path);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    static network_namespace* ns;
    static std::string* sink;
    peer_process primary;
    peer_process reference;
    peer_process listener;
};

network_namespace* failover_peers::ns = nullptr;
std::string* failover_peers::sink = nullptr;

TEST_F(failover_peers, a_dead_primary_is_taken_over_once_after_the_reference_check)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_sink(primary, 8181, "primary"));
    ASSERT_TRUE(start_sink(reference, 8182, "reference"));
    ASSERT_TRUE(start_sink(listener, 8183, "listener"));
    configure("http://127.0.0.1:8182/");
    // The sink answers nothing but "ready" and a 200 to every path: even a
    // 404 of the primary would count as available.
    ASSERT_TRUE(pump_until([] { return failover_current_phase() == failover_phase::waiting; }, seconds(20)));
    EXPECT_TRUE(log.has("Primary server is available, starting to monitor"));
    EXPECT_TRUE(failover_is_standby());

    primary.stop(SIGKILL);
    ASSERT_TRUE(pump_until([] { return failover_current_phase() == failover_phase::failover; }, seconds(40)))
        << failover_failure_count();
    for (const char* line : {"Primary host check failed 1/3", "Primary host check failed 2/3",
                             "Primary host check failed, starting to verify with reference server",
                             "Reference host check succeeded, starting failover"})
        EXPECT_TRUE(log.has(line)) << line;
    EXPECT_FALSE(failover_is_standby());
    EXPECT_NE(text_of(failover_to_json()).find("\"state\":\"failover\""), std::string::npos);
    ASSERT_TRUE(pump_until([&] { return lines_of(work.folder / "listener.log") >= 1; }, seconds(20)));
    // More checks pass after the takeover and send nothing.
    const int reference_hits = lines_of(work.folder / "reference.log");
    pump_until([] { return false; }, seconds(3));
    EXPECT_EQ(lines_of(work.folder / "listener.log"), 1);
    EXPECT_EQ(lines_of(work.folder / "reference.log"), reference_hits);
    const std::string hit = read_text(work.folder / "listener.log");
    EXPECT_NE(hit.find("\"POST\""), std::string::npos) << hit;
    EXPECT_NE(hit.find("/takeover"), std::string::npos) << hit;
}

TEST_F(failover_peers, a_stopped_primary_without_a_reachable_reference_is_not_taken_over)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_sink(primary, 8181, "primary"));
    ASSERT_TRUE(start_sink(listener, 8183, "listener"));
    // A reference host without an address to ask.
    // One failure is enough here: each check of a stopped peer waits for
    // the client's read time-out.
    configure("http:///", 1);
    ASSERT_TRUE(pump_until([] { return failover_current_phase() == failover_phase::waiting; }, seconds(20)));
    kill(primary.pid, SIGSTOP);
    ASSERT_TRUE(pump_until([&] { return log.has("Reference host check failed, no failover action triggered"); },
                           seconds(60)));
    EXPECT_EQ(failover_current_phase(), failover_phase::waiting);
    EXPECT_TRUE(failover_is_standby());
    EXPECT_EQ(lines_of(work.folder / "listener.log"), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
