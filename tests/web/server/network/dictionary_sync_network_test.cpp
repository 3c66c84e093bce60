// The dictionary exchange against a dictionary service stand-in (Python's
// http.server behind TLS, its certificate from a test CA made by openssl),
// in a namespace of the test's own, driven by the main loop's cycle as the
// server runs it: a fetch whose texts replace translation.txt, a report the
// service reads as the JSON it expects, and answers that must change
// nothing: an empty list, a failure status, a service that is gone, a
// certificate for another name.
#include "web/server/dictionary_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "clients/http_client.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/tls_peers.h"
#include "web/server/dictionary.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for the service stand-in"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string service_script = std::string(VANTREL_SOURCE_DIR) + "/tests/web/server/network/dictionary_service.py";
// Not in the order a save writes, so that any save shows in the file.
const std::string stored_file = "\t\tde\ten\r\npages\tkeep\tBehalten\tKeep\r\n";

class dictionary_service : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("dictsync"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        REQUIRE_SUITE_NAMESPACE(ns);
        REQUIRE_PEER("/usr/bin/python3");
        REQUIRE_PEER("openssl");
        run_server_hooks.watch_clients = [] { watch_web_clients(); };
        run_server_hooks.serve_clients = [] { serve_web_clients(); };
        std::filesystem::create_directories("html");
        write_text("html/translation.txt", stored_file);
        mutex_guard control(ctrl_run_mutex);
        load_dictionary();
        ctrl_write_registry(setting::installation_id, str(), false);
        ctrl_write_registry(setting::max_web_requests, str(definition_of(setting::max_web_requests).default_value),
                            false);
    }
    void TearDown() override
    {
        for (peer_process* peer : {&service, &other_service}) peer->stop(SIGKILL);
        // What is still queued runs out against the stopped peers.
        pump_until([] { return web_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        mutex_guard control(ctrl_run_mutex);
        clear_translations();
        for (setting which : {setting::dictionary_url, setting::installation_id, setting::languages_web})
            ctrl_write_registry(which, str(definition_of(which).default_value), false);
    }

    // A test CA, and server certificates signed by it for 127.0.0.1 and for
    // another name only; the CA is the one the client trusts.
    bool make_certificates()
    {
        return make_test_ca(pki(), "Dictionary Test CA",
                            {{"right", "right", "IP:127.0.0.1"}, {"other", "other", "DNS:other.test"}});
    }

    bool start_service(peer_process& process, int port, const std::string& certificate)
    {
        return start_ready_peer(process, ns->name,
                                {"/usr/bin/python3", service_script, std::to_string(port),
                                 (pki() / (certificate + ".pem")).string(), (pki() / (certificate + ".key")).string(),
                                 answer_path(), record_path()},
                                (folder.folder / ("service" + std::to_string(port) + ".out")).string());
    }

    void set_answer(int status, const std::string& body) const
    {
        write_text(answer_path(), std::to_string(status) + "\n" + body);
    }
    std::string records() const { return read_text(record_path()); }
    static void use_service(int port)
    {
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_registry(setting::dictionary_url,
                            str(("https://127.0.0.1:" + std::to_string(port) + "/dictionary").c_str()), false);
    }

    // Fetches and waits until the answer has been taken: the file changes,
    // or the line that tells the answer was refused comes.
    bool fetch()
    {
        log.clear();
        {
            mutex_guard control(ctrl_run_mutex);
            request_latest_dictionary();
        }
        return pump_until(
            [this] {
                return read_text("html/translation.txt") != stored_file ||
                       log.level_of("Dictionary: the service's answer (status ", true) >= 0;
            },
            seconds(40));
    }
    // The client's and the dictionary's lines, for a failure's message.
    std::string log_text() const
    {
        std::string text;
        for (const auto& entry : log.entries()) text += text_of(entry.text) + "\n";
        return text;
    }
    static bool unchanged()
    {
        return read_text("html/translation.txt") == stored_file &&
               translate_or_empty(str("pages"), str("keep"), str("de")) == str("Behalten");
    }

    std::filesystem::path pki() const { return folder.folder / "pki"; }
    std::string answer_path() const { return (folder.folder / "answer.txt").string(); }
    std::string record_path() const { return (folder.folder / "requests.txt").string(); }

    inline static suite_namespace ns;
    working_folder folder;
    system_log_capture log{{log_category::WEBSERVER, log_category::WEBCLIENT}};
    peer_process service;
    peer_process other_service;
};

TEST_F(dictionary_service, a_fetch_replaces_the_text_and_a_report_reaches_the_service)
{
    ASSERT_TRUE(make_certificates());
    ASSERT_TRUE(start_service(service, 8461, "right"));
    use_service(8461);
    set_answer(200, R"([{"file":"pages","entry":"title","lang":"de","content":"Titel \"neu\"\tmit Tab"},
                        {"file":"","entry":"save","lang":"fr","content":"Enregistrer \u00e9"},
                        {"file":"pages","entry":"title","lang":"en","content":"Title"}])");
    ASSERT_TRUE(fetch()) << log_text();
    EXPECT_EQ(read_text("html/translation.txt"),
              "\t\ten\tde\tfr\r\n\tsave\t\t\tEnregistrer \xC3\xA9\r\npages\ttitle\tTitle\t\"Titel \"\"neu\"\"\tmit Tab\"\t\r\n");
    EXPECT_EQ(translate(str("pages"), str("keep"), str("de")), str());
    EXPECT_EQ(translate(str("pages"), str("save"), str("fr")), str("Enregistrer \xC3\xA9"));

    // The installation's identifier was made for the fetch and is the one
    // the report carries too.
    const std::string code = text_of(registry_value(setting::installation_id));
    ASSERT_EQ(code.size(), 20u);
    EXPECT_EQ(records(), "/dictionary application/json {\"action\": \"get-latest\", \"code\": \"" + code + "\"}\n");

    {
        mutex_guard control(ctrl_run_mutex);
        EXPECT_TRUE(submit_translation(str("pages"), str("greeting \"x\""), str("de"),
                                       str("Gr\xC3\xBC\xC3\x9F" "e\r\n\\ \"da\""), true));
    }
    // Stored and saved at once, whatever the service does later.
    EXPECT_NE(read_text("html/translation.txt").find("\t\"greeting \"\"x\"\"\"\t\t\"Gr\xC3\xBC\xC3\x9F" "e\r\n\\ \"\"da\"\"\"\t\r\n"),
              std::string::npos);
    ASSERT_TRUE(pump_until([this] { return records().find("add-translation") != std::string::npos; }, seconds(20)));
    EXPECT_EQ(records().substr(records().find('\n') + 1),
              "/dictionary application/json {\"action\": \"add-translation\", \"content\": "
              "\"Gr\\u00fc\\u00dfe\\r\\n\\\\ \\\"da\\\"\", \"entry\": \"greeting \\\"x\\\"\", \"file\": \"pages\", "
              "\"lang\": \"de\", \"user\": \"" + code + "\"}\n");
}

TEST_F(dictionary_service, empty_and_failed_answers_change_nothing)
{
    ASSERT_TRUE(make_certificates());
    ASSERT_TRUE(start_service(service, 8462, "right"));
    ASSERT_TRUE(start_service(other_service, 8463, "other"));
    const std::string texts = R"([{"file":"pages","entry":"keep","lang":"de","content":"Neu"}])";

    use_service(8462);
    set_answer(200, "[]");
    ASSERT_TRUE(fetch()) << log_text();
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(log.level_of("Dictionary: the service's answer (status 200) holds no texts, the dictionary is kept"), 4);

    set_answer(503, texts);
    ASSERT_TRUE(fetch()) << log_text();
    EXPECT_TRUE(unchanged());
    EXPECT_GE(log.level_of("Dictionary: the service's answer (status 503)", true), 0);
    // Both requests did reach the service.
    const std::string seen = records();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 2) << seen;

    // A certificate for another name: nothing is sent, nothing changes.
    use_service(8463);
    set_answer(200, texts);
    ASSERT_TRUE(fetch()) << log_text();
    EXPECT_GE(log.level_of("Dictionary: the service's answer (status 503)", true), 0) << log_text();
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(records(), seen);

    // The service gone.
    service.stop(SIGKILL);
    use_service(8462);
    ASSERT_TRUE(fetch()) << log_text();
    EXPECT_TRUE(unchanged());
    EXPECT_EQ(records(), seen);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
