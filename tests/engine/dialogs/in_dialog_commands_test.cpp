// The in-dialog request commands through the engine's dispatcher: what each
// one sends (as the transaction layer takes it) or changes on the ports it
// names, and what it leaves alone when its key names nothing.
#include "engine/dialogs/in_dialog_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media/ports/call_port.h"
#include "sip/message/sip_message.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/pending_packet.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

// A phone's registration, reached over UDP at its contact.
constexpr const char* registration_key = "register-7@phone";

class in_dialog_commands_test : public port_table_test {
protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        clear_pending_packets();
        a = new_port(str("a@test"), str("ta")).index;
        b = new_port(str("b@test"), str("tb")).index;
        reg_in& binding = reg_ins[str(registration_key)];
        binding.call_id = str(registration_key);
        binding.from = from_to_spec(str("<sip:40@pbx.example.test>;tag=registrar-tag"));
        binding.to = from_to_spec(str("<sip:40@pbx.example.test>;tag=phone-tag"));
        binding.route_set.push_back(from_to_spec(str("<sip:40@127.0.0.1:5062>")));
    }
    void TearDown() override
    {
        reg_ins.clear();
        clear_pending_packets();
        port_table_test::TearDown();
    }
    static call_port& port(int slot) { return call_ports()[slot]; }
    // The messages handed to the transaction layer, oldest first.
    static std::vector<sip_message> sent() REQUIRES(srv_run_mutex)
    {
        std::vector<sip_message> messages;
        for (const auto& [number, packet] : pending_packets) messages.push_back(packet.message);
        return messages;
    }
    static std::string uri(sip_uri address) { return text_of(address.serialize()); }
    static std::string header(const sip_message& message, const char* name)
    {
        return text_of(message.get_other_header(name, ""));
    }

    call_id_keys keys;
    int a = -1, b = -1;
};

TEST_F(in_dialog_commands_test, send_refer_goes_to_the_binding_in_a_dialog_of_its_own)
{
    const std::string refer = element("CallID", "a@test") + element("URI", "sip:40@pbx.example.test") +
                              element("From", "&lt;sip:40@pbx.example.test&gt;") +
                              element("To", "&lt;sip:41@pbx.example.test&gt;") + element("OutboundProxy", "");
    send_command("SendRefer", refer + element("Registration", registration_key));
    send_command("SendRefer", refer + element("Registration", registration_key));
    // Nothing for a binding that does not exist, none named, or a port key
    // that does not resolve.
    send_command("SendRefer", refer + element("Registration", "gone@phone"));
    send_command("SendRefer", refer);
    send_command("SendRefer", element("CallID", "nobody@test") + element("From", "&lt;sip:40@x&gt;") +
                                  element("To", "&lt;sip:41@x&gt;") + element("Registration", registration_key));

    const std::vector<sip_message> requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    std::set<std::string> call_ids;
    for (sip_message request : requests) {
        EXPECT_EQ(text_of(request.method), "REFER");
        EXPECT_EQ(text_of(request.cseq_method), "REFER");
        EXPECT_EQ(uri(request.from.addr_spec()), "sip:40@pbx.example.test");
        EXPECT_EQ(uri(request.to.addr_spec()), "sip:40@pbx.example.test");
        EXPECT_EQ(header(request, "Refer-To"), "<sip:41@pbx.example.test>");
        EXPECT_EQ(uri(request.request_uri), "sip:40@127.0.0.1:5062");
        // Not the slot: a phone would take a second REFER with the same
        // Call-ID for a request of the first one's dialog.
        EXPECT_NE(text_of(request.call_id), std::to_string(a));
        call_ids.insert(text_of(request.call_id));
    }
    EXPECT_EQ(call_ids.size(), 2u);
}

TEST_F(in_dialog_commands_test, refer_response_answers_the_waiting_refer_once)
{
    port(a).received_request = sip_message(str(
        "REFER sip:pbx.example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5072;branch=z9hG4bK-r1\r\n"
        "From: <sip:40@pbx.example.test>;tag=caller\r\nTo: <sip:41@pbx.example.test>;tag=ta\r\n"
        "Call-ID: a@test\r\nCSeq: 7 REFER\r\nRefer-To: <sip:42@pbx.example.test>\r\nContent-Length: 0\r\n\r\n"));
    // A final answer takes the place of the provisional one in the
    // transaction's record; the newest record shows what went out last.
    struct step {
        const char* cseq;
        const char* code;
        int last_sent;  // status of the newest response sent, 0 for none
        bool waiting;   // the REFER still waits afterwards
    };
    const step steps[] = {
        {"8", "202", 0, true},     // another CSeq: not this REFER
        {"7", "100", 100, true},   // provisional: sent, still waiting
        {"7", "202", 202, false},  // final: sent, forgotten
        {"7", "200", 202, false},  // after the final one: nothing
    };
    for (const step& s : steps) {
        send_command("ReferResponse", element("CallID", "a@test") + element("CSeq", s.cseq) + element("Code", s.code) +
                                          element("Explanation", "Accepted"));
        const std::vector<sip_message> responses = sent();
        EXPECT_EQ(responses.empty() ? 0 : responses.back().status, s.last_sent) << s.cseq << " " << s.code;
        EXPECT_EQ(port(a).received_request.empty(), !s.waiting) << s.code;
    }
    const sip_message accepted = sent().back();
    EXPECT_EQ(accepted.status, 202);
    EXPECT_EQ(text_of(accepted.reason), "Accepted");
    EXPECT_EQ(text_of(accepted.cseq_method), "REFER");
    EXPECT_EQ(accepted.cseq, 7u);

    system_log_capture log({log_category::SOAP});
    send_command("ReferResponse", element("CallID", "nobody@test") + element("CSeq", "7"));
    EXPECT_EQ(log.level_of("ReferResponse: Can't find Call-ID nobody@test"), 7);
}

TEST_F(in_dialog_commands_test, send_notify_reaches_the_binding_of_its_key)
{
    system_log_capture log({log_category::GENERAL});
    send_command("SendNotify", element("CallID", registration_key) + element("Event", "message-summary") +
                                   element("Type", "application/simple-message-summary") +
                                   element("Body", "Messages-Waiting: yes"));
    send_command("SendNotify", element("CallID", "gone@phone") + element("Event", "message-summary"));
    EXPECT_EQ(log.level_of("Did not find call-id gone@phone"), 8);
    // The event the binding subscribed to goes in its subscription, with
    // the time it has left.
    reg_in& binding = reg_ins.at(str(registration_key));
    binding.event = str("dialog");
    // Armed as the registrar arms it: the grant and the grace past it.
    arm_binding_timer(binding, 300 + binding_grace_seconds);
    send_command("SendNotify", element("CallID", registration_key) + element("Event", "dialog") +
                                   element("Type", "application/dialog-info+xml") + element("Body", "&lt;d/&gt;"));
    const std::vector<sip_message> requests = sent();
    ASSERT_EQ(requests.size(), 2u);
    // The records are not kept in the order sent: each found by its event.
    const bool summary_first = header(requests[0], "Event") == "message-summary";
    const sip_message& summary = requests[summary_first ? 0 : 1];
    const sip_message& dialog = requests[summary_first ? 1 : 0];
    EXPECT_EQ(text_of(summary.method), "NOTIFY");
    EXPECT_EQ(header(summary, "Event"), "message-summary");
    EXPECT_EQ(header(summary, "Subscription-State"), "terminated;reason=noresource");
    EXPECT_EQ(header(dialog, "Event"), "dialog");
    const std::string state = header(dialog, "Subscription-State");
    EXPECT_TRUE(state == "active;expires=300" || state == "active;expires=299") << state;
    EXPECT_EQ(text_of(dialog.bodies.at(0)), "<d/>");
    binding.timer.clear();
}

TEST_F(in_dialog_commands_test, listeners_are_added_before_they_are_removed)
{
    // Sub written first, for the same slot: added, then removed.
    const std::string slot_b = std::to_string(b);
    send_command("SetListener", element("CallID", "a@test") + element("Sub", slot_b) + element("Add", slot_b));
    EXPECT_TRUE(port(a).listeners.empty());
    send_command("SetListener", element("CallID", "a@test") + element("Add", slot_b) + element("Add", "512"));
    EXPECT_EQ(port(a).listeners, std::set<int>{b});
    EXPECT_GE(port(b).find_obuf(a, obuf_kind::listen), 0);
    send_command("SetListener", element("CallID", "a@test") + element("Sub", slot_b));
    EXPECT_TRUE(port(a).listeners.empty());
    EXPECT_LT(port(b).find_obuf(a, obuf_kind::listen), 0);
}

TEST_F(in_dialog_commands_test, move_ivr_hands_the_playback_to_the_taking_port)
{
    port(a).set_play_loop(true);
    port(a).set_moh_vol_dst(65536);
    port(a).set_conference(3);
    port(b).add_destination(a);
    send_command("MoveIVR", element("From", std::to_string(a)) + element("To", std::to_string(b)));
    EXPECT_TRUE(port(b).play_loop);
    EXPECT_EQ(port(b).moh_vol_dst, 65536);
    EXPECT_EQ(port(b).conference_id, 3);
    EXPECT_TRUE(port(b).destinations.empty());
    // A slot outside the table: nothing moves.
    port(a).set_play_loop(false);
    send_command("MoveIVR", element("From", std::to_string(a)) + element("To", "512"));
    send_command("MoveIVR", element("From", "-1") + element("To", std::to_string(b)));
    EXPECT_TRUE(port(b).play_loop);
}

// An attended transfer: the replaced leg's playback moves to the transferee,
// the transferee is joined with the target, and only then can the target
// renegotiate, since a re-INVITE needs exactly one answered partner.
TEST_F(in_dialog_commands_test, attended_transfer_steps_in_order)
{
    const int c = new_port(str("c@test"), str("tc")).index;
    send_command("SetPlayfile", element("CallID", "a@test") + element("PlayFile", "hold.wav") +
                                    element("PlayLoop", "true"));
    port(b).state_code = 200;
    port(c).state_code = 200;
    port(c).offer_state = 4;  // the target answered its peer's offer
    system_log_capture log({log_category::SIP});

    // Re-INVITE asked for before the join: no partner yet, nothing at all.
    send_command("SendReinvite", element("CallID", "c@test"));
    EXPECT_EQ(log.count_containing("Re-INVITE"), 0);

    send_command("MoveIVR", element("From", std::to_string(a)) + element("To", std::to_string(b)));
    send_command("ConnectCalls", element("CallID", "b@test") + element("CallID", "c@test"));
    send_command("SendReinvite", element("CallID", "c@test"));
    EXPECT_EQ(port(b).play_list_text, "hold.wav");
    EXPECT_TRUE(port(b).play_loop);
    EXPECT_EQ(port(b).destinations, std::set<int>{c});
    EXPECT_EQ(port(c).destinations, std::set<int>{b});
    EXPECT_EQ(port(c).codec_hint, b);
    EXPECT_EQ(log.level_of("Performing Re-INVITE"), 7);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
