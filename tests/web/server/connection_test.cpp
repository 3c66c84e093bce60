// The connection object under the real main loop, in a namespace of its own,
// with a web server of the test's own: what a connection carries, requests
// kept alive one after another, the deadline of each request head, files and
// recordings streamed (recordings made by sox, fetched by curl and decoded by
// sox), held output, the order of destruction and the accept of everything
// pending, and the framing of request bodies.
#include "web/server/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/string/batched_writes.h"
#include "core/text/random.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "server/listening_ports.h"
#include "server/settings.h"
#include "tests/server/server_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/web/server/web_test_server.h"
#include "web/server/csta_input.h"
#include "web/server/input_budget.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using web_test::client;
using web_test::serve_until;
constexpr int64_t second = 1000000000;

void serve_once() REQUIRES(ctrl_run_mutex)
{
    run_server_cycle(10);
}

// Sends everything while the loop serves, so that a large input never waits
// on a server that is not reading.
bool send_while_serving(client& peer, const std::string& data) REQUIRES(ctrl_run_mutex)
{
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (sent < data.size()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        const ssize_t n = ::send(peer.fd, data.data() + sent, std::min<size_t>(65536, data.size() - sent),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += size_t(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        run_server_cycle(1);
    }
    return true;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

std::vector<int16_t> samples_of(const std::string& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
    return samples;
}

bool run(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    if (status != 0) ADD_FAILURE() << "failed: " << command;
    return status == 0;
}

std::vector<int16_t> sox_decode(const std::string& path)
{
    if (!run("sox " + path + " -t raw -r 8000 -c 1 -e signed-integer -b 16 " + path + ".raw")) return {};
    return samples_of(read_text(path + ".raw"));
}

// Signal to error in dB over the common length.
double snr_db(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded)
{
    const size_t n = std::min(source.size(), decoded.size());
    double signal = 0, error = 0;
    for (size_t i = 0; i < n; i++) {
        signal += double(source[i]) * source[i];
        const double d = double(source[i]) - decoded[i];
        error += d * d;
    }
    return error == 0 ? 200 : 10 * std::log10(signal / error);
}

class web_connection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("webconn"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        web_test::listen_on_loopback();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        web_test::stop_listening();
        rtimestamp_source = monotonic_clock;
        request_head_seconds = 15;
    }

    static http_request& only_connection()
    {
        EXPECT_EQ(http_requests.size(), 1u);
        return http_requests.begin()->second;
    }

    inline static suite_namespace ns;
    working_folder folder;
};

TEST_F(web_connection, the_first_bytes_tell_what_a_connection_carries)
{
    mutex_guard control(ctrl_run_mutex);
    bool ended = false;
    // Blank lines before the request line: still HTTP.
    client browser(8080);
    ASSERT_TRUE(browser.send_text("\r\n\r\nGET /echo HTTP/1.1\r\nHost: pbx\r\n\r\n"));
    EXPECT_NE(browser.read_until("echo 1", ended).find("200 OK"), std::string::npos);
    EXPECT_EQ(only_connection().kind, http_request::http);

    // Bytes of nothing known: the kind stays open and the bytes wait.
    client odd(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 2; }));
    http_request& waiting = http_requests.rbegin()->second;
    ASSERT_TRUE(odd.send_text(std::string("\x01\x02\x03", 3)));
    ASSERT_TRUE(serve_until([&] { return waiting.input.length() == 3; }));
    ASSERT_TRUE(odd.send_text("abc"));
    ASSERT_TRUE(serve_until([&] { return waiting.input.length() == 6; }));
    EXPECT_EQ(waiting.kind, http_request::unknown);

    // A CSTA frame (two zero bytes, the length, the invoke id, then XML):
    // CSTA, which has no services yet, so the connection ends.
    client csta(8080);
    ASSERT_TRUE(csta.send_text(text_of(csta_frame(str("0001"), str("<StartApplicationSession/>")))));
    csta.read_until("", ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(http_requests.size(), 2u);
}

TEST_F(web_connection, requests_on_a_kept_connection_are_answered_in_turn_each_with_a_fresh_status)
{
    mutex_guard control(ctrl_run_mutex);
    bool ended = false;
    client peer(8080);
    ASSERT_TRUE(peer.send_text("GET /refuse HTTP/1.1\r\nHost: pbx\r\n\r\n"));
    EXPECT_NE(peer.read_until("not here", ended).find("404 Not Found"), std::string::npos);
    ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\nHost: pbx\r\n\r\n"));
    EXPECT_NE(peer.read_until("echo 2", ended).find("200 OK"), std::string::npos);
    // The 404 of the request before is not this request's.
    EXPECT_EQ(web_test::code_on_entry, 200);
    // Two requests in one write: both answered, in order.
    ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n"));
    const std::string both = peer.read_until("echo 4", ended);
    EXPECT_LT(both.find("echo 3"), both.find("echo 4"));
    EXPECT_FALSE(ended);
    EXPECT_EQ(http_requests.size(), 1u);
    // HTTP/1.0, or a request that asks: the answer ends the connection.
    ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n"));
    EXPECT_NE(peer.read_until("", ended).find("Connection: close"), std::string::npos);
    EXPECT_TRUE(ended);
    // A request behind the one that closes is not answered.
    client old(8080);
    ASSERT_TRUE(old.send_text("GET /echo HTTP/1.0\r\n\r\nGET /echo HTTP/1.0\r\n\r\n"));
    const std::string once = old.read_until("", ended);
    EXPECT_NE(once.find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_EQ(once.find("HTTP/1.0 200 OK", once.find("HTTP/1.0 200 OK") + 1), std::string::npos);
    EXPECT_TRUE(ended);
}

// The deadline for a head starts again with each answer: a client asking
// every ten seconds keeps its connection; one that stops half-way through a
// head loses it fifteen seconds after its last answer.
TEST_F(web_connection, the_deadline_for_a_request_head_starts_again_with_each_answer)
{
    mutex_guard control(ctrl_run_mutex);
    system_log_capture log({log_category::WEBSERVER});
    fake_now_ns = 4000000 * second;
    rtimestamp_source = fake_clock;
    bool ended = false;
    client peer(8080);
    for (int i = 1; i <= 6; i++) {
        ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\nHost: pbx\r\n\r\n"));
        EXPECT_NE(peer.read_until("echo " + std::to_string(i), ended).find("200 OK"), std::string::npos) << i;
        fake_now_ns += 10 * second;
        run_due_timers();
        ASSERT_EQ(http_requests.size(), 1u) << i;
    }
    const int32_t id = http_requests.begin()->first;
    // The last answer came ten seconds ago; half a head changes nothing.
    ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\nHo"));
    ASSERT_TRUE(serve_until([&] { return !http_requests.begin()->second.input.empty(); }));
    fake_now_ns += 4 * second;
    run_due_timers();
    EXPECT_EQ(http_requests.size(), 1u);
    fake_now_ns += 1 * second;
    run_due_timers();
    EXPECT_TRUE(http_requests.empty());
    EXPECT_EQ(log.level_of("HTTP connection " + std::to_string(id) + " sent no complete request within 15 s"), 5);
    peer.read_until("", ended);
    EXPECT_TRUE(ended);
}

TEST_F(web_connection, idle_time_outs_of_many_connections_end_each_at_its_latest_arming_on_one_timer)
{
    mutex_guard control(ctrl_run_mutex);
    fake_now_ns = 4500000 * second;
    rtimestamp_source = fake_clock;
    run_due_timers();
    const int queued_before = http_thread_queue.size();
    // Second of the test, connection, seconds armed (-1 disarms).
    const struct {
        int at;
        int32_t id;
        int seconds;
    } armings[] = {
        {0, 101, 10},                             // once
        {0, 102, 10}, {8, 102, 10},               // later again: its first entry puts it back
        {0, 103, 30}, {2, 103, 5},                // earlier: passes its first entry
        {0, 104, 20}, {5, 104, -1},               // disarmed: its entry lapses
        {0, 105, 20}, {5, 105, -1}, {6, 105, 30}, // disarmed, then armed beyond the old entry
        {0, 106, 0},                              // at once
        {3, 107, 4},  {4, 107, 4},  {5, 107, 4},  // kept reading
    };
    // The second at whose timers each connection is gone; 0 for none.
    const std::map<int32_t, int> ends = {{101, 10}, {102, 18}, {103, 7}, {104, 0}, {105, 36}, {106, 0}, {107, 9}};
    for (const auto& [id, end] : ends) http_requests[id].id = id;
    for (int t = 0; t <= 40; t++) {
        for (const auto& a : armings) {
            if (a.at != t) continue;
            http_request& request = http_requests.at(a.id);
            if (a.seconds < 0) request.idle_timer.clear();
            else set_streaming_timeout(request, a.seconds);
        }
        run_due_timers();
        for (const auto& [id, end] : ends) {
            const bool gone = end > 0 ? t >= end : id == 106;
            EXPECT_EQ(http_requests.count(id) == 0, gone) << "connection " << id << " at second " << t;
        }
        // Every armed deadline waits on the one timer.
        EXPECT_LE(http_thread_queue.size(), queued_before + 1) << t;
        fake_now_ns += second;
    }
    EXPECT_TRUE(http_requests.count(104));
    EXPECT_FALSE(http_requests.at(104).idle_timer.pending());
    delete_connection(104);
    EXPECT_EQ(http_thread_queue.size(), queued_before);
}

TEST_F(web_connection, a_streamed_file_arrives_whole_and_an_empty_one_ends_at_once)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string content = text_of(random_bytes(300000));
    write_text("big.bin", content);
    write_text("empty.bin", "");
    bool ended = false;
    client peer(8080);
    ASSERT_TRUE(peer.send_text("GET /file/empty.bin HTTP/1.1\r\n\r\n"));
    EXPECT_NE(peer.read_until("Content-Type: application/octet-stream\r\n\r\n", ended).find("Content-Length: 0\r\n"),
              std::string::npos);
    ASSERT_TRUE(serve_until([] { return !only_connection().streaming(); }));
    // The connection waits for its next request.
    EXPECT_TRUE(only_connection().request_deadline_pending());

    ASSERT_TRUE(peer.send_text("GET /file/big.bin HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(serve_until([] { return only_connection().streamed_fd() >= 0; }));
    // While it streams no head is awaited, and the idle time is the stream's.
    EXPECT_FALSE(only_connection().request_deadline_pending());
    const std::string header = "Content-Type: application/octet-stream\r\n\r\n";
    // The head may come in one read with the first bytes of the body: what
    // follows the head is body.
    const std::string head = peer.read_until(header, ended);
    EXPECT_NE(head.find("Content-Length: 300000\r\n"), std::string::npos);
    const size_t body_start = head.find(header);
    ASSERT_NE(body_start, std::string::npos);
    peer.received = head.substr(body_start + header.size()) + peer.received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (peer.received.size() < content.size() && !ended && std::chrono::steady_clock::now() < deadline) {
        run_server_cycle(10);
        pollfd p{peer.fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) continue;
        char buffer[65536];
        const ssize_t n = recv(peer.fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        peer.received.append(buffer, size_t(n));
    }
    EXPECT_TRUE(peer.received == content);
    ASSERT_TRUE(serve_until([] { return !only_connection().streaming(); }));
    EXPECT_TRUE(only_connection().request_deadline_pending());
    ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\n\r\n"));
    EXPECT_NE(peer.read_until("echo 3", ended).find("200 OK"), std::string::npos);
}

TEST_F(web_connection, recordings_stream_as_16_bit_wav_that_sox_decodes_to_the_source)
{
    mutex_guard control(ctrl_run_mutex);
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sox");
    std::filesystem::create_directories("recordings");
    ASSERT_TRUE(run("sox -n -r 8000 -c 1 -e signed-integer -b 16 -t raw source.raw synth 4 sine 300-1800 vol 0.5"));
    const std::vector<int16_t> source = samples_of(read_text("source.raw"));
    const struct {
        const char* name;
        const char* encoding;
        double min_snr_db;
    } cases[] = {
        {"pcm", "-e signed-integer -b 16", 100},
        {"ulaw", "-e u-law", 30},
        // GSM 06.10 keeps the spectrum, not the waveform sample by sample.
        {"gsm", "-e gsm-full-rate", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = std::string("recordings/") + c.name + ".wav";
        ASSERT_TRUE(run(std::string("sox -t raw -r 8000 -c 1 -e signed-integer -b 16 source.raw -r 8000 -c 1 ") +
                        c.encoding + " " + stored));
        const std::string fetched = folder.folder.string() + "/" + c.name + "-fetched.wav";
        const std::string headers = folder.folder.string() + "/" + c.name + "-headers.txt";
        const peer_result curl = run_peer_while(
            ns->inside("curl -s --max-time 20 -D " + headers + " -o " + fetched +
                       " -w '%{size_download}' http://127.0.0.1:8080/wav/" + stored),
            serve_once);
        ASSERT_EQ(curl.status, 0);
        const std::string head = read_text(headers);
        const size_t length_at = head.find("Content-Length: ");
        ASSERT_NE(length_at, std::string::npos) << head;
        const long announced = std::stol(head.substr(length_at + 16));
        EXPECT_EQ(std::to_string(announced), curl.output);
        EXPECT_EQ(long(std::filesystem::file_size(fetched)), announced);

        const std::vector<int16_t> streamed = sox_decode(fetched);
        // The stream is what sox itself makes of the stored file, up to the
        // last whole GSM block, and near the source within the codec's error.
        std::vector<int16_t> by_sox = sox_decode(stored);
        ASSERT_LE(streamed.size(), by_sox.size());
        ASSERT_GT(streamed.size() + 320, by_sox.size());
        by_sox.resize(streamed.size());
        EXPECT_TRUE(streamed == by_sox);
        EXPECT_GT(snr_db(source, streamed), c.min_snr_db);
    }
    // A name outside the working folder is never opened.
    write_text("../outside.wav", read_text("recordings/pcm.wav"));
    bool ended = false;
    client peer(8080);
    ASSERT_TRUE(peer.send_text("GET /wav/../outside.wav HTTP/1.1\r\n\r\n"));
    EXPECT_NE(peer.read_until("no such recording", ended).find("404"), std::string::npos);
    std::filesystem::remove("../outside.wav");
}

TEST_F(web_connection, held_output_waits_for_its_timer_and_a_deleted_connection_leaves_no_timer_behind)
{
    mutex_guard control(ctrl_run_mutex);
    fake_now_ns = 5000000 * second;
    rtimestamp_source = fake_clock;
    // Time-outs left by earlier tests' connections come up and lapse.
    run_due_timers();
    const int queued_before = http_thread_queue.size();
    client peer(8080);
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1; }));
    http_request& request = only_connection();
    slowdown(request, 5);
    request.send(str("held back"));
    for (int i = 0; i < 5; i++) run_server_cycle(10);
    pollfd p{peer.fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    fake_now_ns += 5 * second;
    run_due_timers();
    bool ended = false;
    EXPECT_EQ(peer.read_until("held back", ended), "held back");

    // Idle, head deadline and slowdown armed (the deadlines of every
    // connection share one timer): deleting the last connection takes every
    // one of them off the queue, so none can call back into it.
    slowdown(request, 5);
    EXPECT_TRUE(request.idle_timer.pending());
    EXPECT_TRUE(request.request_deadline_pending());
    EXPECT_EQ(http_thread_queue.size(), queued_before + 2);
    delete_connection(request.id);
    EXPECT_EQ(http_thread_queue.size(), queued_before);
    fake_now_ns += 3600 * second;
    run_due_timers();
    EXPECT_TRUE(http_requests.empty());
}

// Holds the batch writer before its next round while closed.
struct writer_gate {
    std::mutex guard;
    std::condition_variable changed;
    bool open = true;

    static writer_gate& get()
    {
        static writer_gate gate;
        return gate;
    }
    static void wait_open()
    {
        writer_gate& g = get();
        std::unique_lock<std::mutex> lock(g.guard);
        g.changed.wait(lock, [&] { return g.open; });
    }
    void set(bool is_open)
    {
        std::lock_guard<std::mutex> lock(guard);
        open = is_open;
        changed.notify_all();
    }
};

TEST_F(web_connection, an_answer_resting_on_handed_off_writes_waits_until_they_are_durable)
{
    mutex_guard control(ctrl_run_mutex);
    fake_now_ns = 6500000 * second;
    rtimestamp_source = fake_clock;
    writer_gate& gate = writer_gate::get();
    gate.set(false);
    batch_round_hook = writer_gate::wait_open;
    client peer(8080);
    ASSERT_TRUE(peer.send_text("GET /written HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(serve_until([] { return web_test::handled == 1; }));
    // Neither the answer nor the one behind it goes while the file waits.
    EXPECT_TRUE(peer.quiet());
    run_due_timers();
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(web_test::handled, 1);
    EXPECT_FALSE(std::filesystem::exists("written.txt"));
    gate.set(true);
    flush_handed_off_writes();
    batch_round_hook = nullptr;
    EXPECT_EQ(read_text("written.txt"), "written");
    // The writer's hook wakes the loop, which sends the answer and takes
    // the request behind it.
    ASSERT_TRUE(serve_until([] {
        run_due_timers();
        return only_connection().writes_ticket == 0;
    }));
    bool ended = false;
    const std::string both = peer.read_until("echo 2", ended);
    EXPECT_NE(both.find("200 OK"), std::string::npos);
    EXPECT_LT(both.find("written"), both.find("echo 2"));
    EXPECT_FALSE(ended);

    // Without a gate the answer follows its write at once.
    ASSERT_TRUE(peer.send_text("GET /written HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(serve_until([] {
        run_due_timers();
        return web_test::handled == 3 && only_connection().writes_ticket == 0;
    }));
    EXPECT_NE(peer.read_until("written", ended).find("200 OK"), std::string::npos);
}

TEST_F(web_connection, a_head_without_its_end_beyond_the_bound_is_refused)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080);
    ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\nX-Filler: " + std::string(70000, 'a')));
    bool ended = false;
    const std::string answer = peer.read_until("</body></html>\r\n", ended);
    EXPECT_EQ(answer.find("HTTP/1.1 413 Request entity too large\r\n"), 0u);
    EXPECT_NE(answer.find("The request was too long"), std::string::npos);
    EXPECT_FALSE(ended);
    // The rest of that head, and anything after it, is dropped.
    ASSERT_TRUE(peer.send_text("\r\n\r\nGET /echo HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(web_test::handled, 0);
}

TEST_F(web_connection, requests_reach_the_web_server_whole_and_in_order_behind_held_and_streamed_answers)
{
    mutex_guard control(ctrl_run_mutex);
    fake_now_ns = 6000000 * second;
    rtimestamp_source = fake_clock;
    bool ended = false;
    client peer(8080);
    // A body in three writes: the web server sees the request once, whole.
    ASSERT_TRUE(peer.send_text("POST /body HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello"));
    ASSERT_TRUE(serve_until([] { return http_requests.size() == 1 && !only_connection().input.empty(); }));
    ASSERT_TRUE(peer.send_text(" wor"));
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(web_test::handled, 0);
    ASSERT_TRUE(peer.send_text("ldGET /echo HTTP/1.1\r\n\r\n"));
    const std::string both = peer.read_until("echo 2", ended);
    EXPECT_NE(both.find("Content-Length: 11\r\n\r\nhello world"), std::string::npos);
    EXPECT_LT(both.find("hello world"), both.find("echo 2"));

    // Behind an answer held back for two seconds: the request behind it
    // waits for the held answer to be written, then follows it.
    ASSERT_TRUE(peer.send_text("GET /hold HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(serve_until([] { return web_test::handled == 3; }));
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(web_test::handled, 3);
    fake_now_ns += 2 * second;
    run_due_timers();
    const std::string held = peer.read_until("echo 4", ended);
    EXPECT_LT(held.find("held"), held.find("echo 4"));

    // Behind a streamed file: every byte of the file, then the next answer.
    const std::string content = text_of(random_bytes(300000));
    write_text("big.bin", content);
    ASSERT_TRUE(peer.send_text("GET /file/big.bin HTTP/1.1\r\n\r\nGET /echo HTTP/1.1\r\n\r\n"));
    const std::string head = peer.read_until("Content-Type: application/octet-stream\r\n\r\n", ended);
    EXPECT_NE(head.find("Content-Length: 300000\r\n"), std::string::npos);
    EXPECT_TRUE(peer.read_bytes(content.size(), ended) == content);
    EXPECT_NE(peer.read_until("echo 6", ended).find("200 OK"), std::string::npos);
    EXPECT_FALSE(ended);
}

TEST_F(web_connection, an_answer_ends_the_connection_only_where_http_says_it_does)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* request;
        const char* answer;
        bool closes;
    } cases[] = {
        {"GET /echo HTTP/1.1\r\n\r\n", "200 OK", false},
        {"GET /echo HTTP/1.0\r\n\r\n", "200 OK", true},
        {"GET /echo HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", "200 OK", false},
        {"GET /echo HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", "200 OK", true},
        // No version, or one this server does not speak (a SIP request on
        // the web port): refused, and nothing behind it is read.
        {"GET /echo\r\n\r\n", "400 Bad Request", true},
        {"OPTIONS sip:40@127.0.0.1 SIP/2.0\r\nl: 0\r\n\r\nGET /echo HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
         true},
        {"MESSAGE sip:40@127.0.0.1 SIP/2.0\r\nContent-Length: 0\r\n\r\nGET /echo HTTP/1.1\r\n\r\n",
         "HTTP/1.1 400 Bad Request", true},
        {"GET /echo HTTP/1.1\r\nnot a field\r\n\r\nGET /echo HTTP/1.1\r\n\r\n", "400 Bad Request", true},
        // A length that is no number leaves no way to find the next request.
        {"POST /body HTTP/1.1\r\nContent-Length: 12abc\r\n\r\nGET /echo HTTP/1.1\r\n\r\n", "400 Bad Request", true},
        {"POST /body HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400 Bad Request", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const int before = web_test::handled;
        client peer(8080);
        ASSERT_TRUE(peer.send_text(c.request));
        bool ended = false;
        const std::string answer =
            peer.read_until(c.closes ? std::string() : "echo " + std::to_string(before + 1), ended);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        if (c.closes) EXPECT_TRUE(ended);
        else EXPECT_TRUE(peer.quiet());
        EXPECT_EQ(web_test::handled, before + (std::string(c.answer) == "200 OK" ? 1 : 0));
    }
}

// Every body framing a proxy in front could read otherwise than this server
// is refused and the connection closed, so that no text behind it is taken
// for a request of its own; a chunked body is decoded into one request.
TEST_F(web_connection, each_request_is_framed_once_and_a_head_that_two_readers_could_frame_otherwise_ends_the_connection)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string chunked = "POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string next = "POST /body HTTP/1.1\r\nContent-Length: 4\r\n\r\nnext";
    const struct {
        const char* name;
        std::string request;
        std::vector<std::string> answers;
        // The connection ends after the answers; otherwise the last answer
        // ends with this text and nothing follows it.
        bool closes;
        std::string last_text;
    } cases[] = {
        {"an empty chunked body", chunked + "0\r\n\r\n", {"200 OK"}, false, "Content-Length: 0\r\n\r\n"},
        {"chunks", chunked + "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-Sum: 1\r\n\r\n", {"200 OK"}, false,
         "hello world"},
        {"a chunked body and the next request behind it", chunked + "0\r\n\r\n" + next, {"200 OK", "200 OK"},
         false, "next"},
        {"SIP's compact length is no length in HTTP", "POST /body HTTP/1.1\r\nl: 4\r\n\r\n" + next,
         {"200 OK", "200 OK"}, false, "next"},
        {"a coding and a length",
         "POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + next,
         {"400 Bad Request"}, true, ""},
        {"a coding that is not chunked", "POST /body HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n" + next,
         {"400 Bad Request"}, true, ""},
        {"a coding before chunked",
         "POST /body HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + next,
         {"501 Not Implemented"}, true, ""},
        {"a coding in HTTP/1.0", "POST /body HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next,
         {"400 Bad Request"}, true, ""},
        {"lengths that differ", "POST /body HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 40\r\n\r\n" + next,
         {"400 Bad Request"}, true, ""},
        {"a length past 64 bits", "POST /body HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n" + next,
         {"400 Bad Request"}, true, ""},
        {"a chunk that is none", chunked + "4\r\nnext-and-more\r\n0\r\n\r\n" + next, {"400 Bad Request"}, true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = web_test::handled;
        {
            client peer(8080);
            ASSERT_TRUE(peer.send_text(c.request));
            bool ended = false;
            const std::string answer = peer.read_until(c.closes ? std::string() : c.last_text, ended);
            EXPECT_EQ(count_of(answer, "HTTP/1."), c.answers.size()) << answer;
            size_t at = 0;
            for (const auto& status : c.answers) {
                at = answer.find(" " + status + "\r\n", at);
                EXPECT_NE(at, std::string::npos) << status;
            }
            if (c.closes) {
                EXPECT_TRUE(ended);
                EXPECT_EQ(web_test::handled, before);
            } else {
                EXPECT_FALSE(ended);
                EXPECT_TRUE(peer.quiet());
                EXPECT_EQ(web_test::handled, before + int(c.answers.size()));
            }
        }
        ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    }

    // The web server is handed the decoded body under a head that frames
    // it by its length alone.
    client peer(8080);
    ASSERT_TRUE(peer.send_text(chunked + "5\r\nhello\r\n0\r\n\r\n"));
    bool ended = false;
    peer.read_until("hello", ended);
    const std::string head = text_of(only_connection().headers);
    EXPECT_NE(head.find("Content-Length: 5\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
}

TEST_F(web_connection, a_chunked_body_is_held_to_the_limits_of_an_announced_one)
{
    mutex_guard control(ctrl_run_mutex);
    // The limit of a signed-in sender is then the least there is.
    set_registry_value(setting::max_tcp_length, str());
    const str signed_in("signedin000000000003");
    http_sessions[signed_in].type = session::user;
    // A body of that many bytes ending in "END", in chunks of 64 KiB.
    const auto chunked_post = [](const std::string& cookie, int64_t length) {
        std::string body(size_t(length - 3), 'x');
        body += "END";
        std::string wire = "POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" +
                           (cookie.empty() ? std::string() : "Cookie: session=" + cookie + "\r\n") + "\r\n";
        char size_line[32];
        for (size_t at = 0; at < body.size(); at += 65536) {
            const size_t piece = std::min<size_t>(65536, body.size() - at);
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece);
            wire += size_line + body.substr(at, piece) + "\r\n";
        }
        return wire + "0\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string request;
        bool refused;
    } cases[] = {
        {"a stranger's body at its bound", chunked_post("", stranger_body_bytes), false},
        {"a stranger's body one byte over", chunked_post("", stranger_body_bytes + 1), true},
        {"a signed-in sender's larger body", chunked_post(text_of(signed_in), 300000), false},
        {"a signed-in sender's body over the limit", chunked_post(text_of(signed_in), 1048577), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = web_test::handled;
        {
            client peer(8080);
            ASSERT_NE(web_test::accept_newest(1), nullptr);
            bool ended = false;
            if (c.refused) {
                // The refusal may come before all of the body is sent.
                send_while_serving(peer, c.request);
                const std::string answer = peer.read_until("</body></html>\r\n", ended);
                EXPECT_EQ(count_of(answer, "413 Request entity too large"), 1u) << answer.substr(0, 200);
                EXPECT_EQ(web_test::handled, before);
                EXPECT_TRUE(only_connection().chunked_input == nullptr);
            } else {
                ASSERT_TRUE(send_while_serving(peer, c.request));
                const std::string answer = peer.read_until("END", ended);
                EXPECT_EQ(answer.find("HTTP/1.1 200 OK"), 0u) << answer.substr(0, 200);
                EXPECT_EQ(web_test::handled, before + 1);
            }
        }
        ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    }
    http_sessions.erase(signed_in);
}

TEST_F(web_connection, input_beyond_the_limit_is_refused_once_and_then_dropped)
{
    mutex_guard control(ctrl_run_mutex);
    // A signed-in session's connection: the limit is the setting's.
    const str signed_in("signedin000000000001");
    http_sessions[signed_in].type = session::user;
    const std::string announcing =
        "POST /body HTTP/1.1\r\nCookie: session=" + text_of(signed_in) + "\r\nContent-Length: 2000000\r\n\r\n";
    const struct {
        const char* name;
        const char* max_tcp_length;
        std::string input;
        bool refused;
    } cases[] = {
        // Bytes of no known kind pile up until the limit.
        {"one over the limit", "", std::string(1048577, 'x'), true},
        {"at the limit", "", std::string(1048576, 'x'), false},
        {"a larger limit from the setting", "5000000", std::string(1048577, 'x'), false},
        {"a setting below the limit", "1000", std::string(1048577, 'x'), true},
        // A request whose announced body the limit cannot hold: refused at
        // once, without waiting for the body.
        {"an announced body", "", announcing, true},
        {"an announced body within the setting", "5000000", announcing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_registry_value(setting::max_tcp_length, str(c.max_tcp_length));
        const int before = web_test::handled;
        {
        client peer(8080);
        http_request* connection = web_test::accept_newest(1);
        ASSERT_NE(connection, nullptr);
        connection->set_session(signed_in);
        ASSERT_TRUE(send_while_serving(peer, c.input));
        bool ended = false;
        if (c.refused) {
            std::string answer = peer.read_until("</body></html>\r\n", ended);
            // Whatever comes afterwards is read and dropped, unanswered.
            ASSERT_TRUE(peer.send_text("GET /echo HTTP/1.1\r\n\r\n"));
            EXPECT_TRUE(peer.quiet());
            EXPECT_EQ(count_of(answer, "413 Request entity too large"), 1u);
            EXPECT_NE(answer.find("<h1>The request was too long</h1>"), std::string::npos);
            EXPECT_EQ(connection->response_code, 413);
            EXPECT_TRUE(connection->input.empty());
        } else {
            EXPECT_TRUE(serve_until([&] { return connection->input.length() == int(c.input.size()); }));
            EXPECT_TRUE(peer.quiet());
        }
        EXPECT_FALSE(ended);
        EXPECT_EQ(http_requests.size(), 1u);
        EXPECT_EQ(web_test::handled, before);
        }
        // The client's close ends the connection.
        ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    }
    http_sessions.erase(signed_in);
}

TEST_F(web_connection, a_sender_not_signed_in_is_held_to_a_small_budget)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::max_tcp_length, str("5000000"));
    const str visitor("visitor0000000000001");
    const str signed_in("signedin000000000002");
    http_sessions[visitor].type = session::not_logged_in;
    http_sessions[signed_in].type = session::domain_admin;
    const auto post = [](const std::string& cookie, int64_t length) {
        return "POST /body HTTP/1.1\r\n" + (cookie.empty() ? std::string() : "Cookie: session=" + cookie + "\r\n") +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    const struct {
        const char* name;
        std::string head;
        bool refused;
    } cases[] = {
        {"a body of the bound without a cookie", post("", stranger_body_bytes), false},
        {"one byte more", post("", stranger_body_bytes + 1), true},
        {"a visitor's session is nobody signed in", post(text_of(visitor), 2000000), true},
        {"a session that does not exist", post("nosuchsession0000001", 2000000), true},
        {"a signed-in session reads up to the setting", post(text_of(signed_in), 2000000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            client peer(8080);
            http_request* connection = web_test::accept_newest(1);
            ASSERT_NE(connection, nullptr);
            ASSERT_TRUE(peer.send_text(c.head));
            bool ended = false;
            if (c.refused) {
                // Refused from the head, before a byte of the body came.
                const std::string answer = peer.read_until("</body></html>\r\n", ended);
                EXPECT_NE(answer.find("413 Request entity too large"), std::string::npos) << answer;
                EXPECT_TRUE(connection->input.empty());
            } else {
                EXPECT_TRUE(peer.quiet());
                EXPECT_EQ(connection->response_code, 200);
            }
        }
        ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    }

    // Bytes that make no request yet: a connection not signed in holds at
    // most stranger_input_bytes; the strangers of one address together at
    // most stranger_source_bytes, then the next is refused with 503.
    {
        client over(8080);
        ASSERT_NE(web_test::accept_newest(1), nullptr);
        ASSERT_TRUE(send_while_serving(over, std::string(stranger_input_bytes + 1, 'x')));
        bool ended = false;
        EXPECT_NE(over.read_until("</body></html>\r\n", ended).find("413"), std::string::npos);
    }
    ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    std::vector<std::unique_ptr<client>> holders;
    const int fit = int(stranger_source_bytes / stranger_input_bytes);
    for (int i = 0; i < fit; i++) {
        holders.push_back(std::make_unique<client>(8080));
        http_request* connection = web_test::accept_newest(size_t(i + 1));
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(send_while_serving(*holders.back(), std::string(stranger_input_bytes, 'x')));
        ASSERT_TRUE(serve_until([&] { return connection->input.length() == int(stranger_input_bytes); }));
    }
    {
        client one_more(8080);
        ASSERT_NE(web_test::accept_newest(size_t(fit + 1)), nullptr);
        ASSERT_TRUE(one_more.send_text("G"));
        bool ended = false;
        const std::string answer = one_more.read_until("", ended);
        EXPECT_NE(answer.find("503 Service Unavailable"), std::string::npos) << answer;
        EXPECT_TRUE(ended);
    }
    // A signed-in sender is not held by the strangers' cap.
    {
        client known(8080);
        http_request* connection = web_test::accept_newest(size_t(fit + 1));
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(known.send_text(post(text_of(signed_in), 11) + "hello world"));
        bool ended = false;
        EXPECT_NE(known.read_until("hello world", ended).find("200 OK"), std::string::npos);
    }
    // What the strangers held is let go with their connections.
    holders.clear();
    ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    {
        client later(8080);
        http_request* connection = web_test::accept_newest(1);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(send_while_serving(later, std::string(stranger_input_bytes, 'x')));
        EXPECT_TRUE(serve_until([&] { return connection->input.length() == int(stranger_input_bytes); }));
    }
    ASSERT_TRUE(serve_until([] { return http_requests.empty(); }));
    http_sessions.erase(visitor);
    http_sessions.erase(signed_in);
    set_registry_value(setting::max_tcp_length, str());
}

TEST_F(web_connection, a_ready_listener_gives_every_pending_connection_in_one_cycle)
{
    mutex_guard control(ctrl_run_mutex);
    std::vector<std::unique_ptr<client>> clients;
    for (int i = 0; i < 40; i++) clients.push_back(std::make_unique<client>(8080));
    run_server_cycle(1000);
    EXPECT_EQ(http_requests.size(), 40u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
