// The reply functions written on a real loopback connection and read by a
// plain client: the exact bytes of each reply, escaping of outside texts,
// files streamed to exactly their announced length, the output hold by
// redirect and slowdown on the test's clock, and the failure a challenge
// counts. The date, the Server line and content types by name as tables.
#include "web/server/replies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "media/audio/wav_stream.h"
#include "runtime/net/access_list.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/web/server/web_test_server.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using web_test::client;
using web_test::masked_dates;
using web_test::serve_until;
constexpr int64_t second = 1000000000;

std::string server_line()
{
    return std::string("Server: vantrel/") + vantrel_version + "\r\n";
}

// Bytes on the wire of an expected reply: each "<date>" stands for the 29
// characters of a date.
size_t wire_length(const std::string& expected)
{
    size_t length = expected.size();
    for (size_t at = expected.find("<date>"); at != std::string::npos; at = expected.find("<date>", at + 1))
        length += 29 - 6;
    return length;
}

std::string error_body(const std::string& heading, const std::string& detail)
{
    return "<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>" + heading + "</h1>\r\n<b>" + detail +
           "</b>\r\n<p>Please ask your system administrator to check the log file.</p>\r\n</body></html>\r\n";
}

TEST(web_reply_texts, dates_are_written_with_dashes_a_four_digit_year_and_gmt)
{
    const struct {
        int64_t seconds;
        const char* date;
    } cases[] = {
        {0, "Thu, 01-Jan-1970 00:00:00 GMT"},
        {1483607187, "Thu, 05-Jan-2017 09:06:27 GMT"},
        {951782400, "Tue, 29-Feb-2000 00:00:00 GMT"},
        {1700000000, "Tue, 14-Nov-2023 22:13:20 GMT"},
        {4102444799, "Thu, 31-Dec-2099 23:59:59 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_http_date(c.seconds), str(c.date)) << c.seconds;
    EXPECT_EQ(masked_dates("Date: " + text_of(format_http_date())), "Date: <date>");
}

TEST(web_reply_texts, content_types_follow_the_exact_ending_of_the_name)
{
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"logo.gif", "image/gif"},       {"photo.jpg", "image/jpeg"},          {"a.b.png", "image/png"},
        {"scan.tif", "image/tiff"},      {"chart.bmp", "image/bmp"},           {"favicon.ico", "image/x-icon"},
        {"site.css", "text/css"},        {"greeting.wav", "audio/wav"},        {"icon.svg", "image/svg+xml"},
        {"app.min.js", "application/javascript"},
        // Case and length count: the last four characters must be the ending.
        {"PHOTO.JPG", "application/octet-stream"}, {"photo.jpeg", "application/octet-stream"},
        {"script.JS", "application/octet-stream"},  {"js", "application/octet-stream"},
        {"", "application/octet-stream"},           {"notes.txt", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type(str(c.name)), str(c.type)) << c.name;
}

class web_replies : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("webreply"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        // The connection's timers run on the test's clock from the accept on;
        // the head deadline is out of the way of the holds measured here.
        fake_now_ns = 5000000 * second;
        rtimestamp_source = fake_clock;
        request_head_seconds = 600;
        web_test::listen_on_loopback();
        peer = std::make_unique<client>(8080);
        ASSERT_TRUE(peer->connected);
        request = web_test::accept_newest(1);
        ASSERT_NE(request, nullptr);
        request->http_version = str("HTTP/1.1");
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        peer.reset();
        web_test::stop_listening();
        rtimestamp_source = monotonic_clock;
        request_head_seconds = 15;
    }

    // What the client receives until it has the expected length.
    std::string receive(size_t length) REQUIRES(ctrl_run_mutex)
    {
        bool ended = false;
        return peer->read_bytes(length, ended);
    }

    inline static suite_namespace ns;
    working_folder folder;
    std::unique_ptr<client> peer;
    http_request* request = nullptr;
};

TEST_F(web_replies, each_reply_is_written_exactly_with_outside_texts_made_safe)
{
    mutex_guard control(ctrl_run_mutex);
    const std::string server = server_line();
    const std::string error_page = error_body("File &lt;img src=x&gt;.htm not found.",
                                              "say &quot;hi&quot; &amp; &apos;bye&apos;");
    const struct {
        const char* name;
        std::function<void(http_request&)> reply;
        std::string expected;
    } cases[] = {
        {"response", [](http_request& r) { r.send_response(404, str("Not Found"), str("text/plain"), str("gone")); },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\ngone"},
        {"response without cache",
         [](http_request& r) { r.send_response_nocache(200, str("Ok"), str("application/json"), str("{}")); },
         "HTTP/1.1 200 Ok\r\nCache-Control: no-cache\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
        {"content, neither stamp nor keep-alive",
         [](http_request& r) { r.send_content(str("abc"), str("text/css"), str(), false); },
         "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Length: 3\r\n" + server +
             "Cache-Control: no-cache\r\nContent-Type: text/css\r\n\r\nabc"},
        {"content with stamp and keep-alive",
         [](http_request& r) {
             r.send_content(str("abc"), str("image/png"), str("Thu, 05-Jan-2017 09:06:27 GMT"), true);
         },
         "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Length: 3\r\n" + server +
             "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\nLast-Modified: Thu, 05-Jan-2017 09:06:27 GMT\r\n"
             "Cache-Control: public\r\nContent-Type: image/png\r\n\r\nabc"},
        // The quotes of a parameter's value stay; a line end does not.
        {"content whose type has a quoted parameter",
         [](http_request& r) {
             r.send_content(str("x"), str("text/calendar;charset=\"utf-8\"\r\nX-Evil: 1"), str(), false);
         },
         "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Length: 1\r\n" + server +
             "Cache-Control: no-cache\r\nContent-Type: text/calendar;charset=\"utf-8\"X-Evil: 1\r\n\r\nx"},
        {"page with two cookies",
         [](http_request& r) {
             r.page_parts = {str("<p>"), str(""), str("x</p>")};
             r.set_cookies = {str("session=a1"), str("lang=en")};
             r.send_page(str("text/html"), str());
         },
         "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n"
         "Cache-Control: no-store\r\n" +
             server + "Set-Cookie: session=a1\r\nSet-Cookie: lang=en\r\nContent-Length: 8\r\n\r\n<p>x</p>"},
        // The cookies went with the page before; an attachment's name loses
        // what could end its quoted text or its line.
        {"second page as an attachment",
         [](http_request& r) {
             r.page_parts = {str("a;b\r\n")};
             r.send_page(str("application/csv"), str("list\".csv\r\nX-Evil: 1"));
         },
         "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Type: application/csv\r\nCache-Control: no-cache\r\n"
         "Cache-Control: no-store\r\n" +
             server + "Content-Disposition: attachment; filename=\"list.csvX-Evil: 1\"\r\nContent-Length: 5\r\n\r\na;b\r\n"},
        {"error page",
         [](http_request& r) {
             r.send_error_page(str("404 Not Found"), str("File <img src=x>.htm not found."), str("say \"hi\" & 'bye'"));
         },
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n"
         "Content-Length: " +
             std::to_string(error_page.size()) + "\r\n\r\n" + error_page},
        {"challenge",
         [](http_request& r) { r.send_unauthorized(str("pbx.example\"\r\nSet-Cookie: x=1"), 4); },
         "HTTP/1.1 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"pbx.exampleSet-Cookie: x=1\"\r\n"
         "Content-Type: text/plain\r\nContent-Length: 22\r\n\r\nUnauthorized request\r\n"},
        // Last: a connection that ends after its answer promises no more.
        {"content on a connection that then closes",
         [](http_request& r) {
             r.connection_close = true;
             r.send_content(str("abc"), str("text/css"), str(), true);
         },
         "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Length: 3\r\n" + server +
             "Connection: close\r\nCache-Control: no-cache\r\nContent-Type: text/css\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.reply(*request);
        EXPECT_EQ(masked_dates(receive(wire_length(c.expected))), c.expected);
        EXPECT_TRUE(peer->quiet());
        EXPECT_TRUE(request->page_parts.empty());
        EXPECT_TRUE(request->set_cookies.empty());
    }
}

TEST_F(web_replies, a_redirect_is_held_one_second_and_its_location_cannot_leave_its_place)
{
    mutex_guard control(ctrl_run_mutex);
    request->skip_depth = 3;
    request->send_redirect(str("/welcome.htm?a=1&b=\"><script>\r\nSet-Cookie: x"));
    EXPECT_EQ(request->skip_depth, 0);
    EXPECT_TRUE(peer->quiet());
    fake_now_ns += second - 1000000;
    run_due_timers();
    EXPECT_TRUE(peer->quiet());
    fake_now_ns += 1000000;
    run_due_timers();
    const std::string body = "<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
                             "automatically, please click <a href=\"/welcome.htm?a=1&amp;b=&quot;&gt;&lt;script&gt;\r\n"
                             "Set-Cookie: x\">here</a>\r\n</body></html>\r\n";
    const std::string expected = "HTTP/1.1 302 Moved Temporarily\r\nLocation: /welcome.htm?a=1&b=><script>Set-Cookie: x\r\n"
                                 "Content-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(receive(expected.size()), expected);
}

TEST_F(web_replies, held_output_waits_for_its_hold_while_input_is_still_read)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        int hold;
        int renew_after;  // a second slowdown this many seconds in, 0 for none
        int renew_hold;   // its length
        int64_t written_after_ms;
    } cases[] = {
        {0, 0, 0, 0},
        {-3, 0, 0, 0},
        {5, 0, 0, 5000},
        {1, 0, 0, 1000},
        // A second hold runs from its own call.
        {5, 3, 5, 8000},
        // A shorter one (a redirect's after a login's) does not cut it short.
        {5, 1, 1, 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hold);
        slowdown(*request, c.hold);
        request->send(str("answer"));
        if (c.renew_after > 0) {
            fake_now_ns += int64_t(c.renew_after) * second;
            run_due_timers();
            slowdown(*request, c.renew_hold);
        }
        if (c.written_after_ms > 0) {
            // Input still arrives and is buffered while the output waits.
            ASSERT_TRUE(peer->send_text("\x01"));
            ASSERT_TRUE(serve_until([&] { return request->input.length() == 1; }));
            request->input.clear();
            EXPECT_TRUE(peer->quiet());
            fake_now_ns += (c.written_after_ms - int64_t(c.renew_after) * 1000 - 1) * 1000000;
            run_due_timers();
            EXPECT_TRUE(peer->quiet());
            fake_now_ns += 1000000;
            run_due_timers();
        }
        EXPECT_EQ(receive(6), "answer");
        EXPECT_FALSE(request->suspended());
    }
}

TEST_F(web_replies, a_challenge_counts_a_failure_of_the_peer_address)
{
    mutex_guard control(ctrl_run_mutex);
    bw_clear_all();
    ASSERT_EQ(authentication_failures_size(), 0);
    request->send_unauthorized(str("pbx.example"), 16);
    EXPECT_EQ(authentication_failures_size(), 1);
    bool ended = false;
    EXPECT_NE(peer->read_until("Unauthorized request\r\n", ended).find("401 Unauthorized"), std::string::npos);
}

TEST_F(web_replies, a_file_streams_exactly_its_announced_length)
{
    mutex_guard control(ctrl_run_mutex);
    std::string content(70001, '\0');
    for (size_t i = 0; i < content.size(); i++) content[i] = char(i * 7 + i / 256);
    write_text("data.bin", content);
    const std::string head = "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Length: 70001\r\n" + server_line() +
                             "Content-Type: application/octet-stream\r\n\r\n";

    ASSERT_TRUE(request->send_file(str("data.bin"), str("application/octet-stream")));
    // Bytes the file gains after its head was sent are not part of the answer.
    write_text("data.bin", content + "appended later");
    const std::string got = receive(wire_length(head) + content.size());
    EXPECT_EQ(masked_dates(got.substr(0, got.size() - content.size())), head);
    EXPECT_TRUE(got.substr(got.size() - content.size()) == content);
    ASSERT_TRUE(serve_until([&] { return !request->streaming(); }));
    EXPECT_TRUE(peer->quiet());
    EXPECT_FALSE(request->connection_close);

    // Paths that are no regular file: nothing is sent and false comes back at
    // once (a FIFO would block an open that waited for a writer).
    std::filesystem::create_directory("folder");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    for (const char* path : {"folder", "pipe", "missing.bin"}) {
        EXPECT_FALSE(request->send_file(str(path), str("text/plain"))) << path;
        EXPECT_EQ(request->streamed_fd(), -1) << path;
    }
    EXPECT_TRUE(peer->quiet());

    // A file cut short after its head: the client cannot get the bytes it was
    // promised, so the connection ends after what there is. (As the web
    // server answers: the answer ends when the handler returns.)
    write_text("data.bin", content);
    request->answering = true;
    ASSERT_TRUE(request->send_file(str("data.bin"), str("application/octet-stream")));
    request->end_answer();
    ASSERT_EQ(truncate("data.bin", 100), 0);
    bool ended = false;
    const std::string shortened = peer->read_until("", ended);
    EXPECT_TRUE(ended);
    const size_t body_at = shortened.find("\r\n\r\n") + 4;
    EXPECT_EQ(masked_dates(shortened.substr(0, body_at)), head);
    EXPECT_TRUE(shortened.substr(body_at) == content.substr(0, 100));
}

TEST_F(web_replies, a_small_file_leaves_with_its_head_and_a_large_or_empty_one_streams)
{
    mutex_guard control(ctrl_run_mutex);
    // Sizes around the whole-file limit of one TLS record's plaintext.
    const struct {
        size_t size;
        bool whole;
    } cases[] = {{1, true}, {2048, true}, {16384, true}, {16385, false}, {0, false}};
    for (const auto& c : cases) {
        std::string content(c.size, '\0');
        for (size_t i = 0; i < content.size(); i++) content[i] = char(i * 13 + i / 251);
        write_text("small.bin", content);
        const std::string head = "HTTP/1.1 200 Ok\r\nDate: <date>\r\nContent-Length: " + std::to_string(c.size) +
                                 "\r\n" + server_line() + "Content-Type: application/octet-stream\r\n\r\n";
        request->answering = true;
        ASSERT_TRUE(request->send_file(str("small.bin"), str("application/octet-stream"))) << c.size;
        // A file sent whole holds no descriptor: what the file becomes
        // afterwards cannot reach this answer.
        EXPECT_EQ(request->streamed_fd() == -1, c.whole) << c.size;
        if (c.whole) write_text("small.bin", "changed after the answer");
        request->end_answer();
        const std::string got = receive(wire_length(head) + content.size());
        EXPECT_EQ(masked_dates(got.substr(0, got.size() - content.size())), head) << c.size;
        EXPECT_TRUE(got.substr(got.size() - content.size()) == content) << c.size;
        ASSERT_TRUE(serve_until([&] { return !request->streaming(); })) << c.size;
        EXPECT_TRUE(peer->quiet()) << c.size;
        EXPECT_FALSE(request->connection_close) << c.size;
    }
}

TEST_F(web_replies, an_audio_head_announces_the_length_that_the_stream_then_sends)
{
    mutex_guard control(ctrl_run_mutex);
    std::filesystem::create_directory("recordings");
    // A 16-bit PCM WAVE file of 1600 samples.
    std::string wav = std::string("RIFF") + std::string("\xa4\x0c\0\0", 4) + "WAVEfmt " + std::string("\x10\0\0\0", 4) +
                      std::string("\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0", 16) + "data" +
                      std::string("\x80\x0c\0\0", 4);
    for (int i = 0; i < 1600; i++) wav += std::string(1, char(i)) + std::string(1, char(i >> 8));
    write_text("recordings/tone.wav", wav);
    ASSERT_TRUE(stream_wav(*request, str("recordings/tone.wav")));
    const size_t announced = size_t(request->wav().size());
    // The samples as they are stored, behind a rebuilt 44-byte header.
    EXPECT_EQ(announced, 44u + 3200u);
    request->send_wav();
    const std::string head = "HTTP/1.1 200 Ok\r\nDate: <date>\r\n" + server_line() +
                             "Cache-Control: no-cache\r\nContent-Type: audio/wav\r\nContent-Length: " +
                             std::to_string(announced) + "\r\n\r\n";
    const std::string got = receive(wire_length(head) + announced);
    EXPECT_EQ(masked_dates(got.substr(0, got.find("\r\n\r\n") + 4)), head);
    EXPECT_EQ(got.size() - (got.find("\r\n\r\n") + 4), announced);
    EXPECT_EQ(got.substr(got.size() - 3200), wav.substr(44));
    ASSERT_TRUE(serve_until([&] { return !request->streaming(); }));
    EXPECT_TRUE(peer->quiet());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
