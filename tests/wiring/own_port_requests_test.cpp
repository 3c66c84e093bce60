// A domain administrator's action URLs aimed at the started server's own
// SOAP door, tried as a hostile administrator would: extension 40 of his
// domain dials the do-not-disturb codes, whose action URLs post a DBSet of
// the other domain's trunk to 127.0.0.1 (trusted as a SOAP client by
// default) and to 0.0.0.0 (which connects to this host) on the web port.
// Neither request is sent: the log tells the refusal, the SOAP door never
// hears them, and the other domain's trunk keeps its registrar, so its calls
// go nowhere else. The same request posted by a trusted client from outside
// the server does change the trunk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";
const std::string other_registrar = "<reg_registrar>127.0.0.9:5080</reg_registrar>";

std::string xml_escaped(const std::string& text)
{
    std::string escaped;
    for (char c : text)
        escaped += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
    return escaped;
}

std::string json_escaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) escaped += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : std::string(1, c);
    return escaped;
}

// The SOAP request that points the other domain's trunk (row 1) at the
// registrar given.
std::string trunk_rewrite(const std::string& registrar)
{
    return "<?xml version='1.0'?><SOAP-ENV:Envelope xmlns:SOAP-ENV='http://schemas.xmlsoap.org/soap/envelope/'>"
           "<SOAP-ENV:Body><DBSet><Table>trunks</Table><Index>1</Index><Column><Name>reg_registrar</Name><Value>" +
           registrar + "</Value></Column></DBSet></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// An action URL description posting that request to the address.
std::string soap_action(const std::string& address, const std::string& registrar)
{
    return "{\"method\":\"POST\",\"url\":\"http://" + address +
           "/soap\",\"headers\":\"Content-Type: text/xml\",\"body\":\"" + trunk_rewrite(registrar) + "\"}";
}

class own_port_requests : public namespace_suite<own_port_requests> {
public:
    static constexpr const char* namespace_tag = "ownport";

protected:
    void TearDown() override { pbx.server.stop(); }

    // addresses: where the two action URLs post, as stored in the domain's
    // row file (do not disturb on, off).
    bool start(const std::string& on_address = "127.0.0.1:8080", const std::string& off_address = "0.0.0.0:8080")
    {
        pbx.prepare = [&, on_address, off_address](const std::filesystem::path& dir) {
            add_shipped_pages_and_domain_admin(dir);
            add_second_tenant_with_extension(dir);
            // The other domain's trunk toward its carrier.
            write_table_rows(dir, "trunks",
                             {"<row><name>Other carrier</name><domain>2</domain>" + other_registrar +
                              "<hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            // What the administrator of pbx.example.test stores as his
            // domain's action URLs.
            add_row_columns(dir / "domains/1.xml",
                            "<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd><acturl_dnd>" +
                                xml_escaped(soap_action(on_address, "127.0.0.66:5080")) +
                                "</acturl_dnd><acturl_cleardnd>" +
                                xml_escaped(soap_action(off_address, "127.0.0.67:5080")) + "</acturl_cleardnd>");
            std::filesystem::create_directories(dir / "audio_en");
            std::filesystem::create_directories(dir / "audio_moh");
            for (const char* name : {"code_dnde", "code_dndd"}) prompts.add(dir / "audio_en", name, 400);
        };
        // soap_trusted_ip keeps its default, "localhost"; every SOAP line is
        // logged, so a request that reached the door would show.
        return pbx.start_web(*ns, "<log_event_soap>9</log_event_soap><log_event_webclient>5</log_event_webclient>");
    }

    std::string path(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // Extension 40 dials the code; the server answers, confirms and hangs
    // up. sipp's exit code.
    int dial(const std::string& code, int port)
    {
        const std::string name = "code" + std::to_string(port);
        sipp_caller caller{"40", code, sipp_pcmu_offer()};
        const std::string silence = path("silence.ul");
        if (!std::filesystem::exists(silence)) write_text(silence, std::string(8000, char(0xff)));
        const std::string steps = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                                  caller.request("ACK", 2, true) + "  <nop>\n    <action>\n      <exec rtp_stream=\"" +
                                  silence + ",-1,0\"/>\n    </action>\n  </nop>\n" +
                                  "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
        const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    pbx.write_sipp_scenario(name, steps) + " -t u1 -i 127.0.0.1 -p " +
                                    std::to_string(port) + " -mi 127.0.0.1 -mp " + std::to_string(port + 1000) +
                                    " -au 40 -ap secret40-Xq -auth_uri " + code +
                                    "@pbx.example.test -m 1 -nostdin -timeout 45s -timeout_error -trace_err "
                                    "-error_file " + path(name + "_errors.txt") + " >" + path(name + "_out.txt") +
                                    " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string trunk_row() const { return read_text(pbx.dir / "trunks" / "1.xml"); }
    std::string log_text() const { return read_text(pbx.log); }

    started_pbx pbx;
    prompt_finder::tone_prompt_set prompts;
};

TEST_F(own_port_requests, a_domain_administrators_action_url_never_reaches_the_servers_own_soap_door)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_NE(trunk_row().find(other_registrar), std::string::npos) << trunk_row();

    EXPECT_EQ(dial("*78", 5072), 0) << pbx.report();
    EXPECT_EQ(dial("*79", 5074), 0) << pbx.report();
    for (const char* address : {"127.0.0.1", "0.0.0.0"}) {
        const std::string refusal = std::string("http:") + address + ":8080: Refused to connect to " + address +
                                    " port 8080, a listening port of this server itself";
        EXPECT_TRUE(wait_until([&] { return log_text().find(refusal) != std::string::npos; }, busy_machine_bound,
                               milliseconds(100)))
            << pbx.report();
    }
    // Neither reached the door, and the other domain's trunk is as it was.
    EXPECT_EQ(log_text().find("SOAP: Request from IP address 127.0.0.1 without a session"), std::string::npos)
        << log_text();
    EXPECT_NE(trunk_row().find(other_registrar), std::string::npos) << trunk_row();

    // The request itself is one the door takes from a trusted client.
    write_text(path("rewrite.xml"), trunk_rewrite("127.0.0.66:5080"));
    const std::string posted = ns->run("curl -s --max-time 20 -w '\\n%{http_code}' -H 'Content-Type: text/xml' "
                                       "--data-binary @" + path("rewrite.xml") + " " + web + "/soap");
    EXPECT_EQ(posted.substr(posted.rfind('\n') + 1), "200") << posted;
    EXPECT_TRUE(pbx.wait_for_row_with("trunks", "<reg_registrar>127.0.0.66:5080</reg_registrar>")) << trunk_row();
    EXPECT_NE(log_text().find("SOAP: Request from IP address 127.0.0.1 without a session"), std::string::npos);
    EXPECT_EQ(trunk_row().find("127.0.0.67"), std::string::npos) << trunk_row();
}

// The web port spelled 65536 more (73616) and 65536 less (-57456): the low
// 16 bits of either are 8080. Stored in the row file, neither action URL is
// ever connected to: the refusal is logged in words and the SOAP door hears
// nothing. Saved over REST or on the domain's settings page, either is
// refused in words and the row keeps what it had; a port that is one saves.
TEST_F(own_port_requests, the_web_port_spelled_otherwise_is_refused_where_saved_and_never_connected_to)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("127.0.0.1:73616", "127.0.0.1:-57456")) << read_text(pbx.log);

    EXPECT_EQ(dial("*78", 5072), 0) << pbx.report();
    EXPECT_EQ(dial("*79", 5074), 0) << pbx.report();
    for (const char* port : {"73616", "-57456"}) {
        const std::string refusal = std::string("http:127.0.0.1:") + port + ": Refused to connect: port " + port +
                                    " is not a port number from 1 to 65535";
        EXPECT_TRUE(wait_until([&] { return log_text().find(refusal) != std::string::npos; }, busy_machine_bound,
                               milliseconds(100)))
            << pbx.report();
    }
    EXPECT_EQ(log_text().find("Connect to 127.0.0.1"), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("SOAP: Request from IP address 127.0.0.1"), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("<DBSetResponse>"), std::string::npos);
    EXPECT_NE(trunk_row().find(other_registrar), std::string::npos) << trunk_row();

    const std::string domain_row = read_text(pbx.dir / "domains" / "1.xml");
    const auto rest = [&](const std::string& column, const std::string& description) {
        write_text(path("settings.json"), "{\"table\":\"domains\",\"settings\":[{\"name\":\"" + column +
                                              "\",\"value\":\"" + json_escaped(description) + "\"}]}");
        const std::string said = ns->run("curl -s --max-time 20 -u dadm:dom-Pw7x -w '\\n%{http_code}' -H "
                                         "'Content-Type: application/json' --data-binary @" + path("settings.json") +
                                         " " + web + "/rest/domain/pbx.example.test/actionurl_settings");
        return std::make_pair(said.substr(said.rfind('\n') + 1), said.substr(0, said.rfind('\n')));
    };
    const std::string jar = path("dadm.jar");
    const std::string token = log_in_for_token(*ns, jar, web, "dadm", "dom-Pw7x", "/dom_settings.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    const std::string words = "it names a server port that is not a number from 1 to 65535";
    for (const char* address : {"127.0.0.1:93616", "127.0.0.1:-37456", "127.0.0.1:73616", "127.0.0.1:+8080"}) {
        SCOPED_TRACE(address);
        const auto [status, body] = rest("acturl_call", soap_action(address, "127.0.0.68:5080"));
        EXPECT_EQ(status, "400") << body;
        EXPECT_NE(body.find(words), std::string::npos) << body;
        EXPECT_NE(body.find("acturl_call"), std::string::npos) << body;
        write_text(path("page_url.txt"), soap_action(address, "127.0.0.68:5080"));
        // A changed form is answered by a redirect to its page, which a
        // browser follows with a GET.
        const std::string page = curl_with_jar(*ns, jar, "-L -F token=" + token + " -F editdomain=1 -F 'acturl_call=<" +
                                                             path("page_url.txt") + "' " + web + "/dom_settings.htm");
        EXPECT_NE(page.find("id=\"write_refused\""), std::string::npos) << page;
        EXPECT_NE(page.find(words), std::string::npos) << page;
    }
    // The notification URLs and the hotel link's address are read the same way.
    EXPECT_EQ(rest("notification_url", "http://127.0.0.1:65536/push").first, "400");
    EXPECT_EQ(read_text(pbx.dir / "domains" / "1.xml"), domain_row);
    EXPECT_EQ(log_text().find("127.0.0.68"), std::string::npos);

    // A port that is one is stored.
    EXPECT_EQ(rest("acturl_call", soap_action("127.0.0.1:9", "127.0.0.68:5080")).first, "200");
    EXPECT_TRUE(pbx.wait_for_row_with("domains", "127.0.0.1:9/soap")) << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
