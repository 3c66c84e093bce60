// The calling side of a sipp scenario: an extension of pbx.example.test that
// dials a number with Digest credentials, and the requests of its dialog.
// The SDP offer is the caller's own; sipp fills the bracketed keywords.
#pragma once
#include <string>

#include "tests/support/sipp_scenario.h"

struct sipp_caller {
    std::string extension = "40";
    std::string dialled = "41";
    std::string offer;

    // The INVITE; with credentials the second, answering the 401 of the
    // first.
    std::string invite(int cseq, bool credentials) const
    {
        return R"(
  <send retrans="500">
    <![CDATA[
INVITE sip:)" + dialled + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: "Anna" <sip:)" + extension + R"(@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + dialled + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( INVITE
Contact: <sip:)" + extension + R"(@[local_ip]:[local_port]>
)" + (credentials ? "[authentication]\n" : "") + R"(Max-Forwards: 70
Content-Type: application/sdp
Content-Length: [len]

)" + offer + R"(
    ]]>
  </send>
)";
    }

    // A request of the dialog; CANCEL and the ACK of an error take the
    // INVITE's branch, named by how many steps back it was sent. body: header
    // lines ending the head ("Content-Type: …\n") and the body after a blank
    // line; none when empty.
    std::string request(const std::string& method, int cseq, bool with_tag, int branch_steps_back = 0,
                        const std::string& content_type = "", const std::string& body = "") const
    {
        const std::string branch =
            branch_steps_back > 0 ? "[branch-" + std::to_string(branch_steps_back) + "]" : "[branch]";
        const std::string content = content_type.empty()
                                        ? std::string("Content-Length: 0\n")
                                        : "Content-Type: " + content_type + "\nContent-Length: [len]\n\n" + body;
        return R"(
  <send>
    <![CDATA[
)" + method + R"( sip:)" + dialled + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=)" + branch + R"(
From: "Anna" <sip:)" + extension + R"(@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + dialled + R"(@pbx.example.test>)" + (with_tag ? "[peer_tag_param]" : "") + R"(
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + " " + method + R"(
Max-Forwards: 70
)" + content + R"(
    ]]>
  </send>
)";
    }

    // Up to the second INVITE's 100: the 401 challenge, its ACK and the
    // INVITE with credentials.
    std::string start() const
    {
        return invite(1, false) + sipp_recv(100, true) + sipp_recv(401, false, true) + request("ACK", 1, true, 3) +
               invite(2, true) + sipp_recv(100, true);
    }
};

