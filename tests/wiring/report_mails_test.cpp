// The owner's and the administrators' mails of the started vantrel, read
// at an aiosmtpd sink through Python's mailbox and email modules, and the
// extension status document at an http.server sink: "PBX Start" reaches
// the system's list; 41 registering from a phone whose user agent holds
// markup posts its status with that text converted and mails it to its
// owner; a call from 40 (whose
// names, and the display name it sends, are hostile markup) that rings 41
// and is cancelled before the answer brings 41's missed-call mail, its parts
// in Base64 lines of 72 with the names escaped; a caller on 41's black list
// brings the black-list mail; a call to the emergency number mails the
// domain's emergency addresses and the administrators.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/json_check.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"mails\">\n" + steps + "</scenario>\n";
}

std::string offer()
{
    return "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
           "m=audio [media_port] RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// 40 calling 41 under a display name that is markup.
sipp_caller hostile_caller()
{
    return sipp_caller{"40", "41", offer()};
}

std::string with_hostile_name(std::string steps)
{
    for (size_t at = steps.find("\"Anna\""); at != std::string::npos; at = steps.find("\"Anna\"", at))
        steps.replace(at, 6, "\"<b>Eve</b> & co\"");
    return steps;
}

struct stored_mail {
    std::string subject;
    std::string to;
    std::vector<std::string> parts;  // type|longest|shortest|text
};

class report_mails : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("mailrep");
        scripts = tests_source() / "support";
        checker = tests_source() / "wiring" / "report_mail_check.py";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        pbx.server.stop();
        for (peer_process* p : {&callee, &smtp, &http}) p->stop(SIGKILL);
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    bool start_sink(peer_process& sink, std::vector<std::string> command, const std::string& name)
    {
        std::vector<std::string> full = {"ip", "netns", "exec", ns->name};
        full.insert(full.end(), command.begin(), command.end());
        if (!sink.start(full, file(name + ".out"), file(name + ".err"))) return false;
        return wait_until([&] { return read_text(file(name + ".out")).find("ready") != std::string::npos; },
                          seconds(10));
    }

    // Sinks, then the server with 41's mail settings; more row changes
    // through rows_too.
    bool start(const std::function<void(const std::filesystem::path&)>& rows_too = {})
    {
        std::filesystem::create_directories(pbx.folder.folder / "store");
        if (!start_sink(smtp, {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2525", file("smtp.jsonl"),
                               "--store", file("store")},
                        "smtp"))
            return false;
        if (!start_sink(http, {"/usr/bin/python3", (scripts / "http_sink.py").string(), "2480", file("http.jsonl")},
                        "http"))
            return false;
        pbx.prepare = [rows_too](const std::filesystem::path& dir) {
            // The shipped templates, where the server looks for its built-in
            // web files.
            std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                       dir / "vantrel.dat");
            add_row_columns(dir / "domains/1.xml", "<email_from>Office &lt;office@example.test&gt;</email_from>"
                                                   "<email_smtp>127.0.0.1:2525</email_smtp>");
            add_row_columns(dir / "extensions/2.xml",
                            "<email_address>carl@example.test</email_address><email_missed>email</email_missed>"
                            "<email_black_call>email</email_black_call><log_register>email_user</log_register>"
                            "<email_status>email</email_status>");
            // 40's own names are markup too.
            write_text(dir / "extensions/1.xml", "<row><password>secret40-Xq</password>"
                                                 "<first_name>&lt;i&gt;Anna</first_name>"
                                                 "<display_name>Berg &amp; &lt;script&gt;</display_name></row>");
            if (rows_too) rows_too(dir);
        };
        return pbx.start(*ns, "<email_smtp>127.0.0.1:2525</email_smtp><smtp_starttls>false</smtp_starttls>"
                              "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                              "<email_list_performance>ops@example.test</email_list_performance>"
                              "<email_restart_system>true</email_restart_system>"
                              "<extension_status_url>http://127.0.0.1:2480/status</extension_status_url>"
                              "<ring180>true</ring180><camp_enabled>false</camp_enabled>"
                              "<log_event_app>9</log_event_app><log_event_email>9</log_event_email>");
    }

    std::vector<stored_mail> mails() const
    {
        std::vector<stored_mail> found;
        std::istringstream lines(command_output("/usr/bin/python3 " + checker.string() + " " + file("store") + " 2>&1"));
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "message") found.emplace_back();
            else if (found.empty()) continue;
            else if (key == "subject") found.back().subject = value;
            else if (key == "to") found.back().to = value;
            else if (key == "part") found.back().parts.push_back(value);
        }
        return found;
    }
    // The mails whose subject begins so.
    std::vector<stored_mail> mails_titled(const std::string& start) const
    {
        std::vector<stored_mail> found;
        for (const stored_mail& m : mails())
            if (m.subject.rfind(start, 0) == 0) found.push_back(m);
        return found;
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(pbx.folder.folder / (name + ".xml"), scenario(steps));
        return file(name + ".xml");
    }

    // 41 binds the contact 127.0.0.1:5070 from port 5071, with the user
    // agent given.
    bool register_41(const std::string& user_agent)
    {
        std::string steps = register_steps("41", "5070");
        for (size_t at = steps.find("Max-Forwards"); at != std::string::npos;
             at = steps.find("Max-Forwards", at + user_agent.size() + 20))
            steps.insert(at, "User-Agent: " + user_agent + "\n");
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario("register", steps) +
                                    " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test "
                                    "-m 1 -nostdin -timeout 10s -timeout_error >" + file("register_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    int run_caller(const std::string& steps)
    {
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario("caller", steps) +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq "
                                    "-auth_uri 41@pbx.example.test -s 41 -m 1 -nostdin -timeout 30s -timeout_error "
                                    ">" + file("caller_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string report() const
    {
        std::string text;
        for (const char* name : {"register_out.txt", "caller_out.txt", "callee_out.txt", "http.jsonl", "smtp.err"})
            text += std::string("--- ") + name + "\n" + read_text(file(name));
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    inline static std::filesystem::path checker;
    started_pbx pbx;
    peer_process smtp, http, callee;
};

network_namespace* report_mails::ns = nullptr;

// The status document the sink received last, decoded.
std::string last_status_post(const std::string& log)
{
    const std::string script =
        "import base64, json, sys\n"
        "last = ''\n"
        "for line in open(sys.argv[1]):\n"
        "    entry = json.loads(line)\n"
        "    if entry['method'] == 'POST' and entry['path'] == '/status':\n"
        "        last = base64.b64decode(entry['body']).decode()\n"
        "sys.stdout.write(last)\n";
    const std::string path = log + ".py";
    write_text(path, script);
    return command_output("/usr/bin/python3 " + path + " " + log);
}

TEST_F(report_mails, start_status_and_a_cancelled_call_bring_their_mails_and_document)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("jq");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start()) << report();

    ASSERT_TRUE(wait_until([&] { return !mails_titled("PBX Start").empty(); }, seconds(20))) << report();
    EXPECT_NE(mails_titled("PBX Start").front().to.find("ops@example.test"), std::string::npos);

    // 41's phone registers: the status document reaches the sink with the
    // phone's own text converted and both "user" members.
    ASSERT_TRUE(register_41("Desk <phone> & co")) << report();
    std::string status;
    ASSERT_TRUE(wait_until([&] { return !(status = last_status_post(file("http.jsonl"))).empty(); }, seconds(20)))
        << report();
    EXPECT_TRUE(jq_accepts(status, ".action == \"extension-status\" and .domain == \"pbx.example.test\" and "
                                   ".registrations == \"1\" and (.regtable | length) == 1 and "
                                   ".regtable[0].ua == \"Desk &#60;phone&#62; &#38; co\" and "
                                   ".messages == \"0/0\""))
        << status;
    EXPECT_NE(status.find("\"user\": \"41\""), std::string::npos) << status;
    // Its owner asked for registration mails: the same status by mail, the
    // phone's text converted in the table of bindings.
    ASSERT_TRUE(wait_until([&] { return !mails_titled("Status of extension 41").empty(); }, seconds(20))) << report();
    const stored_mail owner = mails_titled("Status of extension 41").front();
    EXPECT_NE(owner.to.find("carl@example.test"), std::string::npos) << owner.to;
    ASSERT_FALSE(owner.parts.empty());
    EXPECT_NE(owner.parts[0].find("Desk &#60;phone&#62; &#38; co"), std::string::npos) << owner.parts[0];
    EXPECT_EQ(owner.parts[0].find("<phone>"), std::string::npos) << owner.parts[0];

    // 41 rings, 40 gives up before the answer.
    const std::string callee_steps = "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                                     "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", "41", "") +
                                     "  <pause milliseconds=\"50\"/>\n" + cancelled_invite_steps();
    ASSERT_TRUE(callee.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("callee", callee_steps),
                              "-t", "u1", "-i", "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "6100", "-m",
                              "1", "-nostdin", "-timeout", "25s", "-timeout_error"},
                             file("callee_out.txt"), file("callee_err.txt")));
    const sipp_caller caller = hostile_caller();
    const std::string caller_steps =
        with_hostile_name(caller.start() + sipp_recv(180) +
                          "  <pause milliseconds=\"500\"/>\n" + caller.request("CANCEL", 2, false, 4) +
                          sipp_recv(200) + sipp_recv(487) + caller.request("ACK", 2, true, 7));
    EXPECT_EQ(run_caller(caller_steps), 0) << report();

    ASSERT_TRUE(wait_until([&] { return !mails_titled("Missed call from").empty(); }, seconds(20))) << report();
    const std::vector<stored_mail> missed = mails_titled("Missed call from");
    ASSERT_EQ(missed.size(), 1u);
    EXPECT_NE(missed[0].to.find("carl@example.test"), std::string::npos) << missed[0].to;
    EXPECT_EQ(missed[0].subject.find_first_of("\r\n"), std::string::npos);
    // The HTML first; the template's pictures follow it. Every part in
    // Base64 lines of 72 characters, the last one shorter.
    ASSERT_FALSE(missed[0].parts.empty());
    std::string html;
    for (const std::string& each : missed[0].parts) {
        std::istringstream part(each);
        std::string type, longest, shortest, text;
        std::getline(part, type, '|');
        std::getline(part, longest, '|');
        std::getline(part, shortest, '|');
        std::getline(part, text);
        if (html.empty()) {
            EXPECT_EQ(type, "text/html");
            html = text;
        }
        EXPECT_EQ(longest, "72") << type;
        EXPECT_EQ(shortest, "72") << type << ": every line but the last is full";
    }
    for (const char* raw : {"<b>", "<i>", "<script>"}) EXPECT_EQ(html.find(raw), std::string::npos) << raw << html;
    // Routing shows a caller that is an account by the account's names, so
    // 40's own markup is what the mail must escape.
    EXPECT_NE(html.find("<td style=\"padding:4px 0\">&#60;i&#62;Anna Berg &#38; &#60;script&#62; (40)</td>"),
              std::string::npos)
        << html;
    EXPECT_EQ(missed[0].subject, "Missed call from <i>Anna Berg & <script> (40)");
}

TEST_F(report_mails, a_black_listed_caller_brings_the_black_list_mail)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start([](const std::filesystem::path& dir) {
        write_table_rows(dir, "adrbook", {"<row><user>2</user><number>40</number><type>black</type></row>"});
    })) << report();
    const sipp_caller caller = hostile_caller();
    EXPECT_EQ(run_caller(caller.start()), 0) << report();
    ASSERT_TRUE(wait_until([&] { return !mails_titled("Blocked call from").empty(); }, seconds(20))) << report();
    const std::vector<stored_mail> blocked = mails_titled("Blocked call from");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_NE(blocked[0].to.find("carl@example.test"), std::string::npos) << blocked[0].to;
    EXPECT_NE(blocked[0].subject.find("40"), std::string::npos) << blocked[0].subject;
    EXPECT_TRUE(mails_titled("Missed call from").empty()) << "a dropped call is no missed call";
}

}  // namespace

namespace {

// 40 dialling the domain's emergency number: the domain's emergency
// addresses and the system's administrators learn of it by mail.
TEST_F(report_mails, an_emergency_call_mails_the_domains_emergency_addresses_and_the_administrators)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start([](const std::filesystem::path& dir) {
        add_row_columns(dir / "domains/1.xml",
                        "<e911>911</e911><e911_emails>Guard &lt;guard@example.test&gt;</e911_emails>");
    })) << report();
    sipp_caller caller = hostile_caller();
    caller.dialled = "911";
    std::string steps = caller.start();
    const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                write_scenario("caller", steps) +
                                " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq "
                                "-auth_uri 911@pbx.example.test -s 911 -m 1 -nostdin -timeout 30s -timeout_error "
                                ">" + file("caller_out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();
    auto told = [&](const std::string& address) {
        for (const stored_mail& m : mails_titled("40 is calling "))
            if (m.to.find(address) != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until([&] { return told("guard@example.test") && told("ops@example.test"); }, seconds(20)))
        << report();
    for (const stored_mail& m : mails_titled("40 is calling ")) {
        EXPECT_EQ(m.subject.back(), '!') << m.subject;
        ASSERT_FALSE(m.parts.empty());
        EXPECT_NE(m.parts[0].find("Account 40@pbx.example.test is calling the emergency number "), std::string::npos)
            << m.parts[0];
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
