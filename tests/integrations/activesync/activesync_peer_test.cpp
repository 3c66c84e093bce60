// The ActiveSync client against a Python mail server over TLS with a test
// CA, through the real HTTP client and the main loop's cycle: contacts land
// in the account's synced contacts, a "PBX AUTOCALL" meeting becomes one
// booking however often it is synchronised, its cancellation removes it, and
// a suggested plain-http location receives no credentials (nothing at all).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "clients/http_client.h"
#include "db/schema.h"
#include "db/table.h"
#include "integrations/activesync/activesync.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/integrations/activesync/activesync_accounts.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::filesystem::path& tests_folder = *new std::filesystem::path(tests_source());

int count_of(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

class activesync_peer : public activesync_accounts {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("actsync"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        activesync_accounts::SetUp();
        run_server_hooks.watch_clients = [] { watch_web_clients(); };
        run_server_hooks.serve_clients = [] { serve_web_clients(); };
        set_registry_value(setting::max_web_requests, str("500"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        server.stop(SIGKILL);
        pump_until([] { return web_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        if (ns) ns->leave();
        activesync_accounts::TearDown();
    }

    bool serve()
    {
        if (!ns->enter()) return false;
        if (!make_test_ca(folder.folder / "pki", "ActiveSync Test CA", {{"peer", "peer", "IP:127.0.0.1"}}))
            return false;
        return start_ready_peer(server, ns->name,
                                {"/usr/bin/python3", (tests_folder / "integrations/activesync/activesync_peer.py").string(),
                                 folder.folder.string(), (folder.folder / "pki").string()},
                                (folder.folder / "peer.out").string());
    }
    std::string requests() const { return read_text(folder.folder / "requests.jsonl"); }
    bool wait_for_log(const std::string& line, int times)
    {
        return pump_until(
            [&] {
                int seen = 0;
                for (const auto& entry : log.entries()) seen += text_of(entry.text) == line;
                return seen >= times;
            },
            seconds(60));
    }
    void sync_now() REQUIRES(ctrl_run_mutex)
    {
        activesync_start_for_key(str::sprintf("%d:%d", str::make_arg(domain), str::make_arg(anna)), str(domain, 1),
                                 str(anna, 1), str("anna@example.test"), str("secret"),
                                 str("https://127.0.0.1:8443"), true, true, str("800"), str("1"));
    }

    static network_namespace* ns;
    system_log_capture log{{log_category::WEBCLIENT, log_category::APP}};
    peer_process server;
};

network_namespace* activesync_peer::ns = nullptr;

TEST_F(activesync_peer, contacts_and_meetings_arrive_and_a_cancellation_removes_the_booking)
{
    REQUIRE_NAMESPACE(*ns);
    REQUIRE_PEER("python3");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xml2wbxml");
    ASSERT_TRUE(serve()) << read_text(folder.folder / "peer.out.err");

    sync_now();
    ASSERT_TRUE(wait_for_log("Activesync: Syncing calendar complete.", 1))
        << requests() << read_text(folder.folder / "peer.out.err");
    const std::string first_run = requests();
    // FolderSync, first Sync and two batches of contacts; FolderSync, first
    // Sync and one batch of the calendar.
    EXPECT_EQ(count_of(first_run, "Cmd=FolderSync"), 2) << first_run;
    EXPECT_EQ(count_of(first_run, "Cmd=Sync"), 5);
    EXPECT_EQ(count_of(first_run, "\"authorization\": \"Basic YW5uYUBleGFtcGxlLnRlc3Q6c2VjcmV0\""), 7) << first_run;

    EXPECT_EQ(synced_contacts.select(synced_contacts_col::user, str(anna, 1)).size(), 3u);
    const int ann = synced_contacts.find(synced_contacts_col::first, str("Ann & Bob"), synced_contacts_col::name, str("O'Neil"));
    ASSERT_NE(ann, 0);
    EXPECT_EQ(text_of(synced_contacts.get(ann, synced_contacts_col::display_number)), "2125550100");
    EXPECT_NE(synced_contacts.find(synced_contacts_col::first, str("Eve"), synced_contacts_col::name, str("Stone")), 0);
    ASSERT_EQ(schedules.select().size(), 1u) << [&] {
        std::string lines;
        for (const auto& entry : log.entries()) lines += text_of(entry.text) + "\n";
        return lines;
    }();
    const int booking = *schedules.select().begin();
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::name)), "Review (Synched)");
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::initiate_call)), "true");
    EXPECT_EQ(text_of(schedules.get(booking, schedules_col::emails)), "40; 41;");

    // The next periodic run reads the same meeting: still one booking.
    activesync_timer_sync(60);
    ASSERT_TRUE(wait_for_log("Activesync: Syncing calendar complete.", 2)) << requests();
    EXPECT_EQ(schedules.select().size(), 1u);
    EXPECT_EQ(synced_contacts.select(synced_contacts_col::user, str(anna, 1)).size(), 3u);

    write_text(folder.folder / "calendar.txt", "canceled");
    activesync_timer_sync(60);
    ASSERT_TRUE(wait_for_log("Activesync: Syncing calendar complete.", 3)) << requests();
    EXPECT_TRUE(schedules.select().empty());
}

TEST_F(activesync_peer, a_suggested_plain_http_location_gets_no_credentials)
{
    REQUIRE_NAMESPACE(*ns);
    REQUIRE_PEER("python3");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("xml2wbxml");
    ASSERT_TRUE(serve()) << read_text(folder.folder / "peer.out.err");
    write_text(folder.folder / "calendar.txt", "redirect");

    sync_now();
    ASSERT_TRUE(pump_until(
        [&] {
            return log.has("Activesync: Credentials are sent over https only, not to "
                           "http://127.0.0.1:8080/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=anyuser&"
                           "DeviceId=v140Device&DeviceType=SmartPhone");
        },
        seconds(60)))
        << requests();
    EXPECT_EQ(count_of(requests(), "\"port\": 8443"), 1);
    EXPECT_EQ(count_of(requests(), "\"port\": 8080"), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
