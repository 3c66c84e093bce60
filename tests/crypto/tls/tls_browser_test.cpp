// A real browser against our TLS server: headless Chromium loads a page from
// the echo server on the loopback of a network namespace made for the test,
// trusting our certificate by the SHA-256 of its public key only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/sha256.h"
#include "tests/crypto/tls/tls_handshake_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The SubjectPublicKeyInfo element of a DER certificate, tag and length
// included, as Chromium hashes it for --ignore-certificate-errors-spki-list.
str subject_public_key_info(const str& certificate_der)
{
    str rest = certificate_der;
    str fields = der_take(0x30, rest);
    fields = der_take(0x30, fields);  // tbsCertificate
    der_take(0xA0, fields);           // version
    der_take(0x02, fields);           // serialNumber
    for (int skipped = 0; skipped < 4; skipped++) der_take(0x30, fields);  // signature, issuer, validity, subject
    str info = der_take(0x30, fields);
    return info.empty() ? str() : der_element(0x30, info);
}

std::string spki_hash(const str& certificate_der)
{
    return text_of(base64_encode(sha256_binary(subject_public_key_info(certificate_der)), 2147483647));
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ecdhe_suite(int suite)
{
    return suite == 0xC02F || suite == 0xC030 || suite == 0xC013;
}

class tls_browser : public tls_handshake_fixture {
protected:
    void SetUp() override
    {
        tls_handshake_fixture::SetUp();
        REQUIRE_PROGRAMS("chromium", "ip");
        REQUIRE_NAMESPACE(ns);
        ASSERT_TRUE(ns.enter());
        char pattern_text[] = "/tmp/vantrel-browser-XXXXXX";
        folder = mkdtemp(pattern_text) ? std::string(pattern_text) : std::string();
        ASSERT_FALSE(folder.empty());
    }
    void TearDown() override
    {
        ns.leave();
        if (!folder.empty()) std::filesystem::remove_all(folder);
        tls_handshake_fixture::TearDown();
    }

    // What Chromium made of the page: the DOM it printed, its exit status
    // (-1 when it had to be killed) and its own log for failure messages.
    struct browser_run {
        std::string dom;
        int status = -1;
        std::string log;
    };

    // Chromium with a profile of its own, trusting the key of the hash,
    // fetches the server's page while the server is served; 60 seconds at
    // most, then the whole process group is killed.
    browser_run fetch(tls_echo_server& server, const std::string& trusted_hash, const std::string& tag)
    {
        const std::string profile = folder + "/profile-" + tag;
        const std::string dom_path = folder + "/dom-" + tag + ".html";
        const std::string log_path = folder + "/chromium-" + tag + ".log";
        peer_process browser;
        browser_run run;
        if (!browser.start({"ip", "netns", "exec", ns.name, "chromium", "--headless", "--no-sandbox", "--disable-gpu",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            "--no-first-run", "--user-data-dir=" + profile,
                            "--ignore-certificate-errors-spki-list=" + trusted_hash, "--dump-dom",
                            "https://127.0.0.1:" + std::to_string(server.port) + "/"},
                           dom_path, log_path))
            return run;
        const pid_t group = browser.pid;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(browser.pid, &status, WNOHANG) == browser.pid) {
                browser.pid = -1;
                run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            server.serve();
        }
        browser.stop(SIGKILL);
        // Renderer and helper processes of a browser that was killed, or
        // that left them behind, are of the same group.
        if (kill(-group, 0) == 0) kill(-group, SIGKILL);
        run.dom = file_text(dom_path);
        run.log = file_text(log_path);
        return run;
    }

    network_namespace ns{"browser"};
    std::string folder;
};

TEST_F(tls_browser, chromium_loads_a_page_over_ecdhe_only_from_the_trusted_key)
{
    const test_pki& pki = the_pki();
    const std::string server_hash = spki_hash(pki.pbx.certificate_der);
    // The client certificate has a key of its own: trusting it must not
    // make our server's certificate acceptable.
    const std::string other_hash = spki_hash(pki.phone.certificate_der);
    ASSERT_EQ(server_hash.size(), 44u);
    ASSERT_EQ(other_hash.size(), 44u);
    ASSERT_NE(server_hash, other_hash);

    const struct {
        const char* name;
        std::string trusted_hash;
        bool page_shown;
    } cases[] = {
        {"our key trusted", server_hash, true},
        {"another key trusted", other_hash, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for every load, so that nothing Chromium could have kept
        // from an earlier run can stand in for this page.
        const std::string token = "vantrel-browser-" + text_of(random_string(24));
        tls_echo_server server;
        server.session_cache = false;
        server.page = "<!DOCTYPE html><html><head><title>vantrel</title></head><body><p id=\"marker\">" + token +
                      "</p></body></html>";
        ASSERT_TRUE(server.open());
        const auto started = std::chrono::steady_clock::now();
        browser_run run = fetch(server, c.trusted_hash, c.page_shown ? "trusted" : "untrusted");
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        RecordProperty(c.page_shown ? "trusted_load_seconds" : "untrusted_load_seconds", std::to_string(seconds));
        EXPECT_EQ(run.status, 0) << run.log;

        int finished = 0;
        for (const connection_result& r : server.results) {
            if (!r.done) continue;
            finished++;
            EXPECT_EQ(r.version, "0303");
            EXPECT_TRUE(ecdhe_suite(r.suite)) << std::hex << r.suite;
            EXPECT_TRUE(r.group == 29 || r.group == 23) << r.group;
            RecordProperty("suite", std::to_string(r.suite));
            RecordProperty("group", std::to_string(r.group));
        }
        if (c.page_shown) {
            // The paragraph as an element: Chromium parsed the page as HTML.
            EXPECT_NE(run.dom.find("<p id=\"marker\">" + token + "</p>"), std::string::npos)
                << run.dom << "\n"
                << run.log;
            EXPECT_GE(finished, 1);
        } else {
            // Refused for want of trust, after reaching our server, not for
            // a fault of the handshake.
            EXPECT_EQ(run.dom.find(token), std::string::npos) << run.dom;
            EXPECT_EQ(finished, 0);
            EXPECT_FALSE(server.results.empty()) << "Chromium never reached the server\n" << run.log;
            EXPECT_NE(run.log.find("ERR_CERT_AUTHORITY_INVALID"), std::string::npos) << run.log;
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
