// StartDialog through the engine's dispatcher: UpdateCID first, the INVITE
// of the SIP form, a URI list that calls nobody, the other side's slot,
// the paging form, and a table with no free slot refusing the leg.
#include "engine/dialogs/start_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/net/ip_address.h"
#include "sip/registration/trunk.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

bool no_write(const str&, const str&, bool, bool)
{
    return true;
}

class start_dialog_test : public leg_sdp_test {
protected:
    // Captures are named, never written.
    void SetUp() override
    {
        leg_sdp_test::SetUp();
        saved_write = capture_write;
        capture_write = no_write;
    }
    void TearDown() override
    {
        while (!srvtrunks.empty()) delete_trunk(str(srvtrunks.begin()->first));
        set_engine_setting(setting::timeout_conference, str());
        leg_sdp_test::TearDown();
        capture_write = saved_write;
    }
    // The slot that UpdateCID announced for the Call-ID, -1 when none.
    static int announced(const std::string& call_id)
    {
        for (const std::string& line : posted_summary()) {
            const std::string head = "UpdateCID " + call_id + ">";
            if (line.rfind(head, 0) == 0) return std::atoi(line.substr(head.size()).c_str());
        }
        return -1;
    }
    static std::string header(const sip_message& message, const char* name)
    {
        return text_of(message.get_other_header(str(name), str()));
    }

    call_id_keys keys;
    bool (*saved_write)(const str&, const str&, bool, bool) = nullptr;
};

TEST_F(start_dialog_test, the_sip_form_announces_the_slot_and_sends_the_invite)
{
    send_command("StartDialog",
                 element("CallID", "out-1@pbx.test") + element("Domain", "4") +
                     element("Username", "alice") + element("Password", "pw") +
                     element("URI", "&lt;sip:bob@192.0.2.9&gt;") +
                     element("From", "&quot;Alice&quot; &lt;sip:alice@pbx.test&gt;;tag=theirs") +
                     element("To", "&lt;sip:bob@192.0.2.9&gt;;tag=x") + element("PAI", "&lt;sip:40@pbx.test&gt;") +
                     element("UserHdr", "X-Account: 40") + element("Codec", "PCMA PCMU") +
                     element("CodecLock", "false") + element("Pcap", "pcap/20261213/2330"));
    const std::vector<std::string> posted = posted_summary();
    ASSERT_FALSE(posted.empty());
    const int slot = announced("out-1@pbx.test");
    ASSERT_GE(slot, 0);
    // UpdateCID is the first word about the leg.
    EXPECT_EQ(posted[0], "UpdateCID out-1@pbx.test>" + std::to_string(slot));

    const call_port& port = call_ports()[slot];
    EXPECT_EQ(port.domain, 4);
    EXPECT_TRUE(port.dialog_state_set);
    EXPECT_FALSE(port.incoming);
    EXPECT_EQ(port.get_state_code(), 100);
    const sip_message& invite = port.invite_request;
    ASSERT_EQ(text_of(invite.method), "INVITE");
    EXPECT_EQ(text_of(invite.call_id), "out-1@pbx.test");
    EXPECT_EQ(text_of(invite.from.display_name()), "Alice");
    sip_uri local = invite.from.addr_spec();
    EXPECT_EQ(text_of(local.serialize()), "sip:alice@pbx.test");
    // A fresh decimal tag of our own; none for the callee yet.
    EXPECT_EQ(invite.from.tag().length(), 16);
    EXPECT_NE(text_of(invite.from.tag()), "theirs");
    EXPECT_TRUE(invite.to.tag().empty());
    sip_uri target = invite.request_uri;
    EXPECT_EQ(text_of(target.serialize()), "sip:bob@192.0.2.9");
    EXPECT_EQ(header(invite, "P-Asserted-Identity"), "<sip:40@pbx.test>");
    EXPECT_EQ(header(invite, "X-Account"), "40");
    EXPECT_EQ(text_of(invite.auth_user), "alice");
    EXPECT_EQ(text_of(invite.auth_password), "pw");
    ASSERT_FALSE(port.preferred_codecs.empty());
    EXPECT_EQ(port.preferred_codecs[0], codec_id::pcma);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", slot);
    EXPECT_EQ(text_of(port.capture.file_name), "pcap/20261213/2330-" + std::string(hex) + ".pcap");
}

// Without a URI the port waits without SIP; the control half's end of it
// then frees it with the events that remove the leg.
TEST_F(start_dialog_test, an_empty_uri_list_calls_nobody_until_the_leg_is_ended)
{
    send_command("StartDialog", element("CallID", "nobody@pbx.test") + element("URI", " , "));
    const int slot = announced("nobody@pbx.test");
    ASSERT_GE(slot, 0);
    EXPECT_FALSE(call_ports()[slot].is_sip());
    EXPECT_TRUE(call_ports()[slot].invite_request.empty());
    clear_ctrl_queue();
    send_command("SetDialogState", element("CallID", std::to_string(slot)) + element("StateCode", "487"));
    EXPECT_EQ(posted_summary(), (std::vector<std::string>{"DialogHangup " + std::to_string(slot) + " bye",
                                                          "DialogEND " + std::to_string(slot)}));
    EXPECT_TRUE(call_ports()[slot].empty());
}

// OtherSide: a slot number gives the codec hint, and the related Call-ID
// of a call from one trunk to another unless it came through DISA; other
// texts name nothing.
TEST_F(start_dialog_test, the_other_side_is_a_slot_number_or_nothing)
{
    srvtrunks[str("5")].name = "5";
    call_port& caller = new_port(str("in-1@carrier"));
    caller.trunk_name = "5";
    call_port& plain = new_port(str("in-2@phone"));
    const std::string over_trunk = std::to_string(caller.index);
    const struct {
        std::string other_side;
        const char* trunk;
        const char* disa;
        int hint;
        const char* related;
    } cases[] = {
        {over_trunk, "5", "", caller.index, "in-1@carrier"},
        {over_trunk, "5", "TRUE", caller.index, ""},
        {over_trunk, "", "", caller.index, ""},
        {std::to_string(plain.index), "5", "", plain.index, ""},
        {"900", "5", "", -1, ""},
        {"-3", "5", "", -1, ""},
        {"abc", "5", "", -1, ""},
        {" ", "5", "", -1, ""},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.other_side + "/" + k.trunk + "/" + k.disa);
        const std::string call_id = "other-" + std::to_string(n++);
        clear_ctrl_queue();
        send_command("StartDialog", element("CallID", call_id) + element("Trunk", k.trunk) +
                                        element("OtherSide", k.other_side) + element("Disa", k.disa));
        const int slot = announced(call_id);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(call_ports()[slot].codec_hint, k.hint);
        EXPECT_EQ(text_of(call_ports()[slot].related), k.related);
        erase_call_port(slot);
    }
}

// The paging form: RTP to a fixed address through the multicast sockets,
// in the codec of the payload type given (0 without one), with the stream
// name as CNAME; only "ip" names a destination.
TEST_F(start_dialog_test, the_media_form_sends_to_the_destination_given)
{
    set_engine_setting(setting::timeout_conference, str("5"));
    const struct {
        const char* destination;
        bool sends;
        const char* address;
        int port;
        int codec;
    } cases[] = {
        {"ip:239.1.2.3:5004:8", true, "239.1.2.3", 5004, codec_id::pcma},
        {"ip:239.1.2.3:5004", true, "239.1.2.3", 5004, codec_id::pcmu},
        {"ip:[ff02::1]:6000:0", true, "ff02::1", 6000, codec_id::pcmu},
        {"IP:239.1.2.3:5004:8", false, "", 0, -1},
        {"rtp:239.1.2.3:5004", false, "", 0, -1},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.destination);
        const std::string call_id = "page-" + std::to_string(n++);
        send_command("StartDialog", element("CallID", call_id) + element("MediaDestination", k.destination) +
                                        element("To", "PA") + element("Duration", "60"));
        const int slot = announced(call_id);
        ASSERT_GE(slot, 0);
        const call_port& port = call_ports()[slot];
        EXPECT_FALSE(port.is_sip());
        EXPECT_EQ(text_of(port.duration_text), "Maximum call duration");
        EXPECT_EQ(port.multicast_ports, k.sends);
        EXPECT_EQ(port.sending(), k.sends);
        if (k.sends) {
            EXPECT_EQ(port.sdp_destination.port, k.port);
            EXPECT_EQ(port.sdp_destination.address, parse_ip_address(str(k.address)));
            EXPECT_EQ(port.get_send_codec(), k.codec);
            EXPECT_EQ(port.cname, str("PA\0", 3));
            // A shorter audit would end pages whose listeners never answer.
            EXPECT_EQ(port.rtp_timeout, 10);
        }
        clear_ctrl_queue();
    }
}

// With every slot in use the leg is refused as an INVITE finding no port
// is: a 503 answer and the end of the dialog, both under the Call-ID the
// control half gave, since no port number will ever name it. Nothing is
// sent, and no port is left behind.
TEST_F(start_dialog_test, no_free_slot_refuses_the_leg_by_its_call_id)
{
    for (int slot = 0; slot < call_leg_slots; slot++) new_port(str("filler"), str(std::to_string(slot).c_str()));
    clear_ctrl_queue();
    const int ports_before = call_port_map_size();
    system_log_capture log;
    send_command("StartDialog", element("CallID", "late@pbx.test") + element("URI", "&lt;sip:bob@192.0.2.9&gt;"));
    EXPECT_EQ(posted_summary(),
              (std::vector<std::string>{"DialogResponse late@pbx.test", "DialogHangup late@pbx.test reject"}));
    const std::vector<std::string> posted = posted_messages();
    ASSERT_FALSE(posted.empty());
    for (const char* part : {"<Code>503</Code>", "<Method>INVITE</Method>",
                             "<Explanation>Temporarily Unavailable</Explanation>"})
        EXPECT_NE(posted[0].find(part), std::string::npos) << part << "\n" << posted[0];
    EXPECT_EQ(log.level_of("Cannot allocate Call-ID late@pbx.test"), 5);
    EXPECT_EQ(call_port_map_size(), ports_before);
    EXPECT_TRUE(sent_messages(str("late@pbx.test")).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
