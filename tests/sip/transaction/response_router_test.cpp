// The response router: which of trunks, Lync clients, the control half and
// the call leg receives a response, which responses end the call leg, the
// ICE credentials a response brings, and the hook installation.
#include "sip/transaction/response_router.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/xml/xml_tree.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "server/message_link.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using transport_test::log_capture;

std::string response_text(int status, const std::string& reason, const std::string& cseq_method,
                          const std::string& call_id, const std::string& extra = "", const std::string& body = "")
{
    std::string text = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-abc\r\n"
                       "From: <sip:pbx@example.org>;tag=ours\r\n"
                       "To: <sip:carol@example.org>;tag=theirs\r\n"
                       "Call-ID: " + call_id + "\r\n"
                       "CSeq: 7 " + cseq_method + "\r\n" + extra;
    if (!body.empty()) text += "Content-Type: application/sdp\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

sip_message response(int status, const std::string& reason, const std::string& cseq_method,
                     const std::string& call_id = "call-1", int slot = -1, const std::string& extra = "",
                     const std::string& body = "")
{
    sip_message message(str(response_text(status, reason, cseq_method, call_id, extra, body).c_str()));
    message.port_slot = slot;
    return message;
}

// Everything the hooks saw, in order, as short texts.
struct router_trace {
    std::vector<std::string> calls;
    std::map<std::string, std::string> trunk_by_call_id;
    struct lync { std::string key, register_call_id, service_call_id; };
    std::vector<lync> lync_clients;
    bool answered = false;
    int domain = 0;
    port_ice_credentials ice;
    int handled_domain = -1;
    bool browser_before_ice = false;
};
router_trace* trace = nullptr;

// The router's posts for the control half since the last look, noted in
// the order they were queued, so that they stand in the trace where the
// router made them.
void note_posts()
{
    for (int i = 0; i < ctrl_queue_size(); i++) {
        const xml_tree message(value_of(posted_body(i)), false);
        const str name = xml_local_name(message.get_name());
        dialog_hangup_message hangup;
        message_receipt_message receipt;
        if (name == dialog_hangup_message::element && link_read(message.get_body(), hangup)) {
            trace->calls.push_back("hangup " + text_of(hangup.call_id) + " " + text_of(hangup.reason) + " " +
                                   text_of(hangup.report));
        } else if (name == message_receipt_message::element && link_read(message.get_body(), receipt)) {
            trace->calls.push_back("receipt " + text_of(receipt.call_id));
        }
    }
    clear_ctrl_queue();
}

void note(const std::string& call)
{
    note_posts();
    trace->calls.push_back(call);
}

str fake_find_from_index(const str& call_id)
{
    auto found = trace->trunk_by_call_id.find(text_of(call_id));
    return found == trace->trunk_by_call_id.end() ? str() : str(found->second.c_str());
}
void fake_trunk_response(const str& trunk, sip_message& r)
{
    note("trunk " + text_of(trunk) + " " + std::to_string(r.status));
}
bool fake_next_lync(str& key, str& register_call_id, str& service_call_id)
{
    for (const auto& client : trace->lync_clients) {
        if (key.empty() || text_of(key) < client.key) {
            key = str(client.key.c_str());
            register_call_id = str(client.register_call_id.c_str());
            service_call_id = str(client.service_call_id.c_str());
            return true;
        }
    }
    return false;
}
void fake_lync_register(const str& client, sip_message& r)
{
    note("lync-register " + text_of(client) + " " + std::to_string(r.status));
}
void fake_lync_fault(const str& client, sip_message& r)
{
    note("lync-fault " + text_of(client) + " " + std::to_string(r.status));
}
int fake_domain(int)
{
    return trace->domain;
}
void fake_handle_response(int slot, sip_message& r)
{
    trace->handled_domain = r.domain_id;
    note("port " + std::to_string(slot) + " " + std::to_string(r.status) + " " + text_of(r.cseq_method));
}
void fake_set_browser_links(int slot)
{
    note("browser " + std::to_string(slot));
}
void fake_get_ice(int, port_ice_credentials& ice)
{
    // The flags must be set before the credentials are taken.
    trace->browser_before_ice = false;
    for (const std::string& call : trace->calls)
        if (call.rfind("browser", 0) == 0) trace->browser_before_ice = true;
    ice = trace->ice;
}
void fake_set_ice(int, const port_ice_credentials& ice)
{
    trace->ice = ice;
    note("ice");
}
bool fake_answered(int)
{
    return trace->answered;
}
void fake_note_delay(int slot)
{
    note("delay " + std::to_string(slot));
}
str fake_report(int slot)
{
    return str(("report-" + std::to_string(slot)).c_str());
}
str fake_reason(int)
{
    return str("busy");
}
void fake_erase(int slot)
{
    note("erase " + std::to_string(slot));
}

class response_router_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        trace = &record;
        clear_ctrl_queue();
        response_router_functions hooks;
        hooks.find_from_index = fake_find_from_index;
        hooks.trunk_register_response = fake_trunk_response;
        hooks.next_lync_client = fake_next_lync;
        hooks.lync_register_response = fake_lync_register;
        hooks.lync_fault = fake_lync_fault;
        hooks.port_domain_id = fake_domain;
        hooks.handle_response = fake_handle_response;
        hooks.set_browser_links = fake_set_browser_links;
        hooks.get_ice_credentials = fake_get_ice;
        hooks.set_ice_credentials = fake_set_ice;
        hooks.answered = fake_answered;
        hooks.note_response_delay = fake_note_delay;
        hooks.get_vq_report = fake_report;
        hooks.get_disconnect_reason = fake_reason;
        hooks.erase_call_port = fake_erase;
        response_router_hooks = hooks;
        srv_run_mutex.lock();
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        srv_run_mutex.unlock();
        response_router_hooks = response_router_functions();
        trace = nullptr;
    }
    std::vector<std::string> route(sip_message message, bool control_half = false) REQUIRES(srv_run_mutex)
    {
        record.calls.clear();
        clear_ctrl_queue();
        travel_backward(message, control_half);
        note_posts();
        return record.calls;
    }
    router_trace record;
};

using calls = std::vector<std::string>;

// Which hooks each response reaches and whether the call leg ends.
TEST_F(response_router_test, routes_by_cseq_method_and_ends_the_leg_where_the_dialog_closes)
{
    mutex_guard engine(srv_run_mutex);
    struct routing_case {
        const char* name;
        int status;
        const char* reason;
        const char* method;
        int slot;
        bool answered;
        bool local;
        calls expected;
    };
    const routing_case cases[] = {
        {"100 goes nowhere", 100, "Trying", "INVITE", 3, false, false, {}},
        {"180 to the leg only", 180, "Ringing", "INVITE", 3, false, false, {"port 3 180 INVITE"}},
        {"183 to the leg only", 183, "Session Progress", "INVITE", 3, false, false, {"port 3 183 INVITE"}},
        {"486 to unanswered INVITE ends the leg", 486, "Busy Here", "INVITE", 3, false, false,
         {"port 3 486 INVITE", "hangup 3 busy report-3", "erase 3"}},
        {"488 to a re-INVITE leaves the leg", 488, "Not Acceptable Here", "INVITE", 3, true, false,
         {"port 3 488 INVITE"}},
        {"200 to a BYE ends the leg", 200, "OK", "BYE", 4, true, false,
         {"port 4 200 BYE", "delay 4", "hangup 4 busy report-4", "erase 4"}},
        {"481 to a BYE ends the leg", 481, "Call/Transaction Does Not Exist", "BYE", 4, true, false,
         {"port 4 481 BYE", "delay 4", "hangup 4 busy report-4", "erase 4"}},
        {"local 408 to a BYE ends the leg", 408, "Request Timeout", "BYE", 4, true, true,
         {"port 4 408 BYE", "delay 4", "hangup 4 busy report-4", "erase 4"}},
        {"received 487 to CANCEL ends nothing", 487, "Request Terminated", "CANCEL", 5, false, false,
         {"port 5 487 CANCEL"}},
        {"local 408 to CANCEL ends with timeout", 408, "Request Timeout", "CANCEL", 5, false, true,
         {"port 5 408 CANCEL", "hangup 5 timeout report-5", "erase 5"}},
        {"MESSAGE failure gives one receipt", 404, "Not Found", "MESSAGE", 6, false, false, {"receipt call-1"}},
        {"MESSAGE success gives one receipt", 202, "Accepted", "MESSAGE", -1, false, false, {"receipt call-1"}},
        {"100 to MESSAGE gives none", 100, "Trying", "MESSAGE", -1, false, false, {}},
        {"OPTIONS answer to the leg", 200, "OK", "OPTIONS", 511, false, false, {"port 511 200 OPTIONS"}},
        {"no leg, no effect", 200, "OK", "OPTIONS", -1, false, false, {}},
        {"slot past the table is no leg", 486, "Busy Here", "INVITE", 512, false, false, {}},
    };
    for (const routing_case& c : cases) {
        record.answered = c.answered;
        sip_message message = response(c.status, c.reason, c.method, "call-1", c.slot);
        message.local_response = c.local;
        EXPECT_EQ(route(message), c.expected) << c.name;
    }
}

TEST_F(response_router_test, response_without_via_is_dropped)
{
    mutex_guard engine(srv_run_mutex);
    sip_message message = response(486, "Busy Here", "INVITE", "call-1", 3);
    message.vias.clear();
    EXPECT_EQ(route(message), calls{});
}

TEST_F(response_router_test, register_answer_goes_to_its_trunk_alone)
{
    mutex_guard engine(srv_run_mutex);
    record.trunk_by_call_id["reg-call"] = "carrier";
    record.lync_clients = {{"lync-a", "reg-call", ""}};
    // A leg that happens to carry the Call-ID sees nothing either.
    EXPECT_EQ(route(response(200, "OK", "REGISTER", "reg-call", 9)), calls{"trunk carrier 200"});
}

TEST_F(response_router_test, register_answer_without_trunk_goes_to_every_lync_client_of_the_call_id)
{
    mutex_guard engine(srv_run_mutex);
    record.lync_clients = {{"a", "reg-call", ""}, {"b", "other", ""}, {"c", "reg-call", "reg-call"}};
    EXPECT_EQ(route(response(401, "Unauthorized", "REGISTER", "reg-call")),
              (calls{"lync-register a 401", "lync-register c 401"}));
    // Then on to the leg, when there is one.
    EXPECT_EQ(route(response(200, "OK", "REGISTER", "reg-call", 2)),
              (calls{"lync-register a 200", "lync-register c 200", "port 2 200 REGISTER"}));
}

TEST_F(response_router_test, service_answer_goes_to_lync_clients_of_its_call_id_and_then_the_leg)
{
    mutex_guard engine(srv_run_mutex);
    record.lync_clients = {{"a", "", "svc"}, {"b", "svc", ""}, {"c", "", "svc"}};
    EXPECT_EQ(route(response(500, "Server Error", "SERVICE", "svc", 8)),
              (calls{"lync-fault a 500", "lync-fault c 500", "port 8 500 SERVICE"}));
}

TEST_F(response_router_test, leg_sees_its_domain_and_logs_go_to_that_domain)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    set_domain_log_level(12, log_category::SIP, str("9"));
    set_domain_log_length(12, -1);
    record.domain = 12;
    sip_message message = response(486, "Busy Here", "INVITE", "dom-call", 3);
    travel_backward(message, false);
    EXPECT_EQ(record.handled_domain, 12);
    EXPECT_EQ(message.domain_id, 12);
    EXPECT_EQ(log.level_in(log_category::SIP, "INVITE Response 486 Busy Here: Terminate dom-call"), 5);
    log_mutex.lock();
    bool in_domain = false;
    for (const auto& entry : get_domain_log(12).entries) {
        if (text_of(entry.text) == "INVITE Response 486 Busy Here: Terminate dom-call") in_domain = true;
    }
    log_mutex.unlock();
    EXPECT_TRUE(in_domain);
    set_domain_log_level(12, log_category::SIP, str("0"));
    set_domain_log_length(12, 0);
    clear_log(12);

    message = response(200, "OK", "BYE", "bye-call", 3);
    travel_backward(message, false);
    EXPECT_EQ(log.level_in(log_category::SIP, "BYE Response: Terminate bye-call"), 5);
    message = response(408, "Request Timeout", "CANCEL", "cancel-call", 3);
    message.local_response = true;
    travel_backward(message, false);
    EXPECT_EQ(log.level_in(log_category::SIP, "CANCEL Response: Terminate cancel-call"), 5);
}

const char* ice_body =
    "v=0\r\n"
    "o=- 1 1 IN IP4 10.0.0.1\r\n"
    "s=-\r\n"
    "c=IN IP4 10.0.0.1\r\n"
    "t=0 0\r\n"
    "a=ice-ufrag:session-frag\r\n"
    "a=ice-pwd:session-pwd\r\n"
    "m=audio 4000 RTP/AVP 0\r\n"
    "a=ice-ufrag:audio-frag\r\n"
    "a=ice-pwd:audio-pwd\r\n"
    "m=video 4002 RTP/AVP 96\r\n"
    "a=ice-ufrag:video-frag\r\n";

TEST_F(response_router_test, browser_answer_marks_the_leg_before_the_leg_handles_it_or_takes_its_ice_credentials)
{
    mutex_guard engine(srv_run_mutex);
    // A reliable 180 from a browser: the leg answers it with a PRACK while
    // it handles it, and that PRACK must find the leg marked already, or it
    // would go to the browser's address instead of its socket.
    const sip_message ringing =
        response(180, "Ringing", "INVITE", "ice-call", 7, "Require: 100rel\r\nRSeq: 1\r\n");
    EXPECT_EQ(route(ringing, true), (calls{"browser 7", "port 7 180 INVITE"}));

    sip_message message = response(200, "OK", "INVITE", "ice-call", 7,
                                   "Local-Ice-Ufrag: our-frag\r\nLocal-Ice-Pwd: our-pwd\r\n", ice_body);
    ASSERT_EQ(message.sdps.size(), 1u);
    record.answered = true;
    EXPECT_EQ(route(message, true), (calls{"browser 7", "port 7 200 INVITE", "ice"}));
    EXPECT_TRUE(record.browser_before_ice);
    // The later media section wins for the fragment; the password comes from
    // the only section that has one; the session level is not needed.
    EXPECT_EQ(record.ice.remote_ufrag, "video-frag");
    EXPECT_EQ(record.ice.local_ufrag, "our-frag");
    EXPECT_EQ(record.ice.remote_pwd, "audio-pwd");
    EXPECT_EQ(record.ice.local_pwd, "our-pwd");
    // A network answer does not touch the browser flags.
    EXPECT_EQ(route(message, false), (calls{"port 7 200 INVITE", "ice"}));
}

TEST_F(response_router_test, ice_rule_falls_back_to_the_session_level)
{
    struct ice_case {
        const char* name;
        std::string body;
        port_ice_credentials before;
        port_ice_credentials after;
    };
    const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n";
    const std::string session = "a=ice-ufrag:s-frag\r\na=ice-pwd:s-pwd\r\n";
    const ice_case cases[] = {
        {"session level only", head + session + "m=audio 4000 RTP/AVP 0\r\n", {},
         {str("s-frag"), str("L-frag"), str("s-pwd"), str("L-pwd")}},
        {"media fragment without password: session fills in", head + session +
             "m=audio 4000 RTP/AVP 0\r\na=ice-ufrag:m-frag\r\n", {},
         {str("s-frag"), str("L-frag"), str("s-pwd"), str("L-pwd")}},
        {"known local password keeps the session level out", head + session + "m=audio 4000 RTP/AVP 0\r\n",
         {str("old-r"), str("old-l"), str("old-rp"), str("old-lp")},
         {str("old-r"), str("old-l"), str("old-rp"), str("old-lp")}},
        {"no ICE at all leaves everything", head + "m=audio 4000 RTP/AVP 0\r\n", {}, {}},
    };
    for (const ice_case& c : cases) {
        sip_message message = response(200, "OK", "INVITE", "ice", 1,
                                       "Local-Ice-Ufrag: L-frag\r\nLocal-Ice-Pwd: L-pwd\r\n", c.body);
        ASSERT_EQ(message.sdps.size(), 1u) << c.name;
        port_ice_credentials ice = c.before;
        apply_ice_rule(message, ice);
        EXPECT_EQ(ice.remote_ufrag, c.after.remote_ufrag) << c.name;
        EXPECT_EQ(ice.local_ufrag, c.after.local_ufrag) << c.name;
        EXPECT_EQ(ice.remote_pwd, c.after.remote_pwd) << c.name;
        EXPECT_EQ(ice.local_pwd, c.after.local_pwd) << c.name;
    }
}

TEST_F(response_router_test, missing_neighbours_are_nothing_to_do)
{
    mutex_guard engine(srv_run_mutex);
    response_router_hooks = response_router_functions();
    sip_message message = response(486, "Busy Here", "INVITE", "call-1", 3);
    travel_backward(message, true);
    message = response(200, "OK", "REGISTER", "reg", 3);
    travel_backward(message, false);
    message = response(200, "OK", "MESSAGE", "msg", -1);
    travel_backward(message, false);
    EXPECT_TRUE(record.calls.empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
