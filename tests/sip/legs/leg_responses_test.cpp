// Calls the engine makes, on the wire: a leg sends its INVITE through the
// real SIP thread to sipp as the called party, and the responses come back
// through the intake and the response router. An answer is acknowledged and
// the call ended by BYE; a reliable 183 gets its PRACK; a 486 gets the ACK
// on the INVITE's branch; a 302 is followed to its Contact; a call nobody
// answers is cancelled when the ring limit runs out. What sipp received is
// read back from its message log; what the control half was told, from the
// link.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/engine_messages.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/message_link.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/response_router.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/legs/outgoing_leg_util.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/str_test_util.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;
using outgoing_leg_test::name_addrs;

// What the control half was told: "DialogResponse 180", "DialogHangup
// timeout" and so on, in order.
std::mutex& told_mutex = *new std::mutex;
std::vector<std::string>& told = *new std::vector<std::string>;

std::string element(const std::string& text, const std::string& name)
{
    const size_t start = text.find("<" + name + ">");
    if (start == std::string::npos) return std::string();
    const size_t from = start + name.size() + 2;
    const size_t end = text.find("</" + name + ">", from);
    std::string value = end == std::string::npos ? std::string() : text.substr(from, end - from);
    for (const auto& [entity, plain] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
        for (size_t at = value.find(entity); at != std::string::npos; at = value.find(entity, at + 1))
            value.replace(at, entity.size(), plain);
    }
    return value;
}

void control_half(const str& text)
{
    const std::string body = text_of(text);
    const size_t open = body.find("<sns:");
    if (open == std::string::npos) return;
    const std::string name = body.substr(open + 5, body.find_first_of("> ", open) - open - 5);
    std::string entry = name;
    if (name == "DialogResponse") entry += " " + element(body, "Code") + " " + element(body, "Redirect");
    if (name == "DialogHangup") entry += " " + element(body, "Reason");
    std::lock_guard<std::mutex> hold(told_mutex);
    told.push_back(entry);
}

std::vector<std::string> told_so_far()
{
    std::lock_guard<std::mutex> hold(told_mutex);
    return told;
}

// A response of sipp to the request it received last, with its tag; the
// CSeq given replaces the received one (the INVITE's, after a CANCEL).
std::string answer(const std::string& status, const std::string& extra = "", const std::string& cseq = "",
                   bool with_sdp = false)
{
    const std::string sdp = "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [local_ip]\r\nt=0 0\r\n"
                            "m=audio [media_port] RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    return std::string("\n  <send") + (status.rfind("200", 0) == 0 && with_sdp ? " retrans=\"500\"" : "") + R"(>
    <![CDATA[
SIP/2.0 )" + status + R"(
[last_Via:]
[last_From:]
To: <sip:bob@127.0.0.1:5070>;tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
)" + (cseq.empty() ? "[last_CSeq:]" : "CSeq: " + cseq) + R"(
Contact: <sip:bob@[local_ip]:[local_port]>
)" + extra + (with_sdp ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp : "Content-Length: 0\n\n") +
           R"(    ]]>
  </send>
)";
}

std::string receive(const std::string& method)
{
    return "  <recv request=\"" + method + "\"/>\n";
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"called\">\n" + steps +
           "  <pause milliseconds=\"300\"/>\n</scenario>\n";
}

// The requests sipp received, each as its text, in order.
std::vector<std::string> received_requests(const std::string& log)
{
    std::vector<std::string> requests;
    size_t at = 0;
    const std::string marker = "message received";
    while ((at = log.find(marker, at)) != std::string::npos) {
        size_t start = log.find("\n\n", at);
        if (start == std::string::npos) break;
        start += 2;
        size_t end = log.find("\n----", start);
        std::string text = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (text.rfind("SIP/2.0", 0) != 0) requests.push_back(text);
        at = start;
    }
    return requests;
}

std::string line_of(const std::string& message, const std::string& name)
{
    size_t at = message.find("\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 3;
    std::string value = message.substr(at, message.find('\n', at) - at);
    return value;
}

std::string branch_of(const std::string& message)
{
    const std::string via = line_of(message, "Via");
    const size_t at = via.find("branch=");
    return at == std::string::npos ? std::string() : via.substr(at + 7, via.find(';', at) - at - 7);
}

std::string methods_of(const std::vector<std::string>& requests)
{
    std::string methods;
    for (const std::string& request : requests) methods += (methods.empty() ? "" : " ") + request.substr(0, request.find(' '));
    return methods;
}

class leg_responses_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("legout"); }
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
            static bool filled = false;
            if (!filled) init_codec_names();
            filled = true;
        }
        {
            std::lock_guard<std::mutex> hold(told_mutex);
            told.clear();
        }
        link_dispatchers.control = control_half;
        bw_clear_all();
        for (setting which :
             {setting::max_udp_invite, setting::nat_udp, setting::nat_tcp2, setting::multicast, setting::loop_detection,
              setting::register_via_count, setting::performance_limit, setting::out_of_dialog_options})
            set_engine_setting(which, "");
        set_engine_setting(setting::ip_sip_udp_port, str(5060, 0));
        set_engine_setting(setting::ip_sip_tcp_port, str(5060, 0));
        set_engine_setting(setting::codec_preference, "PCMU PCMA");
        set_engine_setting(setting::max_ring_duration, "60");
        {
            mutex_guard engine(srv_run_mutex);
            init_codec_preference();
        }
        char folder[] = "/tmp/vantrel_legout_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        message_folder = folder;
        message_file = message_folder + "/messages.log";
        threads.start();
        control = std::thread([this] { run_timer_queue(http_thread_queue, ctrl_run_mutex, "legout_ctrl", true, stop_control); });
        mutex_guard engine(srv_run_mutex);
        sip_set_port();
        ASSERT_EQ(sip_sockets.size(), 1u);
    }
    void TearDown() override
    {
        if (control.joinable()) {
            stop_timer_queue(http_thread_queue, stop_control);
            control.join();
        }
        threads.stop();
        link_dispatchers.control = nullptr;
        if (!message_folder.empty()) {
            std::remove(message_file.c_str());
            rmdir(message_folder.c_str());
        }
        if (!inside) return;
        {
            mutex_guard engine(srv_run_mutex);
            for (int slot = 0; slot < call_leg_slots; slot++) {
                if (!call_ports()[slot].empty()) erase_call_port(slot);
            }
            clear_sip_tables();
            request_router_hooks = request_router_functions();
            response_router_hooks = response_router_functions();
            sip_intake = sip_intake_functions();
        }
        for (setting which : {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::codec_preference,
                              setting::max_ring_duration})
            set_engine_setting(which, "");
        bw_clear_all();
        saved.restore();
        inside.reset();
    }

    // The road of StartDialog: a prepared port, our From with a tag, the
    // callee's To, the route to sipp and state code 100, which sends the
    // INVITE. Its CSeq starts at 1, so that the RAck is known.
    int start_call(bool accept_redirect) REQUIRES(srv_run_mutex)
    {
        const str call_id("outgoing-1@pbx.test");
        const int slot = allocate_call_port(call_id, str("ours"));
        if (slot < 0) return slot;
        call_port& port = call_ports()[slot];
        port.init(call_id);
        port.clear_srtp();
        port.set_trunk(str());
        port.from = from_to_spec(str("<sip:alice@pbx.test>;tag=ours"));
        port.to = from_to_spec(str("<sip:bob@127.0.0.1:5070>"));
        port.accept_redirect = accept_redirect;
        port.dialog_state_set = true;
        load_dialog_cseq(call_id, str("ours"), 1);
        port.set_initial_route(name_addrs("<sip:bob@127.0.0.1:5070>"), str(), str());
        port.set_state_code(100, str("Trying"));
        return slot;
    }

    // sipp answers as the scenario says; the call starts once sipp listens,
    // and each pass while it runs does the test's step.
    sipp_outcome call(const std::string& steps, bool accept_redirect, const std::function<void(int slot)>& step = {})
    {
        int slot = -1;
        auto meanwhile = [&] {
            if (slot < 0 && udp_port_in_use(AF_INET, 5070)) {
                mutex_guard engine(srv_run_mutex);
                slot = start_call(accept_redirect);
            }
            if (slot >= 0 && step) step(slot);
            std::this_thread::sleep_for(milliseconds(20));
        };
        sipp_outcome run = run_sipp_once(ns->name, scenario(steps), "u1",
                                         {"-p", "5070", "-mp", "6000", "-trace_msg", "-message_file", message_file},
                                         20, meanwhile);
        called_slot = slot;
        return run;
    }
    std::vector<std::string> requests() const
    {
        std::string log = transport_test::read_file(message_file);
        std::erase(log, '\r');
        return received_requests(log);
    }
    int ports_in_use()
    {
        mutex_guard engine(srv_run_mutex);
        int used = 0;
        for (int slot = 0; slot < call_leg_slots; slot++) used += call_ports()[slot].empty() ? 0 : 1;
        return used;
    }
    bool eventually(const std::function<bool()>& holds)
    {
        return wait_until(holds, std::chrono::milliseconds(5000));
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
    engine_sip_threads threads;
    std::thread control;
    std::atomic<bool> stop_control{false};
    saved_transport_globals saved;
    std::string message_folder, message_file;
    int called_slot = -1;
};

test_namespace* leg_responses_test::ns = nullptr;

bool contains(const std::vector<std::string>& list, const std::string& entry)
{
    for (const std::string& item : list)
        if (item == entry) return true;
    return false;
}

TEST_F(leg_responses_test, an_answer_is_acknowledged_and_the_call_ended_by_bye)
{
    REQUIRE_PROGRAMS("sipp");
    bool hung_up = false;
    const sipp_outcome run =
        call(receive("INVITE") + answer("180 Ringing") + answer("200 OK", "", "", true) + receive("ACK") +
                 receive("BYE") + answer("200 OK"),
             false, [&](int slot) {
                 mutex_guard engine(srv_run_mutex);
                 call_port& port = call_ports()[slot];
                 // Once connected, the control half ends the call.
                 if (!hung_up && !port.empty() && !port.connect_time.empty()) {
                     hung_up = true;
                     port.hangup(str("bye"));
                 }
             });
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> got = requests();
    ASSERT_EQ(methods_of(got), "INVITE ACK BYE");
    // The ACK and the BYE go to the Contact, in the dialog of the answer.
    EXPECT_EQ(got[1].substr(0, got[1].find('\n')), "ACK sip:bob@127.0.0.1:5070 SIP/2.0");
    EXPECT_NE(line_of(got[1], "To").find(";tag="), std::string::npos);
    EXPECT_EQ(line_of(got[1], "CSeq"), "1 ACK");
    EXPECT_NE(branch_of(got[1]), branch_of(got[0]));
    EXPECT_EQ(line_of(got[2], "CSeq"), "2 BYE");
    EXPECT_TRUE(eventually([&] { return ports_in_use() == 0; }));
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> seen = told_so_far();
        return contains(seen, "DialogResponse 180 <sip:bob@127.0.0.1:5070>") &&
               contains(seen, "DialogResponse 200 <sip:bob@127.0.0.1:5070>") && contains(seen, "DialogHangup bye");
    })) << testing::PrintToString(told_so_far());
}

TEST_F(leg_responses_test, a_reliable_183_gets_a_prack_with_its_rack)
{
    REQUIRE_PROGRAMS("sipp");
    bool hung_up = false;
    // After the PRACK the caller gives up: CANCEL, then 487 for the INVITE.
    const sipp_outcome run = call(receive("INVITE") +
                                      answer("183 Session Progress", "Require: 100rel\nRSeq: 7\n", "", true) +
                                      receive("PRACK") + answer("200 OK") + receive("CANCEL") + answer("200 OK") +
                                      answer("487 Request Terminated", "", "1 INVITE") + receive("ACK"),
                                  false, [&](int slot) {
                                      mutex_guard engine(srv_run_mutex);
                                      call_port& port = call_ports()[slot];
                                      if (!hung_up && !port.empty() && port.other_request.empty() &&
                                          port.to.tag().length() > 0) {
                                          hung_up = true;
                                          port.hangup(str("bye"));
                                      }
                                  });
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> got = requests();
    ASSERT_EQ(methods_of(got), "INVITE PRACK CANCEL ACK");
    EXPECT_EQ(line_of(got[1], "RAck"), "7 1 INVITE");
    EXPECT_NE(line_of(got[1], "To").find(";tag="), std::string::npos);
    EXPECT_EQ(line_of(got[1], "CSeq"), "2 PRACK");
    EXPECT_TRUE(eventually([&] { return ports_in_use() == 0; }));
    EXPECT_TRUE(eventually([&] { return contains(told_so_far(), "DialogResponse 183 <sip:bob@127.0.0.1:5070>"); }))
        << testing::PrintToString(told_so_far());
}

TEST_F(leg_responses_test, a_busy_callee_gets_the_ack_on_the_invite_branch)
{
    REQUIRE_PROGRAMS("sipp");
    const sipp_outcome run = call(receive("INVITE") + answer("486 Busy Here") + receive("ACK"), false);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> got = requests();
    ASSERT_EQ(methods_of(got), "INVITE ACK");
    EXPECT_EQ(branch_of(got[1]), branch_of(got[0]));
    EXPECT_EQ(line_of(got[1], "CSeq"), "1 ACK");
    EXPECT_NE(line_of(got[1], "To").find(";tag="), std::string::npos);
    // The INVITE failed before any answer: the leg ends.
    EXPECT_TRUE(eventually([&] { return ports_in_use() == 0; }));
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::string> seen = told_so_far();
        // Nobody hung the leg up: the report carries no reason.
        return contains(seen, "DialogResponse 486 <sip:bob@127.0.0.1:5070>") && contains(seen, "DialogHangup ");
    })) << testing::PrintToString(told_so_far());
}

TEST_F(leg_responses_test, a_redirect_is_followed_to_its_contact)
{
    REQUIRE_PROGRAMS("sipp");
    const std::string moved = "Contact: <sip:moved@[local_ip]:[local_port]>\n";
    // The 302 names one Contact; the answer's own Contact line is replaced.
    std::string redirect = answer("302 Moved Temporarily", moved);
    redirect.erase(redirect.find("Contact: <sip:bob@"), std::string("Contact: <sip:bob@[local_ip]:[local_port]>\n").size());
    const sipp_outcome run = call(receive("INVITE") + redirect + receive("ACK") + receive("INVITE") +
                                      answer("486 Busy Here") + receive("ACK"),
                                  true);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> got = requests();
    ASSERT_EQ(methods_of(got), "INVITE ACK INVITE ACK");
    EXPECT_EQ(got[2].substr(0, got[2].find('\n')), "INVITE sip:moved@127.0.0.1:5070 SIP/2.0");
    EXPECT_EQ(line_of(got[2], "To"), "<sip:bob@127.0.0.1:5070>");
    EXPECT_EQ(line_of(got[2], "CSeq"), "2 INVITE");
    EXPECT_EQ(branch_of(got[1]), branch_of(got[0]));
    EXPECT_EQ(branch_of(got[3]), branch_of(got[2]));
    EXPECT_TRUE(eventually([&] { return ports_in_use() == 0; }));
    // The followed 302 is not reported; the final answer is.
    EXPECT_TRUE(eventually([&] { return contains(told_so_far(), "DialogResponse 486 <sip:bob@127.0.0.1:5070>"); }))
        << testing::PrintToString(told_so_far());
    for (const std::string& entry : told_so_far()) EXPECT_NE(entry.rfind("DialogResponse 302", 0), 0u) << entry;
}

TEST_F(leg_responses_test, a_call_nobody_answers_is_cancelled_at_the_ring_limit)
{
    REQUIRE_PROGRAMS("sipp");
    set_engine_setting(setting::max_ring_duration, "1");
    const auto started = steady_clock::now();
    const sipp_outcome run = call(receive("INVITE") + answer("180 Ringing") + receive("CANCEL") + answer("200 OK") +
                                      answer("487 Request Terminated", "", "1 INVITE") + receive("ACK"),
                                  false);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_GE(steady_clock::now() - started, milliseconds(1000));
    const std::vector<std::string> got = requests();
    ASSERT_EQ(methods_of(got), "INVITE CANCEL ACK");
    // The CANCEL belongs to the INVITE's transaction (RFC 3261 9.1).
    EXPECT_EQ(branch_of(got[1]), branch_of(got[0]));
    EXPECT_EQ(line_of(got[1], "CSeq"), "1 CANCEL");
    EXPECT_EQ(line_of(got[1], "To"), "<sip:bob@127.0.0.1:5070>");
    EXPECT_TRUE(eventually([&] { return ports_in_use() == 0; }));
    EXPECT_TRUE(eventually([&] { return contains(told_so_far(), "DialogHangup timeout"); }))
        << testing::PrintToString(told_so_far());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
