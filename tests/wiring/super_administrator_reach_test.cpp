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
#include <tuple>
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
    // more: rows and files of the test's own, written last.
    bool start(const std::string& settings = std::string(), int hidden = 2,
               const std::function<void(const std::filesystem::path&)>& more = nullptr)
    {
        pbx.prepare = [hidden, more](const std::filesystem::path& dir) {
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
            if (more) more(dir);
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
    // The rows and files of call records and voicemail of both tenants,
    // for start's more: a segment record and a message (with its recording)
    // of the hidden account 3 and of the shown account 1, and the recorded
    // names of both.
    static void records_and_voicemail(const std::filesystem::path& dir)
    {
        write_table_rows(dir, "cdri",
                         {"<row><cid>shown0</cid><d>1</d><u>1</u><f>ShownSeg</f></row>",
                          "<row><cid>hidden3</cid><d>2</d><u>3</u><f>HidMark1 Secretname</f></row>"});
        write_table_rows(dir, "messages",
                         {"<row><user>3</user><from>HidMark2</from><filename>recordings/msg1.wav</filename></row>",
                          "<row><user>1</user><from>ShownMsg</from><filename>recordings/msg2.wav</filename></row>"});
        std::filesystem::create_directories(dir / "recordings");
        write_text(dir / "recordings" / "msg1.wav", "HIDDEN-VOICE");
        write_text(dir / "recordings" / "msg2.wav", "SHOWN-VOICE");
        write_text(dir / "recordings" / "name3.wav", "HIDDEN-NAME");
        write_text(dir / "recordings" / "name1.wav", "SHOWN-NAME");
    }
    // Whether the session reads the hidden segment record before long: the
    // call records are read after the start.
    bool records_read(const std::string& jar_name)
    {
        return wait_until([&] { return soap(jar_name, db_get("cdri", 2, "f")).body.find("HidMark1") != std::string::npos; },
                          busy_machine_bound, std::chrono::milliseconds(100));
    }
    // A DBGet of one column, a DBSearch for a value, a change and a
    // deletion of a row of the table, as a system administrator sends them.
    static std::string db_get(const std::string& table, int row, const std::string& column)
    {
        return "<DBGet><Table>" + table + "</Table><Index>" + std::to_string(row) + "</Index><Column><Name>" + column +
               "</Name></Column></DBGet>";
    }
    static std::string db_search(const std::string& table, const std::string& column, const std::string& value)
    {
        return "<DBSearch><Table>" + table + "</Table><Column><Name>" + column + "</Name><Value>" + value +
               "</Value></Column></DBSearch>";
    }
    static std::string db_set(const std::string& table, int row, const std::string& column = "",
                              const std::string& value = "")
    {
        return "<DBSet><Table>" + table + "</Table><Index>" + std::to_string(row) + "</Index>" +
               (column.empty() ? std::string()
                               : "<Column><Name>" + column + "</Name><Value>" + value + "</Value></Column>") +
               "</DBSet>";
    }
    // The answer with the row's id in it spelt "#".
    static std::string without_id(std::string answer, int id)
    {
        const std::string text = std::to_string(id);
        for (const std::string& form : {"<Index>" + text + "</Index>", "Index " + text + " names"}) {
            const std::string spelt = form.substr(0, form.find(text)) + "#" + form.substr(form.find(text) + text.size());
            for (size_t at = answer.find(form); at != std::string::npos; at = answer.find(form))
                answer.replace(at, form.size(), spelt);
        }
        return answer;
    }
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
    // A name that climbs out, or a path from the root (which pbx.xml still
    // takes, as the README says), is refused and says why.
    for (const char* outside_name : {"../pbx.xml", "/var/log/pbx.log"}) {
        SCOPED_TRACE(outside_name);
        const answer climbing =
            config("admin", super_password, std::string("{\"log_filename\":\"") + outside_name + "\"}");
        EXPECT_EQ(climbing.status, "400") << climbing.body;
        EXPECT_NE(climbing.body.find("log folder"), std::string::npos) << climbing.body;
    }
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
                             "blacklist_attempts", "syslog_server_ip", "ip_sip_udp_port", "pw_trusted",
                             "max_call_duration", "max_ring_duration"}) {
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
    for (const char* name : {"log_length", "codec_preference", "max_rec_duration", "log_event_sip"}) {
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
            "&save=true&log_length=171&max_rec_duration=5400&max_call_duration=5400&email_smtp=&EMAIL_SMTP=mail.sysadm.example:25"
            "&Loop_Detection=false&allow_empty_passwords=true&ALLOW_EMPTY_PASSWORDS=true&blacklist_attempts=999' " +
            base + "/reg_settings.htm"));
    EXPECT_TRUE(form.status == "200" || form.status == "303") << form.status;
    const std::string after = settings_file();
    EXPECT_NE(after.find("<log_length>171</log_length>"), std::string::npos) << after;
    EXPECT_NE(after.find("<max_rec_duration>5400</max_rec_duration>"), std::string::npos) << after;
    EXPECT_NE(after.find("<max_call_duration>7200</max_call_duration>"), std::string::npos) << after;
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

// A system administrator's database requests on the call records and the
// voicemail of a domain the super administrator hid: each answered byte for
// byte as the same request on a row that is not there (but for the row's
// id), with nothing read, changed or moved; the super administrator reads
// them.
TEST_F(super_administrator_reach, a_hidden_domains_records_and_voicemail_are_rows_that_are_not_there)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("", 2, records_and_voicemail)) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    ASSERT_TRUE(records_read("super.jar"));
    const struct {
        const char* table;
        int row;
        const char* column;
        const char* mark;
    } cases[] = {
        {"cdr", 4, "i", "hidden3"},
        {"cdri", 2, "f", "HidMark1 Secretname"},
        {"messages", 1, "from", "HidMark2"},
    };
    const int missing = 99;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const std::filesystem::path file = pbx.dir / c.table / (std::to_string(c.row) + ".xml");
        const std::string row_before = read_text(file);
        ASSERT_FALSE(row_before.empty());
        const std::string requests[][2] = {
            {db_get(c.table, c.row, c.column), db_get(c.table, missing, c.column)},
            {db_search(c.table, c.column, c.mark), db_search(c.table, c.column, "no such value")},
            {db_set(c.table, c.row, c.column, "Changed"), db_set(c.table, missing, c.column, "Changed")},
            {db_set(c.table, c.row), db_set(c.table, missing)},
        };
        for (const auto& [hidden, absent] : requests) {
            SCOPED_TRACE(hidden);
            const answer refused = soap("sys.jar", hidden);
            const answer nothing = soap("sys.jar", absent);
            EXPECT_EQ(refused.status, nothing.status);
            EXPECT_EQ(without_id(refused.body, c.row), without_id(nothing.body, missing));
            EXPECT_EQ(refused.body.find(c.mark), std::string::npos) << refused.body;
        }
        EXPECT_EQ(read_text(file), row_before);
        EXPECT_FALSE(std::filesystem::exists(pbx.dir / c.table / (std::to_string(missing) + ".xml")));
        EXPECT_NE(soap("super.jar", db_get(c.table, c.row, c.column)).body.find(c.mark), std::string::npos);
        const std::string found = soap("super.jar", db_search(c.table, c.column, c.mark)).body;
        EXPECT_NE(found.find("<Index>" + std::to_string(c.row) + "</Index>"), std::string::npos) << found;
    }
    // The shown domain's rows are his: read, and found.
    EXPECT_NE(soap("sys.jar", db_get("messages", 2, "from")).body.find("ShownMsg"), std::string::npos);
    EXPECT_NE(soap("sys.jar", db_search("cdri", "d", "1")).body.find("<Index>1</Index>"), std::string::npos);
    // Nor does a row move into the hidden domain or out of it: the shown
    // message given to the hidden account is answered as one given to an
    // account that is not there, the hidden one given to a shown account as
    // a missing row.
    const std::string shown_before = read_text(pbx.dir / "messages" / "2.xml");
    const std::string hidden_before = read_text(pbx.dir / "messages" / "1.xml");
    const answer into = soap("sys.jar", db_set("messages", 2, "user", "3"));
    EXPECT_EQ(into.status, "500") << into.body;
    EXPECT_EQ(into.body, soap("sys.jar", db_set("messages", 2, "user", "999")).body);
    const answer out_of = soap("sys.jar", db_set("messages", 1, "user", "1"));
    const answer out_of_missing = soap("sys.jar", db_set("messages", missing, "user", "1"));
    EXPECT_EQ(without_id(out_of.body, 1), without_id(out_of_missing.body, missing));
    EXPECT_EQ(read_text(pbx.dir / "messages" / "2.xml"), shown_before);
    EXPECT_EQ(read_text(pbx.dir / "messages" / "1.xml"), hidden_before);
}

// A domain the super administrator hid and a domain that does not exist
// are answered alike, on SOAP and on REST; a request naming a missing
// domain makes nothing anywhere.
TEST_F(super_administrator_reach, a_hidden_domain_and_a_missing_one_are_answered_alike)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x"));
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    const size_t names_before = pbx.table_rows("user_alias").size();
    // "nulls" is as long as "other": the answers may not differ even in
    // their length.
    const std::string hidden = "other.example.test";
    const std::string missing = "nulls.example.test";
    for (const std::string form :
         {"<CreateAccount><domain>@</domain><type>extensions</type><name>77</name></CreateAccount>",
          "<ModifyAccount><domain>@</domain><type>extensions</type><name>50</name><first_name>X</first_name>"
          "</ModifyAccount>",
          "<DeleteAccount><domain>@</domain><type>extensions</type><name>50</name></DeleteAccount>",
          "<CreateExtension><domain>@</domain><extension>78</extension></CreateExtension>",
          "<DeleteExtension><domain>@</domain><Extension>50</Extension></DeleteExtension>",
          "<DeleteDomain><Name>@</Name></DeleteDomain>"}) {
        SCOPED_TRACE(form);
        const auto in = [&form](const std::string& domain) {
            std::string request = form;
            return request.replace(request.find('@'), 1, domain);
        };
        const answer refused = soap("sys.jar", in(hidden));
        const answer nothing = soap("sys.jar", in(missing));
        EXPECT_EQ(refused.status, nothing.status);
        EXPECT_EQ(refused.body, nothing.body);
        EXPECT_EQ(refused.body.find("hidden"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(pbx.table_rows("user_alias").size(), names_before);
    EXPECT_NE(read_text(pbx.dir / "user_alias" / "3.xml").find("<name>50</name>"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "domains" / "2.xml"));
    // A missing domain is no other domain: pbx.example.test, which holds the
    // name "localhost", gets no account either, not even from the super
    // administrator.
    for (const char* jar_name : {"sys.jar", "super.jar"}) {
        const answer made = soap(jar_name, "<CreateAccount><domain>" + missing +
                                               "</domain><type>extensions</type><name>77</name></CreateAccount>");
        EXPECT_NE(made.body.find("<Index>0</Index>"), std::string::npos) << made.body;
    }
    EXPECT_EQ(pbx.table_rows("user_alias").size(), names_before);
    for (const std::string& row : pbx.table_rows("user_alias"))
        EXPECT_EQ(row.find("<name>77</name>"), std::string::npos) << row;

    // REST: the domain's resources, an account of it and the domain's
    // deletion answer as for a missing domain, but for its name.
    const std::string system = "sysadm:sys-Pw7x";
    for (const std::string tail : {"/rest/domain/@/settings", "/rest/domain/@/account/50/user_settings",
                                   "/rest/domain/@/domain_trunks"}) {
        SCOPED_TRACE(tail);
        const auto at = [&tail](const std::string& domain) {
            std::string path = tail;
            return path.replace(path.find('@'), 1, domain);
        };
        const answer refused = rest(system, at(hidden));
        const answer nothing = rest(system, at(missing));
        EXPECT_EQ(refused.status, "404") << refused.body;
        EXPECT_EQ(refused.status, nothing.status);
        EXPECT_EQ(refused.body, nothing.body);
    }
    const auto deletion = [&](const std::string& domain) {
        answer said = split(ns->run("curl -s --max-time 20 -u " + system + " -X DELETE -w '\\n%{http_code}' " + base +
                                    "/rest/system/domains/" + domain));
        const size_t at = said.body.find(domain);
        if (at != std::string::npos) said.body.replace(at, domain.size(), "#");
        return said;
    };
    const answer refused = deletion(hidden);
    EXPECT_EQ(refused.status, "404") << refused.body;
    EXPECT_EQ(refused.body, deletion(missing).body);
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "domains" / "2.xml"));
    // The super administrator still reaches it.
    EXPECT_EQ(rest("admin:" + super_password, "/rest/domain/" + hidden + "/settings").status, "200");
}

// A system administrator's backup holds no row and no file of a domain the
// super administrator hid from him, and the Backup page tells him so; his
// restore, even of an archive edited to reach into that domain, leaves its
// rows and files as they were, secrets included, while it restores his
// own. The super administrator's backup holds everything.
TEST_F(super_administrator_reach, a_system_administrators_backup_and_restore_leave_a_hidden_domain_alone)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("python3");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start("", 2, records_and_voicemail)) << read_text(pbx.log);
    const std::filesystem::path folder = pbx.folder.folder;
    const std::string token = log_in_for_token(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x", "/reg_backup.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    ASSERT_TRUE(records_read("super.jar"));
    EXPECT_NE(page("sys.jar", "/reg_backup.htm").find("id=\"backup_hidden_hint\""), std::string::npos);
    EXPECT_EQ(page("super.jar", "/reg_backup.htm").find("id=\"backup_hidden_hint\""), std::string::npos);

    const std::string passphrase = "five words of passage";
    const auto download = [&](const std::string& jar_name, const std::string& with_token, const std::string& name) {
        const std::string out = curl_with_jar(*ns, jar(jar_name),
                                              "-o " + (folder / name).string() + " --data 'token=" + with_token +
                                                  "&passphrase=" + passphrase + "&passphrase_repeat=" + passphrase +
                                                  "' " + base + "/pbx.tar");
        return out.substr(out.rfind('\n') + 1);
    };
    ASSERT_EQ(download("sys.jar", token, "sys.tar"), "200");
    const std::string super_token =
        log_in_for_token(*ns, jar("super2.jar"), base, "admin", super_password, "/reg_backup.htm");
    ASSERT_EQ(download("super2.jar", super_token, "super.tar"), "200");
    const auto members = [&](const std::string& name) { return ns->run("tar -tf " + (folder / name).string()); };
    const std::string his = members("sys.tar");
    const std::string all = members("super.tar");
    const char* hidden_members[] = {"domains/2.xml",  "domain_alias/3.xml", "users/3.xml",
                                    "user_alias/3.xml", "extensions/3.xml", "cdr/4.xml",
                                    "cdr/5.xml",      "cdri/2.xml",         "messages/1.xml",
                                    "recordings/msg1.wav", "recordings/name3.wav"};
    for (const char* member : hidden_members) {
        EXPECT_EQ(his.find(std::string(member) + "\n"), std::string::npos) << member << "\n" << his;
        EXPECT_NE(all.find(std::string(member) + "\n"), std::string::npos) << member << "\n" << all;
    }
    for (const char* member : {"domains/1.xml", "users/1.xml", "cdr/1.xml", "cdri/1.xml", "messages/2.xml",
                               "recordings/msg2.wav", "recordings/name1.wav"})
        EXPECT_NE(his.find(std::string(member) + "\n"), std::string::npos) << member << "\n" << his;
    const std::string his_bytes = read_text(folder / "sys.tar");
    for (const char* mark : {"other.example.test", "hidden3", "HidMark", "HIDDEN-"})
        EXPECT_EQ(his_bytes.find(mark), std::string::npos) << mark;
    EXPECT_NE(read_text(folder / "super.tar").find("HIDDEN-VOICE"), std::string::npos);

    // His archive edited to reach into the hidden domain: a row at the
    // hidden account's id, a call record and a recording of the hidden
    // domain.
    write_text(folder / "planted_user.xml",
               "<row><alias>1</alias><domain>1</domain><type>extensions</type><id>1</id></row>");
    write_text(folder / "planted_cdr.xml", "<row><i>planted</i><d>2</d></row>");
    write_text(folder / "planted.wav", "PLANTED");
    ASSERT_TRUE(run_quietly("cd " + folder.string() + " && python3 -c '\n"
                            "import io, tarfile\n"
                            "src = tarfile.open(\"sys.tar\")\n"
                            "out = tarfile.open(\"edited.tar\", \"w\", format=tarfile.USTAR_FORMAT)\n"
                            "for m in src.getmembers():\n"
                            "    out.addfile(m, src.extractfile(m) if m.isfile() else None)\n"
                            "for name, path in ((\"users/3.xml\", \"planted_user.xml\"), (\"cdr/40.xml\", \"planted_cdr.xml\"),\n"
                            "                   (\"recordings/name3.wav\", \"planted.wav\")):\n"
                            "    data = open(path, \"rb\").read()\n"
                            "    m = tarfile.TarInfo(name); m.size = len(data)\n"
                            "    out.addfile(m, io.BytesIO(data))\n"
                            "out.close()'"));
    // What changed after the backup: the shown message is deleted (the
    // restore brings it back).
    EXPECT_NE(soap("sys.jar", db_set("messages", 2)).body.find("<Index>2</Index>"), std::string::npos);
    ASSERT_TRUE(wait_until([&] { return !std::filesystem::exists(pbx.dir / "messages" / "2.xml"); }, busy_machine_bound,
                           std::chrono::milliseconds(100)));
    const auto hidden_reads = [&] {
        std::string reads;
        for (const auto& [table, row, column] : {std::tuple{"cdr", 4, "i"}, std::tuple{"cdri", 2, "f"},
                                                 std::tuple{"messages", 1, "from"}, std::tuple{"users", 3, "domain"},
                                                 std::tuple{"user_alias", 3, "name"}, std::tuple{"domains", 2, "name"}})
            reads += soap("super.jar", db_get(table, row, column)).body + "\n";
        return reads;
    };
    const std::string hidden_before = hidden_reads();
    ASSERT_NE(hidden_before.find("HidMark2"), std::string::npos) << hidden_before;

    const std::string restored = curl_with_jar(*ns, jar("sys.jar"),
                                               "-L -F token=" + token + " -F savetar=1 -F tar=@" +
                                                   (folder / "edited.tar").string() + " -F 'passphrase=" + passphrase +
                                                   "' " + base + "/reg_backup.htm");
    const std::string loaded = "Configuration: Successfully loaded configuration";
    ASSERT_TRUE(wait_until([&] { return count_of(read_text(pbx.log), loaded) >= 1; }, busy_machine_bound,
                           std::chrono::milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_NE(restored.find("id=\"restore_done_super_kept\""), std::string::npos) << restored;
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super3.jar"), base, "admin", super_password));
    ASSERT_TRUE(records_read("super3.jar")) << read_text(pbx.log);
    std::filesystem::copy_file(jar("super3.jar"), jar("super.jar"), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(hidden_reads(), hidden_before);
    EXPECT_EQ(read_text(pbx.dir / "recordings" / "name3.wav"), "HIDDEN-NAME");
    EXPECT_EQ(read_text(pbx.dir / "recordings" / "msg1.wav"), "HIDDEN-VOICE");
    EXPECT_EQ(soap("super.jar", db_search("cdr", "i", "planted")).body.find("<Index>"), std::string::npos);
    // His own rows are the archive's again.
    EXPECT_NE(soap("super.jar", db_get("messages", 2, "from")).body.find("ShownMsg"), std::string::npos);
    // The hidden extension's password still opens: its phone registers.
    std::string steps = register_steps("50", "5075");
    for (size_t at = steps.find("pbx.example.test"); at != std::string::npos; at = steps.find("pbx.example.test"))
        steps.replace(at, 16, "other.example.test");
    const std::string registration = pbx.write_sipp_scenario("register50", steps);
    EXPECT_EQ(ns->run("timeout 20 sipp 127.0.0.1:5060 -sf " + registration +
                      " -t u1 -i 127.0.0.1 -p 5076 -au 50 -ap secret50-Yv" + sipp_auth_uri_option(read_text(registration)) +
                      " -m 1 -nostdin -timeout 10s -timeout_error >/dev/null 2>&1; echo $?"),
              "0\n")
        << read_text(pbx.log);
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
    // Its legs over SOAP: the system administrator finds none, and his
    // reading, change and deletion of one are answered as of a leg that is
    // not there; the super administrator still finds them, and the call
    // goes on.
    const std::string all_legs = "<DBSearch><Table>legs</Table></DBSearch>";
    const std::string found_legs = soap("super.jar", all_legs).body;
    const size_t first = found_legs.find("<Index>");
    ASSERT_NE(first, std::string::npos) << found_legs;
    const int leg = std::stoi(found_legs.substr(first + 7));
    EXPECT_EQ(soap("sys.jar", all_legs).body.find("<Index>"), std::string::npos);
    const int no_leg = 999;
    const std::string ref_answer = soap("super.jar", db_get("legs", leg, "ref")).body;
    const size_t value_at = ref_answer.find("<Value>");
    ASSERT_NE(value_at, std::string::npos) << ref_answer;
    const std::string call_ref = ref_answer.substr(value_at + 7, ref_answer.find("</Value>") - value_at - 7);
    for (const auto& [hidden, absent] :
         {std::pair{db_get("legs", leg, "from"), db_get("legs", no_leg, "from")},
          std::pair{db_search("legs", "ref", call_ref), db_search("legs", "ref", "no such call")},
          std::pair{db_set("legs", leg, "state", "gone"), db_set("legs", no_leg, "state", "gone")},
          std::pair{db_set("legs", leg), db_set("legs", no_leg)}}) {
        SCOPED_TRACE(hidden);
        const answer refused = soap("sys.jar", hidden);
        const answer nothing = soap("sys.jar", absent);
        EXPECT_EQ(refused.status, nothing.status);
        EXPECT_EQ(without_id(refused.body, leg), without_id(nothing.body, no_leg));
        EXPECT_EQ(refused.body.find("hiddencall-"), std::string::npos) << refused.body;
    }
    EXPECT_EQ(soap("super.jar", all_legs).body, found_legs);
    const std::string call_id = soap("super.jar", db_get("legs", leg, "cid")).body;
    EXPECT_NE(call_id.find("<Name>cid</Name><Value>"), std::string::npos) << call_id;
    EXPECT_EQ(call_id.find("<Value></Value>"), std::string::npos) << call_id;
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
