// The CardDAV client against a Python OAuth2 provider and address book over
// TLS with a test CA, through the real HTTP client and the main loop's
// cycle: the code exchange, the listing five seconds on, the multiget and
// the sync token fill the synced contacts; a sync-collection with one
// change and one removal updates them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "clients/http_client.h"
#include "integrations/carddav/carddav_sync.h"
#include "server/run_server.h"
#include "tests/integrations/carddav/carddav_accounts.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::filesystem::path& tests_folder = *new std::filesystem::path(tests_source());

class carddav_peer : public carddav_accounts {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("carddav"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        carddav_accounts::SetUp();
        run_server_hooks.watch_clients = [] { watch_web_clients(); };
        run_server_hooks.serve_clients = [] { serve_web_clients(); };
        set_registry_value(setting::max_web_requests, str("500"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        server.stop(SIGKILL);
        carddav_objects.clear();
        pump_until([] { return web_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        if (ns) ns->leave();
        carddav_accounts::TearDown();
    }
    std::string requests() const { return read_text(folder.folder / "requests.jsonl"); }
    std::string report() const { return requests() + read_text(folder.folder / "peer.out.err"); }

    static network_namespace* ns;
    system_log_capture log{{log_category::WEBCLIENT}};
    peer_process server;
};

network_namespace* carddav_peer::ns = nullptr;

TEST_F(carddav_peer, tokens_listing_multiget_and_sync_collection_keep_the_synced_contacts)
{
    REQUIRE_NAMESPACE(*ns);
    REQUIRE_PEER("python3");
    REQUIRE_PEER("openssl");
    ASSERT_TRUE(ns->enter());
    ASSERT_TRUE(make_test_ca(folder.folder / "pki", "CardDAV Test CA", {{"peer", "peer", "IP:127.0.0.1"}}));
    ASSERT_TRUE(start_ready_peer(server, ns->name,
                                 {"/usr/bin/python3", (tests_folder / "integrations/carddav/carddav_peer.py").string(),
                                  (folder.folder / "pki").string(), (folder.folder / "requests.jsonl").string()},
                                 (folder.folder / "peer.out").string()));
    write_oauth("https://127.0.0.1:8443");

    carddav_user_setting(domain, anna, str("carddav_authcode"), str("good-code"));
    ASSERT_TRUE(pump_until([&]() REQUIRES(ctrl_run_mutex) { return object() && object()->sync_token == "tok-1"; },
                           seconds(60)))
        << report();
    const std::string first = requests();
    EXPECT_NE(first.find("code=good-code"), std::string::npos) << first;
    EXPECT_NE(first.find("\"method\": \"PROPFIND\", \"path\": \"/carddav/v1/principals/anna@example.test/lists/"
                         "default\", \"depth\": \"1\", \"authorization\": \"Bearer at-1\""),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("addressbook-multiget"), std::string::npos) << first;
    EXPECT_EQ(synced_contacts.select(synced_contacts_col::user, str(anna, 1)).size(), 3u);
    const int ann = synced_contacts.find(synced_contacts_col::first, str("Ann"), synced_contacts_col::name, str("Lee"));
    ASSERT_NE(ann, 0);
    EXPECT_EQ(text_of(synced_contacts.get(ann, synced_contacts_col::display_number)), "2125550100");
    EXPECT_TRUE(object()->refresh_timer.pending());

    // The REST entry's empty code: a sync-collection at once.
    carddav_user_setting(domain, anna, str("carddav_authcode"), str());
    ASSERT_TRUE(pump_until(
        [&]() REQUIRES(ctrl_run_mutex) {
            const int row = synced_contacts.find(synced_contacts_col::first, str("Ann"), synced_contacts_col::name, str("Lee"));
            return object()->sync_token == "tok-2" && row != 0 &&
                   synced_contacts.get(row, synced_contacts_col::display_number) == "2125550199";
        },
        seconds(30)))
        << report();
    EXPECT_NE(requests().find("<d:sync-token>tok-1</d:sync-token>"), std::string::npos);
    EXPECT_EQ(synced_contacts.find(synced_contacts_col::first, str("Carla"), synced_contacts_col::name, str("Diaz")), 0);
    EXPECT_NE(synced_contacts.find(synced_contacts_col::first, str("Eve"), synced_contacts_col::name, str("Stone")), 0);
    EXPECT_EQ(synced_contacts.select(synced_contacts_col::user, str(anna, 1)).size(), 2u);

    // The code, the tokens and the secret reach no log line, the HTTP
    // client's dump of the requests included.
    std::string lines;
    for (const auto& entry : log.entries()) lines += text_of(entry.text) + "\n" + text_of(entry.tag) + "\n";
    EXPECT_NE(lines.find("POST /o/oauth2/token HTTP/1.1"), std::string::npos) << lines;
    for (const char* secret : {"good-code", "S3cr", "at-1", "rt-1"})
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret << "\n" << lines;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
