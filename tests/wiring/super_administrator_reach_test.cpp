// What stays the super administrator's on a started server, tried as a
// hostile system administrator would: the log file's name (a row file, a
// page, a path outside the log folder) over REST and the settings page, the
// settings that say whom the server trusts on both faces, the
// dictionary's source on the settings page and over REST, whether a domain
// is shown (through the action URL settings), and a domain the super
// administrator hid, through SOAP call control (forwarding, do not
// disturb, placing a call), the call-record actions and the REST
// call-record list, the domain lists of the JSON actions, REST and the
// pages, the DID numbers, phone set-up, and the live calls and
// registrations of the WebSocket and the status pages. The super
// administrator still reaches all of it, and adds accounts to the domain
// he hid. Every write answers only for what it stored.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the settings page needs the packed web files"
#endif
#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their client script"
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

    // settings: more of pbx.xml. hidden: the domain the super administrator
    // hid, 2 (other.example.test with its extension 50, account 3) or 1
    // (pbx.example.test with 40 and 41).
    bool start(const std::string& settings = std::string(), int hidden = 2)
    {
        pbx.prepare = [hidden](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_tenant_with_extension(dir);
            if (hidden == 2) {
                write_text(dir / "domains" / "2.xml",
                           "<row><name>other.example.test</name><visible>false</visible></row>");
            } else {
                add_row_columns(dir / "domains" / "1.xml", "<visible>false</visible>");
            }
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
    // A GET with the login's Basic credentials; the status on the last line.
    answer rest(const std::string& credentials, const std::string& path, const std::string& body = "")
    {
        return split(ns->run("curl -s --max-time 20 -u " + credentials + " -w '\\n%{http_code}' " +
                             (body.empty() ? std::string() : "-H 'Content-Type: application/json' --data '" + body + "' ") +
                             base + path));
    }
    // A page in the session of the jar.
    std::string page(const std::string& jar_name, const std::string& path)
    {
        return curl_with_jar(*ns, jar(jar_name), base + path);
    }
    // The session cookie curl keeps in the jar.
    std::string session_of(const std::string& jar_name) const
    {
        std::istringstream lines(read_text(jar(jar_name)));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            if (fields.size() >= 7 && fields[5] == "session") return fields[6];
        }
        return std::string();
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

// Every setting the owner table does not list is the super administrator's:
// a system administrator naming himself a trusted SOAP, CSTA or SNMP client,
// an address the sign-in guard lets guess, a looser guard, a token that
// stands in for a password, his own mail server, the server's copies of its
// INVITEs let in unchecked, empty passwords or a black list that never holds
// is refused on REST and on the settings page, the other fields of the same
// save kept. He never sees the trusted clients' passwords, and what he was
// shown, sent back, changes nothing. The super administrator sets them all,
// and the log (configured as an older installation had it, from the root)
// tells the change without the password.
TEST_F(super_administrator_reach, every_setting_outside_the_list_is_refused_to_a_system_administrator)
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
        {"email_global", "true", true},
        {"email_smtp", "mail.sysadm.example:25", false},
        {"loop_detection", "false", true},
        {"allow_empty_passwords", "true", false},
        {"blacklist_attempts", "100000", true},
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

// A setting outside the list is shown to a system administrator read-only,
// with the words why, while the listed ones stay fields he changes; the
// super administrator's page has no such note. Spelled in another case,
// named twice in one body or twice in one form, it stays refused, and the
// form's other fields still save.
TEST_F(super_administrator_reach, a_setting_outside_the_list_is_read_only_on_his_page_and_refused_in_any_spelling)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in_for_token(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x", "/reg_settings.htm");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    const std::string shown = page("sys.jar", "/reg_settings.htm");
    const std::string note = "Only the super administrator changes this setting";
    for (const char* name : {"email_smtp", "email_global", "loop_detection", "allow_empty_passwords",
                             "blacklist_attempts", "syslog_server_ip", "ip_sip_udp_port", "pw_trusted"}) {
        SCOPED_TRACE(name);
        const std::string field = "name=\"" + std::string(name) + "\"";
        const size_t at = shown.find(field);
        ASSERT_NE(at, std::string::npos) << shown;
        const std::string tag = shown.substr(at, shown.find('>', at) - at);
        EXPECT_NE(tag.find("disabled aria-describedby=\"" + std::string(name) + "_owner\""), std::string::npos) << tag;
        const size_t why = shown.find("id=\"" + std::string(name) + "_owner\">", at);
        ASSERT_NE(why, std::string::npos) << shown;
        EXPECT_EQ(shown.compare(shown.find('>', why) + 1, note.size(), note), 0) << shown.substr(why, 200);
    }
    for (const char* name : {"log_length", "codec_preference", "max_call_duration", "log_event_sip"}) {
        const size_t at = shown.find("name=\"" + std::string(name) + "\"");
        ASSERT_NE(at, std::string::npos) << name;
        EXPECT_EQ(shown.substr(at, shown.find('>', at) - at).find("disabled"), std::string::npos) << name;
        EXPECT_EQ(shown.find("id=\"" + std::string(name) + "_owner\""), std::string::npos) << name;
    }
    log_in_for_token(*ns, jar("super.jar"), base, "admin", super_password, "/reg_settings.htm");
    const std::string his = page("super.jar", "/reg_settings.htm");
    EXPECT_NE(his.find("name=\"email_smtp\""), std::string::npos) << his;
    EXPECT_EQ(his.find("owner_note"), std::string::npos);
    EXPECT_EQ(his.find("disabled aria"), std::string::npos);

    const std::string stored = settings_file();
    ASSERT_NE(stored.find("<loop_detection>true</loop_detection>"), std::string::npos) << stored;
    const struct {
        const char* body;
        const char* status;
        const char* words;
    } bodies[] = {
        {R"({"EMAIL_SMTP":"mail.sysadm.example:25","log_length":"170"})", "403",
         "EMAIL_SMTP: only the super administrator may change this setting"},
        {R"({"Loop_Detection":"false","log_length":"170"})", "403",
         "Loop_Detection: only the super administrator may change this setting"},
        // The last of two members of one name counts, and is his.
        {R"({"loop_detection":"false","loop_detection":"true"})", "200", ""},
        {R"({"loop_detection":"true","loop_detection":"false","log_length":"170"})", "403",
         "loop_detection: only the super administrator may change this setting"},
        // One setting in two spellings: which value counts is not left to
        // chance.
        {R"({"email_smtp":"","Email_Smtp":"mail.sysadm.example:25","log_length":"170"})", "400",
         "names the same setting as"},
    };
    for (const auto& b : bodies) {
        SCOPED_TRACE(b.body);
        const answer rest = config("sysadm", "sys-Pw7x", b.body);
        EXPECT_EQ(rest.status, b.status) << rest.body;
        EXPECT_NE(rest.body.find(b.words), std::string::npos) << rest.body;
        EXPECT_EQ(settings_file().find("mail.sysadm.example"), std::string::npos);
        EXPECT_NE(settings_file().find("<loop_detection>true</loop_detection>"), std::string::npos);
        if (std::string(b.status) != "200") {
            EXPECT_EQ(settings_file().find("<log_length>170</log_length>"), std::string::npos);
        }
    }
    // On the page, every spelling is refused beside the field, and the
    // listed fields of the same save are kept.
    const answer form = split(curl_with_jar(
        *ns, jar("sys.jar"),
        "-o /dev/null --data 'token=" + token +
            "&save=true&log_length=171&max_call_duration=5400&email_smtp=&EMAIL_SMTP=mail.sysadm.example:25"
            "&Loop_Detection=false&allow_empty_passwords=true&ALLOW_EMPTY_PASSWORDS=true&blacklist_attempts=999' " +
            base + "/reg_settings.htm"));
    EXPECT_TRUE(form.status == "200" || form.status == "303") << form.status;
    const std::string after = settings_file();
    EXPECT_NE(after.find("<log_length>171</log_length>"), std::string::npos) << after;
    EXPECT_NE(after.find("<max_call_duration>5400</max_call_duration>"), std::string::npos) << after;
    EXPECT_EQ(after.find("mail.sysadm.example"), std::string::npos) << after;
    EXPECT_NE(after.find("<loop_detection>true</loop_detection>"), std::string::npos) << after;
    EXPECT_NE(after.find("<allow_empty_passwords>false</allow_empty_passwords>"), std::string::npos) << after;
    EXPECT_NE(after.find("<blacklist_attempts>10</blacklist_attempts>"), std::string::npos) << after;
    const std::string refusals = page("sys.jar", "/reg_settings.htm");
    EXPECT_NE(refusals.find("only the super administrator may change this setting"), std::string::npos) << refusals;
    // SOAP names no settings: DBSet reaches tables only, not the settings
    // under any name a client might try.
    for (const char* table : {"settings", "SETTINGS", "registry", "pbx", "pbx.xml", "pbx-config"}) {
        SCOPED_TRACE(table);
        const answer set = soap("sys.jar", std::string("<DBSet><Table>") + table +
                                               "</Table><Index>1</Index><Column><Name>email_smtp</Name><Value>"
                                               "mail.sysadm.example:25</Value></Column></DBSet>");
        EXPECT_EQ(set.body.find("DBSetResponse"), std::string::npos) << set.body;
        EXPECT_NE(set.body.find("Fault"), std::string::npos) << set.body;
        EXPECT_EQ(settings_file().find("mail.sysadm.example"), std::string::npos);
    }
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
    // guard's limits, the name the installation gives outside services and
    // the dictionary's source are refused in words and stored for the super
    // administrator.
    const answer named = config("sysadm", "sys-Pw7x", R"({"plain_connect_timeout":"9000"})");
    EXPECT_EQ(named.status, "200") << named.body;
    EXPECT_NE(settings_file().find("<plain_connect_timeout>9000</plain_connect_timeout>"), std::string::npos)
        << settings_file();
    const answer own_name = config("sysadm", "sys-Pw7x", R"({"installation_id":"site-seven"})");
    EXPECT_EQ(own_name.status, "403") << own_name.body;
    EXPECT_EQ(config("admin", super_password, R"({"installation_id":"site-seven"})").status, "200");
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

TEST_F(super_administrator_reach, a_hidden_domain_is_named_to_and_changed_by_the_super_administrator_alone)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    const std::string system = "sysadm:sys-Pw7x";
    const std::string super = "admin:" + super_password;

    // Every list of domains and accounts: the hidden one is in the super
    // administrator's answer alone.
    const struct {
        const char* what;
        std::function<std::string(bool)> read;
        const char* hidden_mark;
    } lists[] = {
        {"load-domains", [&](bool root) { return json(root ? "super.jar" : "sys.jar", R"({"action":"load-domains"})").body; },
         "other.example.test"},
        {"domaininfo", [&](bool root) { return rest(root ? super : system, "/rest/system/domaininfo").body; },
         "other.example.test"},
        {"did", [&](bool root) { return rest(root ? super : system, "/rest/system/did").body; }, "\"dom\":\"2\""},
        {"prov_phones", [&](bool root) { return rest(root ? super : system, "/rest/system/prov_phones").body; },
         "\"dom\":2"},
        {"reg_domains_list.txt", [&](bool root) { return page(root ? "super.jar" : "sys.jar", "/reg_domains_list.txt"); },
         "other.example.test"},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.what);
        const std::string shown = list.read(false);
        EXPECT_NE(shown.find("pbx.example.test"), std::string::npos) << shown;
        EXPECT_EQ(shown.find(list.hidden_mark), std::string::npos) << shown;
        EXPECT_EQ(shown.find("other.example.test"), std::string::npos) << shown;
        EXPECT_NE(list.read(true).find(list.hidden_mark), std::string::npos) << list.read(true);
    }

    // His phone set-up naming the hidden extension writes nothing and opens
    // no plug-and-play window, through which a phone's file would hand out
    // the extension's password.
    const std::string setup = R"({"vendor":"Yealink","mac":"001565b0b0b0","extension":"3"})";
    const answer refused = rest(system, "/rest/system/prov_phones", setup);
    EXPECT_EQ(refused.status, "404") << refused.body;
    EXPECT_EQ(rest(system, "/rest/system/prov_phones", R"({"vendor":"Yealink","mac":"001565b0b0b0","extension":"77"})")
                  .body,
              refused.body);
    EXPECT_EQ(hidden_extension_row().find("<mac>"), std::string::npos) << hidden_extension_row();
    EXPECT_EQ(hidden_extension_row().find("<pnp_open>"), std::string::npos) << hidden_extension_row();
    // Nor does a DID of his reach its account.
    const std::string number = R"({"cmd":"add","did":"+19785550150","dom":"2","user":"3"})";
    EXPECT_EQ(rest(system, "/rest/system/did", number).status, "404");
    EXPECT_TRUE(pbx.table_rows("user_alias").size() == 3u) << pbx.table_rows("user_alias").size();
    // Nor may he add an account there; the super administrator may.
    const std::string account = R"({"type":"extensions","account_ext":"51"})";
    const answer not_his = rest(system, "/rest/domain/other.example.test/addacc", account);
    EXPECT_NE(not_his.status, "200") << not_his.body;
    const answer added = rest(super, "/rest/domain/other.example.test/addacc", account);
    EXPECT_EQ(added.status, "200") << added.body;
    EXPECT_TRUE(pbx.wait_for_row_with("user_alias", "<name>51</name>")) << added.body << read_text(pbx.log);
    for (const std::string& row : pbx.table_rows("user_alias")) {
        if (row.find("<name>51</name>") != std::string::npos) {
            EXPECT_NE(row.find("<domain>2</domain>"), std::string::npos) << row;
        }
    }
    EXPECT_EQ(rest(super, "/rest/system/did", number).status, "200");
    EXPECT_TRUE(pbx.wait_for_row_with("user_alias", "+19785550150"));
    const answer his = rest(super, "/rest/system/prov_phones", setup);
    EXPECT_EQ(his.status, "200") << his.body;
    // The row keeps a MAC in capitals.
    EXPECT_TRUE(wait_until([&] {
                               const std::string row = hidden_extension_row();
                               return row.find("<mac>001565B0B0B0</mac>") != std::string::npos &&
                                      row.find("<pnp_open>") != std::string::npos;
                           },
                           busy_machine_bound, std::chrono::milliseconds(100)))
        << hidden_extension_row();
}

// The hidden domain here is pbx.example.test: its extension 40 calls 41,
// whose phone answers; both stay until the server ends the call.
TEST_F(super_administrator_reach, a_hidden_domains_calls_and_registrations_are_shown_and_ended_by_the_super_administrator_alone)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start("", 1)) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));

    const std::string registration = pbx.write_sipp_scenario("register", register_steps("41", "5070"));
    const std::string registered = ns->run(
        "timeout 20 sipp 127.0.0.1:5060 -sf " + registration + " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw" +
        sipp_auth_uri_option(read_text(registration)) +
        " -cid_str hiddenreg-%u@%s -m 1 -nostdin -timeout 10s -timeout_error >/dev/null 2>&1; echo $?");
    ASSERT_EQ(registered, "0\n") << read_text(pbx.log);

    // Both administrators' tabs listen before the call starts; the super
    // administrator's ends it once the pages are looked at.
    const std::filesystem::path go = pbx.folder.folder / "end_the_call";
    peer_process tabs;
    const std::filesystem::path tabs_out = pbx.folder.folder / "tabs_out.txt";
    ASSERT_TRUE(tabs.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                            std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/websocket_clients.py", "8080", "hidden_calls",
                            session_of("sys.jar"), session_of("super.jar"), "60", go.string()},
                           tabs_out.string(), (pbx.folder.folder / "tabs_err.txt").string()));
    ASSERT_TRUE(wait_until([&] { return read_text(tabs_out).find("ready") != std::string::npos; }, busy_machine_bound,
                           std::chrono::milliseconds(100)))
        << read_text(tabs_out) << read_text(pbx.folder.folder / "tabs_err.txt");

    peer_process phone;
    ASSERT_TRUE(phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf",
                             pbx.write_sipp_scenario("phone", "  <recv request=\"INVITE\"/>\n" +
                                                                  sipp_answer_in_dialog("200 OK", "41", sipp_pcmu_offer()) +
                                                                  "  <recv request=\"ACK\"/>\n"
                                                                  "  <recv request=\"BYE\" timeout=\"120000\"/>\n" +
                                                                  sipp_answer_last()),
                             "-t", "u1", "-i", "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "6300", "-m", "1",
                             "-nostdin", "-timeout", "150s", "-timeout_error"},
                            (pbx.folder.folder / "phone_out.txt").string(),
                            (pbx.folder.folder / "phone_err.txt").string()));
    const sipp_caller caller{"40", "41", sipp_pcmu_offer()};
    peer_process call;
    ASSERT_TRUE(call.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                            pbx.write_sipp_scenario("caller", caller.start() + sipp_recv(180, true) +
                                                                  sipp_recv(183, true) + sipp_recv(200) +
                                                                  caller.request("ACK", 2, true) +
                                                                  "  <recv request=\"BYE\" timeout=\"120000\"/>\n" +
                                                                  sipp_answer_last()),
                            "-t", "u1", "-i", "127.0.0.1", "-p", "5072", "-mi", "127.0.0.1", "-mp", "6000", "-au",
                            "40", "-ap", "secret40-Xq", "-auth_uri", "41@pbx.example.test", "-cid_str",
                            "hiddencall-%u@%s", "-m", "1", "-nostdin", "-timeout", "150s", "-timeout_error"},
                           (pbx.folder.folder / "caller_out.txt").string(),
                           (pbx.folder.folder / "caller_err.txt").string()));

    // The status pages: the call, its port and the binding are named to the
    // super administrator alone.
    std::string calls;
    ASSERT_TRUE(wait_until(
        [&] {
            calls = page("super.jar", "/reg_calls.htm");
            return calls.find("hiddencall-") != std::string::npos;
        },
        busy_machine_bound, std::chrono::milliseconds(100)))
        << calls << read_text(pbx.log);
    const std::string system_calls = page("sys.jar", "/reg_calls.htm");
    EXPECT_NE(system_calls.find("\n200"), std::string::npos) << system_calls;
    EXPECT_EQ(system_calls.find("hiddencall-"), std::string::npos) << system_calls;
    EXPECT_EQ(system_calls.find("cobj="), std::string::npos) << system_calls;
    EXPECT_NE(page("super.jar", "/reg_index.htm").find("hiddenreg-"), std::string::npos);
    const std::string system_status = page("sys.jar", "/reg_index.htm");
    EXPECT_NE(system_status.find("\n200"), std::string::npos) << system_status;
    EXPECT_EQ(system_status.find("hiddenreg-"), std::string::npos) << system_status;

    // The WebSocket: only the super administrator's tab hears of the call,
    // and only his clear-call ends it.
    EXPECT_TRUE(wait_until([&] { return read_text(tabs_out).find("kept yes") != std::string::npos || !tabs.running(); },
                           busy_machine_bound, std::chrono::milliseconds(100)));
    write_text(go, "");
    EXPECT_TRUE(wait_until([&] { return !tabs.running(); }, std::chrono::seconds(150), std::chrono::milliseconds(100)));
    const std::string told = read_text(tabs_out);
    EXPECT_NE(told.find("system_before 0\nsuper_before 0\nready\nsuper_pushed 1\nsystem_leaks 0\nsystem_listed 0\n"
                        "kept yes\ncleared yes\n"),
              std::string::npos)
        << told << read_text(pbx.folder.folder / "tabs_err.txt");
    // Both phones got the server's BYE.
    EXPECT_EQ(call.exit_code(busy_machine_bound), 0) << read_text(pbx.folder.folder / "caller_out.txt");
    EXPECT_EQ(phone.exit_code(busy_machine_bound), 0) << read_text(pbx.folder.folder / "phone_out.txt");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
