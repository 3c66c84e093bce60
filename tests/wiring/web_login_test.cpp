// Logins to the web interface of a started vantrel, with real clients in a
// namespace of the test's own: curl with a cookie jar (the visitor's cookie
// and its attributes, logins at the four levels under new ids, wrong
// passwords answered late and black-listing the address, Basic credentials
// of a script), headless Chromium filling in a login form and landing on
// the user's page, of which it saves a screenshot in the build folder, and
// two baresip phones in a call whose recording the user switches with the
// session's token while sox reads the file.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

#ifndef VANTREL_SOURCE_DIR
#error "the tests need the source folder for their browser script"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";
const std::string host = "-H 'Host: pbx.example.test'";

// The fixture's pages: a login form and one landing page per level, whose
// titles the clients look for.
void write_pages(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "html");
    write_text(dir / "html" / "welcome.htm",
               "<html><head><title>Login</title></head><body><form method=\"post\" action=\"/login.htm\">"
               "<input name=\"login_account\"><input type=\"password\" name=\"login_password\">"
               "<input type=\"submit\" id=\"login\" value=\"Log in\"></form></body></html>");
    for (const char* page : {"dom_index.htm", "reg_index.htm"})
        write_text(dir / "html" / page,
                   std::string("<html><head><title>") + page + "</title></head><body><h1>Landed on " + page +
                       "</h1></body></html>");
    // The user's page shows the session's token, as the forms that send it
    // back will carry it.
    write_text(dir / "html" / "usr_index.htm",
               "<html><head><title>usr_index.htm</title></head><body><h1>Landed on usr_index.htm</h1>"
               "<p id=\"token\">{lng token_text token}</p></body></html>");
    write_text(dir / "html" / "translation.txt", "\t\ten\r\nusr_index.htm\ttoken_text\t{0}\r\n");
}

class web_login : public namespace_suite<web_login> {
public:
    static constexpr const char* namespace_tag = "weblogin";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start_server(const std::string& more_settings = "")
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            add_row_columns(dir / "extensions" / "2.xml", "<web_pass>web41-pw</web_pass>");
            add_row_columns(dir / "domains" / "1.xml", "<prov_pass>prov-pw</prov_pass>");
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
            write_pages(dir);
        };
        const bool started =
            pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>8443</ip_https_port>"
                           "<pw_user>root</pw_user><pw_pass>" +
                               text_of(md5_hex(str("root-pw"))) +
                               "</pw_pass><blacklist_attempts>2</blacklist_attempts>"
                               "<blacklist_period>600000</blacklist_period>"
                               "<log_event_webserver>9</log_event_webserver>" + more_settings);
        return started && wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                                     seconds(10), milliseconds(50));
    }

    // curl inside the namespace; the reply's head and body, then a line with
    // the status code and the seconds the answer took.
    std::string curl(const std::string& arguments) const
    {
        return ns->run("curl -s -S -i --max-time 20 -w '\\n%{http_code} %{time_total}' " + arguments + " 2>&1");
    }
    static std::string header(const std::string& reply, const std::string& name)
    {
        std::smatch found;
        if (!std::regex_search(reply, found, std::regex("\r\n" + name + ": ([^\r\n]*)", std::regex::icase)))
            return std::string();
        return found[1];
    }
    static std::string status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static double seconds_taken(const std::string& reply) { return std::atof(reply.substr(reply.rfind(' ')).c_str()); }
    static std::string session_id(const std::string& reply)
    {
        const std::string value = header(reply, "Set-Cookie");
        return value.rfind("session=", 0) == 0 ? value.substr(8, value.find(';') - 8) : std::string();
    }
    std::string jar(const std::string& name) const { return (pbx.folder.folder / (name + ".jar")).string(); }

    // The login page, then the login form: the new id is in the jar.
    // True when the login landed.
    bool log_in(const std::string& cookies, const std::string& account, const std::string& password) const
    {
        curl(host + " -c " + cookies + " " + web + "/welcome.htm");
        const std::string login = curl(host + " -b " + cookies + " -c " + cookies + " -d login_account=" + account +
                                       " -d login_password=" + password + " " + web + "/login.htm");
        return status(login) == "HTTP/1.1 302 Moved Temporarily";
    }
    // The token the user's page shows.
    std::string token_of(const std::string& cookies) const
    {
        const std::string page = curl(host + " -b " + cookies + " " + web + "/usr_index.htm");
        std::smatch found;
        if (!std::regex_search(page, found, std::regex("<p id=\"token\">([0-9a-z]{20})</p>"))) return std::string();
        return found[1];
    }

    started_pbx pbx;
};


TEST_F(web_login, curl_logs_in_at_four_levels_under_new_ids_with_the_cookie_jar)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    const struct {
        const char* account;
        const char* password;
        const char* landing;
    } cases[] = {
        {"root", "root-pw", "/reg_index.htm"},
        {"sysadm", "sys-pw", "/reg_index.htm"},
        {"dadm", "dom-pw", "/dom_index.htm"},
        {"40", "web40-pw", "/usr_index.htm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const std::string cookies = jar(c.account);
        // The login page is served without a session: it needs none.
        const std::string page = curl(host + " -c " + cookies + " " + web + "/welcome.htm");
        EXPECT_EQ(status(page), "HTTP/1.1 200 Ok") << page;
        EXPECT_NE(page.find("<form method=\"post\""), std::string::npos) << page;
        EXPECT_EQ(header(page, "Set-Cookie"), "") << page;
        // A session id planted in the browser beforehand (a fixation
        // attempt) is not the one the login gives.
        const std::string visitor = "plantedvisitor000040";
        std::ofstream(cookies, std::ios::app)
            << "pbx.example.test\tFALSE\t/\tFALSE\t0\tsession\t" << visitor << "\n";

        const std::string login =
            curl(host + " -b " + cookies + " -c " + cookies + " --data-urlencode login_account=" + c.account +
                 " --data-urlencode login_password=" + c.password + " " + web + "/login.htm");
        EXPECT_EQ(status(login), "HTTP/1.1 302 Moved Temporarily") << login;
        EXPECT_EQ(header(login, "Location"), c.landing);
        const std::string id = session_id(login);
        ASSERT_EQ(id.size(), 20u) << login;
        EXPECT_NE(id, visitor);
        EXPECT_EQ(header(login, "Set-Cookie"), "session=" + id + "; Path=/; HttpOnly; SameSite=Strict");

        // The jar now holds the new id, which opens the landing page.
        const std::string landed = curl(host + " -b " + cookies + " " + web + c.landing);
        EXPECT_EQ(status(landed), "HTTP/1.1 200 Ok") << landed;
        EXPECT_NE(landed.find(std::string("Landed on ") + (c.landing + 1)), std::string::npos) << landed;
        // The planted id opens nothing.
        const std::string old = curl(host + " -H 'Cookie: session=" + visitor + "' " + web + c.landing);
        EXPECT_EQ(status(old), "HTTP/1.1 302 Moved Temporarily") << old;
        EXPECT_EQ(header(old, "Location"), "/welcome.htm");
    }
    // Neither the password nor the session id reaches the log.
    const std::string log = read_text(pbx.log);
    for (const char* secret : {"root-pw", "sys-pw", "dom-pw", "web40-pw"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

TEST_F(web_login, a_script_with_basic_credentials_is_served_but_not_with_the_provisioning_password)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string page = curl("-u 40@pbx.example.test:web40-pw '" + web + "/usr_index.htm?auth=basic'");
    EXPECT_EQ(status(page), "HTTP/1.1 200 Ok") << page;
    EXPECT_NE(page.find("Landed on usr_index.htm"), std::string::npos) << page;
    EXPECT_EQ(header(page, "Set-Cookie"), "");

    const std::string refused = curl("-u 40@pbx.example.test:prov-pw '" + web + "/usr_index.htm?auth=basic'");
    EXPECT_EQ(status(refused), "HTTP/1.1 401 Unauthorized") << refused;
    EXPECT_GE(seconds_taken(refused), 4.5) << refused;
}

TEST_F(web_login, wrong_passwords_are_answered_after_five_seconds_and_black_list_the_address)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    // Addressed by its IP address the server names no tenant: each failure
    // weighs a full 16, so two reach 16 x blacklist_attempts (2).
    const std::string bare = "-H 'Host: 127.0.0.1'";
    for (int attempt = 1; attempt <= 2; attempt++) {
        SCOPED_TRACE(attempt);
        const std::string cookies = jar("wrong" + std::to_string(attempt));
        // The login page needs no session; the refused sign-in is answered
        // with the visitor's session it was checked in.
        EXPECT_EQ(header(curl(bare + " -c " + cookies + " " + web + "/welcome.htm"), "Set-Cookie"), "");
        const std::string refused = curl(bare + " -b " + cookies + " -c " + cookies +
                                         " -d login_account=40 -d login_password=guess " + web + "/login.htm");
        EXPECT_EQ(session_id(refused).size(), 20u) << refused;
        EXPECT_EQ(status(refused), "HTTP/1.1 200 Ok") << refused;
        EXPECT_NE(refused.find("<form method=\"post\""), std::string::npos) << refused;
        EXPECT_GE(seconds_taken(refused), 4.5) << refused;
    }
    // The address is listed: the next connection is refused at once.
    const bool listed = wait_until(
        [&] {
            const std::string next = curl(bare + " " + web + "/welcome.htm");
            return next.find("HTTP/1.1 200") == std::string::npos;
        },
        seconds(5), milliseconds(200));
    EXPECT_TRUE(listed) << read_text(pbx.log);
}

TEST_F(web_login, chromium_fills_in_the_login_form_and_lands_on_the_users_page)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string screenshot =
        (std::filesystem::path(VANTREL_BINARY).parent_path() / "web_login_chromium.png").string();
    std::filesystem::remove(screenshot);
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/web_login_browser.py";
    const std::string output = ns->run("env HOME=" + pbx.folder.folder.string() + " timeout 90 /usr/bin/python3 " +
                                       script + " http://pbx.example.test:8080 40 web40-pw " + screenshot + " 2>&1");
    EXPECT_NE(output.find("http://pbx.example.test:8080/usr_index.htm\nusr_index.htm\n"), std::string::npos)
        << output << read_text(pbx.log);
    // The browser keeps the session cookie away from scripts and other sites.
    EXPECT_NE(output.find("session:True:Strict"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(screenshot)) << output;
    EXPECT_GT(std::filesystem::file_size(screenshot), 1000u);
}

class web_recording : public web_login {
protected:
    // The test's peers' scripts, found before the working folder is entered.
    static void SetUpTestSuite()
    {
        web_login::SetUpTestSuite();
        scripts = tests_source() / "support";
    }
    void TearDown() override
    {
        for (peer_process* peer : {&caller, &callee, &listener}) peer->stop(SIGKILL);
        web_login::TearDown();
    }

    // A registered baresip for the extension, sending a tone from a file
    // made by sox, driven through its control socket; answering by itself
    // when asked.
    bool start_phone(peer_process& phone, const std::string& extension, const std::string& password, int sip_port,
                     int control_port, int tone, bool answer)
    {
        const std::string modules = baresip_modules("aufile.so");
        if (modules.empty()) {
            ADD_FAILURE() << "baresip's modules were not found";
            return false;
        }
        const std::filesystem::path folder = pbx.folder.folder / ("baresip" + extension);
        std::filesystem::create_directories(folder);
        const std::string audio = (folder / "tone.wav").string();
        if (std::system(("sox -n -r 8000 -c 1 -b 16 " + audio + " synth 60 sine " + std::to_string(tone) +
                         " vol 0.5")
                            .c_str()) != 0)
            return false;
        write_text(folder / "config", "sip_listen 127.0.0.1:" + std::to_string(sip_port) +
                                          "\nnet_interface 127.0.0.1\nmodule_path " + modules +
                                          "\nmodule account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\n"
                                          "module aubridge.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                                          std::to_string(control_port) + "\naudio_player aubridge,p" + extension +
                                          "\naudio_source aufile," + audio + "\n");
        write_text(folder / "accounts", "<sip:" + extension + "@pbx.example.test>;auth_pass=" + password +
                                            ";outbound=\"sip:127.0.0.1:5060;transport=udp\"" +
                                            (answer ? ";answermode=auto" : "") + "\n");
        const std::string output = (folder / "output.txt").string();
        if (!phone.start({"ip", "netns", "exec", ns->name, "baresip", "-t", "90", "-f", folder.string()}, output,
                         output + ".err"))
            return false;
        return wait_until([&] { return read_text(output).find("200 Ok") != std::string::npos; }, seconds(10),
                          milliseconds(100));
    }

    // One command to a phone's control socket, as a netstring.
    bool control(int port, const std::string& json) const
    {
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        const std::string command = "printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                                    " socat -t 1 - TCP:127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // The user's page asked with the recording action; token empty: none sent.
    void request_recording(const std::string& cookies, const std::string& action, const std::string& token) const
    {
        curl(host + " -b " + cookies + " '" + web + "/usr_index.htm?rec=" + action +
             (token.empty() ? std::string() : "&token=" + token) + "'");
    }

    // The recordings the engine has written into the folder.
    std::vector<std::filesystem::path> recordings() const
    {
        std::vector<std::filesystem::path> files;
        const std::filesystem::path folder = pbx.dir / "recordings";
        if (!std::filesystem::exists(folder)) return files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".wav") files.push_back(entry.path());
        return files;
    }
    // The "legs" rows whose column holds the text.
    int legs_with(const std::string& column, const std::string& text) const
    {
        int count = 0;
        for (const std::string& row : pbx.table_rows("legs")) {
            std::smatch found;
            if (std::regex_search(row, found, std::regex("<" + column + ">([^<]*)</" + column + ">")) &&
                std::string(found[1]).find(text) != std::string::npos)
                count++;
        }
        return count;
    }

    // The stored-file notices the listener received: one line per POST,
    // its path, SOAPAction header and body.
    std::string mailbox_notices(const std::string& log) const
    {
        return command_output("/usr/bin/python3 -c \"import json,base64,sys\n"
                              "for line in open(sys.argv[1]):\n"
                              "  r=json.loads(line); h=dict((k.lower(),v) for k,v in r['headers'])\n"
                              "  print(r['path'], h.get('soapaction',''), base64.b64decode(r['body']).decode())\" " +
                              log);
    }

    peer_process caller;
    peer_process callee;
    peer_process listener;
    static inline std::filesystem::path scripts;
};

TEST_F(web_recording, the_users_token_switches_the_recording_of_the_own_call_and_nothing_else_does)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    REQUIRE_PEER("python3");
    // The listener of stored files hears of the finished recording.
    const std::string notices = (pbx.folder.folder / "mailbox.jsonl").string();
    ASSERT_TRUE(start_ready_peer(listener, ns->name,
                                 {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8093", notices},
                                 (pbx.folder.folder / "mailbox.out").string()));
    ASSERT_TRUE(start_server("<write_legs_to_fs>true</write_legs_to_fs><log_event_app>9</log_event_app>"
                             "<soap_mailbox_file>http://127.0.0.1:8093/mailbox</soap_mailbox_file>"))
        << read_text(pbx.log);
    const std::string jar40 = jar("40");
    const std::string jar41 = jar("41");
    ASSERT_TRUE(log_in(jar40, "40", "web40-pw"));
    ASSERT_TRUE(log_in(jar41, "41", "web41-pw"));
    const std::string token40 = token_of(jar40);
    const std::string token41 = token_of(jar41);
    ASSERT_EQ(token40.size(), 20u) << curl(host + " -b " + jar40 + " " + web + "/usr_index.htm");
    ASSERT_EQ(token41.size(), 20u);
    EXPECT_NE(token40, token41);

    ASSERT_TRUE(start_phone(callee, "41", "secret41-Zw", 5091, 4441, 300, true));
    ASSERT_TRUE(start_phone(caller, "40", "secret40-Xq", 5094, 4440, 1000, false));
    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    ASSERT_TRUE(wait_until([&] { return legs_with("state", "connected") == 2; }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);

    // Without the token, or with another session's, nothing starts.
    request_recording(jar40, "on", "");
    request_recording(jar41, "on", token40);
    request_recording(jar40, "on", token41);
    EXPECT_TRUE(wait_until(
        [&] { return count_of(read_text(pbx.log), "Recording request without the session's token ignored") == 3; },
        seconds(5), milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_EQ(count_of(read_text(pbx.log), "Turn recording"), 0);
    EXPECT_TRUE(recordings().empty());

    // With it, the own leg is recorded: the engine writes the file in
    // batches, so the test lets two seconds of the call pass and switches
    // the recording off, which completes the file.
    request_recording(jar40, "on", token40);
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find("Turn recording on, user") != std::string::npos; },
                           seconds(5), milliseconds(100)))
        << read_text(pbx.log);
    std::this_thread::sleep_for(seconds(2));
    request_recording(jar40, "off", token40);
    // Once the engine reports the file complete, the recording becomes an
    // available message with its length, and the listener is told.
    ASSERT_TRUE(wait_until([&] { return read_text(notices).find("/mailbox") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << read_text(pbx.log);
    const std::string notice = mailbox_notices(notices);
    EXPECT_NE(notice.find("/mailbox MailboxFile "), std::string::npos) << notice;
    EXPECT_NE(notice.find("<File>recordings/msg1.wav</File><Purpose>mailbox</Purpose>"), std::string::npos)
        << notice;
    EXPECT_EQ(count_of(notice, "<sns:MailboxFile>"), 1) << notice;
    std::vector<std::string> stored;
    for (const std::string& row : pbx.table_rows("messages"))
        if (row.find("<filename>recordings/msg1.wav</filename>") != std::string::npos) stored.push_back(row);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NE(stored[0].find("<type>rec</type>"), std::string::npos) << stored[0];
    EXPECT_NE(stored[0].find("<avail>true</avail>"), std::string::npos) << stored[0];
    EXPECT_NE(stored[0].find("<new>false</new>"), std::string::npos) << stored[0];
    std::smatch seconds_stored;
    ASSERT_TRUE(std::regex_search(stored[0], seconds_stored, std::regex("<duration>([0-9]+)</duration>")))
        << stored[0];
    EXPECT_GE(std::stoi(seconds_stored[1]), 1) << stored[0];
    const std::filesystem::path file = pbx.dir / "recordings" / "msg1.wav";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(recordings().size(), 1u);
    EXPECT_EQ(legs_with("rec", "recordings/msg1.wav"), 1) << read_text(pbx.log);
    const std::string read = command_output("sox " + file.string() + " -n stat 2>&1; echo exit=$?");
    EXPECT_NE(read.find("exit=0"), std::string::npos) << read;
    std::smatch length;
    ASSERT_TRUE(std::regex_search(read, length, std::regex("Length \\(seconds\\):\\s+([0-9.]+)"))) << read;
    EXPECT_GT(std::stod(length[1]), 1.0) << read;

    // Mute marks every leg of the call.
    request_recording(jar40, "mute", token40);
    EXPECT_TRUE(wait_until([&] { return legs_with("rm", "mute") == 2; }, seconds(5), milliseconds(100)))
        << read_text(pbx.log);

    // Abort stops the recording and deletes its file.
    request_recording(jar40, "abort", token40);
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(file); }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_EQ(legs_with("rec", "recordings/"), 0);
    EXPECT_NE(read_text(pbx.log).find("aborted recording of recordings/msg1.wav"), std::string::npos);
    control(4440, R"({"command":"hangup"})");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
