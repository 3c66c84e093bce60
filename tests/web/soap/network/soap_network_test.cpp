// The SOAP API of a started vantrel inside a namespace: envelopes posted
// with python3-requests (soap_post.py) by a client that setting 117 trusts
// and by a logged-in user's browser session, answers read with xmllint
// --xpath; sipp phones 40 and 41 of the two-extension data for the call
// requests.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string poster = std::string(VANTREL_SOURCE_DIR) + "/tests/web/soap/network/soap_post.py";

std::string envelope(const std::string& body)
{
    return "<?xml version=\"1.0\"?><soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
           "<soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
}

std::string sdp()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
}

struct answer {
    int status = 0;
    std::string body;
};

class soap_over_http : public namespace_suite<soap_over_http> {
public:
    static constexpr const char* namespace_tag = "soap";

protected:
    void TearDown() override
    {
        for (peer_process* phone : {&phone40, &phone41, &registrar, &smtp}) phone->stop(SIGKILL);
        pbx.server.stop();
    }

    bool start_server()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            // The pages a browser logs in through.
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            add_row_columns(dir / "extensions" / "2.xml", "<web_pass>web41-pw</web_pass>");
        };
        const bool started = pbx.start(*ns, "<ip_http_port>8080</ip_http_port><soap_trusted_ip>127.0.0.1/32"
                                            "</soap_trusted_ip><log_event_soap>9</log_event_soap>"
                                            "<log_event_webserver>9</log_event_webserver><log_event_email>9</log_event_email>"
                                            "<log_event_app>9</log_event_app>"
                                            "<camp_enabled>false</camp_enabled><email_smtp>127.0.0.1:2527</email_smtp>"
                                            "<smtp_starttls>false</smtp_starttls><email_from>PBX "
                                            "&lt;pbx@example.test&gt;</email_from>");
        return started && wait_for_tcp_listener(*ns, 8080);
    }

    // Posts the body in an envelope from 127.0.0.1, with the cookies of the
    // jar when one is given.
    answer post(const std::string& body, const std::string& jar = "")
    {
        const std::filesystem::path file = pbx.folder.folder / ("request" + std::to_string(++posts) + ".xml");
        write_text(file, envelope(body));
        const std::string output = ns->run("timeout 90 python3 " + poster + " http://127.0.0.1:8080/soap " +
                                           file.string() + (jar.empty() ? "" : " " + jar) + " 2>&1");
        answer result;
        const size_t line_end = output.find('\n');
        if (line_end == std::string::npos) return result;
        result.status = std::atoi(output.substr(0, line_end).c_str());
        result.body = output.substr(line_end + 1);
        return result;
    }

    // xmllint's reading of the XPath over the document; "(bad)" when the
    // document is not well-formed or the path finds nothing.
    std::string xpath(const std::string& document, const std::string& path)
    {
        const std::filesystem::path file = pbx.folder.folder / ("answer" + std::to_string(++posts) + ".xml");
        write_text(file, document);
        const std::string command = "xmllint --xpath \"" + path + "\" " + file.string() + " 2>/dev/null || echo '(bad)'";
        std::string value = command_output(command);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        return value;
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }

    // A REGISTER of the extension from the contact port, its User-Agent
    // holding markup characters.
    bool register_phone(const std::string& extension, const std::string& password, int contact_port)
    {
        std::string steps = register_steps(extension, std::to_string(contact_port));
        for (size_t at = steps.find("Max-Forwards"); at != std::string::npos;
             at = steps.find("Max-Forwards", at + 40))
            steps.insert(at, "User-Agent: Desk <&> phone\n");
        const std::string file = write_scenario("register" + extension, steps);
        const std::string command = "timeout 120 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p " + std::to_string(contact_port + 1) + " -au " +
                                    extension + " -ap " + password +
                                    " -auth_uri pbx.example.test -m 1 -nostdin -timeout 100s -timeout_error >" +
                                    (pbx.folder.folder / ("register" + extension + ".txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool start_phone(peer_process& phone, const std::string& name, int port, const std::string& steps)
    {
        const std::string file = write_scenario(name, steps);
        // The run's own time-out only guards against a hang: the phone waits
        // for calls while the test posts its requests, however long a busy
        // machine takes for them, and is ready once it listens.
        return phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i", "127.0.0.1", "-p",
                            std::to_string(port), "-mi", "127.0.0.1", "-mp", std::to_string(port + 1000), "-m", "1",
                            "-nostdin", "-timeout", "300s", "-timeout_error", "-trace_msg", "-message_file",
                            (pbx.folder.folder / (name + "_messages.txt")).string()},
                           (pbx.folder.folder / (name + "_out.txt")).string(),
                           (pbx.folder.folder / (name + "_err.txt")).string()) &&
               wait_for_udp_listener(*ns, port);
    }

    std::string messages(const std::string& name) { return read_text(pbx.folder.folder / (name + "_messages.txt")); }

    std::string report()
    {
        std::string text;
        for (const char* name : {"phone40_messages.txt", "phone41_messages.txt", "phone40_out.txt", "phone41_out.txt",
                                 "phone40_err.txt", "phone41_err.txt",
                                 "register40.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process phone40;
    peer_process phone41;
    peer_process registrar;
    peer_process smtp;
    int posts = 0;
};

TEST_F(soap_over_http, a_trusted_client_manages_tenants_and_tables_and_a_user_session_reaches_none)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    const answer domain = post("<CreateDomain><Name>soap.example.test</Name><email_pass>mail-Pw9</email_pass>"
                               "</CreateDomain>");
    ASSERT_EQ(domain.status, 200) << domain.body << read_text(pbx.log);
    const std::string domain_id = xpath(domain.body, "string(//Index)");
    ASSERT_GT(std::atoi(domain_id.c_str()), 0) << domain.body;

    const answer account = post("<ns1:CreateAccount xmlns:ns1=\"urn:x\"><Domain>soap.example.test</Domain>"
                                "<Type>extensions</Type><Name>60</Name><password>Acct-Pw61</password>"
                                "</ns1:CreateAccount>");
    EXPECT_GT(std::atoi(xpath(account.body, "string(//Index)").c_str()), 0) << account.body;

    const answer read = post("<DBGet><Table>domains</Table><Index>" + domain_id +
                             "</Index><Column><Name>email_pass</Name></Column><Column><Name>name</Name></Column>"
                             "</DBGet>");
    EXPECT_EQ(xpath(read.body, "string(//Column[Name='email_pass']/Value)"), "***") << read.body;
    EXPECT_EQ(xpath(read.body, "string(//Column[Name='name']/Value)"), "soap.example.test") << read.body;

    for (const char* name : {"Office", "Night", "Weekend"}) {
        const answer plan = post(std::string("<CreateDialplan><Name>") + name +
                                 "</Name><Domain>soap.example.test</Domain></CreateDialplan>");
        EXPECT_GT(std::atoi(xpath(plan.body, "string(//Index)").c_str()), 0) << plan.body;
    }
    const answer search = post("<DBSearch><Table>dial_plan</Table><Column><Name>domain</Name><Value>" + domain_id +
                               "</Value></Column><Back>true</Back><Max>2</Max></DBSearch>");
    EXPECT_EQ(xpath(search.body, "count(//Index)"), "2") << search.body;

    // The phone's User-Agent comes back escaped, in a well-formed answer.
    ASSERT_TRUE(register_phone("40", "secret40-Xq", 5080)) << report();
    const answer registrations =
        post("<GetRegistrations><Extension>40</Extension><Domain>pbx.example.test</Domain></GetRegistrations>");
    EXPECT_EQ(xpath(registrations.body, "string(//Registration/Device)"), "Desk <&> phone") << registrations.body;
    const answer count = post("<CountRegistrations/>");
    EXPECT_EQ(count.body, "<sns:CountRegistrationsResponse><Result>1</Result></sns:CountRegistrationsResponse>");

    // A user's browser session is no administrator: nothing happens.
    const std::string jar = (pbx.folder.folder / "jar40.txt").string();
    ASSERT_TRUE(log_in_with_jar(*ns, jar, "http://127.0.0.1:8080", "40@pbx.example.test", "web40-pw"));
    const answer refused = post("<CreateAccount><Domain>soap.example.test</Domain><Type>extensions</Type>"
                                "<Name>61</Name></CreateAccount>",
                                jar);
    EXPECT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body, "");
    const answer lookup = post("<DBSearch><Table>user_alias</Table><Column><Name>name</Name><Value>61</Value>"
                               "</Column></DBSearch>");
    EXPECT_EQ(xpath(lookup.body, "count(//Index)"), "0") << lookup.body;

    // No password of any request reaches the log.
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(log.find("Acct-Pw61"), std::string::npos);
    EXPECT_EQ(log.find("mail-Pw9"), std::string::npos);
}

TEST_F(soap_over_http, makecall_rings_both_phones_and_only_a_permitted_session_clears_the_call)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("40", "secret40-Xq", 5080)) << report();
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    // 40 answers its own call, learns whom it is connected to and gets the
    // destination's media; 41 rings and answers; both end with a BYE.
    ASSERT_TRUE(start_phone(phone40, "phone40", 5080,
                            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", "40", sdp()) +
                                "  <recv request=\"ACK\"/>\n  <recv request=\"INFO\"/>\n" +
                                sipp_answer_last() + "  <recv request=\"INVITE\"/>\n" +
                                sipp_answer_in_dialog("200 OK", "40", sdp()) +
                                "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                sipp_answer_in_dialog("200 OK", "40", "")));
    ASSERT_TRUE(start_phone(phone41, "phone41", 5070,
                            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", "41", sdp()) +
                                "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                sipp_answer_in_dialog("200 OK", "41", "")));

    const answer bad = post("<makecall><callingDevice>77@pbx.example.test</callingDevice>"
                            "<calledDirectoryNumber>41</calledDirectoryNumber></makecall>");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(xpath(bad.body, "string(//*[local-name()='Fault']//*[local-name()='operation'])"),
              "invalidCalledDeviceID")
        << bad.body;

    // A device without a domain is one of "localhost", an alias of the
    // test's domain; the number called then stays as it is.
    const answer placed = post("<MakeCall><callingDevice>40</callingDevice>"
                               "<calledDirectoryNumber>41</calledDirectoryNumber>"
                               "<autoOriginate>DoNotPrompt</autoOriginate></MakeCall>");
    ASSERT_EQ(placed.status, 200) << placed.body;
    const std::string call_id = xpath(placed.body, "string(//*[local-name()='callID'])");
    ASSERT_FALSE(call_id.empty()) << placed.body;
    EXPECT_EQ(xpath(placed.body, "string(//*[local-name()='deviceID'])"), "40@localhost");
    ASSERT_TRUE(wait_until([&] { return messages("phone41").find("ACK sip:") != std::string::npos; }, busy_machine_bound,
                           milliseconds(100)))
        << report();

    // 42, made over SOAP with a web password of its own, has no leg in the
    // call: its session's ClearCall is a fault and ends nothing.
    const answer made = post("<CreateAccount><Domain>pbx.example.test</Domain><Type>extensions</Type>"
                             "<Name>42</Name><web_pass>web42-pw</web_pass></CreateAccount>");
    ASSERT_GT(std::atoi(xpath(made.body, "string(//Index)").c_str()), 0) << made.body;
    const std::string jar = (pbx.folder.folder / "jar42.txt").string();
    ASSERT_TRUE(log_in_with_jar(*ns, jar, "http://127.0.0.1:8080", "42@pbx.example.test", "web42-pw"));
    const std::string clear = "<ClearCall><callToBeCleared>" + call_id + "</callToBeCleared></ClearCall>";
    const answer by_other = post(clear, jar);
    EXPECT_EQ(by_other.status, 500) << by_other.body;
    EXPECT_EQ(xpath(by_other.body, "string(//*[local-name()='operation'])"), "invalidConnectionIdentifier");
    // The call is still there: it can be found and ended by the trusted
    // client, and only then do both phones get their BYE.
    EXPECT_EQ(messages("phone40").find("BYE sip:"), std::string::npos);
    EXPECT_EQ(messages("phone41").find("BYE sip:"), std::string::npos);
    const answer by_admin = post(clear);
    EXPECT_EQ(by_admin.status, 200) << by_admin.body;
    EXPECT_TRUE(wait_until([&] { return messages("phone40").find("BYE sip:") != std::string::npos &&
                                        messages("phone41").find("BYE sip:") != std::string::npos; },
                           busy_machine_bound, milliseconds(100)))
        << report();
}

// A trunk created over SOAP registers at its registrar, a sipp on
// 127.0.0.2; a deletion naming another domain leaves it in place.
TEST_F(soap_over_http, a_trunk_created_over_soap_registers_and_another_domain_cannot_delete_it)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string scenario = write_scenario(
        "registrar", "  <recv request=\"REGISTER\"/>\n  <send>\n    <![CDATA[\nSIP/2.0 200 OK\n[last_Via:]\n"
                     "[last_From:]\n[last_To:];tag=[pid]soap\n[last_Call-ID:]\n[last_CSeq:]\n"
                     "[last_Contact:];expires=3600\nContent-Length: 0\n\n    ]]>\n  </send>\n");
    ASSERT_TRUE(registrar.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", scenario, "-i", "127.0.0.2", "-p",
                                 "5070", "-m", "1", "-nostdin", "-trace_msg", "-message_file",
                                 (pbx.folder.folder / "registrar_messages.txt").string()},
                                (pbx.folder.folder / "registrar_out.txt").string(),
                                (pbx.folder.folder / "registrar_err.txt").string()));
    ASSERT_GT(std::atoi(xpath(post("<CreateDomain><Name>other.example.test</Name></CreateDomain>").body,
                              "string(//Index)")
                            .c_str()),
              0);

    const answer created = post("<CreateTrunk><Name>carrier</Name><Domain>pbx.example.test</Domain>"
                                "<Type>register</Type><Reg_Registrar>127.0.0.2:5070</Reg_Registrar>"
                                "<Reg_Account>soap</Reg_Account><Reg_User>soap</Reg_User>"
                                "<Reg_Pass>Trunk-Pw-5</Reg_Pass></CreateTrunk>");
    const std::string trunk = xpath(created.body, "string(//Index)");
    ASSERT_GT(std::atoi(trunk.c_str()), 0) << created.body;
    EXPECT_TRUE(wait_until([&] { return messages("registrar").find("REGISTER sip:") != std::string::npos; },
                           busy_machine_bound, milliseconds(100)))
        << read_text(pbx.folder.folder / "registrar_err.txt") << read_text(pbx.log);

    const answer foreign = post("<DeleteTrunk><Name>carrier</Name><Domain>other.example.test</Domain></DeleteTrunk>");
    EXPECT_EQ(xpath(foreign.body, "string(//Ok)"), "false") << foreign.body;
    const answer still = post("<DBGet><Table>trunks</Table><Index>" + trunk +
                              "</Index><Column><Name>name</Name></Column><Column><Name>reg_pass</Name></Column>"
                              "</DBGet>");
    EXPECT_EQ(xpath(still.body, "string(//Column[Name='name']/Value)"), "carrier") << still.body;
    EXPECT_EQ(xpath(still.body, "string(//Column[Name='reg_pass']/Value)"), "***") << still.body;
    EXPECT_EQ(read_text(pbx.log).find("Trunk-Pw-5"), std::string::npos);

    const answer deleted = post("<DeleteTrunk><Name>carrier</Name><Domain>pbx.example.test</Domain></DeleteTrunk>");
    EXPECT_EQ(xpath(deleted.body, "string(//Ok)"), "true") << deleted.body;
}

// A conference scheduled over SOAP mails its invitation, an iCalendar, to
// the participant through the mail server (an aiosmtpd sink).
TEST_F(soap_over_http, a_scheduled_conference_mails_an_icalendar_invitation)
{
    REQUIRE_PEER("python3");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string sink_file = (pbx.folder.folder / "smtp.jsonl").string();
    ASSERT_TRUE(start_ready_peer(smtp, ns->name,
                                 {"/usr/bin/python3", std::string(VANTREL_SOURCE_DIR) + "/tests/support/smtp_sink.py",
                                  "2527", sink_file},
                                 (pbx.folder.folder / "smtp.out").string()));
    const answer room = post("<CreateAccount><Domain>pbx.example.test</Domain><Type>conferences</Type>"
                             "<Name>800</Name></CreateAccount>");
    ASSERT_GT(std::atoi(xpath(room.body, "string(//Index)").c_str()), 0) << room.body;
    // The domain's sender address and mail server, written through the
    // raw table access.
    EXPECT_EQ(xpath(post("<DBSet><Table>domains</Table><Index>1</Index><Column><Name>email_from</Name>"
                         "<Value>PBX &lt;pbx@example.test&gt;</Value></Column><Column><Name>email_smtp</Name>"
                         "<Value>127.0.0.1:2527</Value></Column></DBSet>")
                        .body,
                    "string(//Index)"),
              "1");
    // The invitation names the moderator's own address.
    EXPECT_EQ(xpath(post("<SetExtensionParameterRequest><Extension>40@pbx.example.test</Extension>"
                         "<Parameter>email_address</Parameter><Value>anna@example.test</Value>"
                         "</SetExtensionParameterRequest>")
                        .body,
                    "string(//Ok)"),
              "true");
    const answer booked = post("<ScheduleConference><Domain>pbx.example.test</Domain><Extension>40</Extension>"
                               "<Room>800</Room><Date>12/24/2030</Date><StartTime>2:00 PM</StartTime>"
                               "<EndTime>3:00 PM</EndTime><Participants>dora@example.test</Participants>"
                               "<Name>Plan &amp; review</Name></ScheduleConference>");
    ASSERT_GT(std::atoi(xpath(booked.body, "string(//Index)").c_str()), 0) << booked.body << read_text(pbx.log);
    ASSERT_TRUE(wait_until([&] { return read_text(sink_file).find("\"data\"") != std::string::npos; }, busy_machine_bound,
                           milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_NE(read_text(sink_file).find("\"rcpt\": [\"dora@example.test\"]"), std::string::npos) << read_text(sink_file);
    // The sink keeps the message in Base64.
    const std::string message =
        command_output("python3 -c 'import base64, json, sys; "
                       "print(base64.b64decode(json.loads(open(sys.argv[1]).readline())[\"data\"]).decode())' " +
                       sink_file);
    EXPECT_NE(message.find("Content-Type: text/calendar; method=REQUEST"), std::string::npos) << message;
    EXPECT_NE(message.find("BEGIN:VCALENDAR"), std::string::npos) << message;
    EXPECT_NE(message.find("SUMMARY:Plan & review"), std::string::npos) << message;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
