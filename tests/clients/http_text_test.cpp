// The texts of the HTTP client: URL splitting, the request text, header
// look-up, and the framing of answers fed in every possible split.
#include "clients/http_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/file_helpers.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(split_url, takes_http_and_https_urls_apart)
{
    const struct {
        const char* url;
        const char* scheme;
        const char* address;
        const char* path;
    } cases[] = {
        {"https://10.1.2.3", "https", "10.1.2.3:443", "/"},
        {"http://10.1.2.3:8080/a/b?c=d", "http", "10.1.2.3:8080", "/a/b?c=d"},
        {"http://example.test/", "http", "example.test:80", "/"},
        {"https://[2001:db8::1]/x", "https", "[2001:db8::1]:443", "/x"},
        // An authority that names no server is kept for the client to refuse.
        {"http://127.0.0.1:93616/soap", "http", "127.0.0.1:93616", "/soap"},
        {"http://127.0.0.1:-37456/soap", "http", "127.0.0.1:-37456", "/soap"},
        {"https://[2001:db8::1]:8443/x", "https", "[2001:db8::1]:8443", "/x"},
        // No host: no address, so nothing is sent anywhere.
        {"https:///dictionary", "https", "", "/dictionary"},
        {"http://", "http", "", "/"},
        // Case matters in the scheme; any other scheme is no URL here.
        {"HTTP://example.test/", "kept", "", ""},
        {"ftp://example.test/", "kept", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        str scheme("kept");
        str address("old");
        str path("old");
        split_url(str(c.url), scheme, address, path);
        EXPECT_EQ(scheme, str(c.scheme));
        EXPECT_EQ(address, str(c.address));
        EXPECT_EQ(path, str(c.path));
    }
}

TEST(http_request, is_written_with_host_length_and_fixed_lines)
{
    const str fixed("Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n");
    EXPECT_EQ(build_http_request({str("example.test:80"), str("/a"), str("GET"), str(), str("Accept: */*\r\n"), str()}),
              str("GET /a HTTP/1.1\r\nHost: example.test\r\nContent-Length: 0\r\nAccept: */*\r\n") + fixed);
    EXPECT_EQ(build_http_request({str("example.test:443"), str("/p"), str("POST"), str("x=1"), str(), str()}),
              str("POST /p HTTP/1.1\r\nHost: example.test:443\r\nContent-Length: 3\r\n") + fixed + "x=1");
    // An IPv6 host keeps its brackets when the port is left out.
    EXPECT_EQ(build_http_request({str("[::1]:80"), str("/"), str("GET"), str(), str(), str()}),
              str("GET / HTTP/1.1\r\nHost: [::1]\r\nContent-Length: 0\r\n") + fixed);
    char pattern[] = "/tmp/vantrel-upload-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "12345678", 8), 8);
    close(fd);
    EXPECT_EQ(build_http_request({str("h:8080"), str("/u"), str("PUT"), str(), str(), str(pattern)}),
              str("PUT /u HTTP/1.1\r\nHost: h:8080\r\nContent-Length: 8\r\n") + fixed);
    unlink(pattern);
}

TEST(http_headers, are_read_with_continuations_and_found_without_case)
{
    bool http11 = false;
    const http_headers headers = parse_http_headers(
        str("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Long: one\r\n two\r\nset-cookie: b=2\nHost:: h \r\n\r\n"), http11);
    EXPECT_TRUE(http11);
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[1].second, str("one two"));
    EXPECT_EQ(get_http_header(str("set-cookie"), headers), str("a=1"));
    EXPECT_EQ(get_http_header(str("host"), headers), str("h"));
    EXPECT_EQ(get_http_header(str("missing"), headers), str());
    parse_http_headers(str("HTTP/1.0 200 OK\r\n\r\n"), http11);
    EXPECT_FALSE(http11);
    EXPECT_EQ(http_status_of(str("HTTP/1.1 404 Not Found\r\n\r\n")), 404);
    EXPECT_EQ(http_status_of(str("HTTP/1.1 OK\r\n\r\n")), 0);
}

// Feeds the answer as the network might deliver it: cut at one place into
// two pieces, for every place; then the close when closed is set.
struct framed {
    http_answer_framer::result result;
    str head;
    str body;
    str left;
};

framed frame_in_two(const std::string& answer, size_t cut, bool closed)
{
    http_answer_framer framer;
    str input;
    http_answer_framer::result result = http_answer_framer::result::incomplete;
    for (const std::string& piece : {answer.substr(0, cut), answer.substr(cut)}) {
        input += str(piece.data(), int(piece.size()));
        // Bytes after a complete answer wait for the next one.
        if (result == http_answer_framer::result::incomplete) result = framer.feed(input, false);
    }
    if (result == http_answer_framer::result::incomplete && closed) result = framer.feed(input, true);
    return {result, framer.head(), framer.body(), input};
}

TEST(http_answer_framer, frames_every_split_of_each_answer_the_same_way)
{
    using result = http_answer_framer::result;
    const struct {
        const char* name;
        std::string answer;
        bool closed;
        result expected;
        std::string body;
        std::string left;
    } cases[] = {
        {"content-length, then the next answer's start", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1",
         false, result::complete, "hello", "HTTP/1.1"},
        {"compact length header", "HTTP/1.1 200 OK\r\nl: 3\r\n\r\nabc", false, result::complete, "abc", ""},
        {"chunked with extensions and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4;x=y\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n0\r\nT: 1\r\n\r\n",
         false, result::complete, "Wikipedia in\r\n\r\nchunks.", "T: 1\r\n\r\n"},
        {"HTTP/1.0 framed by the close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it", true, result::complete,
         "all of it", ""},
        {"interim answer without a length", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false,
         result::complete, "", "HTTP/1.1 200 OK\r\n"},
        {"204 without a length", "HTTP/1.1 204 No Content\r\n\r\n", false, result::complete, "", ""},
        {"length cut short by the close", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, result::complete,
         "", ""},
        {"chunks cut short by the close", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nde",
         true, result::complete, "abcde", ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false, result::failed, "", ""},
        {"unreadable length", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false, result::failed, "", ""},
        {"length over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", false, result::failed,
         "", ""},
        {"unreadable chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         result::failed, "", ""},
        {"chunk over the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFF\r\n", false,
         result::failed, "", ""},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.answer.size(); cut++) {
            SCOPED_TRACE(std::string(c.name) + ", cut at " + std::to_string(cut));
            const framed got = frame_in_two(c.answer, cut, c.closed);
            ASSERT_EQ(int(got.result), int(c.expected));
            if (c.expected != result::complete) continue;
            EXPECT_EQ(got.body, str(c.body.data(), int(c.body.size())));
            EXPECT_EQ(got.left, str(c.left.data(), int(c.left.size())));
        }
    }
}

TEST(http_answer_framer, decodes_a_chunked_answer_fed_byte_by_byte_once)
{
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string expected;
    for (int i = 0; i < 200; i++) {
        const std::string data(size_t(i % 7 + 1), char('a' + i % 26));
        char size[8];
        snprintf(size, sizeof size, "%x", unsigned(data.size()));
        answer += std::string(size) + "\r\n" + data + "\r\n";
        expected += data;
    }
    answer += "0\r\n\r\n";
    http_answer_framer framer;
    str input;
    http_answer_framer::result result = http_answer_framer::result::incomplete;
    size_t fed = 0;
    while (result == http_answer_framer::result::incomplete && fed < answer.size()) {
        input += str(&answer[fed++], 1);
        result = framer.feed(input, false);
        // Framed bytes leave the input: it never holds more than a size line.
        EXPECT_LT(input.length(), 64);
    }
    ASSERT_EQ(int(result), int(http_answer_framer::result::complete));
    EXPECT_EQ(fed, answer.size() - 2);  // the last blank line is a trailer's end
    EXPECT_EQ(framer.body(), str(expected.data(), int(expected.size())));
}

TEST(http_answer_framer, refuses_a_head_that_never_ends)
{
    http_answer_framer framer;
    str input = str("HTTP/1.1 200 OK\r\nX: ") + str('a', 70000);
    EXPECT_EQ(int(framer.feed(input, false)), int(http_answer_framer::result::failed));
}

TEST(parse_http_body, completes_a_cut_head_only_at_the_end)
{
    str input("HTTP/1.1 200");
    str head;
    str body;
    EXPECT_FALSE(parse_http_body(input, false, head, body));
    EXPECT_EQ(input, str("HTTP/1.1 200"));
    EXPECT_TRUE(parse_http_body(input, true, head, body));
    EXPECT_EQ(head, str("HTTP/1.1 200"));
    EXPECT_TRUE(input.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
