// Incoming calls on the wire: sipp calls through the real SIP thread, request
// router and call legs, while a scripted stand-in for the control half
// answers GetDialogPolicy and GetDialogState with the control half's
// commands over the link (the states one after another, 200 ms apart): an answered call ended by
// the caller's BYE, a CANCEL while ringing, an offer without a common codec,
// a re-INVITE that holds the call, and a reliable 183 acknowledged by PRACK.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/xml/soap_envelope.h"
#include "media/ports/call_port.h"
#include "engine/engine_commands.h"
#include "media/ports/call_ports.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/message_link.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/response_router.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/str_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// What the stand-in answers GetDialogState with: state codes in order.
std::vector<int>& script = *new std::vector<int>;

// The control half's timer reads the script holding the engine mutex.
void set_script(std::vector<int> codes)
{
    mutex_guard engine(srv_run_mutex);
    script = std::move(codes);
}
std::mutex& seen_mutex = *new std::mutex;
std::vector<std::string>& seen = *new std::vector<std::string>;
std::list<timeout>& answers = *new std::list<timeout>;
// The slot of the leg a StartDialog opened, from its UpdateCID.
std::atomic<int> started_slot{-1};

std::string element(const std::string& text, const std::string& name)
{
    const size_t start = text.find("<" + name + ">");
    if (start == std::string::npos) return std::string();
    const size_t from = start + name.size() + 2;
    const size_t end = text.find("</" + name + ">", from);
    return end == std::string::npos ? std::string() : text.substr(from, end - from);
}

// The control half's commands for a leg, as its builders write them, sent
// over the link to the engine's dispatcher.
void send_command(const std::string& body)
{
    morvek_post(soap_envelope(value_of(body)));
}

// An open policy: no password, which the engine setting lets in.
void set_dialog_policy(int slot)
{
    send_command("<sns:SetDialogPolicy><CallID>" + std::to_string(slot) +
                 "</CallID><Found>true</Found><Trusted></Trusted><Realm>pbx.test</Realm><Username></Username>"
                 "<Password></Password><Trunk>false</Trunk><Domain>0</Domain><Duration>3600</Duration>"
                 "</sns:SetDialogPolicy>");
}

void set_dialog_state(int slot, int code)
{
    const char* reason = code == 180 ? "Ringing" : code == 183 ? "Session Progress" : "Ok";
    std::string ring = code == 180 ? "<Ring180>true</Ring180>" : code == 183 ? "<Ring180>false</Ring180>" : "";
    send_command("<sns:SetDialogState><CallID>" + std::to_string(slot) + "</CallID><Duration>600</Duration>"
                 "<PlayFile></PlayFile><PlayLoop>false</PlayLoop><PlayAlert>false</PlayAlert><ConfDest></ConfDest>"
                 "<Cache>false</Cache><StateCode>" + std::to_string(code) + "</StateCode>" + ring +
                 "<StateReason>" + reason + "</StateReason><Moderator>false</Moderator></sns:SetDialogState>");
}

void arm_later(int64_t delay_ms, const callback_argument& action) REQUIRES(srv_run_mutex)
{
    answers.emplace_back().callback(sip_thread_queue, rtimestamp::ms2ticks(delay_ms), action);
}

// A timer carries one int: the slot and the state code together.
constexpr int32_t code_span = 10000;

void state_step(int32_t slot_and_code)
{
    set_dialog_state(slot_and_code / code_span, slot_and_code % code_span);
}

// The control half's end of the link: records every message by name and
// answers the two questions on the engine timer queue.
void control_half(const str& text)
{
    const std::string body = text_of(text);
    const size_t open = body.find("<sns:");
    if (open == std::string::npos) return;
    const std::string name = body.substr(open + 5, body.find_first_of("> ", open) - open - 5);
    {
        std::lock_guard<std::mutex> hold(seen_mutex);
        seen.push_back(name + (name == "DialogHold" || name == "DialogHangup" ? " " + element(body, "State") +
                                                                                     element(body, "Reason")
                               : name == "DialogResponse" ? " " + element(body, "Code")
                                                          : std::string()));
    }
    if (name == "UpdateCID") started_slot = std::atoi(element(body, "New").c_str());
    const int slot = std::atoi(element(body, "Call-ID").c_str());
    if (name == "GetDialogPolicy") set_dialog_policy(slot);
    mutex_guard engine(srv_run_mutex);
    // The call the control half started is answered: it hangs up.
    if (name == "DialogResponse" && element(body, "Code") == "200" && slot == started_slot)
        arm_later(300, callback_argument(state_step, slot * code_span + 486));
    if (name == "GetDialogState") {
        int64_t delay = 0;
        for (int code : script) {
            arm_later(delay, callback_argument(state_step, slot * code_span + code));
            delay += 200;
        }
    }
}

int count_seen(const std::string& name)
{
    std::lock_guard<std::mutex> hold(seen_mutex);
    int count = 0;
    for (const std::string& entry : seen) count += entry == name ? 1 : 0;
    return count;
}

std::string invite(int cseq, const std::string& codecs, const std::string& direction,
                   const std::string& extra = "")
{
    const std::string sdp = "v=0\r\no=sipp 1 " + std::to_string(cseq) +
                            " IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [local_ip]\r\nt=0 0\r\nm=audio [media_port] "
                            "RTP/AVP " + codecs + "\r\na=" + direction + "\r\n";
    return R"(
  <send retrans="500">
    <![CDATA[
INVITE sip:41@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:41@[remote_ip]:[remote_port]>)" + std::string(cseq > 1 ? "[peer_tag_param]" : "") + R"(
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( INVITE
Contact: <sip:40@[local_ip]:[local_port]>
Max-Forwards: 70
)" + extra + R"(Content-Type: application/sdp
Content-Length: [len]

)" + sdp + R"(
    ]]>
  </send>
)";
}

std::string in_dialog(const std::string& method, int cseq, const std::string& extra = "", bool retrans = true)
{
    return std::string("\n  <send") + (retrans ? " retrans=\"500\"" : "") + R"(>
    <![CDATA[
)" + method + R"( sip:41@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:41@[remote_ip]:[remote_port]>[peer_tag_param]
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + " " + method + R"(
Contact: <sip:40@[local_ip]:[local_port]>
Max-Forwards: 70
)" + extra + R"(Content-Length: 0

    ]]>
  </send>
)";
}

// The ACK of a 2xx is a transaction of its own; the ACK of an error takes
// the INVITE's branch, named by how many scenario steps back it was sent.
std::string ack(int cseq, int invite_steps_back = 0)
{
    std::string step = in_dialog("ACK", cseq, "", false);
    if (invite_steps_back > 0) {
        step.replace(step.find("[branch]"), 8, "[branch-" + std::to_string(invite_steps_back) + "]");
    }
    return step;
}

std::string recv(int status, bool optional = false, const std::string& inner = "")
{
    return "  <recv response=\"" + std::to_string(status) + "\"" + (optional ? " optional=\"true\"" : "") +
           (inner.empty() ? "/>\n" : ">\n" + inner + "  </recv>\n");
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"leg\">" + steps + "</scenario>\n";
}

class call_leg_wire_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("legs"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        ENTER_TEST_NAMESPACE(ns, inside);
        saved = saved_transport_globals();
        ipv4_enabled = true;
        ipv6_enabled = false;
        {
            mutex_guard engine(srv_run_mutex);
            sip_packet_receiver = handle_sip_packet;
            join_sip_layers();
            join_media_ports();
            join_call_legs();
            fill_tables_once();
            answers.clear();
        }
        {
            std::lock_guard<std::mutex> hold(seen_mutex);
            seen.clear();
        }
        started_slot = -1;
        link_dispatchers.control = control_half;
        link_dispatchers.engine = morvek_soap_dispatch;
        bw_clear_all();
        // An open dialog policy: no password, admitted unchallenged.
        set_engine_setting(setting::allow_empty_passwords, "true");
        for (setting which :
             {setting::max_udp_invite, setting::nat_udp, setting::nat_tcp2, setting::multicast, setting::loop_detection,
              setting::register_via_count, setting::performance_limit, setting::out_of_dialog_options})
            set_engine_setting(which, "");
        set_engine_setting(setting::ip_sip_udp_port, str(5060, 0));
        set_engine_setting(setting::ip_sip_tcp_port, str(5060, 0));
        set_engine_setting(setting::codec_preference, "PCMU PCMA");
        {
            mutex_guard engine(srv_run_mutex);
            init_codec_preference();
        }
        threads.start();
        control = std::thread([this] { run_timer_queue(http_thread_queue, ctrl_run_mutex, "ctrl_timer", true, stop_control); });
        mutex_guard engine(srv_run_mutex);
        sip_set_port();
        ASSERT_TRUE(sip_sockets.size() == 1);
    }
    void TearDown() override
    {
        if (control.joinable()) {
            stop_timer_queue(http_thread_queue, stop_control);
            control.join();
        }
        threads.stop();
        link_dispatchers.control = nullptr;
        link_dispatchers.engine = nullptr;
        if (!inside) return;
        {
            mutex_guard engine(srv_run_mutex);
            answers.clear();
            for (int slot = 0; slot < call_leg_slots; slot++) {
                if (!call_ports()[slot].empty()) erase_call_port(slot);
            }
            clear_sip_tables();
            request_router_hooks = request_router_functions();
            response_router_hooks = response_router_functions();
            sip_intake = sip_intake_functions();
        }
        for (setting which : {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::allow_empty_passwords,
                              setting::codec_preference})
            set_engine_setting(which, "");
        bw_clear_all();
        saved.restore();
        inside.reset();
    }
    static void fill_tables_once() REQUIRES(srv_run_mutex)
    {
        static bool filled = false;
        if (!filled) init_codec_names();
        filled = true;
    }

    sipp_outcome sipp(const std::string& steps)
    {
        return run_sipp_once(ns->name, scenario(steps), "u1", {"-mp", "6000"}, 20);
    }
    // sipp answering on 5070; start runs once, when it listens.
    sipp_outcome sipp_uas(const std::string& steps, const std::function<void()>& start)
    {
        bool started = false;
        return run_sipp_once(ns->name, scenario(steps), "u1", {"-mp", "6000", "-p", "5070"}, 20, [&] {
            if (started) return;
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            start();
        });
    }
    int ports_in_use()
    {
        mutex_guard engine(srv_run_mutex);
        int used = 0;
        for (int slot = 0; slot < call_leg_slots; slot++) used += call_ports()[slot].empty() ? 0 : 1;
        return used;
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
    engine_sip_threads threads;
    std::thread control;
    std::atomic<bool> stop_control{false};
    saved_transport_globals saved;
};

test_namespace* call_leg_wire_test::ns = nullptr;

// The whole road of an answered call: one 100, 180, 200 with our answer,
// the ACK, the caller's BYE answered 200 and reported as DialogHangup "bye".
TEST_F(call_leg_wire_test, answered_call_ended_by_the_caller)
{
    set_script({180, 200});
    const std::string answer_sdp =
        "    <action>\n      <ereg regexp=\"m=audio [0-9]+ RTP/AVP 0\" search_in=\"body\" check_it=\"true\" "
        "assign_to=\"m\"/>\n    </action>\n";
    const sipp_outcome run = sipp(invite(1, "0", "sendrecv") + recv(100, true) + recv(180) + recv(200, false, answer_sdp) +
                                  ack(1) + in_dialog("BYE", 2) + recv(200) + "  <Reference variables=\"m\"/>\n");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("GetDialogPolicy"), 1);
    EXPECT_EQ(count_seen("GetDialogState"), 1);
    EXPECT_EQ(count_seen("DialogHangup bye"), 1);
    EXPECT_EQ(ports_in_use(), 0);
}

// A CANCEL while the call rings: 200 for the CANCEL, 487 for the INVITE.
TEST_F(call_leg_wire_test, cancel_while_ringing_gets_487)
{
    set_script({180});
    std::string cancel = in_dialog("CANCEL", 1);
    // A CANCEL carries the INVITE's To without our tag and its branch.
    cancel.replace(cancel.find("[peer_tag_param]"), 16, "");
    cancel.replace(cancel.find("[branch]"), 8, "[branch-4]");
    const sipp_outcome run =
        sipp(invite(1, "0", "sendrecv") + recv(100, true) + recv(180) + "  <pause milliseconds=\"300\"/>\n" + cancel +
             recv(200) + recv(487) + ack(1, 7));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("DialogHangup cancel"), 1);
}

// A CANCEL names its INVITE by the branch: one with a branch of no INVITE
// is answered 481 and the call rings on; the right one then ends it.
TEST_F(call_leg_wire_test, a_cancel_of_no_invite_transaction_gets_481_and_cancels_nothing)
{
    set_script({180});
    std::string stray = in_dialog("CANCEL", 1);
    stray.replace(stray.find("[peer_tag_param]"), 16, "");
    std::string cancel = stray;
    cancel.replace(cancel.find("[branch]"), 8, "[branch-6]");
    const sipp_outcome run = sipp(invite(1, "0", "sendrecv") + recv(100, true) + recv(180) +
                                  "  <pause milliseconds=\"300\"/>\n" + stray + recv(481) + cancel + recv(200) +
                                  recv(487) + ack(1, 9));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("DialogHangup cancel"), 1);
}

// A PRACK whose RAck names no reliable provisional answer still waiting (a
// wrong CSeq, or one already acknowledged) gets 481 (RFC 3262 7.2).
TEST_F(call_leg_wire_test, a_prack_for_no_waiting_provisional_gets_481)
{
    set_script({183, 200});
    const std::string rseq =
        "    <action>\n      <ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"RSeq:\" check_it=\"true\" "
        "assign_to=\"rseq\"/>\n    </action>\n";
    const sipp_outcome run = sipp(invite(1, "0", "sendrecv", "Supported: 100rel\n") + recv(100, true) +
                                  recv(183, false, rseq) + in_dialog("PRACK", 2, "RAck: [$rseq] 7 INVITE\n") +
                                  recv(481) + in_dialog("PRACK", 3, "RAck: [$rseq] 1 INVITE\n") + recv(200) +
                                  recv(200) + ack(1) + in_dialog("PRACK", 4, "RAck: [$rseq] 1 INVITE\n") + recv(481) +
                                  in_dialog("BYE", 5) + recv(200));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("DialogHangup bye"), 1);
}

// An offer without any codec the system has: 488 before the control half
// hears of the call, so that nobody is rung for it.
TEST_F(call_leg_wire_test, no_common_codec_gets_488_before_the_call_is_routed)
{
    set_script({180});
    const sipp_outcome run = sipp(invite(1, "99", "sendrecv") + recv(100, true) + recv(488) + ack(1, 3));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("GetDialogState"), 0);
}

// A re-INVITE with a=sendonly on the answered call: 200 with our SDP and
// DialogHold "sendonly"; then the caller hangs up.
TEST_F(call_leg_wire_test, reinvite_sendonly_reports_hold)
{
    set_script({200});
    const sipp_outcome run = sipp(invite(1, "0", "sendrecv") + recv(100, true) + recv(200) + ack(1) +
                                  invite(2, "0", "sendonly") + recv(100, true) + recv(200) + ack(2) +
                                  in_dialog("BYE", 3) + recv(200));
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("DialogHold sendonly"), 1);
}

// A caller that supports 100rel gets a reliable 183 (Require 100rel and an
// RSeq); its PRACK is answered 200 and stops the 183's repetition.
TEST_F(call_leg_wire_test, prack_for_a_reliable_183)
{
    set_script({183, 200});
    const std::string rseq =
        "    <action>\n      <ereg regexp=\"[0-9]+\" search_in=\"hdr\" header=\"RSeq:\" check_it=\"true\" "
        "assign_to=\"rseq\"/>\n      <ereg regexp=\"100rel\" search_in=\"hdr\" header=\"Require:\" "
        "check_it=\"true\" assign_to=\"req\"/>\n    </action>\n";
    const sipp_outcome run = sipp(invite(1, "0", "sendrecv", "Supported: 100rel\n") + recv(100, true) +
                                  recv(183, false, rseq) + in_dialog("PRACK", 2, "RAck: [$rseq] 1 INVITE\n") +
                                  recv(200) + recv(200) + ack(1) + in_dialog("BYE", 3) + recv(200) +
                                  "  <Reference variables=\"req\"/>\n");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(count_seen("DialogHangup bye"), 1);
}

// A call the control half starts: StartDialog over the link gives UpdateCID
// first, the INVITE reaches sipp, its 180 and 200 come back as
// DialogResponse; the control half then hangs up (SetDialogState 486): BYE,
// and once its 200 arrives DialogHangup and DialogEND free the slot.
TEST_F(call_leg_wire_test, start_dialog_calls_out_and_hangs_up)
{
    const std::string answer = R"(
  <recv request="INVITE"/>
  <send>
    <![CDATA[
SIP/2.0 180 Ringing
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port]>
Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:bob@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=bob 1 1 IN IP4 [local_ip]
s=-
c=IN IP4 [local_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv request="ACK"/>
  <recv request="BYE"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
  <pause milliseconds="500"/>
)";
    const sipp_outcome run = sipp_uas(answer, [] {
        send_command("<sns:StartDialog><CallID>out-1@pbx.test</CallID><Domain>0</Domain><Trunk></Trunk>"
                     "<URI>&lt;sip:bob@127.0.0.1:5070&gt;</URI><From>&quot;Alice&quot; &lt;sip:40@pbx.test&gt;</From>"
                     "<To>&lt;sip:bob@127.0.0.1:5070&gt;</To><Codec>PCMU</Codec><CodecLock>false</CodecLock>"
                     "</sns:StartDialog>");
    });
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    std::vector<std::string> events;
    {
        std::lock_guard<std::mutex> hold(seen_mutex);
        for (const std::string& entry : seen)
            // The leg's own events; not its CSeq counter, codec or DTLS end.
            if (entry.rfind("CSeq", 0) != 0 && entry.rfind("RtpSendCodec", 0) != 0 && entry.rfind("Dtls", 0) != 0)
                events.push_back(entry);
    }
    EXPECT_EQ(events, (std::vector<std::string>{"UpdateCID", "DialogResponse 180", "DialogResponse 200",
                                                "DialogHangup bye", "DialogEND"}));
    EXPECT_EQ(ports_in_use(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
