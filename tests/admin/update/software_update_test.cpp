// The software update against an update list that Python's http.server
// serves over TLS with a test CA: matching files installed, deletions done,
// the running program's image replaced with a copy kept; a wrong hash keeps
// the old file and ends with success false; http:// lists and entries, and
// names outside the working directory, are refused.
#include "admin/update/software_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "clients/http_client.h"
#include "crypto/md5.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string md5_of(const std::string& text)
{
    return text_of(md5_hex(str(text.data(), static_cast<int>(text.size()))));
}

std::filesystem::path program_file;
str test_program()
{
    return str(program_file.string().c_str());
}

class software_update : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("swupdate"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        run_server_hooks.watch_clients = [] { watch_web_clients(); };
        run_server_hooks.serve_clients = [] { serve_web_clients(); };
        set_registry_value(setting::max_web_requests, str("500"));
        program_file = work.folder / "vantrel-image";
        running_program_path = test_program;
        download_links.clear();
        update_progress = software_update_progress();
    }
    void TearDown() override
    {
        server.stop(SIGKILL);
        pump_until([] { return web_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        ns->leave();
    }

    // Python's http.server over TLS on 127.0.0.1:8443, serving www/.
    bool serve()
    {
        if (!make_test_ca(work.folder / "pki", "Update Test CA", {{"right", "right", "IP:127.0.0.1"}})) return false;
        return start_tls_file_server(server, ns->name, work.folder, www(), work.folder / "pki", "right");
    }
    std::filesystem::path www() const { return work.folder / "www"; }
    void publish(const std::string& name, const std::string& content)
    {
        std::filesystem::create_directories((www() / name).parent_path());
        write_text(www() / name, content);
    }
    // Runs an update of the list and waits for its end.
    bool update(const std::string& url)
    {
        {
            mutex_guard guard(ctrl_run_mutex);
            update_progress.initiated = true;
            update_progress.finished = false;
            start_software_update(str(url.c_str()));
        }
        return pump_until([] { return update_progress.finished; }, seconds(30));
    }

    static network_namespace* ns;
    working_folder work;
    system_log_capture log{{log_category::WEBCLIENT, log_category::GENERAL}};
    peer_process server;
};

network_namespace* software_update::ns = nullptr;

const std::string base = "https://127.0.0.1:8443/";

TEST_F(software_update, a_list_over_tls_installs_matching_files_and_deletes_the_named_ones)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(serve()) << read_text(work.folder / "server.out.err");
    write_text("a.txt", "old a");
    write_text("gone.txt", "to be deleted");
    write_text("also_gone.txt", "to be deleted too");
    write_text(program_file, "old image");
    const std::string image = "new image";
    publish("files/a.txt", "new a");
    publish("files/b.txt", "new b");
    publish("files/image", image);
    publish("list.xml",
            "<?xml version=\"1.0\"?>\n<update-list>\n"
            "<delete name=\"gone.txt\"/>\n"
            "<file link=\"" + base + "files/a.txt\" name=\"a.txt\" hash=\"" + md5_of("new a") + "\" rename=\"a.txt.old\"/>\n"
            "<file os=\"Windows\" link=\"" + base + "files/b.txt\" name=\"win.txt\" hash=\"" + md5_of("new b") + "\"/>\n"
            "<file condition=\"missing_folder\" link=\"" + base + "files/b.txt\" name=\"cond.txt\" hash=\"" +
                md5_of("new b") + "\"/>\n"
            "<file os=\"Linux\" link=\"" + base + "files/b.txt\" name=\"sub/b.txt\" hash=\"" + md5_of("new b") + "\"/>\n"
            "<file link=\"" + base + "files/image\" name=\"anything\" type=\"executable\" hash=\"" + md5_of(image) +
                "\"/>\n"
            "<delete name=\"also_gone.txt\"/>\n"
            "</update-list>\n");

    ASSERT_TRUE(update(base + "list.xml")) << read_text(work.folder / "server.out.err");
    EXPECT_TRUE(update_progress.success);
    EXPECT_EQ(update_progress.total, 5);
    EXPECT_EQ(update_progress.done, 5);
    EXPECT_EQ(text_of(update_progress_json()),
              "{\"total\":5,\"done\":5,\"initiated\":true,\"finished\":true,\"success\":true}");
    EXPECT_EQ(read_text("a.txt"), "new a");
    EXPECT_EQ(read_text("a.txt.old"), "old a");
    EXPECT_EQ(read_text("sub/b.txt"), "new b");
    EXPECT_FALSE(std::filesystem::exists("win.txt"));
    EXPECT_FALSE(std::filesystem::exists("cond.txt"));
    EXPECT_FALSE(std::filesystem::exists("anything"));
    EXPECT_FALSE(std::filesystem::exists("gone.txt"));
    EXPECT_FALSE(std::filesystem::exists("also_gone.txt"));
    EXPECT_EQ(read_text(program_file), image);
    EXPECT_EQ(read_text(program_file.string() + ".old"), "old image");
    EXPECT_EQ(std::filesystem::status(program_file).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    // Deletions first, the later one before the earlier.
    const std::string removed_later = "Software update: Removing file also_gone.txt";
    const std::string removed_first = "Software update: Removing file gone.txt";
    std::vector<std::string> removals;
    for (const auto& entry : log.entries())
        if (text_of(entry.text).rfind("Software update: Removing file", 0) == 0) removals.push_back(text_of(entry.text));
    EXPECT_EQ(removals, (std::vector<std::string>{removed_later, removed_first}));
}

TEST_F(software_update, a_bad_hash_keeps_the_old_file_and_fails_the_update)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(serve()) << read_text(work.folder / "server.out.err");
    write_text("a.txt", "old a");
    publish("files/a.txt", "tampered a");
    publish("files/c.txt", "new c");
    publish("list.xml", "<update-list><file link=\"" + base + "files/a.txt\" name=\"a.txt\" rename=\"a.bak\" hash=\"" +
                            md5_of("new a") + "\"/><file link=\"" + base + "files/c.txt\" name=\"c.txt\" hash=\"" +
                            md5_of("new c") + "\"/></update-list>");
    ASSERT_TRUE(update(base + "list.xml"));
    EXPECT_FALSE(update_progress.success);
    EXPECT_EQ(update_progress.done, 2);
    EXPECT_EQ(read_text("a.txt"), "old a");
    EXPECT_FALSE(std::filesystem::exists("a.bak"));
    EXPECT_EQ(read_text("c.txt"), "new c");
    EXPECT_GE(log.level_of("software update error: MD5 fingerprint did not match for file " + base + "files/a.txt",
                           true),
              0);
}

TEST_F(software_update, plain_http_and_names_outside_the_folder_are_refused)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(serve()) << read_text(work.folder / "server.out.err");
    ASSERT_TRUE(update("http://127.0.0.1:8443/list.xml"));
    EXPECT_FALSE(update_progress.success);
    EXPECT_EQ(update_progress.total, 0);

    std::filesystem::create_directories("inside");
    write_text(work.folder.parent_path() / (work.folder.filename().string() + "_outside.txt"), "keep");
    publish("files/x.txt", "x");
    const std::string hash = md5_of("x");
    const std::string outside = "../" + work.folder.filename().string() + "_outside.txt";
    publish("list.xml", "<update-list>"
                        "<file link=\"http://127.0.0.1:8443/files/x.txt\" name=\"plain.txt\" hash=\"" + hash + "\"/>"
                        "<file link=\"" + base + "files/x.txt\" name=\"" + outside + "\" hash=\"" + hash + "\"/>"
                        "<file link=\"" + base + "files/x.txt\" name=\"/tmp/abs.txt\" hash=\"" + hash + "\"/>"
                        "<file link=\"" + base + "files/x.txt\" name=\"nohash.txt\"/>"
                        "<file link=\"" + base + "files/x.txt\" name=\"inside/x.txt\" rename=\"../r.txt\" hash=\"" +
                            hash + "\"/>"
                        "<delete name=\"" + outside + "\"/>"
                        "<file link=\"" + base + "files/x.txt\" name=\"ok.txt\" hash=\"" + hash + "\"/>"
                        "</update-list>");
    ASSERT_TRUE(update(base + "list.xml"));
    EXPECT_FALSE(update_progress.success);
    EXPECT_EQ(update_progress.total, 1);
    EXPECT_EQ(read_text("ok.txt"), "x");
    for (const char* refused : {"plain.txt", "nohash.txt", "inside/x.txt", "/tmp/abs.txt"})
        EXPECT_FALSE(std::filesystem::exists(refused)) << refused;
    EXPECT_EQ(read_text(work.folder.parent_path() / (work.folder.filename().string() + "_outside.txt")), "keep");
    std::filesystem::remove(work.folder.parent_path() / (work.folder.filename().string() + "_outside.txt"));

    // A document with another root installs nothing and is no success.
    publish("other.xml", "<something/>");
    ASSERT_TRUE(update(base + "other.xml"));
    EXPECT_FALSE(update_progress.success);
    EXPECT_EQ(update_progress.total, 0);
}

// Why no list came is said in words: what the server answered, or what
// went wrong on the way, never a code that no server sent.
TEST_F(software_update, a_list_that_did_not_come_is_told_in_words)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(make_test_ca(work.folder / "pki", "Update Test CA",
                             {{"right", "right", "IP:127.0.0.1"}, {"wrong", "wrong", "DNS:other.example.test"}}));
    ASSERT_TRUE(start_tls_file_server(server, ns->name, work.folder, www(), work.folder / "pki", "right"))
        << read_text(work.folder / "server.out.err");
    std::filesystem::create_directories(www());
    ASSERT_TRUE(update(base + "missing.xml"));
    EXPECT_FALSE(update_progress.success);
    EXPECT_EQ(text_of(update_progress.failure), "The update list was not fetched: the server answered with code 404");
    // Nobody listens on the port.
    update_progress = software_update_progress();
    ASSERT_TRUE(update("https://127.0.0.1:8444/list.xml"));
    EXPECT_EQ(text_of(update_progress.failure), "The update list was not fetched: no connection to the server could "
                                                "be made, or its secure connection failed");
    // A certificate that names another server.
    server.stop(SIGKILL);
    ASSERT_TRUE(start_tls_file_server(server, ns->name, work.folder, www(), work.folder / "pki", "wrong"))
        << read_text(work.folder / "server.out.err");
    update_progress = software_update_progress();
    ASSERT_TRUE(update(base + "list.xml"));
    EXPECT_EQ(text_of(update_progress.failure),
              "The update list was not fetched: the server's certificate was refused: no certificate of the "
              "Certificates tab vouches for it");
    EXPECT_EQ(text_of(update_progress.failure).find("code 503"), std::string::npos);
}

// A server that does not speak TLS answers the ClientHello in plain text
// (Python's http.server with 400): no certificate came, so none was refused.
TEST_F(software_update, a_server_without_tls_is_told_as_such)
{
    REQUIRE_PEER("python3");
    std::filesystem::create_directories(www());
    write_text(work.folder / "plain.py",
               "import http.server, functools, sys\n"
               "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
               "server = http.server.HTTPServer(('127.0.0.1', 8443), handler)\n"
               "print('ready', flush=True)\n"
               "server.serve_forever()\n");
    ASSERT_TRUE(start_ready_peer(server, ns->name, {"/usr/bin/python3", (work.folder / "plain.py").string(), www().string()},
                                 (work.folder / "plain.out").string()));
    ASSERT_TRUE(update(base + "list.xml"));
    EXPECT_FALSE(update_progress.success);
    EXPECT_EQ(text_of(update_progress.failure),
              "The update list was not fetched: the server does not speak TLS on that port: it answered the secure "
              "connection's first message in plain text (an https:// address that names an http:// server, or the "
              "wrong port)");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
