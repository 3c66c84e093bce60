// The browser phone's commands on a real connection (its peer is the
// browser's address): the rule of each command, the one call a connection
// carries, the public page's trunk line with the failures it counts, and
// the registration that ends with its own connection only. What a command
// sent is read from the engine's queue.
#include "web/server/webrtc_signalling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/string/xml_escape.h"
#include "core/xml/soap_envelope.h"
#include "ctrl/browser_relay.h"
#include "ctrl/engine_link.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "runtime/net/access_list.h"
#include "runtime/settings/settings.h"
#include "server/message_link.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"
#include "tests/web/server/api_test_connection.h"
#include "web/server/connection.h"
#include "web/server/router.h"
#include "web/server/session.h"
#include "web/server/webrtc_bridge.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using api_test::test_connection;

const std::string sdp_json = R"({"type":"offer","sdp":"v=0\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\n"})";

class webrtc_signalling : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        bw_clear_all();
        clear_srv_queue();
        domain = make_domain("pbx.example.test");
        other_domain = make_domain("other.example.test");
        alice = make_extension(domain, {"40"});
        trunk = add_trunk(domain, "uuid-of-the-trunk", "Sales line", "", "");
        foreign_trunk = add_trunk(other_domain, "uuid-of-another", "Theirs", "", "");
    }
    void TearDown() override
    {
        clear_srv_queue();
        http_sessions.clear();
        bw_clear_all();
        accounts_fixture::TearDown();
    }

    static int add_trunk(int in_domain, const char* uuid, const char* name, const char* dest_number,
                         const char* reg_account) REQUIRES(ctrl_run_mutex)
    {
        const int row = trunks.add(false);
        trunks.set(row, trunks_col::domain, str(in_domain, 1), false);
        trunks.set(row, trunks_col::uuid, str(uuid), false);
        trunks.set(row, trunks_col::name, str(name), false);
        trunks.set(row, trunks_col::wrtc_dest_number, str(dest_number), false);
        trunks.set(row, trunks_col::reg_account, str(reg_account), false);
        return row;
    }
    static std::string line_code(const char* uuid) { return text_of(md5_hex(str(uuid))).substr(0, 8); }

    void sign_in(test_connection& c) const
    {
        c.request.kind = http_request::websocket;
        c.request.user = alice;
        c.request.domain = domain;
    }
    static void run(test_connection& c, const std::string& command) REQUIRES(ctrl_run_mutex)
    {
        const json parsed(value_of(command));
        EXPECT_TRUE(run_webrtc_command(c.request, parsed.member_string(str("action")), parsed)) << command;
    }
    // The SIP texts posted since the last look, and the queue emptied.
    static std::vector<std::string> posted()
    {
        std::vector<std::string> texts;
        for (int i = 0; i < srv_queue_size(); i++) {
            const str inner = value_of(queued_command(i));
            if (inner.leftstr(12) != "<sns:Invite>") continue;
            texts.push_back(text_of(read_link_command<browser_invite_command>(
                                        inner.midstr(str("<sns:Invite>").length(),
                                                     inner.length() - str("<sns:Invite></sns:Invite>").length()))
                                        .text));
        }
        clear_srv_queue();
        return texts;
    }
    static std::string start_line(const std::string& text) { return text.substr(0, text.find("\r\n")); }

    int domain = 0, other_domain = 0, alice = 0, trunk = 0, foreign_trunk = 0;
};

TEST_F(webrtc_signalling, a_connection_carries_one_call_at_a_time)
{
    test_connection c;
    sign_in(c);
    run(c, R"({"action":"sdp-packet","to":"41","sdp":)" + sdp_json + "}");
    std::vector<std::string> sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(start_line(sent[0]), "INVITE sip:41@pbx.example.test SIP/2.0");
    EXPECT_NE(sent[0].find("\r\n\r\nv=0\r\ns=-\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(c.request.browser().state, "seized");

    run(c, R"({"action":"sdp-packet","to":"42","sdp":)" + sdp_json + "}");
    EXPECT_TRUE(posted().empty());

    run(c, R"({"action":"sip-bye","caller":"true"})");
    sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(start_line(sent[0]).rfind("BYE sip:41@pbx.example.test;line= SIP/2.0", 0), 0u) << sent[0];
    EXPECT_EQ(c.request.browser().state, "idle");
    EXPECT_TRUE(c.request.browser().call_id.empty());

    run(c, R"({"action":"sdp-packet","to":"42","sdp":)" + sdp_json + "}");
    EXPECT_EQ(posted().size(), 1u);
}

// Signed in means an account and a domain; sip-busy also admits an
// administrator's session without an account. A refused command sends
// nothing and leaves the state as it was.
TEST_F(webrtc_signalling, each_command_keeps_its_rule)
{
    session admin;
    admin.type = session::domain_admin;
    http_sessions[str("adminsession0000000a")] = admin;
    const struct {
        const char* command;
        bool signed_in_sends, visitor_sends, admin_sends;
    } cases[] = {
        {R"({"action":"sip-register"})", true, false, false},
        {R"({"action":"sip-ringing"})", true, false, false},
        {R"({"action":"sip-info","dtmf":"5"})", true, false, false},
        {R"({"action":"sip-info","dtmf":""})", false, false, false},
        // No BYE of the far end waits: nothing is answered.
        {R"({"action":"bye-response"})", false, false, false},
        // 200 to the CANCEL, then 487 to its INVITE.
        {R"({"action":"cancel-response"})", true, false, false},
        {R"({"action":"sip-busy"})", true, false, true},
        {R"({"action":"ice-candidate","candidate":"x"})", false, false, false},
        {R"({"action":"remove-registration"})", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        test_connection signed_in, visitor, administrator;
        sign_in(signed_in);
        visitor.request.kind = http_request::websocket;
        administrator.request.kind = http_request::websocket;
        administrator.request.session_id = str("adminsession0000000a");
        for (auto [connection, sends] : {std::pair{&signed_in, c.signed_in_sends}, std::pair{&visitor, c.visitor_sends},
                                         std::pair{&administrator, c.admin_sends}}) {
            run(*connection, c.command);
            const size_t expected = std::string(c.command).find("cancel-response") != std::string::npos ? 2u : 1u;
            EXPECT_EQ(posted().size(), sends ? expected : 0u);
        }
    }
    test_connection c;
    const json other(str(R"({"action":"get-calls"})"));
    EXPECT_FALSE(run_webrtc_command(c.request, str("get-calls"), other));
}

TEST_F(webrtc_signalling, a_browser_text_that_would_break_the_sip_starts_no_call)
{
    // The number dialled becomes a URI's user part: nothing in it may name
    // another host, add parameters or headers, or end the address.
    const struct {
        const char* to;
        const char* target;
    } cases[] = {
        {"41\\r\\nRoute: <sip:evil@example.com>", nullptr},
        {"41@evil.example.com", nullptr},
        {"41;maddr=192.0.2.66", nullptr},
        {"41?Route=%3Csip:evil%3E", nullptr},
        {"41> <sip:evil", nullptr},
        {"41 42", nullptr},
        {"sip:41", nullptr},
        {"", nullptr},
        {"41", "INVITE sip:41@pbx.example.test SIP/2.0"},
        {"+49301234*5", "INVITE sip:+49301234*5@pbx.example.test SIP/2.0"},
        {"alice.smith", "INVITE sip:alice.smith@pbx.example.test SIP/2.0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.to);
        // The connection of the case before ended its placed call as it went.
        clear_srv_queue();
        test_connection c;
        sign_in(c);
        run(c, std::string(R"({"action":"sdp-packet","to":")") + k.to + R"(","sdp":)" + sdp_json + "}");
        const std::vector<std::string> sent = posted();
        if (k.target == nullptr) {
            EXPECT_TRUE(sent.empty());
            EXPECT_EQ(c.request.browser().state, "idle");
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(start_line(sent[0]), k.target);
        }
    }
}

// A browser's answer whose SDP the bridge refuses sends nothing and leaves
// the call ringing, not connected.
TEST_F(webrtc_signalling, a_refused_answer_leaves_the_call_unconnected)
{
    test_connection c;
    sign_in(c);
    c.request.browser().state = str("ringback");
    c.request.browser().call_id = str("offered@example.test");
    c.request.browser().invite_via = str("Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n");
    c.request.browser().invite_cseq = str("1 INVITE");
    run(c, R"({"action":"sdp-200ok","sdp":{"type":"answer","sdp":"v=0\ns=-\n"}})");
    EXPECT_EQ(c.request.browser().state, "ringback");
    EXPECT_TRUE(posted().empty());
    run(c, R"({"action":"sdp-200ok","sdp":{"type":"answer","sdp":"v=0\r\ns=-\r\n"}})");
    EXPECT_EQ(c.request.browser().state, "connected");
}

// The public page proves its right with the line code of a trunk of the
// domain it names; every wrong code counts against the page's address.
TEST_F(webrtc_signalling, the_public_page_needs_the_line_code_of_a_trunk_of_its_domain)
{
    const std::string good = line_code("uuid-of-the-trunk");
    std::string upper = good;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const std::string own = std::to_string(domain), mine = std::to_string(trunk);
    const struct {
        const char* label;
        std::string domain, trunk, line;
        bool accepted;
    } cases[] = {
        {"the code", own, mine, good, true},
        {"the code in capitals", own, mine, upper, false},
        {"no code", own, mine, "", false},
        {"another trunk's code", own, mine, line_code("uuid-of-another"), false},
        {"another domain's trunk", own, std::to_string(foreign_trunk), line_code("uuid-of-another"), false},
        {"its trunk named with another domain", std::to_string(other_domain), mine, good, false},
        {"no trunk", own, "0", good, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        bw_clear_all();
        // The page of the case before ended its placed call as it went.
        clear_srv_queue();
        test_connection page;
        page.request.kind = http_request::websocket;
        run(page, R"({"action":"web-sdp-packet","domain":")" + c.domain + R"(","trunk":")" + c.trunk +
                      R"(","line":")" + c.line + R"(","from":"","sdp":)" + sdp_json + "}");
        EXPECT_EQ(posted().size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(authentication_failures_size() > 0, !c.accepted);
    }
}

// The head of the upgrade is dropped once the connection is a WebSocket,
// yet a wrong line code still counts at the weight of the host the page was
// loaded from: a tenant's name a quarter of a full attempt, any other name
// a whole one, so that two wrong codes with one attempt allowed list the
// address only when the page came by another name.
TEST_F(webrtc_signalling, a_wrong_line_code_counts_at_the_weight_of_the_pages_host)
{
    set_registry_value(setting::blacklist_attempts, str("1"));
    const struct {
        const char* host;
        bool listed;
    } cases[] = {{"pbx.example.test", false}, {"198.51.100.7", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        bw_clear_all();
        test_connection page;
        handle_http_request(page.request,
                            value_of(std::string("GET / HTTP/1.1\r\nHost: ") + c.host +
                                     ":8080\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
        ASSERT_EQ(page.request.kind, http_request::websocket);
        // The router drops the head of a connection it holds in
        // http_requests; this one stands alone, so the head goes here.
        page.request.headers.clear();
        for (int attempt = 0; attempt < 2; attempt++)
            run(page, R"({"action":"web-sdp-packet","domain":")" + std::to_string(domain) + R"(","trunk":")" +
                          std::to_string(trunk) + R"(","line":"00000000","from":"","sdp":)" + sdp_json + "}");
        EXPECT_EQ(bw_lookup(page.request.conn.get_peer(), bw_transport::control) < 0, c.listed);
    }
    set_registry_value(setting::blacklist_attempts, str());
    posted();
}

TEST_F(webrtc_signalling, the_public_page_calls_the_trunks_destination_once_and_ends_at_its_account)
{
    test_connection page;
    page.request.kind = http_request::websocket;
    const std::string ids = R"("domain":")" + std::to_string(domain) + R"(","trunk":")" + std::to_string(trunk) +
                            R"(","line":")" + line_code("uuid-of-the-trunk") + R"(")";
    run(page, R"({"action":"web-sdp-packet",)" + ids + R"(,"from":"","to":"99","sdp":)" + sdp_json + "}");
    std::vector<std::string> sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    // No destination number: the user "webrtc"; no destination name: the
    // trunk's name; no visitor's name: "Internet Call".
    EXPECT_EQ(start_line(sent[0]), "INVITE sip:webrtc@pbx.example.test;line=" + line_code("uuid-of-the-trunk") +
                                       " SIP/2.0");
    EXPECT_NE(sent[0].find("\r\nFrom: \"Internet Call\" <sip:webrtc@pbx.example.test>;tag="), std::string::npos)
        << sent[0];
    EXPECT_NE(sent[0].find("\r\nTo: \"Sales line\" <sip:webrtc@pbx.example.test>\r\n"), std::string::npos) << sent[0];

    // A second call from the same page waits for the first to end.
    run(page, R"({"action":"web-sdp-packet",)" + ids + R"(,"from":"Eve","sdp":)" + sdp_json + "}");
    EXPECT_TRUE(posted().empty());

    trunks.set(trunk, trunks_col::reg_account, str("sales"), false);
    run(page, R"({"action":"web-info",)" + ids + R"(,"dtmf":"7"})");
    run(page, R"({"action":"web-endcall",)" + ids + "}");
    sent = posted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(start_line(sent[0]), "INFO sip:sales@pbx.example.test;line=" + line_code("uuid-of-the-trunk") +
                                       " SIP/2.0");
    EXPECT_EQ(start_line(sent[1]), "BYE sip:sales@pbx.example.test;line=" + line_code("uuid-of-the-trunk") +
                                       " SIP/2.0");

    trunks.set(trunk, trunks_col::wrtc_dest_number, str("200"), false);
    run(page, R"({"action":"web-sdp-packet",)" + ids + R"(,"from":"Eve","sdp":)" + sdp_json + "}");
    sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\r\nFrom: \"Eve\" <sip:webrtc@pbx.example.test>;tag="), std::string::npos) << sent[0];
    EXPECT_EQ(start_line(sent[0]).rfind("INVITE sip:200@pbx.example.test;line=", 0), 0u);
}

// The page of the way back from the engine: the one connection the
// engine's texts toward browsers reach, and the frames it was sent.
browser_connection* relayed_page = nullptr;
std::vector<std::string>& relayed_frames = *new std::vector<std::string>;

void from_engine(const std::string& text) REQUIRES(ctrl_run_mutex)
{
    vantrel_soap_dispatch(soap_envelope(str("<sns:SipResponse>") + xml_escape(value_of(text)) + "</sns:SipResponse>"));
}

// A public page whose call the far end hangs up answers the BYE with the
// BYE's own Via and CSeq, and may then call again; without a BYE waiting
// for it, a page without an account answers nothing.
TEST_F(webrtc_signalling, a_public_page_answers_the_far_ends_bye_and_calls_again)
{
    test_connection page, stranger;
    page.request.kind = http_request::websocket;
    stranger.request.kind = http_request::websocket;
    relayed_page = &page.request.browser();
    relayed_frames.clear();
    browser_connections.connections = [] { return std::vector<browser_connection*>{relayed_page}; };
    browser_connections.send_text = [](int, const str& json) { relayed_frames.push_back(text_of(json)); };
    const std::string ids = R"("domain":")" + std::to_string(domain) + R"(","trunk":")" + std::to_string(trunk) +
                            R"(","line":")" + line_code("uuid-of-the-trunk") + R"(")";
    const std::string call = R"({"action":"web-sdp-packet",)" + ids + R"(,"from":"Eve","sdp":)" + sdp_json + "}";
    run(page, call);
    ASSERT_EQ(posted().size(), 1u);
    const std::string call_id = text_of(page.request.browser().call_id);
    const std::string from = text_of(page.request.browser().from);
    const auto sip = [&](const std::string& start, const std::string& via, const std::string& cseq,
                         const std::string& body) {
        return start + "\r\nVia: " + via + "\r\nFrom: " + from + "\r\nTo: <sip:41@pbx.example.test>;tag=far\r\n" +
               "Call-ID: " + call_id + "\r\nCSeq: " + cseq + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    from_engine(sip("SIP/2.0 200 OK", "SIP/2.0/UDP 192.0.2.5:51000;branch=z9hG4bK-mine", "1 INVITE",
                    "v=0\r\nc=IN IP4 192.0.2.7\r\nm=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n"));
    EXPECT_EQ(page.request.browser().state, "connected");

    // The far end's BYE, From and To the other way round.
    std::string bye = "BYE sip:webrtc@192.0.2.5:51000 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-far\r\n"
                      "From: <sip:41@pbx.example.test>;tag=far\r\nTo: " + from + "\r\nCall-ID: " + call_id +
                      "\r\nCSeq: 7 BYE\r\nContent-Length: 0\r\n\r\n";
    relayed_frames.clear();
    from_engine(bye);
    ASSERT_EQ(relayed_frames.size(), 1u);
    EXPECT_EQ(relayed_frames[0], "{\"bye\":\"true\"}");

    // Another page without an account has no BYE to answer.
    run(stranger, R"({"action":"bye-response"})");
    EXPECT_TRUE(posted().empty());

    run(page, R"({"action":"bye-response"})");
    std::vector<std::string> sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(start_line(sent[0]), "SIP/2.0 200 Ok");
    EXPECT_NE(sent[0].find("\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-far\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\r\nCSeq: 7 BYE\r\n"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\r\nCall-ID: " + call_id + "\r\n"), std::string::npos) << sent[0];
    EXPECT_EQ(page.request.browser().state, "idle");
    EXPECT_TRUE(page.request.browser().call_id.empty());

    // Answered once: a second answer has nothing left to answer.
    run(page, R"({"action":"bye-response"})");
    EXPECT_TRUE(posted().empty());
    run(page, call);
    sent = posted();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(start_line(sent[0]).rfind("INVITE ", 0), 0u) << sent[0];
    browser_connections = browser_connection_duties();
    relayed_page = nullptr;
}

http_request* answering_page = nullptr;

// A signed-in page's call that fails (486 from the callee) ends on the page
// without a 200 for a BYE nobody sent; in an answered call the far end's
// re-INVITE, PRACK and REFER are answered at once in the browser's name,
// each with its own Via and CSeq, while the call goes on.
TEST_F(webrtc_signalling, a_failed_call_is_not_answered_and_requests_in_a_call_are)
{
    test_connection c;
    sign_in(c);
    relayed_page = &c.request.browser();
    answering_page = &c.request;
    relayed_frames.clear();
    browser_connections.connections = [] { return std::vector<browser_connection*>{relayed_page}; };
    browser_connections.send_text = [](int, const str& json) { relayed_frames.push_back(text_of(json)); };
    browser_connections.answer_request = [](int) REQUIRES(ctrl_run_mutex) { wrtc_answer_request(*answering_page); };
    const std::string offer = R"({"action":"sdp-packet","to":"41","sdp":)" + sdp_json + "}";
    const auto sip = [&](const std::string& start, const std::string& via, const std::string& from,
                         const std::string& to, const std::string& cseq, const std::string& body) {
        return start + "\r\nVia: " + via + "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nCall-ID: " +
               text_of(c.request.browser().call_id) + "\r\nCSeq: " + cseq +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };

    run(c, offer);
    ASSERT_EQ(posted().size(), 1u);
    const std::string own = text_of(c.request.browser().from);
    from_engine(sip("SIP/2.0 486 Busy Here", "SIP/2.0/UDP 192.0.2.5:51000;branch=z9hG4bK-mine", own,
                    "<sip:41@pbx.example.test>;tag=far", "1 INVITE", ""));
    ASSERT_EQ(relayed_frames.size(), 1u);
    EXPECT_EQ(relayed_frames[0], "{\"bye\":\"true\", \"status\":486}");
    EXPECT_EQ(c.request.browser().state, "idle");
    // A page of before the status still confirms: nothing goes, the call
    // is forgotten.
    run(c, R"({"action":"bye-response"})");
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(c.request.browser().call_id.empty());

    // The next call is answered.
    run(c, offer);
    ASSERT_EQ(posted().size(), 1u);
    const std::string from = text_of(c.request.browser().from);
    from_engine(sip("SIP/2.0 200 OK", "SIP/2.0/UDP 192.0.2.5:51000;branch=z9hG4bK-mine", from,
                    "<sip:41@pbx.example.test>;tag=far", "1 INVITE",
                    "v=0\r\nc=IN IP4 192.0.2.7\r\nm=audio 40000 RTP/AVP 0\r\na=sendrecv\r\n"));
    ASSERT_EQ(c.request.browser().state, "connected");
    const struct {
        const char* method;
        const char* body;
        const char* status;
        const char* frame;
    } requests[] = {
        {"INVITE", "v=0\r\no=x 1 2 IN IP4 192.0.2.7\r\nc=IN IP4 192.0.2.7\r\nm=audio 40000 RTP/AVP 0\r\na=sendonly\r\n",
         "SIP/2.0 200 Ok", "{\"direction\":\"recvonly\"}"},
        {"PRACK", "", "SIP/2.0 200 Ok", nullptr},
        {"REFER", "", "SIP/2.0 603 Decline", nullptr},
    };
    int cseq = 20;
    for (const auto& r : requests) {
        SCOPED_TRACE(r.method);
        relayed_frames.clear();
        const std::string via = "SIP/2.0/TLS 8.8.8.8:5061;branch=z9hG4bK-far" + std::to_string(cseq) + ";rport";
        const std::string number = std::to_string(cseq++) + " " + r.method;
        from_engine(sip(std::string(r.method) + " sip:40@192.0.2.5:51000 SIP/2.0", via,
                        "<sip:41@pbx.example.test>;tag=far", from, number, r.body));
        const std::vector<std::string> sent = posted();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(start_line(sent[0]), r.status);
        EXPECT_NE(sent[0].find("\r\nVia: " + via + "\r\n"), std::string::npos) << sent[0];
        EXPECT_NE(sent[0].find("\r\nCSeq: " + number + "\r\n"), std::string::npos) << sent[0];
        if (r.frame != nullptr) {
            ASSERT_EQ(relayed_frames.size(), 1u);
            EXPECT_EQ(relayed_frames[0], r.frame);
            // The browser's own session, now receiving only.
            EXPECT_NE(sent[0].find("\r\n\r\nv=0\r\ns=-\r\nm=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=recvonly\r\n"),
                      std::string::npos)
                << sent[0];
        } else {
            EXPECT_TRUE(relayed_frames.empty());
        }
        EXPECT_EQ(c.request.browser().state, "connected");
        EXPECT_TRUE(c.request.browser().dialog_cseq.empty());
    }
    browser_connections = browser_connection_duties();
    relayed_page = nullptr;
    answering_page = nullptr;
}

// Registering again, removing the registration and closing the connection
// end the browser's own registration row, never a phone's, and never that
// of another connection of the same account.
TEST_F(webrtc_signalling, a_registration_ends_with_its_own_connection_only)
{
    test_connection first, second;
    sign_in(first);
    sign_in(second);
    run(first, R"({"action":"sip-register"})");
    run(second, R"({"action":"sip-register"})");
    const std::vector<std::string> sent = posted();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(start_line(sent[0]), "REGISTER sip:pbx.example.test SIP/2.0");
    // Each tab of the account registers under a Call-ID of its own.
    const str call_id = first.request.browser().reg_call_id;
    const str second_call_id = second.request.browser().reg_call_id;
    const std::string prefix = text_of(str::sprintf("%d-40-", str::make_arg(domain)));
    EXPECT_EQ(text_of(call_id).rfind(prefix, 0), 0u) << text_of(call_id);
    EXPECT_EQ(text_of(second_call_id).rfind(prefix, 0), 0u) << text_of(second_call_id);
    EXPECT_NE(call_id, second_call_id);
    EXPECT_EQ(first.request.browser().line.length(), 8);

    // The registrar's rows: each browser's binding under its Call-ID.
    const auto add_row = [&](const str& id, const char* contact) REQUIRES(ctrl_run_mutex) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::callid, id, false);
        registrations.set(row, registrations_col::tuser, str(alice, 1), false);
        registrations.set(row, registrations_col::contact, str(contact), false);
        return row;
    };
    const int browser_row = add_row(call_id, "<sip:40@192.0.2.5:51000;transport=tls;line=x;wrtc=true>");
    const int second_row = add_row(second_call_id, "<sip:40@192.0.2.5:51001;transport=tls;line=y;wrtc=true>");
    const str second_line = second.request.browser().line;
    run(first, R"({"action":"remove-registration"})");
    EXPECT_FALSE(registrations.exists(browser_row));
    EXPECT_TRUE(registrations.exists(second_row));
    EXPECT_TRUE(first.request.browser().line.empty());
    EXPECT_EQ(second.request.browser().line, second_line);
    EXPECT_EQ(first.request.browser().state, "idle");
    registrations.remove(second_row);

    // A phone's binding under that Call-ID is not the browser's to end.
    const int phone_row = add_row(call_id, "<sip:40@192.0.2.9:5060>");
    first.request.browser().reg_call_id = call_id;
    drop_webrtc_registration(first.request);
    EXPECT_TRUE(registrations.exists(phone_row));
    registrations.remove(phone_row);
    posted();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
