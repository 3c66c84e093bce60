// Invite: a browser's SIP, relayed escaped by the control half, enters the
// intake whole, as TLS, marked as a browser's, from the address of its
// first Contact (none without one); requests and responses alike.
#include "engine/browser_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/xml_escape.h"
#include "core/xml/soap_envelope.h"
#include "engine/engine_commands.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_intake.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct arrival {
    std::string kind, method, socket, source, transport, packet;
    int status = 0;
    bool webrtc = false;
};
arrival& last = *new arrival;

void record(const sip_message& message, const str& packet, bool webrtc, const char* kind)
{
    last.kind = kind;
    last.method = text_of(message.method);
    last.status = message.status;
    last.socket = text_of(message.socket_name);
    last.source = message.source.address.empty() ? "" : text_of(ip_port_to_text(message.source));
    last.transport = text_of(message.transport.serialize());
    last.packet = text_of(packet);
    last.webrtc = webrtc;
}

TEST(invite_command, the_browsers_sip_enters_the_intake_as_tls_with_the_mark)
{
    const sip_intake_functions saved = sip_intake;
    sip_intake = sip_intake_functions();
    sip_intake.travel_forward = [](sip_message& request, const str& packet, bool webrtc) {
        record(request, packet, webrtc, "request");
    };
    sip_intake.travel_backward = [](sip_message& response, bool webrtc) {
        record(response, str(), webrtc, "response");
    };
    const std::string register_text =
        "REGISTER sip:pbx.example.test SIP/2.0\r\nVia: SIP/2.0/WSS df7jal23ls0d.invalid;branch=z9hG4bK1\r\n"
        "From: \"Anna & Co\" <sip:40@pbx.example.test>;tag=b1\r\nTo: <sip:40@pbx.example.test>\r\n"
        "Call-ID: br-1\r\nCSeq: 1 REGISTER\r\n"
        "Contact: <sip:x7@192.0.2.5:5070;transport=ws;wrtc=true>\r\nContent-Length: 0\r\n\r\n";
    const std::string answer_text =
        "SIP/2.0 180 Ringing\r\nVia: SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK2\r\n"
        "From: <sip:41@pbx.example.test>;tag=p1\r\nTo: <sip:40@pbx.example.test>;tag=b2\r\n"
        "Call-ID: br-2\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    struct invite_case {
        std::string text, kind, method, source;
        int status;
    };
    mutex_guard engine(srv_run_mutex);
    for (const invite_case& c : {invite_case{register_text, "request", "REGISTER", "192.0.2.5:5070", 0},
                                 invite_case{answer_text, "response", "", "", 180}}) {
        last = arrival();
        morvek_soap_dispatch(soap_envelope(str("<sns:Invite>") + xml_escape(value_of(c.text)) + "</sns:Invite>"));
        EXPECT_EQ(last.kind, c.kind);
        EXPECT_EQ(last.status, c.status);
        EXPECT_EQ(last.source, c.source);
        EXPECT_EQ(last.socket, "127.0.0.1:12345");
        EXPECT_EQ(last.transport, "tls");
        EXPECT_TRUE(last.webrtc);
        if (c.kind == "request") {
            EXPECT_EQ(last.method, c.method);
            EXPECT_EQ(last.packet, c.text);
        }
    }
    sip_intake = saved;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
