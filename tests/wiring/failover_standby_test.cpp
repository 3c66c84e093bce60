// Two vantrel in one namespace, a primary and a standby whose failover
// monitor watches the primary's web port, with Python's http.server as the
// reference host and an HTTP sink as the action listener: the standby
// changes no file while it watches; the primary killed (SIGKILL) or frozen
// (SIGSTOP) brings the counted failed checks, the reference check and one
// takeover whose action request the listener sees once; a reference host
// whose name cannot be resolved gives no takeover.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class failover_standby : public namespace_suite<failover_standby> {
public:
    static constexpr const char* namespace_tag = "standby";

protected:
    void SetUp() override
    {
        sink = (std::filesystem::path(VANTREL_TEST_DATA).parent_path() / "support/http_sink.py").string();
    }
    void TearDown() override
    {
        if (primary.server.pid > 0) kill(primary.server.pid, SIGCONT);
        for (peer_process* peer : {&reference, &listener}) peer->stop(SIGKILL);
        standby.server.stop();
        primary.server.stop();
    }

    bool start_both(const std::string& validate)
    {
        if (!primary.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>")) return false;
        standby.prepare = [this, validate](const std::filesystem::path& dir) {
            write_text(dir / "vantrel-failover.xml",
                       "<?xml version=\"1.0\"?>\n<Failover>\n  <Interval>1</Interval>\n  <Failures>3</Failures>\n"
                       "  <Primary>http://127.0.0.1:8080/</Primary>\n  <Validate>" + validate +
                           "</Validate>\n  <ActionUrl>\n    <Method>POST</Method>\n"
                           "    <Url>http://127.0.0.1:8183/takeover</Url>\n    <Headers></Headers>\n"
                           "    <Encoding>json</Encoding>\n    <Body>{\"standby\":\"up\"}</Body>\n  </ActionUrl>\n"
                           "</Failover>\n");
            prepared = files_below(dir);
        };
        return standby.start(*ns, standby_settings + "<ip_http_port>8090</ip_http_port><ip_https_port>0</ip_https_port>"
                                  "<ip_sip_udp_port>5070</ip_sip_udp_port><ip_sip_tcp_port>5070</ip_sip_tcp_port>"
                                  "<ip_sip_tls_port>5071</ip_sip_tls_port><ip_snmp_port>0</ip_snmp_port>"
                                  "<ip_ldap_port>0</ip_ldap_port><ip_ldaps_port>0</ip_ldaps_port>") &&
               wait_until([&] { return read_text(standby.log).find("Primary server is available") != std::string::npos; },
                          seconds(20), milliseconds(50));
    }
    bool start_peers()
    {
        return start_ready_peer(reference, ns->name,
                                {"/usr/bin/python3", "-u", "-m", "http.server", "8182", "--bind", "127.0.0.1",
                                 "--directory", primary.folder.folder.string()},
                                (primary.folder.folder / "reference.out").string(), "Serving HTTP", true) &&
               start_ready_peer(listener, ns->name,
                                {"/usr/bin/python3", sink, "8183", (primary.folder.folder / "listener.log").string()},
                                (primary.folder.folder / "listener.out").string());
    }
    // Every file of the standby's working directory but its log, with its
    // content.
    static std::map<std::string, std::string> files_below(const std::filesystem::path& dir)
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            if (entry.is_regular_file()) files[entry.path().string()] = read_text(entry.path());
        return files;
    }
    std::map<std::string, std::string> standby_files() const { return files_below(standby.dir); }
    int listener_hits() const
    {
        const std::string text = read_text(primary.folder.folder / "listener.log");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }
    void expect_one_takeover()
    {
        ASSERT_TRUE(wait_until([&] { return listener_hits() >= 1; }, seconds(120), milliseconds(100)))
            << read_text(standby.log);
        const std::string log = read_text(standby.log);
        for (const char* line : {"Primary host check failed 1/3", "Primary host check failed 2/3",
                                 "Primary host check failed, starting to verify with reference server"})
            EXPECT_NE(log.find(line), std::string::npos) << line;
        EXPECT_EQ(count_of(log, "Reference host check succeeded, starting failover"), 1) << log;
        // Later checks send nothing more.
        wait_until([] { return false; }, seconds(3), milliseconds(500));
        EXPECT_EQ(listener_hits(), 1);
        EXPECT_EQ(count_of(read_text(standby.log), "Reference host check succeeded, starting failover"), 1);
        const std::string hit = read_text(primary.folder.folder / "listener.log");
        EXPECT_NE(hit.find("/takeover"), std::string::npos) << hit;
    }

    // The first settings of the standby's file: the file still starts so
    // while the standby has written none of its own.
    const std::string standby_settings = "<log_event_general>5</log_event_general>";
    const std::string standby_settings_head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>" + standby_settings + "<ip_http_port>8090";
    std::string sink;
    std::map<std::string, std::string> prepared;
    started_pbx primary;
    started_pbx standby;
    peer_process reference;
    peer_process listener;
};

TEST_F(failover_standby, a_killed_primary_is_taken_over_once_and_the_standby_wrote_nothing_before)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_peers());
    ASSERT_TRUE(start_both("http://127.0.0.1:8182/")) << read_text(standby.log);
    // From before its start through a while of watching a healthy
    // primary, the standby changes no file of its working directory: no
    // row, no index, no settings file.
    wait_until([] { return false; }, seconds(3), milliseconds(500));
    // Not even what start-up makes besides rows and settings: the
    // self-signed certificate, the administrator's first password and the
    // upgrade's mark in the recordings folder. Only the lock that keeps a
    // second process off the folder is taken.
    const std::string dir = standby.dir.string() + "/";
    prepared[dir + "pbx.xml"] = read_text(standby.dir / "pbx.xml").rfind(standby_settings_head, 0) == 0
                                    ? read_text(standby.dir / "pbx.xml")
                                    : std::string("the settings file the test wrote");
    const auto after = standby_files();
    for (const auto& [path, content] : after) {
        if (path == dir + "vantrel.lock") continue;
        const auto found = prepared.find(path);
        EXPECT_TRUE(found != prepared.end() && found->second == content) << path;
    }
    for (const auto& [path, content] : prepared) EXPECT_EQ(after.count(path), 1u) << path;

    primary.server.stop(SIGKILL);
    expect_one_takeover();
    // Taken over, it loads its settings as an installation of its own: the
    // empty administrator password now gets its file.
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(standby.dir / "admin_password.txt"); }, seconds(10),
                           milliseconds(100)))
        << read_text(standby.log);
}

TEST_F(failover_standby, a_frozen_primary_is_taken_over_once)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_peers());
    ASSERT_TRUE(start_both("http://127.0.0.1:8182/")) << read_text(standby.log);
    kill(primary.server.pid, SIGSTOP);
    expect_one_takeover();
}

TEST_F(failover_standby, an_unresolvable_reference_host_gives_no_takeover)
{
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start_peers());
    ASSERT_TRUE(start_both("http://reference.invalid/")) << read_text(standby.log);
    primary.server.stop(SIGKILL);
    ASSERT_TRUE(wait_until(
        [&] { return read_text(standby.log).find("Reference host check failed, no failover action triggered") !=
                     std::string::npos; },
        seconds(120), milliseconds(100)))
        << read_text(standby.log);
    EXPECT_EQ(read_text(standby.log).find("starting failover"), std::string::npos);
    EXPECT_EQ(listener_hits(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
