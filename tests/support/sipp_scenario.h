// sipp scenarios shared by the tests that drive our SIP ports with sipp: the
// SIP transport tests through the intake and the server tests against the
// running engine. Each returns the scenario's XML text for sipp's -sf.
#pragma once
#include <string>

// sipp answers a challenge with the uri "sip:" followed by its -auth_uri (by
// default the server's address and port), and the server takes only
// credentials made for the Request-URI: the -auth_uri option that names the
// Request-URI of the first request of the steps that carries
// [authentication], or nothing when none does. Every request the run
// authenticates must have that Request-URI.
inline std::string sipp_auth_uri_option(const std::string& steps)
{
    const size_t marker = steps.find("[authentication");
    if (marker == std::string::npos) return std::string();
    const size_t start = steps.rfind("<![CDATA[", marker);
    if (start == std::string::npos) return std::string();
    const size_t uri = steps.find(" sip:", start);
    const size_t end = uri == std::string::npos ? uri : steps.find(" SIP/2.0", uri);
    if (end == std::string::npos || end > marker) return std::string();
    return " -auth_uri " + steps.substr(uri + 5, end - uri - 5);
}

// One request of the method given (extra: header lines, each ending in "\n"),
// for which a 200 must come back; with a reason, the 200 must carry it. The
// User-Agent header is left out when user_agent is empty.
inline std::string one_request_scenario(const std::string& method, const std::string& extra,
                                        const std::string& reason, const std::string& user_agent = "sipp")
{
    const std::string check = reason.empty()
                                  ? std::string()
                                  : "    <action>\n      <ereg regexp=\"^SIP/2.0 200 " + reason +
                                        "\" search_in=\"msg\" check_it=\"true\" assign_to=\"status\"/>\n" +
                                        "      <log message=\"[$status]\"/>\n    </action>\n";
    const std::string agent = user_agent.empty() ? std::string() : "User-Agent: " + user_agent + "\n";
    return R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="one">
  <send retrans="500">
    <![CDATA[
)" + method + R"( sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 )" + method + R"(
Max-Forwards: 70
)" + agent + extra + R"(Content-Length: 0

    ]]>
  </send>
  <recv response="200">
)" + check + R"(  </recv>
</scenario>
)";
}

// A response sipp waits for; optional ones may not come, auth ones carry a
// challenge sipp answers in the next request with [authentication].
inline std::string sipp_recv(int status, bool optional = false, bool auth = false)
{
    return "  <recv response=\"" + std::to_string(status) + "\"" + (optional ? " optional=\"true\"" : "") +
           (auth ? " auth=\"true\"" : "") + "/>\n";
}

// A step that starts playing the RTP packets of a capture (sipp's
// play_pcap_audio) and goes on at once.
inline std::string sipp_play_audio(const std::string& capture)
{
    return "  <nop>\n    <action>\n      <exec play_pcap_audio=\"" + capture + "\"/>\n    </action>\n  </nop>\n";
}

// The step that answers the request sipp received last with "SIP/2.0 200 OK"
// (or the status line given), copying its Via, From, To, Call-ID and CSeq.
inline std::string sipp_answer_last(const std::string& status_line = "SIP/2.0 200 OK")
{
    return R"(
  <send>
    <![CDATA[
)" + status_line + R"(
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
)";
}

// A provider's registrar: it grants the REGISTER it receives for an hour,
// its To tag ending in "provider".
inline std::string sipp_registrar_steps()
{
    return R"(
  <recv request="REGISTER"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]provider
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=3600
Content-Length: 0

    ]]>
  </send>
)";
}

// A SUBSCRIBE of the extension from to the event of target (a user of
// pbx.example.test), its From tag starting with tag; with credentials it
// carries sipp's answer to the challenge. extra: header lines, each ending
// in "\n"; content: the Content-Length line, or the body's header lines, a
// blank line and the body.
inline std::string sipp_subscribe_request(const std::string& from, const std::string& target,
                                          const std::string& event, const std::string& tag,
                                          const std::string& extra, int cseq, bool credentials,
                                          const std::string& content = "Content-Length: 0\n")
{
    return R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:)" + target + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + from + R"(@pbx.example.test>;tag=[pid])" + tag + R"([call_number]
To: <sip:)" + target + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( SUBSCRIBE
Contact: <sip:)" + from + R"(@[local_ip]:[local_port];transport=[transport]>
Event: )" + event + "\n" + extra + (credentials ? "[authentication]\n" : "") + R"(Expires: 3600
Max-Forwards: 70
)" + content + R"(
    ]]>
  </send>
)";
}

// Extension 40 subscribes to the event of target (a user of
// pbx.example.test), passes the challenge, and answers the first NOTIFY,
// whose body must match the regular expression body_check. extra: header
// lines, each ending in "\n"; body: the SUBSCRIBE's own body, if any.
inline std::string sipp_subscribe_scenario(const std::string& target, const std::string& event,
                                           const std::string& extra, const std::string& body_check,
                                           const std::string& body = "", const std::string& content_type = "")
{
    const std::string content =
        body.empty() ? "Content-Length: 0\n" : "Content-Type: " + content_type + "\nContent-Length: [len]\n\n" + body;
    auto subscribe = [&](int cseq, bool credentials) {
        return sipp_subscribe_request("40", target, event, "SIPpTag01", extra, cseq, credentials, content);
    };
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"subscribe\">" + subscribe(1, false) +
           "  <recv response=\"401\" auth=\"true\"/>\n" + subscribe(2, true) + "  <recv response=\"200\"/>\n" +
           R"(  <recv request="NOTIFY">
    <action>
      <ereg regexp=")" + body_check + R"(" search_in="body" check_it="true" assign_to="body"/>
    </action>
  </recv>)" + sipp_answer_last() + R"(  <Reference variables="body"/>
</scenario>
)";
}

// A watcher's steps: the extension from subscribes to the event of target
// (accepting the content type given), passes the challenge, and then answers
// every NOTIFY until it is stopped. Run in the background with -trace_msg,
// its message file holds every NOTIFY in the order received.
inline std::string sipp_watcher_steps(const std::string& from, const std::string& target, const std::string& event,
                                      const std::string& accept)
{
    const std::string extra = "Accept: " + accept + "\n";
    // The answer itself goes back to the NOTIFY step: a step of its own
    // between them would leave a moment in which a NOTIFY sent right after
    // the last one finds sipp at no step that takes it.
    std::string answer_then_wait_again = sipp_answer_last();
    answer_then_wait_again.replace(answer_then_wait_again.find("<send>"), 6, "<send next=\"1\">");
    return sipp_subscribe_request(from, target, event, "watch", extra, 1, false) + sipp_recv(401, false, true) +
           sipp_subscribe_request(from, target, event, "watch", extra, 2, true) + sipp_recv(200) +
           "  <label id=\"1\"/>\n  <recv request=\"NOTIFY\"/>\n" + answer_then_wait_again;
}

// A PCMU offer of sipp's own addresses, for scenarios that offer or answer.
inline std::string sipp_pcmu_offer()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// A request sipp sends as the caller: with_tag adds the To tag of the
// dialog, credentials sipp's answer to a challenge, with_sdp the PCMU offer.
inline std::string sipp_request(const std::string& method, const std::string& uri, const std::string& from,
                    const std::string& to, int cseq, bool with_tag, bool credentials, bool with_sdp,
                    const std::string& branch = "[branch]")
{
    return std::string(method == "ACK" ? "\n  <send>" : "\n  <send retrans=\"500\">") + R"(
    <![CDATA[
)" + method + " " + uri + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=)" + branch + R"(
From: )" + from + R"(;tag=[pid]SIPpTag00[call_number]
To: )" + to + (with_tag ? "[peer_tag_param]" : "") + R"(
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + " " + method + R"(
Contact: <sip:caller@[local_ip]:[local_port]>
)" + (credentials ? "[authentication]\n" : "") + R"(Max-Forwards: 70
)" + (with_sdp ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sipp_pcmu_offer()
                : "Content-Length: 0\n\n") +
           R"(
    ]]>
  </send>
)";
}

// The answer of the party called to the request sipp received last: its To
// gains sipp's tag, a Contact names the user at sipp's address, and body
// (a session description) goes with it when not empty.
inline std::string sipp_answer_in_dialog(const std::string& status, const std::string& contact_user,
                                         const std::string& body)
{
    return R"(
  <send>
    <![CDATA[
SIP/2.0 )" + status + R"(
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:)" + contact_user + R"(@[local_ip]:[local_port]>
)" + (body.empty() ? "Content-Length: 0\n\n" : "Content-Type: application/sdp\nContent-Length: [len]\n\n" + body) +
           R"(
    ]]>
  </send>
)";
}

// sipp as the phone of the user called: it rings, answers with a PCMU
// offer of its own and waits for the caller's BYE, which it answers.
inline std::string sipp_answering_phone_steps(const std::string& user)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
           sipp_answer_in_dialog("200 OK", user, sipp_pcmu_offer()) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", user, "");
}

// sipp as the callee hanging up: its BYE to the target (a URI or a sipp
// keyword such as [next_url]), From the called party (a name-addr without
// tag, or a variable holding one) with the tag sipp answered with, To the
// caller's From, captured before into the variable "caller".
inline std::string sipp_callee_bye(const std::string& target, const std::string& called)
{
    return R"(
  <send retrans="500">
    <![CDATA[
BYE )" + target + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: )" + called + R"(;tag=[pid]SIPpTag01[call_number]
To: [$caller]
Call-ID: [call_id]
CSeq: 1 BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

// The steps of a REGISTER of the extension (sipp's -au and -ap give its
// credentials) binding a contact on the local address and the port given,
// with the Contact header parameters given (";+sip.instance=..."), in the
// domain given: answered by a Digest challenge, then accepted.
inline std::string register_steps(const std::string& extension, const std::string& contact_port,
                                  const std::string& contact_parameters = "",
                                  const std::string& domain = "pbx.example.test")
{
    std::string steps;
    for (int cseq : {1, 2}) {
        steps += R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:)" + domain + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + extension + "@" + domain + R"(>;tag=[pid]reg[call_number]
To: <sip:)" + extension + "@" + domain + R"(>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( REGISTER
Contact: <sip:)" + extension + "@[local_ip]:" + contact_port + ">" + contact_parameters + R"(
Expires: 300
)" + (cseq == 2 ? "[authentication]\n" : "") + R"(Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
        steps += cseq == 1 ? "  <recv response=\"401\" auth=\"true\"/>\n" : "  <recv response=\"200\"/>\n";
    }
    return steps;
}

// The callee's end of an INVITE it was cancelled for (its CANCEL answered
// already): 487 with the INVITE's CSeq, then the ACK.
inline std::string cancelled_invite_steps()
{
    return R"(
  <send>
    <![CDATA[
SIP/2.0 487 Request Terminated
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
CSeq: [cseq] INVITE
Content-Length: 0

    ]]>
  </send>
  <recv request="ACK"/>
)";
}
