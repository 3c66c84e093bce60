// Switching a leg's port to T.38: by command, by the peer's offer, and the
// peer's T.38 address read from later descriptions.
#include <gtest/gtest.h>

#include <fstream>

#include "media/ports/media_sockets.h"
#include "runtime/net/ip_address.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using t38_setup_test = leg_sdp_test;

// An answered incoming leg with its sockets open; its requests go straight
// to the peer.
call_port& answered_leg(call_port& port, const char* own_party) REQUIRES(srv_run_mutex)
{
    allocate_ports(port);
    port.incoming = true;
    port.received_invite = peer_invite(port.call_id);
    port.from = from_to_spec(str(own_party));
    port.to = port.received_invite.from;
    port.route_sets[port.to.tag()].routes = {from_to_spec(str("<sip:40@127.0.0.1:5099;lr>"))};
    port.local_sdp = description("v=0\no=- 7 7 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                 "m=audio 30000 RTP/AVP 0\n");
    port.state_code = 200;
    return port;
}

const std::vector<str> t38_attributes = {str("a=T38FaxVersion:0"), str("a=T38MaxBitRate:14400"),
                                         str("a=T38FaxRateManagement:transferredTCF"),
                                         str("a=T38FaxUdpEC:t38UDPRedundancy")};

TEST_F(t38_setup_test, start_moves_the_sockets_offers_t38_and_names_the_receiver)
{
    struct party_case {
        const char* own_party;
        const char* identity;
    } cases[] = {
        {"\"Reception\" <sip:41@127.0.0.1>;tag=local", "Reception"},
        {"<sip:41@127.0.0.1>;tag=local", "41"},
    };
    for (const party_case& c : cases) {
        call_port& port = answered_leg(new_port(str("t38-start")), c.own_party);
        const int rtp_port = port.rtp_socket4.get_port();
        port.start_t38(str("faxes/in.pdf"));
        EXPECT_FALSE(port.t.empty());
        EXPECT_EQ(port.t.local_id, c.identity);
        EXPECT_EQ(port.t.file_name, "faxes/in.pdf");
        EXPECT_EQ(port.t.port, port.index);
        EXPECT_FALSE(port.rtp_socket4.open());
        EXPECT_EQ(port.t38_socket4.get_port(), rtp_port);
        EXPECT_EQ(port.packet_size, 20);
        ASSERT_EQ(port.local_sdp.m_lines.size(), 1u);
        const m_line& image = port.local_sdp.m_lines[0];
        EXPECT_EQ(image.media, "image");
        EXPECT_EQ(image.protocol, "udptl");
        EXPECT_EQ(image.port, str(rtp_port, 1));
        EXPECT_EQ(image.lines, t38_attributes);
        EXPECT_EQ(port.local_sdp.session_version, "8");
        ASSERT_FALSE(port.invite_request.empty());
        ASSERT_EQ(port.invite_request.sdps.size(), 1u);
        EXPECT_EQ(port.invite_request.sdps[0].m_lines[0].media, "image");

        // Again while active: only the file name changes.
        const str version = port.local_sdp.session_version;
        port.start_t38(str("faxes/other.pdf"));
        EXPECT_EQ(port.t.file_name, "faxes/other.pdf");
        EXPECT_EQ(port.local_sdp.session_version, version);
        erase_call_port(port.index);
    }
}

TEST_F(t38_setup_test, an_accepted_offer_is_answered_and_never_overwrites_an_earlier_fax)
{
    working_folder folder;
    // Faxes from before a restart.
    for (const char* name : {"fax-1.pdf", "fax-2.pdf"}) std::ofstream(name) << "%PDF";
    const char* offer = "v=0\no=- 1 1 IN IP4 10.0.0.5\ns=-\nc=IN IP4 10.0.0.5\nt=0 0\n"
                        "m=image 4000 udptl t38\nc=IN IP4 127.0.0.9\na=T38FaxVersion:0\na=T38MaxBitRate:9600\n";
    const char* expected_names[] = {"fax-3.pdf", "fax-4.pdf"};
    for (const char* expected : expected_names) {
        call_port& port = answered_leg(new_port(str(expected)), "\"Fax\" <sip:41@127.0.0.1>;tag=local");
        EXPECT_TRUE(port.accept_t38_offer(description(offer)));
        EXPECT_EQ(port.t.file_name, expected);
        EXPECT_EQ(port.t38_destination, ip_port(parse_ip_address(str("127.0.0.9")), 4000));
        const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].status, 200);
        ASSERT_EQ(responses[0].sdps.size(), 1u);
        const m_line& answer = responses[0].sdps[0].m_lines.at(0);
        EXPECT_EQ(answer.port, str(port.t38_socket4.get_port(), 1));
        EXPECT_EQ(answer.lines, (std::vector<str>{str("c=IN IP4 127.0.0.9"), str("a=T38FaxVersion:0"),
                                                  str("a=T38MaxBitRate:9600")}));
        // Answering the peer's re-INVITE, the port sends none of its own.
        EXPECT_TRUE(port.invite_request.empty());
    }
}

TEST_F(t38_setup_test, later_descriptions_move_the_destination_and_restart_the_session)
{
    call_port& port = answered_leg(new_port(str("t38-read")), "<sip:41@127.0.0.1>;tag=local");
    port.start_t38(str("in.pdf"));
    port.t.set_state(5);
    port.read_t38_destination(description("v=0\no=- 1 2 IN IP4 10.0.0.5\ns=-\nc=IN IP4 127.0.0.7\nt=0 0\n"
                                          "m=image 5000 udptl t38\n"));
    EXPECT_EQ(port.t38_destination, ip_port(parse_ip_address(str("127.0.0.7")), 5000));
    EXPECT_EQ(port.t.state, 0);
    // Without an image stream the port stays unknown.
    port.read_t38_destination(description("v=0\no=- 1 3 IN IP4 10.0.0.5\ns=-\nc=IN IP4 127.0.0.7\nt=0 0\n"
                                          "m=audio 5000 RTP/AVP 0\n"));
    EXPECT_EQ(port.t38_destination.port, 0);
}

// The peer's re-INVITE that switches the answered call to fax: the port
// answers that INVITE with its T.38 stream and reports the offer as the
// digit G; on a leg joined with another the offer is relayed instead, and
// a leg that already receives a fax only follows the new address.
TEST_F(t38_setup_test, a_peer_reinvite_to_t38_is_answered_by_the_port_unless_the_leg_is_joined)
{
    working_folder folder;
    const char* image_offer = "v=0\no=- 1 2 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                              "m=image 4100 udptl t38\nc=IN IP4 127.0.0.1\na=T38FaxVersion:0\n";
    struct leg_case {
        const char* name;
        bool joined;
        bool receiving;
        bool accepted;
    } cases[] = {
        {"alone", false, false, true},
        {"joined", true, false, false},
        {"receiving", false, true, false},
    };
    for (const leg_case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_ctrl_queue();
        call_port& port = answered_leg(new_port(str(c.name)), "<sip:41@127.0.0.1>;tag=local");
        call_port* other = nullptr;
        if (c.joined) {
            other = &answered_leg(new_port(str(c.name) + "-other"), "<sip:42@127.0.0.1>;tag=other");
            port.add_destination(other->index);
        }
        port.incoming = true;
        port.policy_set = port.dialog_state_set = port.invite_sent = true;
        port.remote_sdp = description("v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                      "m=audio 6000 RTP/AVP 0\n");
        port.received_invite.clear();  // the first INVITE was acknowledged
        if (c.receiving) port.start_t38(str("in.pdf"), false);
        const sdp audio_before = port.remote_sdp;
        clear_pending_packets();

        sip_message reinvite = peer_invite(port.call_id);
        reinvite.cseq = 2;
        reinvite.sdps.push_back(description(image_offer));
        port.handle_request(reinvite);

        const std::vector<sip_message> responses = sent_of_kind(port.call_id, false);
        const bool reported = posted().find("<DTMF>G</DTMF>") >= 0;
        EXPECT_EQ(reported, c.accepted);
        if (c.accepted) {
            ASSERT_EQ(responses.size(), 1u);
            EXPECT_EQ(responses[0].status, 200);
            EXPECT_EQ(responses[0].cseq, 2u);
            ASSERT_EQ(responses[0].sdps.size(), 1u);
            ASSERT_EQ(responses[0].sdps[0].m_lines.size(), 1u);
            const m_line& answer = responses[0].sdps[0].m_lines[0];
            EXPECT_EQ(answer.media, "image");
            EXPECT_EQ(answer.port, str(port.t38_socket4.get_port(), 1));
            // Named by the running count of accepted offers.
            EXPECT_EQ(port.t.file_name.leftstr(4), "fax-");
            EXPECT_EQ(port.t.file_name.rightstr(4), ".pdf");
            EXPECT_EQ(port.t38_destination, ip_port(parse_ip_address(str("127.0.0.1")), 4100));
            // The audio side is not rewritten by the image offer.
            EXPECT_TRUE(port.remote_sdp == audio_before);
        } else if (c.joined) {
            EXPECT_TRUE(port.t.empty());
            EXPECT_NE(port.transparent_state, 0);
            EXPECT_EQ(other->transparent_state, port.transparent_state);
        } else {
            EXPECT_EQ(port.t.file_name, "in.pdf");
            EXPECT_EQ(port.t38_destination, ip_port(parse_ip_address(str("127.0.0.1")), 4100));
        }
        if (other != nullptr) erase_call_port(other->index);
        erase_call_port(port.index);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
