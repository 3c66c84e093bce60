// A fixture for the SDP side of the call legs: the port table of the media
// port tests, a fresh codec table and no SIP transactions; what a leg sends
// is read back from the transaction records kept under its Call-ID.
#pragma once
#include <gtest/gtest.h>

#include "media/codecs/codec_table.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "sip/transaction/pending_packet.h"

// An SDP text with CR LF line ends from lines given with "\n".
inline sdp description(const char* text)
{
    str crlf;
    for (const char* p = text; *p != 0; p++) {
        if (*p == '\n') crlf += "\r\n";
        else crlf += *p;
    }
    return sdp(crlf);
}

// What the transaction layer holds of a call's messages, oldest first.
inline std::vector<sip_message> sent_messages(const str& call_id) REQUIRES(srv_run_mutex)
{
    std::vector<sip_message> sent;
    const auto range = pending_packets_by_callid.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        const pending_packet* packet = find_pending_packet(it->second);
        if (packet != nullptr) sent.push_back(packet->caller_message ? *packet->caller_message : packet->message);
    }
    return sent;
}

// The responses and the requests among them.
inline std::vector<sip_message> sent_of_kind(const str& call_id, bool requests) REQUIRES(srv_run_mutex)
{
    std::vector<sip_message> picked;
    for (const sip_message& message : sent_messages(call_id)) {
        if (message.is_request == requests) picked.push_back(message);
    }
    return picked;
}

// An INVITE from a peer on loopback, as the intake hands it over.
inline sip_message peer_invite(const str& call_id)
{
    sip_message invite(str("INVITE sip:41@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bKsdp\r\n"
                           "From: <sip:40@127.0.0.1>;tag=peer\r\nTo: <sip:41@127.0.0.1>;tag=local\r\nCall-ID: ") +
                       call_id + str("\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n"));
    invite.source = ip_port(str("\x7f\x00\x00\x01", 4), 5099);
    invite.transport = transport_type::udp;
    return invite;
}

class leg_sdp_test : public port_table_test {
protected:

    void SetUp() override
    {
        port_table_test::SetUp();
        clear_codec_table();
        init_codec_names();
        clear_pending_packets();
    }
    void TearDown() override
    {
        for (setting which : {setting::packet_size, setting::search_audio}) set_engine_setting(which, str());
        clear_pending_packets();
        port_table_test::TearDown();
    }
};
