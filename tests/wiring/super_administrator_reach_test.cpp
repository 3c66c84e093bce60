// What stays the super administrator's on a started server, tried as a
// hostile system administrator would: the log file's name (a row file, a
// page, a path outside the log folder) over REST and the settings page, the
// settings that say whom the server trusts on both faces, the
// dictionary's source on the settings page and over REST, whether a domain
// is shown (through the action URL settings), and a domain the super
// administrator hid, through SOAP call control (forwarding, do not
// disturb, placing a call), the call-record actions and the REST
// call-record list. The super administrator still reaches all of it. Every
// write answers only for what it stored.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the settings page needs the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "reach-Root-Pw7";
const std::string hidden_device = "50@other.example.test";

class super_administrator_reach : public namespace_suite<super_administrator_reach> {
public:
    static constexpr const char* namespace_tag = "superreach";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start(const std::string& settings = std::string())
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            // Domain 2 with its extension 50 (account 3), hidden by the super
            // administrator.
            add_second_tenant_with_extension(dir);
            write_text(dir / "domains" / "2.xml", "<row><name>other.example.test</name><visible>false</visible></row>");
            write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-Pw7x</password></row>"});
            // Three calls of the shown domain, two of the hidden one, of
            // the last hour so that the record expiry keeps them.
            const std::string start = std::to_string(std::time(nullptr) - 3600);
            std::vector<std::string> calls;
            for (int n = 0; n < 5; n++) {
                const bool hidden = n >= 3;
                calls.push_back("<row><i>" + std::string(hidden ? "hidden" : "shown") + std::to_string(n) +
                                "</i><d>" + (hidden ? "2" : "1") +
                                "</d><f>&lt;sip:40@pbx.example.test&gt;</f><t>&lt;sip:99@pbx.example.test&gt;</t>"
                                "<t0>" + start + "</t0><t1>" + start + "</t1><t2>" + start + "</t2></row>");
            }
            write_table_rows(dir, "cdr", calls);
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass><soap_trusted_ip>127.0.0.1</soap_trusted_ip>" + settings);
    }

    std::string jar(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    struct answer {
        std::string status;
        std::string body;
    };
    static answer split(const std::string& output)
    {
        const size_t end = output.rfind('\n');
        return end == std::string::npos ? answer{output, ""} : answer{output.substr(end + 1), output.substr(0, end)};
    }
    // POST /rest/system/config with the login's Basic credentials.
    answer config(const std::string& user, const std::string& password, const std::string& body)
    {
        return split(ns->run("curl -s --max-time 20 -u " + user + ":" + password +
                             " -w '\\n%{http_code}' -H 'Content-Type: application/json' --data '" + body + "' " + base +
                             "/rest/system/config"));
    }
    // A SOAP request from the trusted address, in the session of the jar.
    answer soap(const std::string& jar_name, const std::string& request)
    {
        const std::filesystem::path file = pbx.folder.folder / "soap.xml";
        write_text(file, "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>" +
                             request + "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
        return split(curl_with_jar(*ns, jar(jar_name),
                                   "-H 'Content-Type: text/xml' --data-binary @" + file.string() + " " + base + "/soap"));
    }
    // A JSON action in the session of the jar.
    answer json(const std::string& jar_name, const std::string& body)
    {
        return split(curl_with_jar(*ns, jar(jar_name),
                                   "-H 'Content-Type: application/json' -d '" + body + "' " + base + "/index.htm"));
    }
    std::string settings_file() const { return read_text(pbx.dir / "pbx.xml"); }
    std::string hidden_extension_row() const { return read_text(pbx.dir / "extensions" / "3.xml"); }

    started_pbx pbx;
};

TEST_F(super_administrator_reach, the_log_file_and_the_dictionary_source_are_refused_to_a_system_administrator)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::filesystem::path outside = pbx.folder.folder / "outside.log";
    std::filesystem::create_directories(pbx.dir / "webpages");
    std::filesystem::create_directories(pbx.dir / "html");
    const std::string token = log_in_for_token(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x", "/reg_settings.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    const std::string before = settings_file();
    ASSERT_NE(before.find("<log_filename/>"), std::string::npos) << before;

    const std::string refused_names[] = {"webpages/99.xml", "html/reg_index.htm", outside.string()};
    for (const std::string& name : refused_names) {
        SCOPED_TRACE(name);
        const answer rest = config("sysadm", "sys-Pw7x", "{\"log_filename\":\"" + name + "\",\"log_length\":\"150\"}");
        EXPECT_EQ(rest.status, "403") << rest.body;
        // The page refuses the field and keeps the others of the same save.
        const answer page = split(curl_with_jar(*ns, jar("sys.jar"),
                                                "-o /dev/null --data 'token=" + token +
                                                    "&save=true&log_length=151&log_filename=" + name + "' " + base +
                                                    "/reg_settings.htm"));
        EXPECT_TRUE(page.status == "200" || page.status == "303") << page.status;
        EXPECT_NE(settings_file().find("<log_filename/>"), std::string::npos) << settings_file();
        EXPECT_NE(settings_file().find("<log_length>151</log_length>"), std::string::npos);
    }
    config("sysadm", "sys-Pw7x", "{\"dictionary_url\":\"https://dictionary.example.test/\"}");
    curl_with_jar(*ns, jar("sys.jar"),
                  "-o /dev/null --data 'token=" + token +
                      "&save=true&dictionary_url=https://dictionary.example.test/' " + base + "/reg_settings.htm");
    EXPECT_NE(settings_file().find("<dictionary_url/>"), std::string::npos) << settings_file();
    // His other settings are his as before.
    EXPECT_EQ(config("sysadm", "sys-Pw7x", "{\"log_length\":\"160\"}").status, "200");
    EXPECT_NE(settings_file().find("<log_length>160</log_length>"), std::string::npos);

    // The super administrator names the log file, inside the log folder only.
    const answer climbing = config("admin", super_password, "{\"log_filename\":\"../pbx.xml\"}");
    EXPECT_NE(climbing.status, "200") << climbing.body;
    EXPECT_NE(climbing.body.find("log folder"), std::string::npos) << climbing.body;
    // A name with folders keeps its file name in the log folder, where its
    // change line lands; the next change's line lands in the new file, after
    // the writer passed the one before.
    ASSERT_EQ(config("admin", super_password, "{\"log_filename\":\"webpages/99.xml\"}").status, "200");
    ASSERT_EQ(config("admin", super_password, "{\"log_filename\":\"vantrel-$.log\"}").status, "200");
    const auto day_file = [&]() -> std::string {
        if (!std::filesystem::exists(pbx.dir / "log")) return std::string();
        for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "log"))
            if (entry.path().filename().string().rfind("vantrel-", 0) == 0) return read_text(entry.path());
        return std::string();
    };
    EXPECT_TRUE(wait_until(
        [&] {
            return day_file().find("Setting log_filename changed from \"webpages/99.xml\" to \"vantrel-$.log\"") !=
                   std::string::npos;
        },
        busy_machine_bound, std::chrono::milliseconds(100)))
        << day_file() << read_text(pbx.log);
    EXPECT_NE(read_text(pbx.dir / "log" / "99.xml").find("Setting log_filename changed from \"\" to \"webpages/99.xml\""),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "webpages" / "99.xml"));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "log" / "webpages"));
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "html" / "reg_index.htm"));
    // Who changed it is in the log.
    EXPECT_NE(read_text(pbx.log).find("Setting log_filename changed from \"\" to \"webpages/99.xml\""),
              std::string::npos);
    const std::string super_token =
        log_in_for_token(*ns, jar("super.jar"), base, "admin", super_password, "/reg_settings.htm");
    ASSERT_EQ(super_token.size(), 20u);
    curl_with_jar(*ns, jar("super.jar"),
                  "-o /dev/null --data 'token=" + super_token +
                      "&save=true&dictionary_url=https://dictionary.example.test/' " + base + "/reg_settings.htm");
    EXPECT_NE(settings_file().find("<dictionary_url>https://dictionary.example.test/</dictionary_url>"),
              std::string::npos);
}

// Whom the server trusts is the super administrator's: a system administrator
// naming himself a trusted SOAP, CSTA or SNMP client, an address the sign-in
// guard lets guess, a looser guard or a token that stands in for a password
// is refused on REST and on the settings page. He never sees the trusted
// clients' passwords, and what he was shown, sent back, changes nothing. The
// super administrator sets them all, and the log (configured as an older
// installation had it, from the root) tells the change without the password.
TEST_F(super_administrator_reach, trust_settings_are_refused_to_a_system_administrator)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("<log_filename>/var/log/pbx.log</log_filename>")) << read_text(pbx.log);
    const std::string token = log_in_for_token(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x", "/reg_settings.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    const struct {
        const char* name;
        const char* value;
        // Set by the super administrator on REST; the rest on his page.
        bool on_rest;
    } planted[] = {
        {"soap_trusted_ip", "127.0.0.1 sysadm:mine-Pw1", true},
        {"csta_trusted_ip", "400@other.example.test:127.0.0.1", true},
        {"pw_trusted", "127.0.0.0/8", true},
        {"snmp_trusted_ip", "127.0.0.2", true},
        {"ip_snmp_community", "sysadm-community", true},
        {"presence_auth_token", "sysadm-token", true},
        {"login_guess_limit", "100000", false},
        {"login_hold_seconds", "1", true},
        {"login_hold_longest", "1", false},
    };
    const auto element = [](const std::string& name, const std::string& value) {
        return "<" + name + ">" + value + "</" + name + ">";
    };
    int length = 150;
    for (const auto& p : planted) {
        SCOPED_TRACE(p.name);
        const answer rest = config("sysadm", "sys-Pw7x",
                                   "{\"" + std::string(p.name) + "\":\"" + p.value + "\",\"log_length\":\"" +
                                       std::to_string(++length) + "\"}");
        EXPECT_EQ(rest.status, "403") << rest.body;
        EXPECT_NE(rest.body.find(std::string(p.name) + ": only the super administrator may change this setting"),
                  std::string::npos)
            << rest.body;
        EXPECT_EQ(settings_file().find(element(p.name, p.value)), std::string::npos) << settings_file();
        // The page refuses the field and keeps the others of the same save.
        const answer page = split(curl_with_jar(*ns, jar("sys.jar"),
                                                "-o /dev/null --data 'token=" + token + "&save=true&log_length=" +
                                                    std::to_string(++length) + "' --data-urlencode '" + p.name + "=" +
                                                    p.value + "' " + base + "/reg_settings.htm"));
        EXPECT_TRUE(page.status == "200" || page.status == "303") << page.status;
        EXPECT_NE(settings_file().find(element("log_length", std::to_string(length))), std::string::npos);
        EXPECT_EQ(settings_file().find(element(p.name, p.value)), std::string::npos) << settings_file();
    }
    EXPECT_NE(settings_file().find(element("soap_trusted_ip", "127.0.0.1")), std::string::npos);
    EXPECT_NE(settings_file().find(element("pw_trusted", "127.0.0.1 [::1]")), std::string::npos);

    // The super administrator sets every one of them, on REST and on the
    // page (the token is kept enciphered, so only its answer is looked at).
    const std::string super_soap = "127.0.0.1 api:Sup3r-Soap-Pw";
    ASSERT_EQ(config("admin", super_password, "{\"soap_trusted_ip\":\"" + super_soap + "\"}").status, "200");
    EXPECT_EQ(config("admin", super_password, "{\"presence_auth_token\":\"super-token\"}").status, "200");
    const std::string super_token =
        log_in_for_token(*ns, jar("super.jar"), base, "admin", super_password, "/reg_settings.htm");
    ASSERT_EQ(super_token.size(), 20u);
    for (const auto& p : planted) {
        const std::string name = p.name;
        if (name == "soap_trusted_ip" || name == "presence_auth_token") continue;
        SCOPED_TRACE(name);
        if (p.on_rest) {
            EXPECT_EQ(config("admin", super_password, "{\"" + name + "\":\"" + p.value + "\"}").status, "200");
        } else {
            curl_with_jar(*ns, jar("super.jar"),
                          "-o /dev/null --data 'token=" + super_token + "&save=true' --data-urlencode '" + name + "=" +
                              p.value + "' " + base + "/reg_settings.htm");
        }
        EXPECT_NE(settings_file().find(element(name, p.value)), std::string::npos) << settings_file();
    }
    EXPECT_NE(settings_file().find(element("soap_trusted_ip", super_soap)), std::string::npos) << settings_file();

    // The system administrator sees the trusted clients without their
    // password; sending back what he saw keeps the stored value.
    const std::string shown =
        ns->run("curl -s --max-time 20 -u sysadm:sys-Pw7x " + base + "/rest/system/config");
    EXPECT_NE(shown.find("\"soap_trusted_ip\":\"127.0.0.1 api:***\""), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Sup3r-Soap-Pw"), std::string::npos) << shown;
    EXPECT_EQ(config("sysadm", "sys-Pw7x", "{\"soap_trusted_ip\":\"127.0.0.1 api:***\",\"log_length\":\"190\"}").status,
              "200");
    EXPECT_NE(settings_file().find(element("log_length", "190")), std::string::npos);
    EXPECT_NE(settings_file().find(element("soap_trusted_ip", super_soap)), std::string::npos) << settings_file();
    EXPECT_NE(ns->run("curl -s --max-time 20 -u admin:" + super_password + " " + base + "/rest/system/config")
                  .find(super_soap),
              std::string::npos);

    // The log file named from the root is written in the log folder under
    // its own name; the change is there, its password is not.
    const std::filesystem::path log_file = pbx.dir / "log" / "pbx.log";
    EXPECT_TRUE(wait_until(
        [&] {
            return read_text(log_file).find("Setting soap_trusted_ip changed from \"127.0.0.1\" to \"127.0.0.1 "
                                            "api:***\"") != std::string::npos;
        },
        busy_machine_bound, std::chrono::milliseconds(100)))
        << read_text(log_file) << read_text(pbx.log);
    EXPECT_EQ(read_text(log_file).find("Sup3r-Soap-Pw"), std::string::npos);
    EXPECT_EQ(read_text(pbx.log).find("Sup3r-Soap-Pw"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "log" / "var"));
}

TEST_F(super_administrator_reach, a_hidden_domain_is_left_alone_by_call_control_and_call_records)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    const std::string row_before = hidden_extension_row();

    // The call records across domains: the hidden domain's are left out of
    // the system administrator's count, page and REST list.
    const std::string count_all = R"({"action":"count-cdr-summary","domain":false,"length":100})";
    const std::string load_all = R"({"action":"load-cdr-summary","domain":false,"start":0,"length":100})";
    ASSERT_TRUE(wait_until([&] { return json("super.jar", count_all).body == "5"; }, busy_machine_bound,
                           std::chrono::milliseconds(100)))
        << json("super.jar", load_all).body;
    EXPECT_EQ(json("sys.jar", count_all).body, "3");
    const answer listed = json("sys.jar", load_all);
    EXPECT_NE(listed.body.find("shown0"), std::string::npos) << listed.body;
    EXPECT_EQ(listed.body.find("hidden"), std::string::npos) << listed.body;
    EXPECT_NE(json("super.jar", load_all).body.find("hidden4"), std::string::npos);
    const auto rest_list = [&](const std::string& credentials, const std::string& tail) {
        return ns->run("curl -s --max-time 20 -u " + credentials + " " + base + "/rest/system/cdr/" + tail);
    };
    EXPECT_EQ(rest_list("sysadm:sys-Pw7x", "count"), "3");
    EXPECT_EQ(rest_list("sysadm:sys-Pw7x", "0-10").find("hidden"), std::string::npos);
    EXPECT_NE(rest_list("admin:" + super_password, "0-10").find("hidden4"), std::string::npos);

    const std::string device = "<device>" + hidden_device + "</device>";
    const struct {
        const char* what;
        std::string request;
        const char* fault;   // the system administrator's, as for a missing device
        const char* shown;   // in the super administrator's answer
    } cases[] = {
        {"get forwarding", "<GetForwarding>" + device + "</GetForwarding>", "invalidDeviceID", "GetForwardingResponse"},
        {"set forwarding",
         "<SetForwarding>" + device +
             "<forwardingType>forwardImmediate</forwardingType><activateForward>true</activateForward>"
             "<forwardDN>99sys</forwardDN></SetForwarding>",
         "invalidDeviceID", "SetForwardingResponse"},
        {"get do not disturb", "<GetDoNotDisturb>" + device + "</GetDoNotDisturb>", "invalidDeviceID",
         "GetDoNotDisturbResponse"},
        {"set do not disturb", "<SetDoNotDisturb>" + device + "<doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>",
         "invalidDeviceID", "SetDoNotDisturbResponse"},
        // Extension 50 has no phone: the super administrator learns that,
        // the system administrator only what a missing device tells.
        {"make call",
         "<MakeCall><callingDevice>" + hidden_device + "</callingDevice>"
             "<calledDirectoryNumber>41</calledDirectoryNumber></MakeCall>",
         "invalidCalledDeviceID", "invalidDeviceState"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const answer refused = soap("sys.jar", c.request);
        EXPECT_EQ(refused.status, "500") << refused.body;
        EXPECT_NE(refused.body.find(std::string("<csta:operation>") + c.fault + "</csta:operation>"),
                  std::string::npos)
            << refused.body;
        // A device that does not exist is answered the same.
        std::string missing = c.request;
        for (size_t at = missing.find(hidden_device); at != std::string::npos; at = missing.find(hidden_device))
            missing.replace(at, hidden_device.size(), "77@other.example.test");
        EXPECT_EQ(soap("sys.jar", missing).body, refused.body);
        EXPECT_EQ(hidden_extension_row(), row_before);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const answer reached = soap("super.jar", c.request);
        EXPECT_NE(reached.body.find(c.shown), std::string::npos) << reached.body;
    }
    EXPECT_TRUE(wait_until([&] { return hidden_extension_row().find("99sys") != std::string::npos; },
                           busy_machine_bound, std::chrono::milliseconds(100)))
        << hidden_extension_row();
}

// A write answers success only for what it stored, else says why in
// words: the action URL settings take action URLs alone (never whether the
// domain is shown, never a limit), the REST settings take the last
// numbered ones by their owner and list them, and SOAP DBSet and DBGet on
// a table they do not serve answer a fault.
TEST_F(super_administrator_reach, every_write_stores_what_it_answers_or_is_refused_in_words)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const auto rest = [&](const std::string& credentials, const std::string& path, const std::string& body) {
        return split(ns->run("curl -s --max-time 20 -u " + credentials + " -w '\\n%{http_code}' " +
                             (body.empty() ? std::string()
                                           : "-H 'Content-Type: application/json' --data '" + body + "' ") +
                             base + path));
    };
    const std::string system = "sysadm:sys-Pw7x";
    const std::string action_urls = "/rest/domain/pbx.example.test/actionurl_settings";
    const char* not_here = "not an action URL setting";
    for (const std::string& credentials : {system, "admin:" + super_password}) {
        for (const char* other : {R"({"name":"visible","value":"false"})", R"({"name":"max_extensions","value":"9"})"}) {
            SCOPED_TRACE(credentials + " " + other);
            const answer refused =
                rest(credentials, action_urls,
                     std::string(R"({"table":"domains","settings":[{"name":"acturl_dnd","value":"http://x/"},)") +
                         other + "]}");
            EXPECT_EQ(refused.status, "403") << refused.body;
            EXPECT_NE(refused.body.find(not_here), std::string::npos) << refused.body;
        }
    }
    const answer stored = rest(system, action_urls,
                               R"({"table":"domains","settings":[{"name":"acturl_call","value":"http://desk/call"}]})");
    EXPECT_EQ(stored.status, "200") << stored.body;
    ASSERT_TRUE(pbx.wait_for_row_with("domains", "<acturl_call>http://desk/call</acturl_call>"));
    for (const std::string& row : pbx.table_rows("domains")) {
        if (row.find("http://desk/call") == std::string::npos) continue;
        EXPECT_EQ(row.find("<visible>false</visible>"), std::string::npos) << row;
        EXPECT_EQ(row.find("<max_extensions>"), std::string::npos) << row;
        EXPECT_EQ(row.find("http://x/"), std::string::npos) << row;
    }
    // A fresh session of his still reaches the domain.
    EXPECT_EQ(rest(system, action_urls, "").status, "200");

    // The last numbered settings: his are stored and listed, the sign-in
    // guard's limits and the dictionary's source are refused in words and
    // stored for the super administrator.
    const answer named = config("sysadm", "sys-Pw7x", R"({"installation_id":"site-seven"})");
    EXPECT_EQ(named.status, "200") << named.body;
    EXPECT_NE(settings_file().find("<installation_id>site-seven</installation_id>"), std::string::npos)
        << settings_file();
    const answer guard = config("sysadm", "sys-Pw7x", R"({"login_guess_limit":"7"})");
    EXPECT_EQ(guard.status, "403") << guard.body;
    EXPECT_NE(guard.body.find("login_guess_limit: only the super administrator"), std::string::npos) << guard.body;
    const answer limits =
        config("admin", super_password, R"({"login_guess_limit":"7","login_hold_longest":"900"})");
    EXPECT_EQ(limits.status, "200") << limits.body;
    EXPECT_NE(settings_file().find("<login_guess_limit>7</login_guess_limit>"), std::string::npos)
        << settings_file();
    EXPECT_NE(settings_file().find("<login_hold_longest>900</login_hold_longest>"), std::string::npos);
    const answer listed = rest(system, "/rest/system/config", "");
    EXPECT_NE(listed.body.find(R"("installation_id":"site-seven")"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find(R"("login_guess_limit":"7")"), std::string::npos) << listed.body;
    EXPECT_NE(listed.body.find(R"("dictionary_url":"")"), std::string::npos) << listed.body;
    const answer source = config("sysadm", "sys-Pw7x", R"({"dictionary_url":"https://words.example.test/"})");
    EXPECT_EQ(source.status, "403") << source.body;
    EXPECT_NE(source.body.find("dictionary_url: only the super administrator may change this setting"),
              std::string::npos)
        << source.body;
    EXPECT_NE(settings_file().find("<dictionary_url/>"), std::string::npos);

    // The accounts' passwords are no table SOAP serves: a fault says so,
    // for the super administrator too, and the row stays as it was.
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    const std::string row_before = hidden_extension_row();
    for (const char* session : {"sys.jar", "super.jar"}) {
        for (const char* request :
             {"<DBSet><Table>extensions</Table><Index>3</Index><Column><Name>password</Name><Value>taken-Pw1</Value>"
              "</Column></DBSet>",
              "<DBGet><Table>extensions</Table><Index>3</Index><Column><Name>password</Name></Column></DBGet>"}) {
            SCOPED_TRACE(std::string(session) + " " + request);
            const answer fault = soap(session, request);
            EXPECT_EQ(fault.status, "500") << fault.body;
            EXPECT_NE(fault.body.find("<faultstring>the table extensions is not served here</faultstring>"),
                      std::string::npos)
                << fault.body;
        }
    }
    EXPECT_EQ(hidden_extension_row(), row_before);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
