// CSTA clients on the web port, under the real main loop with CSTA services
// of the test's own: frames cut across reads, request names in any prefix
// and case, the session gate and its "invalidSessionID" answer, trusted
// peers, frames too short to be framed, and what happens without services.
#include "web/server/csta_input.h"
#include "web/server/csta_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/settings_util.h"
#include "tests/web/server/web_test_server.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using web_test::client;
using web_test::serve_until;

struct seen_request {
    std::string name;
    std::string invoke_id;
    std::string body;
};
std::vector<seen_request> seen;
std::vector<std::pair<std::string, std::string>> trusted_sessions;
std::vector<std::string> removed_sessions;

void bind_new_session(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const str id = new_session_id();
    http_sessions[id].type = session::user;
    connection.set_session(id);
}

void answer_request(http_request& connection, const str& name, const str& head, const str& body, str& reply)
    REQUIRES(ctrl_run_mutex)
{
    seen.push_back({text_of(name), text_of(head.midstr(4, 4)), text_of(body)});
    if (name == "startapplicationsession") bind_new_session(connection);
    reply = csta_frame(head.midstr(4, 4), str("<") + name + str("Response/>"));
}

void open_trusted_session(const str& user, const str& domain, http_request& connection) REQUIRES(ctrl_run_mutex)
{
    trusted_sessions.emplace_back(text_of(user), text_of(domain));
    bind_new_session(connection);
}

void remove_session(const str& id)
{
    removed_sessions.push_back(text_of(id));
}

std::string frame(const char* invoke_id, const std::string& xml)
{
    return text_of(csta_frame(str(invoke_id), str(xml.c_str())));
}

std::string error_answer(const char* invoke_id, const char* code)
{
    return frame(invoke_id, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><CSTAErrorCode xmlns=\"http://"
                                        "www.ecma-international.org/standards/ecma-323/csta/ed4\"><operation>") +
                                code + "</operation></CSTAErrorCode>");
}

const std::string start_session = "<StartApplicationSession><applicationInfo/></StartApplicationSession>";

TEST(csta_names, the_namespaces_are_the_published_uris)
{
    EXPECT_STREQ(csta::ns_ed4, "http://www.ecma-international.org/standards/ecma-323/csta/ed4");
    EXPECT_STREQ(csta::ns_ed3, "http://www.ecma-international.org/standards/ecma-323/csta/ed3");
    EXPECT_STREQ(csta::ns_ed5, "http://www.ecma-international.org/standards/ecma-323/csta/ed5");
    EXPECT_STREQ(csta::ns_ed6, "http://www.ecma-international.org/standards/ecma-323/csta/ed6");
    EXPECT_STREQ(csta::ns_application_session, "http://www.ecma-international.org/standards/ecma-354/appl_session");
    EXPECT_STREQ(csta::ns_schema_instance, "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_STREQ(csta::unsolicited_invoke_id, "9999");
}

TEST(csta_frames, a_frame_carries_its_whole_length_and_an_error_answer_its_request_s_invoke_id)
{
    EXPECT_EQ(text_of(csta_frame(str("0001"), str("<a/>"))), std::string("\0\0\0\x0c" "0001<a/>", 12));
    const std::string xml(300, 'x');
    EXPECT_EQ(text_of(csta_frame(str("9999"), str(xml.c_str()))).substr(0, 8), std::string("\0\0\x01\x34" "9999", 8));
    // The length field has 16 bits.
    EXPECT_EQ(csta_frame(str("0001"), str(std::string(65527, 'x').c_str())).length(), 65535);
    EXPECT_TRUE(csta_frame(str("0001"), str(std::string(65528, 'x').c_str())).empty());

    const str head(std::string("\0\0\0\x40" "0042", 8).data(), 8);
    const std::string expected_xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CSTAErrorCode xmlns=\"http://"
                                     "www.ecma-international.org/standards/ecma-323/csta/ed4\"><operation>"
                                     "invalidSessionID</operation></CSTAErrorCode>";
    EXPECT_EQ(text_of(csta_error_xml(str("invalidSessionID"))), expected_xml);
    const std::string answer = text_of(csta_error_response(head, str("invalidSessionID")));
    EXPECT_EQ(answer.substr(4), "0042" + expected_xml);
    EXPECT_EQ(answer.substr(0, 4), std::string("\0\0", 2) + char((expected_xml.size() + 8) >> 8) +
                                       char((expected_xml.size() + 8) & 0xFF));
}

class csta_input : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns.open("webcsta"); }
    static void TearDownTestSuite() { ns.close(); }

    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        REQUIRE_SUITE_NAMESPACE(ns);
        web_test::listen_on_loopback();
        install_boundary(csta_request_hooks, {.handle_request = answer_request,
                                              .open_trusted_session = open_trusted_session,
                                              .remove_session = remove_session});
        seen.clear();
        trusted_sessions.clear();
        removed_sessions.clear();
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        web_test::stop_listening();
        csta_request_hooks = csta_request_duties();
        http_sessions.clear();
    }

    inline static suite_namespace ns;
    working_folder folder;
};

TEST_F(csta_input, a_frame_split_across_reads_is_handled_when_its_last_byte_arrives)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080);
    http_request* connection = web_test::accept_newest(1);
    ASSERT_NE(connection, nullptr);
    const std::string first = frame("0007", start_session);
    for (size_t i = 0; i + 1 < first.size(); i++) {
        ASSERT_TRUE(peer.send_text(first.substr(i, 1)));
        ASSERT_TRUE(serve_until([&] { return connection->input.length() == int(i + 1); })) << i;
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(connection->kind, http_request::csta);
    // Held by its idle timer alone: no request-head deadline ends a client
    // that is silent between requests.
    EXPECT_FALSE(connection->request_deadline_pending());
    // The last byte, with the start of the next frame behind it.
    const std::string next = frame("0008", "<MonitorStart/>");
    ASSERT_TRUE(peer.send_text(first.substr(first.size() - 1) + next.substr(0, 5)));
    bool ended = false;
    const std::string expected = frame("0007", "<startapplicationsessionResponse/>");
    EXPECT_EQ(peer.read_bytes(expected.size(), ended), expected);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "startapplicationsession");
    EXPECT_EQ(seen[0].invoke_id, "0007");
    EXPECT_EQ(seen[0].body, "<applicationInfo/>");
    EXPECT_EQ(text_of(connection->input), next.substr(0, 5));

    // Eight bytes are only a head: not looked at, even with a length of 0.
    connection->input.clear();
    ASSERT_TRUE(peer.send_text(std::string("\0\0\0\0" "0009", 8)));
    ASSERT_TRUE(serve_until([&] { return connection->input.length() == 8; }));
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(http_requests.size(), 1u);
    // A ninth byte shows a frame shorter than its own head: the connection ends.
    ASSERT_TRUE(peer.send_text("<"));
    peer.read_until("", ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(http_requests.empty());
    // Its session went with it.
    EXPECT_EQ(removed_sessions.size(), 1u);
}

TEST_F(csta_input, request_names_count_without_their_prefix_and_in_any_case)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080);
    ASSERT_TRUE(peer.send_text(frame("0001", start_session)));
    bool ended = false;
    peer.read_bytes(frame("0001", "<startapplicationsessionResponse/>").size(), ended);
    const struct {
        std::string xml;
        const char* name;
        const char* body;
    } cases[] = {
        {"<csta:MonitorStart xmlns:csta=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\">"
         "<monitorObject><deviceObject>201@pbx</deviceObject></monitorObject></csta:MonitorStart>",
         "monitorstart", "<monitorObject><deviceObject>201@pbx</deviceObject></monitorObject>"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<MONITORSTART/>", "monitorstart", ""},
        {"<ns1:MakeCall><callingDevice>201</callingDevice></ns1:MakeCall>", "makecall",
         "<callingDevice>201</callingDevice>"},
        {"<NoSuchRequest/>", "nosuchrequest", ""},
    };
    int invoke = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        seen.clear();
        const std::string id = std::to_string(invoke++);
        const std::string invoke_id = "00" + id;
        ASSERT_TRUE(peer.send_text(frame(invoke_id.c_str(), c.xml)));
        const std::string expected = frame(invoke_id.c_str(), std::string("<") + c.name + "Response/>");
        EXPECT_EQ(peer.read_bytes(expected.size(), ended), expected);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].name, c.name);
        EXPECT_EQ(seen[0].body, c.body);
    }
}

TEST_F(csta_input, a_request_without_a_session_is_refused_and_the_frames_behind_it_wait)
{
    mutex_guard control(ctrl_run_mutex);
    client peer(8080);
    http_request* connection = web_test::accept_newest(1);
    ASSERT_NE(connection, nullptr);
    const std::string second = frame("0002", "<MakeCall/>");
    ASSERT_TRUE(peer.send_text(frame("0001", "<MakeCall/>") + second));
    bool ended = false;
    const std::string refusal = error_answer("0001", "invalidSessionID");
    EXPECT_EQ(peer.read_bytes(refusal.size(), ended), refusal);
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(text_of(connection->input), second);
    // More input lets the next frame through the gate, which refuses it too.
    ASSERT_TRUE(peer.send_text(std::string("\0", 1)));
    EXPECT_EQ(peer.read_bytes(refusal.size(), ended), error_answer("0002", "invalidSessionID"));
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(ended);

    // A session opened on the connection lets the same request through.
    connection->input.clear();
    ASSERT_TRUE(peer.send_text(frame("0003", start_session) + frame("0004", "<MakeCall/>")));
    const std::string answers =
        frame("0003", "<startapplicationsessionResponse/>") + frame("0004", "<makecallResponse/>");
    EXPECT_EQ(peer.read_bytes(answers.size(), ended), answers);
}

TEST_F(csta_input, a_trusted_peer_is_given_a_session_of_its_account)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::csta_trusted_ip, str("201@pbx.example:10.0.0.0/8 305@other.example:127.0.0.1"));
    client peer(8080);
    ASSERT_TRUE(peer.send_text(frame("0001", "<MakeCall/>") + frame("0002", "<MakeCall/>")));
    bool ended = false;
    const std::string answers = frame("0001", "<makecallResponse/>") + frame("0002", "<makecallResponse/>");
    EXPECT_EQ(peer.read_bytes(answers.size(), ended), answers);
    // One session, opened for the first request and kept for the second.
    ASSERT_EQ(trusted_sessions.size(), 1u);
    EXPECT_EQ(trusted_sessions[0], std::make_pair(std::string("305"), std::string("other.example")));
    set_registry_value(setting::csta_trusted_ip, str());
}

TEST_F(csta_input, without_the_csta_services_a_csta_connection_ends)
{
    mutex_guard control(ctrl_run_mutex);
    set_registry_value(setting::csta_trusted_ip, str("305@other.example:127.0.0.1"));
    const struct {
        const char* name;
        csta_request_duties hooks;
        std::string input;
    } cases[] = {
        {"no request handler", {.open_trusted_session = open_trusted_session}, frame("0001", start_session)},
        {"no trusted sessions", {.handle_request = answer_request}, frame("0001", "<MakeCall/>")},
        {"a frame of length 7", {.handle_request = answer_request}, std::string("\0\0\0\x07" "0001<a/>", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        csta_request_hooks = c.hooks;
        client peer(8080);
        ASSERT_TRUE(peer.send_text(c.input));
        bool ended = false;
        EXPECT_EQ(peer.read_until("", ended), "");
        EXPECT_TRUE(ended);
        EXPECT_TRUE(serve_until([] { return http_requests.empty(); }));
    }
    EXPECT_TRUE(seen.empty());
    set_registry_value(setting::csta_trusted_ip, str());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
