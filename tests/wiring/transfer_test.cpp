// Transfers through a started vantrel with sipp phones: extension 42 calls
// 40, and 40 sends a REFER in that call. A blind REFER to 41 makes the
// server ring 41 for 42 and end 40's leg; an attended REFER whose Refer-To
// carries a Replaces for 40's consultation call with 41 joins 42 to 41. An
// INVITE with Replaces from 40 for a call of 41's, which 40 takes no part in
// and whose calls only 42 and the 5x numbers may pick up, is refused. The
// transfer star code dialled by 40 from a second line sends 42 on to 43.
// An attended transfer leaves one record per call, read from the record
// files and the records page. A ringing call is picked up by an INVITE with
// Replaces from an account that may watch the phone, as its busy-lamp key
// reads the call from a dialog NOTIFY, and by no other; an early-only pickup
// of an answered call, and one naming no call, change nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/string/xml_escape.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string sdp()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// A phone's request in its own dialog (as the caller): INVITE with SDP,
// ACK, BYE. branch_back names the INVITE's branch for the ACK of an error;
// extra: header lines ending in "\n".
struct request_form {
    std::string method;
    std::string from;  // extension
    std::string to;    // dialled
    int cseq = 1;
    bool credentials = false;
    bool peer_tag = false;
    int branch_back = 0;
    std::string extra;
};

std::string request(const request_form& r)
{
    const bool invite = r.method == "INVITE";
    const std::string branch = r.branch_back > 0 ? "[branch-" + std::to_string(r.branch_back) + "]" : "[branch]";
    const std::string send = r.method == "ACK" ? "<send>" : "<send retrans=\"500\">";
    return "\n  " + send + "\n    <![CDATA[\n" + r.method + " sip:" + r.to +
           "@pbx.example.test SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=" + branch + "\n"
           "From: <sip:" + r.from + "@pbx.example.test>;tag=[pid]SIPpTag00[call_number]\n"
           "To: <sip:" + r.to + "@pbx.example.test>" + (r.peer_tag ? "[peer_tag_param]" : "") + "\n"
           "Call-ID: [call_id]\n"
           "CSeq: " + std::to_string(r.cseq) + " " + r.method + "\n"
           "Contact: <sip:" + r.from + "@[local_ip]:[local_port]>\n" +
           (r.credentials ? "[authentication]\n" : "") + r.extra + "Max-Forwards: 70\n" +
           (invite ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp()
                   : std::string("Content-Length: 0\n\n")) +
           "\n    ]]>\n  </send>\n";
}

std::string recv_response(int status, bool optional = false, bool auth = false)
{
    return "  <recv response=\"" + std::to_string(status) + "\"" + (optional ? " optional=\"true\"" : "") +
           (auth ? " auth=\"true\"" : "") + "/>\n";
}

// A received request answered with 200 OK (SDP for an INVITE).
std::string answered_request(const std::string& method, const std::string& extension)
{
    const bool invite = method == "INVITE";
    return "  <recv request=\"" + method + "\"/>\n" +
           "\n  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n"
           "[last_CSeq:]\nContact: <sip:" + extension + "@[local_ip]:[local_port]>\n" +
           (invite ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp()
                   : std::string("Content-Length: 0\n\n")) +
           "\n    ]]>\n  </send>\n";
}

// The same for a request whose P-Asserted-Identity must name the
// extension named: a caller-ID update telling whom the phone talks to.
std::string answered_request_naming(const std::string& method, const std::string& extension,
                                    const std::string& named)
{
    const std::string plain = answered_request(method, extension);
    const std::string recv = "  <recv request=\"" + method + "\"/>\n";
    return "  <recv request=\"" + method + "\">\n    <action>\n"
           "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:" + named +
           "@\" search_in=\"msg\" check_it=\"true\" assign_to=\"named\"/>\n    </action>\n  </recv>\n"
           "  <Reference variables=\"named\"/>\n" + plain.substr(recv.size());
}

// The phone's answer to a new call: 180, then 200 with SDP, then the ACK;
// the dialog's From and To are kept for requests the phone sends in it.
std::string answer_call(const std::string& extension)
{
    std::string steps = "  <recv request=\"INVITE\"/>\n";
    for (const char* status : {"180 Ringing", "200 OK"}) {
        const bool final = std::string(status) == "200 OK";
        steps += "\n  <send>\n    <![CDATA[\nSIP/2.0 " + std::string(status) +
                 "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                 "[last_CSeq:]\nContact: <sip:" + extension + "@[local_ip]:[local_port]>\n" +
                 (final ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + sdp()
                        : std::string("Content-Length: 0\n\n")) +
                 "\n    ]]>\n  </send>\n";
    }
    return steps + R"(  <recv request="ACK">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="remote"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="local"/>
    </action>
  </recv>
  <Reference variables="remote,local"/>
)";
}

// A REFER the answering phone sends in the dialog answer_call set up; the
// 202 is awaited by the caller of this, in its place among the answers.
std::string refer_in_answered_call(const std::string& extension, const std::string& refer_to)
{
    return "\n  <send retrans=\"500\">\n    <![CDATA[\nREFER sip:pbx@[remote_ip]:[remote_port] SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\nFrom:[$local]\nTo:[$remote]\n"
           "Call-ID: [call_id]\nCSeq: 1 REFER\nContact: <sip:" + extension + "@[local_ip]:[local_port]>\n"
           "Refer-To: " + refer_to + "\nReferred-By: <sip:" + extension + "@pbx.example.test>\n"
           "Max-Forwards: 70\nContent-Length: 0\n\n    ]]>\n  </send>\n";
}

// The caller's INVITE up to its second try: the Digest challenge and its
// ACK, then the INVITE again with credentials (CSeq 2). Its final answer and
// second_ack follow.
std::string challenged_invite(const std::string& from, const std::string& to, const std::string& extra = "")
{
    request_form invite{"INVITE", from, to, 1, false, false, 0, extra};
    request_form ack{"ACK", from, to, 1, false, true, 3, ""};
    request_form second = invite;
    second.cseq = 2;
    second.credentials = true;
    return request(invite) + recv_response(100, true) + recv_response(401, false, true) + request(ack) +
           request(second) + recv_response(100, true);
}

// The ACK of the second try's final answer: in the dialog a 200 made, or in
// the transaction an error ended.
std::string second_ack(const std::string& from, const std::string& to, bool answered)
{
    return request({"ACK", from, to, 2, false, true, answered ? 0 : 3, ""});
}

// The caller's start up to the answered INVITE's ACK: the Digest challenge,
// the INVITE with credentials, the ringing and the answer (which shows whom
// the caller reached: no caller-ID update repeats it).
std::string call_out(const std::string& from, const std::string& to, const std::string& extra = "")
{
    return challenged_invite(from, to, extra) + recv_response(180) + recv_response(200) + second_ack(from, to, true);
}

// An INVITE from the extension to the number with the Replaces value given,
// through the challenge, refused with the status: its ACK closes it.
std::string refused_replacing_invite(const std::string& from, const std::string& to, const std::string& replaces,
                                     int status)
{
    return challenged_invite(from, to, "Replaces: " + replaces + "\n") + recv_response(status) +
           second_ack(from, to, false);
}

// A phone that rings for the call it gets until the call is cancelled;
// on_invite: actions run as the INVITE arrives.
std::string rings_until_cancelled(const std::string& extension, const std::string& on_invite = "")
{
    const std::string invite = on_invite.empty() ? "  <recv request=\"INVITE\"/>\n"
                                                 : "  <recv request=\"INVITE\">\n    <action>\n" + on_invite +
                                                       "    </action>\n  </recv>\n";
    return invite + sipp_answer_in_dialog("180 Ringing", extension, "") + "  <recv request=\"CANCEL\"/>\n" +
           sipp_answer_in_dialog("200 OK", extension, "") + cancelled_invite_steps();
}

// A received request refused with the status line given.
std::string refused_request(const std::string& method, const std::string& status_line)
{
    return "  <recv request=\"" + method + "\"/>\n\n  <send>\n    <![CDATA[\nSIP/2.0 " + status_line +
           "\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\nContent-Length: 0\n\n"
           "    ]]>\n  </send>\n";
}

std::string hang_up(const std::string& from, const std::string& to, int cseq)
{
    return request({"BYE", from, to, cseq, false, true, 0, ""}) + recv_response(200);
}

std::string pause(int ms)
{
    return "  <pause milliseconds=\"" + std::to_string(ms) + "\"/>\n";
}

// A step that leaves the file behind once the phone got this far, so the
// test can wait for the call to be up instead of for time to pass.
std::string leave_mark(const std::filesystem::path& mark)
{
    return "  <nop><action><exec command=\"touch " + mark.string() + "\"/></action></nop>\n";
}

class transfers : public namespace_suite<transfers> {
public:
    static constexpr const char* namespace_tag = "transfers";

protected:
    void TearDown() override
    {
        for (peer_process* phone : {&phone40, &phone41, &phone42, &phone43, &consulting40, &watcher41})
            phone->stop(SIGKILL);
        pbx.server.stop();
    }

    // Extension 42 joins the test data's 40 and 41. With tables the call
    // tables are written out, so that the test sees calls come and go, and
    // the transfer code's confirmation is there to be played.
    // extra: more settings.
    bool start(bool tables = false, bool web = false, const std::string& extra = "")
    {
        pbx.prepare = [tables, web](const std::filesystem::path& dir) {
            if (web) write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-pw</password></row>"});
            // The star code's confirmation must exist to end, so that the
            // code call is hung up after it.
            if (tables) {
                std::filesystem::create_directories(dir / "audio_en");
                prompt_finder::write_wav(dir / "audio_en" / "code_transfered.wav", std::vector<int16_t>(4000, 1000));
            }
            write_text(dir / "users" / "3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "extensions" / "3.xml", "<row><password>secret42-Yv</password></row>");
            write_text(dir / "user_alias" / "3.xml",
                       "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
            // 43 is the target of the transfer star code (*77).
            write_text(dir / "users" / "4.xml",
                       "<row><alias>4</alias><domain>1</domain><type>extensions</type><id>4</id></row>");
            write_text(dir / "extensions" / "4.xml", "<row><password>secret43-Qr</password></row>");
            write_text(dir / "user_alias" / "4.xml",
                       "<row><user>4</user><domain>1</domain><name>43</name><display>43</display></row>");
            for (const char* table : {"users", "extensions", "user_alias"}) write_text(dir / table / "index.txt", "5");
            add_row_columns(dir / "domains" / "1.xml", "<code_transfer>*77</code_transfer><code_connect>*601</code_connect>");
        };
        const std::string settings =
            std::string(web ? "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>" : "") +
            "<ring180>true</ring180><log_event_app>9</log_event_app><log_event_sip>7</log_event_sip>"
            "<log_sip_dialog>true</log_sip_dialog><log_sip_other>true</log_sip_other>" +
            std::string(tables ? "<write_cobjs_to_fs>true</write_cobjs_to_fs><write_legs_to_fs>true</write_legs_to_fs>"
                               : "") +
            extra;
        return pbx.start(*ns, settings) && (!web || wait_for_tcp_listener(*ns, 8080));
    }

    std::string password(const std::string& extension)
    {
        return extension == "40"   ? "secret40-Xq"
               : extension == "41" ? "secret41-Zw"
               : extension == "43" ? "secret43-Qr"
                                   : "secret42-Yv";
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }

    // The extension's binding to a contact on the port, made from port+1.
    bool register_phone(const std::string& extension, int contact_port)
    {
        const std::string file = write_scenario("register" + extension,
                                                register_steps(extension, std::to_string(contact_port)));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p " + std::to_string(contact_port + 1) + " -au " +
                                    extension + " -ap " + password(extension) + " -auth_uri pbx.example.test" +
                                    " -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / ("register" + extension + ".txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // A sipp phone on the port running the steps once; a caller (uac)
    // calls the server with the extension's credentials, under the Call-ID
    // given or one of its own.
    bool run_phone(peer_process& phone, const std::string& name, const std::string& extension, int port,
                   const std::string& steps, bool caller, const std::string& call_id = "",
                   const std::vector<std::string>& more = {})
    {
        std::vector<std::string> arguments = {"ip", "netns", "exec", ns->name, "sipp"};
        if (caller) arguments.push_back("127.0.0.1:5060");
        for (const std::string& a :
             {std::string("-sf"), write_scenario(name, steps), std::string("-t"), std::string("u1"),
              std::string("-i"), std::string("127.0.0.1"), std::string("-p"), std::to_string(port),
              std::string("-mi"), std::string("127.0.0.1"), std::string("-mp"), std::to_string(port + 1000),
              std::string("-m"), std::string("1"), std::string("-nostdin"), std::string("-timeout"),
              std::string("30s"), std::string("-timeout_error"), std::string("-trace_err"),
              std::string("-error_file"), (pbx.folder.folder / (name + "_errors.txt")).string()})
            arguments.push_back(a);
        if (caller)
            for (const std::string& a : {std::string("-au"), extension, std::string("-ap"), password(extension)})
                arguments.push_back(a);
        const std::string auth_uri = sipp_auth_uri_option(steps);
        if (!auth_uri.empty()) {
            arguments.push_back("-auth_uri");
            arguments.push_back(auth_uri.substr(std::string(" -auth_uri ").size()));
        }
        if (!call_id.empty()) {
            arguments.push_back("-cid_str");
            arguments.push_back(call_id);
        }
        arguments.insert(arguments.end(), more.begin(), more.end());
        return phone.start(arguments, (pbx.folder.folder / (name + "_out.txt")).string(),
                           (pbx.folder.folder / (name + "_err.txt")).string());
    }

    // The phone's exit code once it ended by itself; -1 when it did not.
    int exit_code(peer_process& phone)
    {
        int code = -1;
        wait_until(
            [&] {
                int status = 0;
                if (phone.pid <= 0) return true;
                if (waitpid(phone.pid, &status, WNOHANG) != phone.pid) return false;
                phone.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            seconds(40), milliseconds(100));
        return code;
    }

    // 42 calls 40 (under the Call-ID held, or sipp's own when empty, its
    // INVITE with the extra header lines); 40 answers, consults 41 from
    // another port under the Call-ID consultation and three seconds after
    // answering transfers 42 to 41. 41 is told the new party and re-offered
    // its media; 42 takes the steps told42 after its call is answered, talks
    // on for three seconds and hangs up. Every phone must end well and every
    // call with it.
    void attended_transfer(const std::string& consultation, const std::string& held, const std::string& extra,
                           const std::string& told42)
    {
        ASSERT_TRUE(register_phone("40", 5080));
        ASSERT_TRUE(register_phone("41", 5070));
        ASSERT_TRUE(run_phone(phone41, "phone41", "41", 5070,
                              answer_call("41") + answered_request("INFO", "41") + answered_request("INVITE", "41") +
                                  "  <recv request=\"ACK\"/>\n" + answered_request("BYE", "41"),
                              false));
        const std::string replaces = consultation.substr(0, consultation.find('@')) + "%40" +
                                     consultation.substr(consultation.find('@') + 1);
        ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5080,
                              answer_call("40") + pause(3000) +
                                  refer_in_answered_call("40", "<sip:41@pbx.example.test?Replaces=" + replaces + ">") +
                                  recv_response(202) + answered_request("BYE", "40"),
                              false));
        const std::filesystem::path answered = pbx.folder.folder / "phone42_answered";
        ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090,
                              call_out("42", "40", extra) + leave_mark(answered) + told42 + pause(3000) +
                                  hang_up("42", "40", 3),
                              true, held));
        // 40 consults only once 42's call is up, as a person would.
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(answered); }, seconds(10), milliseconds(20)))
            << report();
        ASSERT_TRUE(run_phone(consulting40, "consulting40", "40", 5094,
                              call_out("40", "41") + answered_request("BYE", "40"), true, consultation));
        EXPECT_EQ(exit_code(consulting40), 0) << report();
        EXPECT_EQ(exit_code(phone40), 0) << report();
        EXPECT_EQ(exit_code(phone41), 0) << report();
        EXPECT_EQ(exit_code(phone42), 0) << report();
        EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
            << report();
    }

    // 41 watches 40's dialogs from port 5076, as a busy-lamp key would,
    // until the first NOTIFY (40 free) arrived.
    bool watch_40()
    {
        return run_phone(watcher41, "watcher41", "41", 5076,
                         sipp_watcher_steps("41", "40", "dialog", "application/dialog-info+xml"), true, "",
                         {"-trace_msg", "-message_file", watcher_messages().string()}) &&
               wait_until([&] { return !notifies_in(read_text(watcher_messages())).empty(); }, seconds(15),
                          milliseconds(50));
    }
    std::filesystem::path watcher_messages() const { return pbx.folder.folder / "watcher41_messages.txt"; }

    // The Replaces value a phone builds from 40's lamp as the latest NOTIFY
    // shows it, when its dialog is in the state given ("early" or
    // "confirmed"): the dialog's Call-ID, and its tags when the NOTIFY names
    // them; empty otherwise.
    std::string replaces_from_lamp(const std::string& state)
    {
        const std::vector<sipp_notify> notifies = notifies_in(read_text(watcher_messages()));
        std::smatch dialog;
        static const std::regex element("<dialog ([^>]*)><state>([a-z]+)</state>");
        if (notifies.empty() || !std::regex_search(notifies.back().body, dialog, element) || dialog[2] != state)
            return std::string();
        const std::string attributes = dialog[1];
        const auto attribute = [&](const std::string& name) {
            std::smatch value;
            if (!std::regex_search(attributes, value, std::regex(" " + name + "=\"([^\"]*)\""))) return std::string();
            return text_of(xml_unescape(value_of(value[1])));
        };
        const std::string call_id = attribute("call-id");
        if (call_id.empty()) return std::string();
        const std::string local_tag = attribute("local-tag");
        const std::string remote_tag = attribute("remote-tag");
        return call_id + (local_tag.empty() ? "" : ";to-tag=" + local_tag) +
               (remote_tag.empty() ? "" : ";from-tag=" + remote_tag);
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder))
            if (entry.path().extension() == ".txt" && entry.path().filename() != "log.txt")
                text += "--- " + entry.path().filename().string() + "\n" + read_text(entry.path());
        return text + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process phone40, phone41, phone42, phone43, consulting40, watcher41;
};


TEST_F(transfers, blind_refer_rings_the_target_for_the_far_party)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", 5080));
    ASSERT_TRUE(register_phone("41", 5070));
    // 41 is reached by the transfer and talks to 42 until 42 hangs up.
    ASSERT_TRUE(run_phone(phone41, "phone41", "41", 5070,
                          answer_call("41") + answered_request("BYE", "41"), false));
    // 40 answers 42 and sends the call on to 41; the server ends 40's leg.
    ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5080,
                          answer_call("40") + pause(1000) +
                              refer_in_answered_call("40", "\"Carl\" <sip:41@pbx.example.test>") +
                              recv_response(202) + answered_request("BYE", "40"),
                          false));
    // 42 hears its caller ID change to the new party, then hangs up.
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090,
                          call_out("42", "40") + answered_request_naming("INFO", "42", "41") + pause(4000) +
                              hang_up("42", "40", 3),
                          true));
    EXPECT_EQ(exit_code(phone40), 0) << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Redirecting call to 41"), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// 42 calls 40; 40 dials the transfer code with 43 from a second line: the
// server sends 42 on to 43, ends 40's leg in that call, answers the code
// call and ends it after its confirmation.
TEST_F(transfers, the_transfer_star_code_sends_the_far_party_to_the_number)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(true)) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", 5080));
    ASSERT_TRUE(register_phone("43", 5074));
    ASSERT_TRUE(run_phone(phone43, "phone43", "43", 5074, answer_call("43") + answered_request("BYE", "43"), false));
    ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5080, answer_call("40") + answered_request("BYE", "40"), false));
    // 42 hears its caller ID change to 43, talks on and hangs up.
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090,
                          call_out("42", "40") + answered_request_naming("INFO", "42", "43") + pause(3000) +
                              hang_up("42", "40", 3),
                          true));
    ASSERT_TRUE(wait_until(
        [&] {
            for (const std::string& row : pbx.table_rows("legs"))
                if (row.find("<state>connected</state>") != std::string::npos) return true;
            return false;
        },
        seconds(10), milliseconds(50)))
        << report();
    // 40's second line: the code call is answered and confirms; whoever
    // ends it first, the server after the confirmation or the phone a
    // while later, the other answers.
    ASSERT_TRUE(run_phone(consulting40, "code40", "40", 5084,
                          challenged_invite("40", "*7743") + recv_response(183, true) + recv_response(200) +
                              second_ack("40", "*7743", true) +
                              "  <recv request=\"BYE\" timeout=\"5000\" ontimeout=\"8\"/>\n" +
                              sipp_answer_last() +
                              "  <nop next=\"9\"/>\n  <label id=\"8\"/>\n" + hang_up("40", "*7743", 3) +
                              "  <label id=\"9\"/>\n",
                          true));
    EXPECT_EQ(exit_code(consulting40), 0) << report();
    EXPECT_EQ(exit_code(phone40), 0) << report();
    EXPECT_EQ(exit_code(phone43), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

TEST_F(transfers, attended_refer_joins_the_held_party_to_the_consulted_one)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    // 42 is told it now talks to 41.
    attended_transfer("consult-7@127.0.0.1", "", "", answered_request_naming("INFO", "42", "41"));
}

// The same attended transfer, seen in its records: 42's call to 40, 40's
// consultation of 41 and the talk of 42 with 41 after the transfer each end
// with a record of their own, under three keys, with the parties who talked
// and their times; the records page lists them so. 42's phone lists UPDATE
// and refuses the caller-ID INFO: it is told whom it talks to by an UPDATE
// without a body.
TEST_F(transfers, attended_transfer_leaves_a_record_of_each_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    // UPDATE is ours to send only where the installation allows it.
    ASSERT_TRUE(start(false, true, "<support_update>true</support_update>")) << read_text(pbx.log);
    const std::string consultation = "consult-8@127.0.0.1";
    const std::string held = "held-8@127.0.0.1";
    attended_transfer(consultation, held, "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, INFO, UPDATE\n",
                      refused_request("INFO", "488 Not Acceptable Here") +
                          answered_request_naming("UPDATE", "42", "41"));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return pbx.table_rows("cdr").size() == 3u; }, seconds(10), milliseconds(100)))
        << report();

    struct record {
        std::string key, from, to, joined_from;
        double start = 0, connect = 0, end = 0;
    };
    std::map<std::string, record> records;
    for (const std::string& row : pbx.table_rows("cdr")) {
        const std::string key = row_column(row, "i");
        records[key] = {key,
                        row_column(row, "f"),
                        row_column(row, "t"),
                        row_column(row, "tf"),
                        stamp_seconds(row_column(row, "t0")),
                        stamp_seconds(row_column(row, "t1")),
                        stamp_seconds(row_column(row, "t2"))};
    }
    ASSERT_EQ(records.size(), 3u) << "the records share a key";
    ASSERT_EQ(records.count(held), 1u);
    ASSERT_EQ(records.count(consultation), 1u);
    std::string joined_key;
    for (const auto& [key, r] : records)
        if (key != held && key != consultation) joined_key = key;
    const record& joined = records[joined_key];
    const record& first = records[held];
    const record& second = records[consultation];
    // Who called whom.
    const struct {
        const record& call;
        const char* from;
        const char* to;
    } parties[] = {{first, "sip:42@", "sip:40@"}, {second, "sip:40@", "sip:41@"}, {joined, "sip:42@", "sip:41@"}};
    for (const auto& p : parties) {
        EXPECT_NE(p.call.from.find(p.from), std::string::npos) << p.call.key << " " << p.call.from;
        EXPECT_NE(p.call.to.find(p.to), std::string::npos) << p.call.key << " " << p.call.to;
    }
    EXPECT_EQ(joined.joined_from, held + " " + consultation);
    EXPECT_EQ(first.joined_from, "");
    EXPECT_EQ(second.joined_from, "");
    // And for how long: the joined talk begins at the transfer, where the
    // consultation ends, and lasts the three seconds 42 waited before its
    // BYE; 40 had talked with 42 for three seconds before it transferred.
    EXPECT_EQ(joined.start, joined.connect);
    EXPECT_GE(joined.connect, second.connect);
    EXPECT_LE(joined.connect, second.end);
    EXPECT_LT(second.end - joined.connect, 5.0);
    EXPECT_LE(joined.connect, first.end);
    EXPECT_GE(joined.end - joined.connect, 2.9);
    EXPECT_LT(joined.end - joined.connect, 15.0);
    EXPECT_GE(first.end - first.connect, 2.9);
    EXPECT_EQ(count_of(read_text(pbx.log), "already used before"), 0) << read_text(pbx.log);

    // The records page: each call once, the joined one with the two
    // extensions that talked (41 and 42, accounts 2 and 3), not 40.
    const std::string page =
        ns->run("curl -s --max-time 20 -u sysadm:sys-pw http://127.0.0.1:8080/rest/system/cdr/0-10");
    EXPECT_EQ(count_of(page, "\"call_id\":"), 3) << page;
    for (const std::string& key : {held, consultation, joined_key})
        EXPECT_EQ(count_of(page, "\"call_id\":\"" + key + "\""), 1) << key << " " << page;
    const size_t at = page.find("\"call_id\":\"" + joined_key + "\"");
    ASSERT_NE(at, std::string::npos) << page;
    const std::string entry = page.substr(at, page.find('}', at) - at);
    EXPECT_NE(entry.find("sip:42@"), std::string::npos) << entry;
    const size_t list = entry.find("\"extensions\":[");
    ASSERT_NE(list, std::string::npos) << entry;
    std::string talked = entry.substr(list + 14, entry.find(']', list) - list - 14);
    std::sort(talked.begin(), talked.end());
    EXPECT_EQ(talked, ",23") << entry;
}

TEST_F(transfers, invite_with_replaces_from_a_stranger_is_refused)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("42", 5070));
    const std::string call_of_41 = "call-of-41@127.0.0.1";
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5070, answer_call("42") + answered_request("BYE", "42"), false));
    const std::filesystem::path answered = pbx.folder.folder / "phone41_answered";
    ASSERT_TRUE(run_phone(phone41, "phone41", "41", 5090,
                          call_out("41", "42") + leave_mark(answered) + pause(4000) + hang_up("41", "42", 3), true,
                          call_of_41));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(answered); }, seconds(10), milliseconds(20)))
        << report();
    // 40 asks to take 41's place in that call: refused, the call goes on.
    ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5094,
                          refused_replacing_invite("40", "42", call_of_41 + ";to-tag=x;from-tag=y", 403), true));
    EXPECT_EQ(exit_code(phone40), 0) << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("Replaces: 40 may not replace a leg of call " + call_of_41), std::string::npos)
        << read_text(pbx.log);
}

// 42 talks to 40, whose calls every account may watch (and so learn their
// Call-IDs). 41, in a call of his own with 43, asks by REFER to put his far
// party in 42's place, and then by an INVITE with Replaces to take 42's
// place himself: both refused, and 42 and 40 talk on until 42 hangs up.
TEST_F(transfers, a_connected_call_is_replaced_by_none_but_its_parties)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", 5080));
    ASSERT_TRUE(register_phone("41", 5070));
    const std::string talk = "talk-42@127.0.0.1";
    const std::filesystem::path talking = pbx.folder.folder / "phone42_answered";
    const std::filesystem::path refused = pbx.folder.folder / "refer_refused";
    const std::filesystem::path invite_refused = pbx.folder.folder / "invite_refused";
    ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5080, answer_call("40") + answered_request("BYE", "40"), false));
    // 42 talks long enough for both attempts to be judged; its BYE must
    // then find the call as it was.
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090,
                          call_out("42", "40") + leave_mark(talking) + pause(12000) + hang_up("42", "40", 3), true,
                          talk));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(talking); }, seconds(10), milliseconds(20)))
        << report();
    ASSERT_TRUE(run_phone(phone41, "phone41", "41", 5070,
                          answer_call("41") + pause(500) +
                              refer_in_answered_call("41", "<sip:40@pbx.example.test?Replaces=talk-42%40127.0.0.1>") +
                              recv_response(403) + leave_mark(refused) + answered_request("BYE", "41"),
                          false));
    ASSERT_TRUE(run_phone(phone43, "phone43", "43", 5074, call_out("43", "41") + pause(8000) + hang_up("43", "41", 3),
                          true));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(refused); }, seconds(15), milliseconds(20)))
        << report();
    ASSERT_TRUE(run_phone(consulting40, "replacing41", "41", 5094,
                          refused_replacing_invite("41", "40", talk + ";to-tag=x;from-tag=y", 403) +
                              leave_mark(invite_refused),
                          true));
    EXPECT_EQ(exit_code(consulting40), 0) << report();
    // sipp runs the mark's command in a child it does not wait for.
    EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(invite_refused); }, seconds(5), milliseconds(20)));
    // Both refusals came while 42 still talked.
    int status = 0;
    EXPECT_EQ(waitpid(phone42.pid, &status, WNOHANG), 0) << "42's call ended before the refusals\n" << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_EQ(exit_code(phone40), 0) << report();
    EXPECT_EQ(exit_code(phone43), 0) << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Replaces: Call-ID " + talk + " is no call of the referrer"), std::string::npos) << log;
    EXPECT_NE(log.find("Replaces: 41 may not replace a leg of call " + talk), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// What a pickup takes stays open to whoever may watch the phone: 42 calls
// 40, whose phone rings; 41 takes 42's leg with the connect code and talks
// to 42, and 40's phone is cancelled.
TEST_F(transfers, a_ringing_call_is_picked_up_by_a_watcher)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(true)) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", 5080));
    ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5080, rings_until_cancelled("40"), false));
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090, call_out("42", "40") + pause(1500) + hang_up("42", "40", 3),
                          true));
    // The caller's leg, once 40's phone rings: its row is named by its id.
    std::string callers_leg;
    ASSERT_TRUE(wait_until(
        [&] {
            bool rings = false;
            for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "legs")) {
                if (entry.path().extension() != ".xml") continue;
                const std::string row = read_text(entry.path());
                if (xml_row_column(row, "state") == "alerting") rings = true;
                if (xml_row_column(row, "inbound") == "true") callers_leg = entry.path().stem().string();
            }
            return rings && !callers_leg.empty();
        },
        seconds(10), milliseconds(20)))
        << report();
    const std::string code = "*601" + callers_leg;
    ASSERT_TRUE(run_phone(phone41, "picking41", "41", 5094,
                          challenged_invite("41", code) + recv_response(180, true) + recv_response(200) +
                              second_ack("41", code, true) + answered_request("BYE", "41"),
                          true));
    EXPECT_EQ(exit_code(phone41), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_EQ(exit_code(phone40), 0) << "40's phone was not cancelled\n" << report();
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// 42 calls 40, whose phone rings; 41, who may watch 40's dialogs, picks the
// call up with an INVITE with Replaces and early-only, as a busy-lamp key
// does: first naming the call as 40's lamp shows it (the caller's Call-ID,
// with no tags today), then naming the leg that rings 40's phone. Either way 42 is
// answered by 41 and talks to him until he hangs up, 40's phone is cancelled,
// and 42 hears no failure.
TEST_F(transfers, a_watcher_picks_up_a_ringing_call_by_invite_with_replaces)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(true)) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", 5080));
    ASSERT_TRUE(watch_40()) << report();
    const std::filesystem::path rung = pbx.folder.folder / "rung_call_id";
    for (const bool by_lamp : {true, false}) {
        SCOPED_TRACE(by_lamp ? "named as the lamp shows it" : "named by the leg that rings 40");
        const std::string round = by_lamp ? "lamp" : "leg";
        std::filesystem::remove(rung);
        ASSERT_TRUE(run_phone(phone40, "phone40_" + round, "40", 5080,
                              rings_until_cancelled("40", "      <exec command=\"echo -n '[call_id]' >" +
                                                              rung.string() + "\"/>\n"),
                              false));
        const std::string callers_call = round + "-42@127.0.0.1";
        ASSERT_TRUE(run_phone(phone42, "phone42_" + round, "42", 5090,
                              call_out("42", "40") + pause(1500) + hang_up("42", "40", 3), true, callers_call));
        // The key is pressed once the lamp shows 40's phone ringing.
        std::string replaces;
        ASSERT_TRUE(wait_until([&] { return !(replaces = replaces_from_lamp("early")).empty(); }, seconds(10),
                               milliseconds(20)))
            << report();
        EXPECT_EQ(replaces.substr(0, replaces.find(';')), callers_call) << "the lamp names the caller's dialog";
        if (!by_lamp) {
            // The phone writes it from a child it does not wait for.
            ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(rung) && !read_text(rung).empty(); },
                                   seconds(5), milliseconds(20)));
            replaces = read_text(rung);
            EXPECT_NE(replaces, callers_call);
        }
        ASSERT_TRUE(run_phone(phone41, "picking41_" + round, "41", 5094,
                              challenged_invite("41", "40", "Replaces: " + replaces + ";early-only\n") +
                                  recv_response(200) + second_ack("41", "40", true) + answered_request("BYE", "41"),
                              true));
        EXPECT_EQ(exit_code(phone41), 0) << report();
        EXPECT_EQ(exit_code(phone42), 0) << report();
        EXPECT_EQ(exit_code(phone40), 0) << "40's phone was not cancelled\n" << report();
        EXPECT_NE(read_text(pbx.log).find("Replaces: 41 picks up call " + replaces.substr(0, replaces.find(';'))),
                  std::string::npos)
            << report();
        ASSERT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
            << report();
        // The lamp is dark again before the next call.
        ASSERT_TRUE(wait_until(
            [&] {
                const std::vector<sipp_notify> notifies = notifies_in(read_text(watcher_messages()));
                return !notifies.empty() && notifies.back().body.find("<dialog ") == std::string::npos;
            },
            seconds(10), milliseconds(50)))
            << report();
    }
}

// 42 calls 41, whose calls only 42 and the 5x numbers may pick up. While 41's
// phone rings, 40 asks to take the call with an INVITE with Replaces and
// early-only, as a pickup key sends it: refused with 403. The call goes on
// untouched: 41's phone is not cancelled, answers, and talks to 42.
TEST_F(transfers, a_pickup_by_replaces_from_a_stranger_leaves_the_ringing_call_alone)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(true)) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", 5070));
    // 41's phone rings for long enough that the refusal comes first.
    ASSERT_TRUE(run_phone(phone41, "phone41", "41", 5070,
                          "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                              pause(6000) + sipp_answer_in_dialog("200 OK", "41", sdp()) +
                              "  <recv request=\"ACK\"/>\n" + answered_request("BYE", "41"),
                          false));
    const std::string ringing = "ring-41@127.0.0.1";
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090, call_out("42", "41") + pause(1000) + hang_up("42", "41", 3),
                          true, ringing));
    const auto rings = [&] {
        for (const std::string& row : pbx.table_rows("legs"))
            if (xml_row_column(row, "state") == "alerting") return true;
        return false;
    };
    ASSERT_TRUE(wait_until(rings, seconds(10), milliseconds(20))) << report();
    ASSERT_TRUE(run_phone(consulting40, "picking40", "40", 5094,
                          refused_replacing_invite("40", "41", ringing + ";early-only", 403), true));
    EXPECT_EQ(exit_code(consulting40), 0) << report();
    EXPECT_TRUE(rings()) << "the refusal touched the ringing call\n" << report();
    EXPECT_EQ(exit_code(phone41), 0) << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("Replaces: 40 may not replace a leg of call " + ringing), std::string::npos)
        << report();
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// 42 talks to 40. 41, who watches 40's dialogs, presses the pickup key too
// late: his INVITE with Replaces and early-only for the call the lamp shows
// answered is told 486 (RFC 3891); one naming no call of the domain is told
// 404 "Not Available". 42 and 40 talk on until 42 hangs up.
TEST_F(transfers, a_replaces_for_an_answered_or_unknown_call_changes_nothing)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(true)) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", 5080));
    ASSERT_TRUE(watch_40()) << report();
    ASSERT_TRUE(run_phone(phone40, "phone40", "40", 5080, answer_call("40") + answered_request("BYE", "40"), false));
    const std::string talk = "talk-42@127.0.0.1";
    ASSERT_TRUE(run_phone(phone42, "phone42", "42", 5090, call_out("42", "40") + pause(10000) + hang_up("42", "40", 3),
                          true, talk));
    std::string replaces;
    ASSERT_TRUE(wait_until([&] { return !(replaces = replaces_from_lamp("confirmed")).empty(); }, seconds(10),
                           milliseconds(20)))
        << report();
    struct attempt {
        const char* name;
        std::string replaces;
        int status;
    };
    const attempt attempts[] = {
        {"late", replaces + ";early-only", 486},
        {"unknown", "no-such-call@127.0.0.1;to-tag=1;from-tag=2", 404},
    };
    for (const attempt& a : attempts) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(run_phone(consulting40, std::string("replacing41_") + a.name, "41", 5094,
                              refused_replacing_invite("41", "40", a.replaces, a.status), true));
        EXPECT_EQ(exit_code(consulting40), 0) << report();
    }
    int status = 0;
    EXPECT_EQ(waitpid(phone42.pid, &status, WNOHANG), 0) << "42's call ended before the answers\n" << report();
    EXPECT_EQ(exit_code(phone42), 0) << report();
    EXPECT_EQ(exit_code(phone40), 0) << report();
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Replaces: call " + talk + " is answered already"), std::string::npos) << log;
    EXPECT_NE(log.find("Replaces: no call no-such-call@127.0.0.1 to replace"), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
