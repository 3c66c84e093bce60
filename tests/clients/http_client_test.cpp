// The HTTP client and the plain text sender against real peers in a network
// namespace of the test's own, served by the main loop's cycle as the
// server runs it: nginx over HTTPS with a test CA made by openssl (one kept
// connection for queued requests, a certificate for another name refused
// before any request), a TLS Python server that sends "100 Continue" and a
// chunked answer in small pieces (the body curl gets), a silent peer, a
// closed port, a peer whose heads carry no status number, a full queue, a
// listening port of the server itself; and socat taking plain texts over one
// connection.
#include "clients/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "clients/plain_sender.h"
#include "crypto/x509/certificate_store.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "server/listening_ports.h"
#include "server/run_server.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/waiting_main_loop.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;


struct answer {
    std::string context;
    int status;
    std::string body;
};

std::vector<answer>& answers()
{
    static std::vector<answer> taken;
    return taken;
}

void take_answer(const str& context, const str&, const str&, int status, const str& body, const http_headers&)
{
    answers().push_back({text_of(context), status, text_of(body)});
}

class http_client_peers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("webclient");
        script = new std::string((tests_source() / "clients/http_peers.py").string());
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        answers().clear();
        run_server_hooks.watch_clients = [] {
            watch_web_clients();
            watch_plain_clients();
        };
        run_server_hooks.serve_clients = [] {
            serve_web_clients();
            serve_plain_clients();
        };
        set_registry_value(setting::max_web_requests, str("500"));
    }

    void TearDown() override
    {
        for (peer_process* peer : {&peer, &second_peer}) peer->stop(SIGKILL);
        // Whatever is still queued runs out against the stopped peers.
        pump_until([] { return web_client_entries() == 0 && plain_client_entries() == 0; }, seconds(20));
        run_server_hooks.watch_clients = nullptr;
        run_server_hooks.serve_clients = nullptr;
        ns->leave();
    }

    bool start_peer(peer_process& process, const std::vector<std::string>& arguments, const std::string& name)
    {
        return start_ready_peer(process, ns->name, arguments, (folder.folder / (name + ".out")).string());
    }

    bool start_python(peer_process& process, const std::vector<std::string>& arguments, const std::string& name)
    {
        std::vector<std::string> command = {"/usr/bin/python3", *script};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return start_peer(process, command, name);
    }

    // A test CA and two server certificates signed by it: one for
    // 127.0.0.1 and peer.test, one for other.test only.
    bool make_certificates()
    {
        return make_test_ca(pki(), "Web Client Test CA",
                            {{"right", "right", "IP:127.0.0.1,DNS:peer.test"}, {"other", "other", "DNS:other.test"}});
    }

    std::filesystem::path pki() const { return folder.folder / "pki"; }

    static bool answered(size_t count) { return answers().size() >= count; }

    // Something listens on the port, seen without connecting (socat takes
    // only one connection).
    bool listening(int port) const
    {
        return ns->run("ss -Hltn sport = :" + std::to_string(port)).find("LISTEN") != std::string::npos;
    }

    static network_namespace* ns;
    static std::string* script;
    working_folder folder;
    system_log_capture log{{log_category::WEBCLIENT}};
    peer_process peer;
    peer_process second_peer;
};

network_namespace* http_client_peers::ns = nullptr;
std::string* http_client_peers::script = nullptr;

// nginx logs each request with its connection's serial number and the
// request's place on it.
std::string nginx_config(const std::filesystem::path& dir)
{
    const std::string d = dir.string();
    std::string config = "user root;\ndaemon off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                         "/error.log;\nevents {}\nhttp {\n  log_format serial '$server_port $connection "
                         "$connection_requests $request_uri';\n  access_log " + d + "/access.log serial;\n";
    for (const auto& [port, name] : {std::pair<int, std::string>{8443, "right"}, {8444, "other"}}) {
        config += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n    ssl_certificate " + d +
                  "/pki/" + name + ".pem;\n    ssl_certificate_key " + d + "/pki/" + name + ".key;\n    root " + d +
                  "/www;\n  }\n";
    }
    return config + "}\n";
}

TEST_F(http_client_peers, queued_requests_share_one_kept_connection_and_a_wrong_certificate_sends_nothing)
{
    REQUIRE_PEER("nginx");
    REQUIRE_PEER("openssl");
    ASSERT_TRUE(make_certificates());
    std::filesystem::create_directories(folder.folder / "www");
    for (const char* page : {"a", "b", "c"}) write_text(folder.folder / "www" / page, std::string("page ") + page);
    write_text(folder.folder / "nginx.conf", nginx_config(folder.folder));
    ASSERT_TRUE(peer.start({"ip", "netns", "exec", ns->name, "nginx", "-c", (folder.folder / "nginx.conf").string(),
                            "-p", folder.folder.string()},
                           (folder.folder / "nginx.out").string(), (folder.folder / "nginx.err").string()));
    ASSERT_TRUE(wait_until([&] { return listening(8443) && listening(8444); }, seconds(10),
                           milliseconds(20)))
        << read_text(folder.folder / "error.log");

    {
        mutex_guard guard(ctrl_run_mutex);
        for (const char* page : {"a", "b", "c"})
            send_web_get(0, str(page), str("https"), str("127.0.0.1:8443"), str("/") + page, take_answer);
    }
    ASSERT_TRUE(pump_until([] { return answered(3); }, seconds(20))) << read_text(folder.folder / "error.log");
    for (size_t i = 0; i < 3; i++) {
        const std::string page(1, char('a' + i));
        EXPECT_EQ(answers()[i].context, page);
        EXPECT_EQ(answers()[i].status, 200);
        EXPECT_EQ(answers()[i].body, "page " + page);
    }
    // One connection, its requests numbered 1 to 3.
    const auto logged = [&](size_t lines) {
        const std::string text = read_text(folder.folder / "access.log");
        return size_t(std::count(text.begin(), text.end(), '\n')) >= lines;
    };
    EXPECT_TRUE(wait_until([&] { return logged(3); }, seconds(5), milliseconds(20)));
    std::vector<std::string> lines;
    std::stringstream access(read_text(folder.folder / "access.log"));
    for (std::string line; std::getline(access, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << read_text(folder.folder / "access.log");
    const std::string connection = lines[0].substr(0, lines[0].find(' ', 5));
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(lines[i], connection + " " + std::to_string(i + 1) + " /" + char('a' + i));

    // The server on 8444 shows a certificate for other.test only.
    answers().clear();
    {
        mutex_guard guard(ctrl_run_mutex);
        send_web_get(0, str("wrong"), str("https"), str("127.0.0.1:8444"), str("/a"), take_answer);
    }
    ASSERT_TRUE(pump_until([] { return answered(1); }, seconds(20)));
    EXPECT_EQ(answers()[0].status, 503);
    EXPECT_TRUE(log.has("Certificate mismatch for 127.0.0.1"));
    // ":nocert" is the caller's choice to skip the check.
    answers().clear();
    {
        mutex_guard guard(ctrl_run_mutex);
        send_web_get(0, str("unchecked"), str("https:nocert"), str("127.0.0.1:8444"), str("/b"), take_answer);
    }
    ASSERT_TRUE(pump_until([] { return answered(1); }, seconds(20)));
    EXPECT_EQ(answers()[0].status, 200);
    EXPECT_TRUE(wait_until([&] { return read_text(folder.folder / "access.log").find("8444") != std::string::npos; },
                           seconds(5), milliseconds(20)));
    const std::string log_text = read_text(folder.folder / "access.log");
    EXPECT_EQ(log_text.find("/a", log_text.find("8444")), std::string::npos) << log_text;
}

TEST_F(http_client_peers, continue_then_chunks_in_small_pieces_give_the_body_curl_gets)
{
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(make_certificates());
    std::string body;
    for (int i = 0; i < 3000; i++) body += "line " + std::to_string(i) + "\n";
    write_text(folder.folder / "body.txt", body);
    ASSERT_TRUE(start_python(peer,
                             {"continue-chunked", "8445", (folder.folder / "body.txt").string(),
                              (pki() / "right.pem").string(), (pki() / "right.key").string()},
                             "chunked"));
    {
        mutex_guard guard(ctrl_run_mutex);
        send_web_get(0, str("chunked"), str("https"), str("127.0.0.1:8445"), str("/"), take_answer);
    }
    ASSERT_TRUE(pump_until([] { return answered(1); }, seconds(30)));
    EXPECT_EQ(answers()[0].status, 200);
    const std::string fetched = ns->run("curl -s --cacert " + (pki() / "ca.pem").string() + " https://127.0.0.1:8445/");
    EXPECT_EQ(fetched, body);
    EXPECT_EQ(answers()[0].body, fetched);
}

TEST_F(http_client_peers, failures_reach_the_callback_once_with_their_status)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_python(peer, {"silent", "8446"}, "silent"));
    const std::string heads_count = (folder.folder / "heads.txt").string();
    ASSERT_TRUE(start_python(second_peer, {"heads", "8447", heads_count}, "heads"));
    {
        mutex_guard guard(ctrl_run_mutex);
        queue_web_request(0, str("silent"), str("http"), str("127.0.0.1:8446"), str("/"), str("GET"), str(),
                          str("Authorization: Basic c2VjcmV0\r\nCookie: session=c2VjcmV0\r\n"), take_answer, 300, 300);
        queue_web_request(0, str("closed"), str("http"), str("127.0.0.1:8448"), str("/"), str("GET"), str(), str(),
                          take_answer, 300, 300);
        queue_web_request(0, str("heads"), str("http"), str("127.0.0.1:8447"), str("/"), str("GET"), str(), str(),
                          take_answer, 2000, 2000);
        send_web_get(0, str("no host"), str("http"), str(":8080"), str("/"), take_answer);
        // No callback runs inside the call that queues.
        EXPECT_TRUE(answers().empty());
    }
    ASSERT_TRUE(pump_until([] { return answered(4); }, seconds(20)));
    // Nothing more comes: each callback ran once.
    pump_until([] { return answered(5); }, milliseconds(500));
    ASSERT_EQ(answers().size(), 4u);
    for (const answer& got : answers()) {
        SCOPED_TRACE(got.context);
        // Heads without a number: the request went out three times in all.
        const int expected = got.context == "silent" ? 408 : got.context == "no host" ? 404 : 500;
        EXPECT_EQ(got.status, expected);
    }
    EXPECT_EQ(read_text(heads_count), "request\nrequest\nrequest\n");
    // The request in the log shows no credentials or cookies.
    bool request_logged = false;
    for (const auto& entry : log.entries()) {
        const std::string detail = text_of(entry.tag);
        EXPECT_EQ(detail.find("c2VjcmV0"), std::string::npos) << detail;
        if (detail.find("Authorization: ***\r\nCookie: ***\r\n") != std::string::npos) request_logged = true;
    }
    EXPECT_TRUE(request_logged);
}

// A call event queues its request, or a text, on another thread while the
// main loop waits with the sockets it knew; neither must wait for that
// wait's time-out (a minute here) to go out.
TEST_F(http_client_peers, what_is_queued_while_the_loop_waits_goes_out_at_once)
{
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("socat");
    const std::string heads_count = (folder.folder / "heads.txt").string();
    ASSERT_TRUE(start_python(peer, {"heads", "8451", heads_count}, "heads"));
    const std::string received = (folder.folder / "received.txt").string();
    ASSERT_TRUE(second_peer.start({"ip", "netns", "exec", ns->name, "socat", "-u", "TCP-LISTEN:8452,reuseaddr",
                                   "OPEN:" + received + ",creat,append"},
                                  (folder.folder / "socat.out").string(), (folder.folder / "socat.err").string()));
    ASSERT_TRUE(wait_until([&] { return listening(8452); }, seconds(5), milliseconds(20)));
    waiting_main_loop loop;
    ASSERT_TRUE(loop.started());
    {
        mutex_guard guard(ctrl_run_mutex);
        queue_web_request(0, str("event"), str("http"), str("127.0.0.1:8451"), str("/"), str("GET"), str(), str(),
                          take_answer, 30000, 30000);
        send_plain_text(0, {str("127.0.0.1"), 8452}, str("event record\r\n"));
    }
    EXPECT_TRUE(wait_until([&] { return read_text(heads_count).find("request") != std::string::npos; }, seconds(10),
                           milliseconds(50)));
    EXPECT_TRUE(wait_until([&] { return read_text(received) == "event record\r\n"; }, seconds(10),
                           milliseconds(50)));
}

TEST_F(http_client_peers, a_full_queue_drops_the_request_without_callback)
{
    {
        mutex_guard guard(ctrl_run_mutex);
        for (int i = 0; i < 501; i++)
            queue_web_request(0, str(i, 1), str("http"), str("127.0.0.1:8449"), str("/"), str("GET"), str(), str(),
                              take_answer, 300, 300);
        const std::string size = text_of(web_requests_size());
        EXPECT_EQ(size.substr(0, 4), "500 ") << size;
        EXPECT_NE(size.find(" 127.0.0.1:8449:501"), std::string::npos) << size;
        // The other scheme form is another entry with its own queue.
        send_web_get(0, str("other form"), str("http:nocert"), str("127.0.0.1:8449"), str("/"), take_answer);
    }
    EXPECT_TRUE(log.has("Too many webclient requests, dropping http://127.0.0.1:8449/"));
    ASSERT_TRUE(pump_until([] { return answered(501); }, seconds(30)));
    pump_until([] { return answered(502); }, milliseconds(300));
    EXPECT_EQ(answers().size(), 501u);
    // In its queue the requests ran in order; the dropped one never did.
    std::vector<std::string> queued;
    for (const answer& got : answers())
        if (got.context != "other form") queued.push_back(got.context);
    ASSERT_EQ(queued.size(), 500u);
    for (int i = 0; i < 500; i++) EXPECT_EQ(queued[size_t(i)], std::to_string(i));
}

TEST_F(http_client_peers, plain_texts_share_a_connection_until_it_closes)
{
    REQUIRE_PEER("socat");
    REQUIRE_PEER("/usr/bin/python3");
    const std::string received = (folder.folder / "received.txt").string();
    const auto listen = [&](peer_process& process) {
        return process.start({"ip", "netns", "exec", ns->name, "socat", "-u", "TCP-LISTEN:8450,reuseaddr",
                              "OPEN:" + received + ",creat,append"},
                             (folder.folder / "socat.out").string(), (folder.folder / "socat.err").string()) &&
               wait_until([&] { return listening(8450); }, seconds(5), milliseconds(20));
    };
    ASSERT_TRUE(listen(peer));
    {
        mutex_guard guard(ctrl_run_mutex);
        send_plain_text(0, {str("127.0.0.1"), 8450}, str("first record\r\n"));
        send_plain_text(0, {str("127.0.0.1"), 8450}, str("second record\r\n"));
    }
    // socat without fork takes one connection: both texts came over it.
    ASSERT_TRUE(pump_until([&] { return read_text(received) == "first record\r\nsecond record\r\n"; }, seconds(10)))
        << read_text(received);
    peer.stop(SIGTERM);
    ASSERT_TRUE(pump_until([] { return plain_client_entries() == 0; }, seconds(10)));
    EXPECT_TRUE(log.has("127.0.0.1:8450: Lost TCP connection"));
    ASSERT_TRUE(listen(peer));
    {
        mutex_guard guard(ctrl_run_mutex);
        send_plain_text(0, {str("127.0.0.1"), 8450}, str("third record\r\n"));
    }
    EXPECT_TRUE(pump_until([&] { return read_text(received).find("third record") != std::string::npos; },
                           seconds(10)));

    // A peer whose queue is full drops the SYN: the connect ends after
    // plain_connect_timeout, and the text is said to be lost.
    ASSERT_TRUE(start_python(second_peer, {"full-backlog", "8451"}, "backlog"));
    set_registry_value(setting::plain_connect_timeout, str("300"));
    {
        mutex_guard guard(ctrl_run_mutex);
        send_plain_text(0, {str("127.0.0.1"), 8451}, str("lost record\r\n"));
    }
    EXPECT_TRUE(pump_until([&] { return log.has("127.0.0.1:8451: No connection in time, 13 bytes of text lost"); },
                           seconds(10)));
    set_registry_value(setting::plain_connect_timeout, str());
}

// Every request and text is sent for someone (an action URL, a CRM, a record
// delivery); aimed at a port this server listens on, at any address of the
// host, it never connects: it would arrive from the server's own address,
// which the server's faces may trust.
TEST_F(http_client_peers, nothing_is_sent_to_a_listening_port_of_this_server)
{
    {
        mutex_guard guard(ctrl_run_mutex);
        http_set_port2(str("127.0.0.1:8453"), false, web_service);
        ASSERT_EQ(web_listeners.size(), 1u);
        // Long bounds: a connection the listener took would end in 408.
        for (const char* address : {"127.0.0.1:8453", "127.0.0.2:8453", "[::1]:8453", "0.0.0.0:8453"})
            queue_web_request(0, str(address), str("http"), str(address), str("/soap"), str("POST"),
                              str("<DBSet/>"), str(), take_answer, 5000, 5000);
        send_plain_text(0, {str("127.0.0.1"), 8453}, str("POST /soap HTTP/1.1\r\n\r\n"));
        EXPECT_TRUE(answers().empty());
    }
    ASSERT_TRUE(pump_until([] { return answered(4); }, seconds(20)));
    for (const answer& got : answers()) EXPECT_EQ(got.status, 500) << got.context;
    for (const char* line : {"http:127.0.0.1:8453: Refused to connect to 127.0.0.1 port 8453, a listening port of "
                             "this server itself",
                             "http:[::1]:8453: Refused to connect to ::1 port 8453, a listening port of this "
                             "server itself",
                             "127.0.0.1:8453: Refused to connect to 127.0.0.1:8453, a listening port of this "
                             "server itself"})
        EXPECT_TRUE(log.has(line)) << line;
    // No connection reached the listener, not even one waiting to be taken.
    const std::string queued = ns->run("ss -Hltn sport = :8453");
    EXPECT_NE(queued.find("LISTEN 0 "), std::string::npos) << queued;
    EXPECT_EQ(ns->run("ss -Htn state all dport = :8453"), "");
    mutex_guard guard(ctrl_run_mutex);
    web_listeners.clear();
    web_listeners_changed();
}

// The same listening port spelled otherwise: 65536 more or less (whose low
// 16 bits are that port), signed, with junk. Each is refused in words
// before any check or connect, and answered as an address that names no
// server.
TEST_F(http_client_peers, a_port_spelled_otherwise_is_refused_in_words)
{
    const char* const spelled[] = {"127.0.0.1:73989", "127.0.0.1:-57083", "127.0.0.1:+8453", "127.0.0.1:8453x",
                                   "127.0.0.1:"};
    {
        mutex_guard guard(ctrl_run_mutex);
        http_set_port2(str("127.0.0.1:8453"), false, web_service);
        ASSERT_EQ(web_listeners.size(), 1u);
        for (const char* address : spelled)
            queue_web_request(0, str(address), str("http"), str(address), str("/soap"), str("POST"),
                              str("<DBSet/>"), str(), take_answer, 5000, 5000);
        web_get_url(0, str("url"), str("http://127.0.0.1:73989/soap"), take_answer);
        EXPECT_TRUE(answers().empty());
    }
    const size_t expected = std::size(spelled) + 1;
    ASSERT_TRUE(pump_until([&] { return answered(int(expected)); }, seconds(20)));
    for (const answer& got : answers()) EXPECT_EQ(got.status, 404) << got.context;
    for (const char* line :
         {"http:127.0.0.1:73989: Refused to connect: port 73989 is not a port number from 1 to 65535",
          "http:127.0.0.1:-57083: Refused to connect: port -57083 is not a port number from 1 to 65535",
          "http:127.0.0.1:+8453: Refused to connect: port +8453 is not a port number from 1 to 65535",
          "http:127.0.0.1:8453x: Refused to connect: port 8453x is not a port number from 1 to 65535",
          "http:127.0.0.1:: Refused to connect: 127.0.0.1: has no port after its colon"})
        EXPECT_TRUE(log.has(line)) << line;
    EXPECT_EQ(log.count_containing("Connect to 127.0.0.1"), 0);
    EXPECT_EQ(ns->run("ss -Htn state all dport = :8453"), "");
    mutex_guard guard(ctrl_run_mutex);
    web_listeners.clear();
    web_listeners_changed();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
