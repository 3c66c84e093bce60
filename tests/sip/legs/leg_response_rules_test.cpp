// Responses to a leg's own requests, off the wire: the DialogResponse
// report, the setup metrics, the open request slots, the answers to a
// transaction that gave up, a secure leg answered without a key, an answer
// after the hang-up, and the next nonce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/engine_messages.h"
#include "runtime/log/log.h"
#include "media/ports/call_ports.h"
#include "sip/legs/outgoing_invite.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/send_packet.h"
#include "tests/sip/legs/outgoing_leg_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/link_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace outgoing_leg_test;

std::string response_text(const std::string& status, const std::string& method, const std::string& tag,
                          const std::string& extra = "")
{
    return "SIP/2.0 " + status + "\nVia: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\n"
           "From: <sip:alice@pbx.test>;tag=ours\nTo: <sip:bob@192.0.2.9>" + (tag.empty() ? "" : ";tag=" + tag) +
           "\nCall-ID: rules\nCSeq: 1 " + method + "\n" + extra;
}

// Every engine message posted so far, as its body.
std::vector<std::string> posted()
{
    std::vector<std::string> bodies;
    for (int i = 0; i < ctrl_queue_size(); i++) {
        const std::string text = text_of(ctrl_queue_text(i));
        const size_t start = text.find("<sns:");
        const size_t end = text.find("</env:Body>");
        bodies.push_back(start == std::string::npos ? text : text.substr(start, end - start));
    }
    return bodies;
}

std::vector<std::string> posted_named(const std::string& name)
{
    std::vector<std::string> found;
    for (const std::string& body : posted())
        if (body.rfind("<sns:" + name + ">", 0) == 0) found.push_back(body);
    return found;
}

class leg_response_rules_test : public leg_fixture {
protected:
    void SetUp() override { clear_ctrl_queue(); }

    // A leg whose INVITE is out, routed to the callee.
    call_port& calling(const std::string& call_id = "rules") REQUIRES(srv_run_mutex)
    {
        call_port& port = prepare(call_id);
        port.dialog_state_set = true;
        port.set_initial_route(name_addrs("<sip:bob@192.0.2.9>"), str(), str());
        port.send_invite();
        port.request_time = rtimestamp::now();
        port.request_method = "NR";
        return port;
    }
};

TEST_F(leg_response_rules_test, every_response_to_the_invite_is_reported_unless_a_redirect_is_followed)
{
    mutex_guard engine(srv_run_mutex);
    struct report_case {
        const char* status;
        const char* extra;
        bool accept_redirect;
        const char* report;  // "" for none
        bool hung_up = false;
    };
    const std::string sdp = "Content-Type: application/sdp\n";
    const report_case cases[] = {
        {"180 Ringing", "", false,
         "<sns:DialogResponse><Call-ID>%d</Call-ID><CSeq>1</CSeq><Code>180</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect></Redirect><Explanation>Ringing</Explanation><HasSdp>false</HasSdp>"
         "</sns:DialogResponse>"},
        {"486 Busy Here", "Contact: <sip:voicemail@192.0.2.5>\n", false,
         "<sns:DialogResponse><Call-ID>%d</Call-ID><CSeq>1</CSeq><Code>486</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect>&lt;sip:voicemail@192.0.2.5&gt;</Redirect><Explanation>Busy Here"
         "</Explanation><HasSdp>false</HasSdp></sns:DialogResponse>"},
        {"302 Moved", "Contact: <sip:a@192.0.2.5>, <sip:b@192.0.2.6>\n", true,
         "<sns:DialogResponse><Call-ID>%d</Call-ID><CSeq>1</CSeq><Code>302</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect></Redirect><Explanation>Moved</Explanation><HasSdp>false</HasSdp>"
         "</sns:DialogResponse>"},
        {"302 Moved", "Contact: <sip:a@192.0.2.5>\n", false,
         "<sns:DialogResponse><Call-ID>%d</Call-ID><CSeq>1</CSeq><Code>302</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect>&lt;sip:a@192.0.2.5&gt;</Redirect><Explanation>Moved</Explanation>"
         "<HasSdp>false</HasSdp></sns:DialogResponse>"},
        {"302 Moved", "Contact: <sip:a@192.0.2.5>\n", true, ""},
        // Hung up while the INVITE was out: told, never followed.
        {"302 Moved", "Contact: <sip:a@192.0.2.5>\n", true,
         "<sns:DialogResponse><Call-ID>%d</Call-ID><CSeq>1</CSeq><Code>302</Code><Method>INVITE</Method>"
         "<State>sendrecv</State><Redirect>&lt;sip:a@192.0.2.5&gt;</Redirect><Explanation>Moved</Explanation>"
         "<HasSdp>false</HasSdp></sns:DialogResponse>",
         true},
    };
    int n = 0;
    for (const report_case& c : cases) {
        clear_ctrl_queue();
        call_port& port = calling("report-" + std::to_string(n++));
        port.accept_redirect = c.accept_redirect;
        port.disconnected = c.hung_up;
        sip_message response = received(response_text(c.status, "INVITE", "t1", c.extra));
        port.handle_response(response);
        const std::vector<std::string> reports = posted_named("DialogResponse");
        if (*c.report == 0) {
            EXPECT_TRUE(reports.empty()) << c.status;
            // Followed: a new INVITE to the Contact, the router told to go on.
            EXPECT_EQ(response.status, 299);
            sip_uri target = port.invite_request.request_uri;
            EXPECT_EQ(text_of(target.serialize()), "sip:a@192.0.2.5");
            EXPECT_TRUE(port.invite_request.to.tag().empty());
            EXPECT_TRUE(port.outbound_proxy.empty());
            EXPECT_TRUE(port.invite_pending);
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << c.status;
        EXPECT_EQ(reports[0], text_of(str::sprintf(c.report, str::make_arg(port.index)))) << c.status << c.extra;
        // Not followed: the router hears the answer itself and no new
        // INVITE is pending.
        EXPECT_NE(response.status, 299) << c.status;
        if (response.status >= 300) {
            EXPECT_FALSE(port.invite_pending) << c.status;
        }
    }
}

TEST_F(leg_response_rules_test, the_first_ringing_sets_the_setup_result_and_takes_the_trunk_fail_count)
{
    mutex_guard engine(srv_run_mutex);
    trunk& line = srvtrunks[str("carrier")];
    line.name = "carrier";
    line.service_access_fail_count = 3;
    call_port& port = calling();
    port.trunk_name = "carrier";
    port.request_time = rtimestamp::now();

    sip_message trying = received(response_text("183 Session Progress", "INVITE", "t1"));
    port.handle_response(trying);
    EXPECT_EQ(text_of(port.request_method), "RG");
    EXPECT_GE(port.request_delay, 0);
    EXPECT_EQ(port.fail_count, 3);
    EXPECT_EQ(line.service_access_fail_count, 0);

    line.service_access_fail_count = 5;
    port.request_delay = 12345;
    sip_message ok = received(response_text("200 OK", "INVITE", "t1", "Contact: <sip:bob@192.0.2.9>\n"));
    port.handle_response(ok);
    EXPECT_EQ(port.request_delay, 12345);
    EXPECT_EQ(port.fail_count, 3);
    EXPECT_EQ(line.service_access_fail_count, 5);
    EXPECT_FALSE(port.connect_time.empty());
    EXPECT_EQ(text_of(port.to.tag()), "t1");
    EXPECT_FALSE(port.invite_pending);
    EXPECT_FALSE(port.ring_timer.pending());
}

TEST_F(leg_response_rules_test, final_responses_empty_the_open_slot_of_their_method)
{
    system_log_capture log({log_category::SIP});
    mutex_guard engine(srv_run_mutex);
    call_port& port = calling();
    const std::string prefix = "Port " + std::to_string(port.index) + ": ";
    port.send_info_text(str("text"));
    ASSERT_FALSE(port.other_request.empty());

    // Provisional responses leave the slot as it is.
    sip_message early = received(response_text("180 Ringing", "INVITE", "t1"));
    port.handle_response(early);
    EXPECT_FALSE(port.invite_request.empty());

    sip_message info_ok = received(response_text("200 OK", "INFO", "t1"));
    port.handle_response(info_ok);
    EXPECT_TRUE(port.other_request.empty());
    EXPECT_FALSE(port.invite_request.empty());
    EXPECT_EQ(log.level_of(prefix + "Clear last request"), 7);

    // A CANCEL's answer empties its own slot, not the INVITE's.
    port.send_cancel();
    sip_message cancel_ok = received(response_text("200 OK", "CANCEL", ""));
    port.handle_response(cancel_ok);
    EXPECT_TRUE(port.other_request.empty());
    EXPECT_FALSE(port.invite_request.empty());

    sip_message stray = received(response_text("200 OK", "NOTIFY", "t1"));
    port.handle_response(stray);
    EXPECT_EQ(log.level_of(prefix + "Response does not correspond to open request"), 8);

    sip_message busy = received(response_text("486 Busy Here", "INVITE", "t1"));
    port.handle_response(busy);
    EXPECT_TRUE(port.invite_request.empty());
    EXPECT_EQ(log.level_of(prefix + "Clear last INVITE"), 7);

    // A next nonce in any answer becomes the nonce of the leg's credentials.
    port.send_info_text(str("more"));
    sip_message with_nonce =
        received(response_text("200 OK", "INFO", "t1", "Authentication-Info: qop=auth, nextnonce=\"n-2\"\n"));
    port.handle_response(with_nonce);
    EXPECT_EQ(text_of(port.auth_nonce), "n-2");
}

// The CANCELs the engine holds for a Call-ID.
int cancels_of(const char* call_id) REQUIRES(srv_run_mutex)
{
    int count = 0;
    for (const auto& [number, packet] : pending_packets)
        if (packet.message.method == "CANCEL" && packet.message.call_id == call_id) count++;
    return count;
}

TEST_F(leg_response_rules_test, a_transaction_that_gave_up_cancels_the_invite_and_ends_the_leg)
{
    mutex_guard engine(srv_run_mutex);
    join_sip_layers();
    join_call_legs();

    // The INVITE timed out: the peer is told to stop, the failure reported.
    // Its destination refused it: nobody got it, and nothing is cancelled.
    const struct {
        const char* call_id;
        const char* status;
        const char* method_after;
    } gave_up[] = {
        {"gave-up-invite", "408 Request Timeout", "CANCEL"},
        {"refused-invite", "503 Service Unavailable", ""},
    };
    for (const auto& c : gave_up) {
        SCOPED_TRACE(c.status);
        clear_ctrl_queue();
        call_port& timed_out = calling(c.call_id);
        sip_message local = received(response_text(c.status, "INVITE", ""));
        local.local_response = true;
        timed_out.handle_response(local);
        EXPECT_EQ(text_of(timed_out.other_request.method), c.method_after);
        EXPECT_EQ(cancels_of(c.call_id), *c.method_after ? 1 : 0);
        EXPECT_FALSE(timed_out.invite_pending);
        ASSERT_EQ(posted_named("DialogResponse").size(), 1u);
        EXPECT_NE(posted_named("DialogResponse")[0].find("<Code>" + std::string(c.status, 3) + "</Code>"),
                  std::string::npos);
    }

    // The CANCEL went unanswered as well: the open INVITE gets a 408 of its
    // own through the router, which ends the leg that never connected.
    clear_ctrl_queue();
    call_port& silent = calling("gave-up-cancel");
    const int slot = silent.index;
    // The callee's first answer came, so the CANCEL goes at once.
    silent.note_provisional_answer();
    silent.send_cancel();
    ASSERT_EQ(cancels_of("gave-up-cancel"), 1);
    sip_message cancel_timeout = received(response_text("408 Request Timeout", "CANCEL", ""));
    // Made from the CANCEL's record: the leg's Call-ID and tag.
    cancel_timeout.call_id = "gave-up-cancel";
    cancel_timeout.local_response = true;
    cancel_timeout.port_slot = slot;
    travel_backward(cancel_timeout, false);
    EXPECT_TRUE(call_ports()[slot].empty());
    // No second CANCEL the way the first went, whose end would reach the slot.
    EXPECT_EQ(cancels_of("gave-up-cancel"), 1);
    const std::vector<std::string> hangups = posted_named("DialogHangup");
    // Ended once, by the INVITE's answer.
    EXPECT_EQ(hangups.size(), 1u);
    EXPECT_EQ(posted_named("DialogEND").size(), 1u);
    bool invite_reported = false;
    for (const std::string& report : posted_named("DialogResponse"))
        invite_reported |= report.find("<Code>408</Code><Method>INVITE</Method>") != std::string::npos;
    EXPECT_TRUE(invite_reported);
    response_router_hooks = response_router_functions();
    send_packet_hooks = send_packet_functions();
    send_a_packet_hooks = send_a_packet_functions();
}

// A local answer to a request of the leg, as the transaction layer makes it
// from the request's record: the leg's Call-ID, our tag, its slot.
sip_message local_answer(const char* status, const char* method, const char* call_id, int slot)
{
    sip_message answer = received(response_text(status, method, ""));
    answer.call_id = call_id;
    answer.local_response = true;
    answer.port_slot = slot;
    return answer;
}

// The ring time ends an unanswered leg at once: one CANCEL goes out, the
// control half hears "timeout" then, and the slot is free. What the CANCEL
// and the INVITE do later (their time-outs) reaches no call that took the
// slot since. A leg hung up otherwise sends one CANCEL per INVITE, however
// its INVITE ends afterwards.
TEST_F(leg_response_rules_test, the_ring_time_ends_the_leg_at_once_and_its_leftovers_reach_no_other)
{
    mutex_guard engine(srv_run_mutex);
    join_sip_layers();
    join_call_legs();
    clear_ctrl_queue();
    set_engine_setting(setting::max_ring_duration, str("60"));
    call_port& ringing = calling("ring-over");
    set_engine_setting(setting::max_ring_duration, str());
    const int slot = ringing.index;
    ASSERT_TRUE(ringing.ring_timer.pending());
    max_ring_timeout(slot);
    EXPECT_TRUE(call_ports()[slot].empty());
    EXPECT_EQ(cancels_of("ring-over"), 1);
    // Reported as an INVITE that timed out, then ended.
    const std::vector<std::string> reports = posted_named("DialogResponse");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("<Code>408</Code><Method>INVITE</Method>"), std::string::npos) << reports[0];
    const std::vector<std::string> hangups = posted_named("DialogHangup");
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_NE(hangups[0].find("<Reason>timeout</Reason>"), std::string::npos) << hangups[0];

    // The next call takes the slot and rings.
    next_call_port = slot;
    call_port& next = calling("took-the-slot");
    ASSERT_EQ(next.index, slot);
    clear_ctrl_queue();
    for (const char* method : {"CANCEL", "INVITE"}) {
        sip_message timed_out = local_answer("408 Request Timeout", method, "ring-over", slot);
        travel_backward(timed_out, false);
    }
    EXPECT_FALSE(call_ports()[slot].empty());
    EXPECT_EQ(text_of(call_ports()[slot].call_id), "took-the-slot");
    EXPECT_TRUE(next.invite_pending);
    EXPECT_FALSE(next.disconnected);
    EXPECT_EQ(cancels_of("took-the-slot"), 0);
    EXPECT_EQ(cancels_of("ring-over"), 1);
    EXPECT_TRUE(posted().empty());

    // Hung up by the control half before the callee answered at all: the
    // CANCEL waits for a provisional answer (a 100 too, which goes no
    // further), and the INVITE's time-out sends no second one.
    const struct {
        const char* call_id;
        const char* first_answer;
    } hung_up_cases[] = {{"hung-up-trying", "100 Trying"}, {"hung-up-ringing", "180 Ringing"}};
    for (const auto& c : hung_up_cases) {
        SCOPED_TRACE(c.first_answer);
        call_port& hung_up = calling(c.call_id);
        hung_up.hangup(str("bye"));
        EXPECT_EQ(cancels_of(c.call_id), 0);
        sip_message provisional = local_answer(c.first_answer, "INVITE", c.call_id, hung_up.index);
        provisional.local_response = false;
        travel_backward(provisional, false);
        EXPECT_EQ(cancels_of(c.call_id), 1);
        sip_message invite_timeout = local_answer("408 Request Timeout", "INVITE", c.call_id, hung_up.index);
        hung_up.handle_response(invite_timeout);
        EXPECT_EQ(cancels_of(c.call_id), 1);
    }
    // Never answered at all: the INVITE's time-out sends the CANCEL, once.
    call_port& unanswered = calling("hung-up-silent");
    unanswered.hangup(str("bye"));
    EXPECT_EQ(cancels_of("hung-up-silent"), 0);
    sip_message silent_timeout = local_answer("408 Request Timeout", "INVITE", "hung-up-silent", unanswered.index);
    unanswered.handle_response(silent_timeout);
    EXPECT_EQ(cancels_of("hung-up-silent"), 1);
}

TEST_F(leg_response_rules_test, an_answer_without_the_required_key_or_after_the_hangup_gets_bye)
{
    system_log_capture log({log_category::MEDIA});
    mutex_guard engine(srv_run_mutex);
    const std::string ok = response_text("200 OK", "INVITE", "t1", "Contact: <sip:bob@192.0.2.9>\n");

    call_port& secure = calling("keyless");
    secure.secure = true;
    secure.srtp_rx_key.clear();
    sip_message answer = received(ok);
    secure.handle_response(answer);
    EXPECT_EQ(text_of(secure.other_request.method), "BYE");
    EXPECT_EQ(log.level_of("Port " + std::to_string(secure.index) +
                           ": Did not receive a SRTP key, sending 415 Unsupported Media Type"),
              5);
    const std::vector<std::string> reports = posted_named("DialogResponse");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("<Code>415</Code>"), std::string::npos);
    EXPECT_NE(reports[0].find("<Explanation>Unsupported Media Type</Explanation>"), std::string::npos);
    EXPECT_NE(reports[1].find("<Code>200</Code>"), std::string::npos);

    // Hung up while the INVITE was out: take the call and end it at once.
    call_port& late = calling("late-answer");
    late.note_provisional_answer();
    late.hangup(str("bye"));
    ASSERT_EQ(text_of(late.other_request.method), "CANCEL");
    late.other_request.clear();
    sip_message late_answer = received(ok);
    late.handle_response(late_answer);
    EXPECT_EQ(text_of(late.other_request.method), "BYE");
    EXPECT_TRUE(late.connect_time.empty());
    EXPECT_EQ(log.level_of("Port " + std::to_string(late.index) + ": Call disconnected, sending BYE"), 7);
    EXPECT_FALSE(log.has("Port " + std::to_string(late.index) + ": Determine pass-through mode after receiving response"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
