// The tenant REST resources of a started server, driven by curl and read with
// jq as an administrator's client would: an extension created and counted,
// logging in, its merged settings written back, a trunk, a dial plan entry
// through it, a normalised address book number, a button list saved from
// CSV, and no GET that shows a stored password; sipp, playing the trunk's
// registrar on 127.0.0.2, sees the REGISTER of the trunk made through REST.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string rest = base + "/rest/domain/pbx.example.test/";

// The provider's registrar: takes one REGISTER and accepts it.
const char* registrar_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="registrar of the trunk made through REST">
  <recv request="REGISTER" />
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]rest
[last_Call-ID:]
[last_CSeq:]
[last_Contact:];expires=3600
Content-Length: 0

    ]]>
  </send>
</scenario>
)";

class started_rest_tenant : public namespace_suite<started_rest_tenant> {
public:
    static constexpr const char* namespace_tag = "resttenant";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        registrar.stop();
    }
    bool start_registrar()
    {
        const std::filesystem::path file = pbx.folder.folder / "registrar.xml";
        write_text(file, registrar_scenario);
        messages = pbx.folder.folder / "registrar_messages.txt";
        return registrar.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file.string(), "-i", "127.0.0.2", "-p",
                                "5070", "-nostdin", "-trace_msg", "-message_file", messages.string()},
                               (pbx.folder.folder / "registrar_out.txt").string(),
                               (pbx.folder.folder / "registrar_err.txt").string());
    }
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        };
        return pbx.start(*ns,
                         "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                         "<pw_pass>not-empty-here</pw_pass><languages_web>en</languages_web>");
    }
    // curl as the domain administrator; the body alone, or piped through jq.
    std::string call(const std::string& method, const std::string& tail, const std::string& body = "",
                     const std::string& filter = "")
    {
        std::string command = "curl -s --max-time 20 -u dadm:dom-pw -X " + method + " ";
        if (!body.empty()) command += "-H 'Content-Type: application/json' --data '" + body + "' ";
        command += "'" + rest + tail + "'";
        if (!filter.empty()) command += " | jq -r '" + filter + "'";
        std::string out = ns->run(command);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    started_pbx pbx;
    peer_process registrar;
    std::filesystem::path messages;
};

TEST_F(started_rest_tenant, an_administrators_client_sets_up_a_domain_through_rest)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("jq");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_registrar());
    std::string every_get;

    EXPECT_EQ(call("GET", "status/total", "", ".total"), "2");
    EXPECT_EQ(call("POST", "addacc", R"({"type":"extensions","account_ext":"100","web_pass":"Web-Pass-100"})"), "{}");
    EXPECT_EQ(call("GET", "status/total", "", ".total"), "3");
    const std::string jar = (pbx.folder.folder / "user.jar").string();
    EXPECT_TRUE(log_in_with_jar(*ns, jar, base, "100@pbx.example.test", "Web-Pass-100"));

    // Three rows merged: the account's, the extension's and the alias's.
    const std::string settings = call("GET", "user_settings/100");
    every_get += settings;
    EXPECT_EQ(ns->run("echo '" + settings + "' | jq -r '[has(\"disabled\"), has(\"dnd\"), has(\"display\")] | all'"),
              "true\n")
        << settings;
    EXPECT_EQ(call("POST", "user_settings/100", R"({"dnd":"true"})"), "{}");
    EXPECT_EQ(call("GET", "user_settings/100", "", ".dnd"), "true");
    EXPECT_NE(read_text(pbx.dir / "extensions/3.xml").find("<dnd>true</dnd>"), std::string::npos);

    EXPECT_EQ(call("POST", "domain_trunks",
                   R"({"name":"carrier","type":"register","reg_registrar":"127.0.0.2:5070","reg_account":"acc",)"
                   R"("reg_user":"acc","reg_pass":"Trunk-Pass-1"})"),
              "{}");
    EXPECT_EQ(call("GET", "domain_trunks", "", "length"), "1");
    // The trunk was handed to the engine, which registers it.
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(messages), "REGISTER sip:127.0.0.2:5070") >= 1; },
                           std::chrono::seconds(20), std::chrono::milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_NE(read_text(messages).find("sip:acc@"), std::string::npos) << read_text(messages);
    const std::string trunk = call("GET", "domain_trunks", "", ".[0].id");
    every_get += call("GET", "edit_trunk/" + trunk);

    EXPECT_EQ(call("POST", "dialplans", R"({"name":"Office"})"), "{}");
    const std::string plan = call("GET", "dialplans", "", ".[] | select(.name == \"Office\") | .value");
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(call("POST", "edit_dialplan/" + plan, "{\"trunk_0\":\"" + trunk + "\",\"pattern_0\":\"9*\"}"), "{}");
    EXPECT_EQ(call("GET", "edit_dialplan/" + plan, "", ".dps | map(.settings.trunk) | join(\",\")"), trunk);

    EXPECT_EQ(call("POST", "adrbook", R"({"number":"(978) 555-0100","first":"Ann"})"), "{}");
    const std::string number = call("GET", "adrbook", "", ".[0].number");
    EXPECT_EQ(number.find_first_of("() -"), std::string::npos) << number;
    EXPECT_NE(number.find("5550100"), std::string::npos) << number;

    EXPECT_EQ(call("POST", "buttonlists", R"({"action":"create","name":"Front"})"), "{}");
    const std::string list = call("GET", "buttonlists", "", ".[0].value");
    EXPECT_EQ(call("PUT", "edit_buttonlist/" + list, R"({"csv":"1;speed;41;Bob;\n2;blf;40;Anna;"})"), "{}");
    EXPECT_EQ(call("GET", "edit_buttonlist/" + list, "", "map(.settings.label) | join(\",\")"), "Bob,Anna");

    for (const char* tail : {"settings", "users", "userlist", "domain_trunks", "adrbook", "dialplans", "buttonlists"})
        every_get += call("GET", tail);
    EXPECT_EQ(every_get.find("Web-Pass-100"), std::string::npos);
    EXPECT_EQ(every_get.find("Trunk-Pass-1"), std::string::npos);
    EXPECT_EQ(every_get.find("dom-pw"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
