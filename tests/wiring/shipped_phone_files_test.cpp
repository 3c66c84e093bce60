// The phone descriptions that come with the system, in a started server
// whose only web files are the built-in ones: each make's file names,
// fetched with curl and the User-Agent that make sends, reach that make's
// files (a browser, or another make, gets the 404); phones registered with a
// Yealink and a Polycom User-Agent get INVITEs with their make's Alert-Info
// for the melody of the call, and for a page (an intercom call) the header
// that makes each answer by itself. Over TFTP, which carries no User-Agent,
// the names only one make uses give what the web gives that make, account
// data only while the phone's extension is open for plug and play, and the
// names two makes share are not found.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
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
const char* const yealink_agent = "Yealink SIP-T46U 108.86.0.45";
const char* const polycom_agent = "PolycomVVX-VVX_450-UA/6.4.3.5018";

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

// A phone that checks the INVITE's header against the expression, answers
// and waits for the server's BYE.
std::string answering_phone(const std::string& user, const std::string& header)
{
    std::string pattern;
    for (char c : header) pattern += c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return "  <recv request=\"INVITE\">\n    <action>\n      <ereg regexp=\"" + pattern +
           "\" search_in=\"msg\" check_it=\"true\" assign_to=\"header\"/>\n    </action>\n  </recv>\n"
           "  <Reference variables=\"header\"/>\n" +
           sipp_answer_in_dialog("200 OK", user, offer) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\" timeout=\"30000\"/>\n" +
           sipp_answer_in_dialog("200 OK", user, "");
}

class shipped_phone_files : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("shippedpnp"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (peer_process* peer : {&caller, &phones[0], &phones[1]}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // The built-in files alone; extension 42 besides 40 and 41, the page
    // group 800 of 41 and 42 that 40 may page, and a melody for 41. With a
    // phone MAC, 42 has that phone, and a domain administrator may open 42
    // for plug and play.
    bool start(const std::string& settings = "", const std::string& phone_mac = "")
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>42</name></row>");
            write_text(dir / "extensions/3.xml", "<row><password>secret42-Pg</password></row>");
            write_text(dir / "users/4.xml", "<row><alias>4</alias><domain>1</domain><type>hoots</type><id>1</id></row>");
            write_text(dir / "user_alias/4.xml",
                       "<row><user>4</user><domain>1</domain><name>800</name><display>800</display></row>");
            write_text(dir / "extensions/index.txt", "4\n");
            write_text(dir / "users/index.txt", "5\n");
            write_text(dir / "user_alias/index.txt", "5\n");
            write_table_rows(dir, "hoots", {"<row><ext>41 42</ext><perm>40</perm><display>Floor</display></row>"});
            add_row_columns(dir / "extensions/2.xml", "<melody>ring3</melody><mb_enable>false</mb_enable>");
            add_row_columns(dir / "extensions/3.xml", "<mb_enable>false</mb_enable>");
            if (!phone_mac.empty()) {
                add_row_columns(dir / "extensions/3.xml", "<mac>" + phone_mac + "</mac>");
                write_table_rows(dir, "macs", {"<row><adr>" + phone_mac + "</adr><user>3</user></row>"});
                write_table_rows(dir, "admins",
                                 {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>"});
            }
            std::filesystem::create_directories(dir / "audio_moh");
            prompts.add(dir / "audio_moh", "page_begin", 400);
            prompts.add(dir / "audio_moh", "page_end", 400);
            prompts.add(dir / "audio_moh", "noise", 400);
            prompts.add(dir / "audio_moh", "mb_beep", 200);
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><camp_enabled>false</camp_enabled>" + settings);
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(name, steps));
        return file(name + ".xml");
    }

    // The body, then a line with the status code.
    std::string fetch(const std::string& agent, const std::string& path, const std::string& extra = "")
    {
        return ns->run("curl -s --max-time 20 -A '" + agent + "' -w '\\n%{http_code}' " + extra + " '" + web + path +
                       "'");
    }

    // The domain administrator opens 42 for plug and play.
    bool open_42_for_plug_and_play()
    {
        if (!open_for_plug_and_play(*ns, file("dadm.jar"), web, "dadm", "dom-Pw7x", "42")) return false;
        return pbx.wait_for_row_with("extensions", "<pnp_open>");
    }

    // What tftp-hpa fetched in binary mode, or what it said when it failed.
    std::string tftp_get(const std::string& name)
    {
        const std::string local = file("tftp_" + std::to_string(++tftp_fetches));
        const std::string said =
            ns->run("timeout 30 tftp -m binary 127.0.0.1 6969 -c get '" + name + "' " + local + " 2>&1");
        return std::filesystem::exists(local) && said.empty() ? read_text(local) : said;
    }

    // A REGISTER of the extension whose contact is on the port, sent with
    // the make's User-Agent.
    bool register_phone(const std::string& extension, const std::string& password, int port, const std::string& agent)
    {
        std::string steps = register_steps(extension, std::to_string(port));
        for (size_t at = steps.find("Max-Forwards: 70"); at != std::string::npos;
             at = steps.find("Max-Forwards: 70", at + agent.size() + 30))
            steps.insert(at, "User-Agent: " + agent + "\n");
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario("register" + extension, steps) + " -t u1 -i 127.0.0.1 -p " +
                                    std::to_string(port + 100) + " -au " + extension + " -ap " + password +
                                    " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    file("register" + extension + "_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool start_phone(int index, const std::string& user, int port, const std::string& steps)
    {
        const std::string name = "phone" + user;
        return phones[index].start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario(name, steps), "-t",
                                    "u1", "-i", "127.0.0.1", "-p", std::to_string(port), "-mi", "127.0.0.1", "-mp",
                                    std::to_string(7000 + (port - 5000) * 10), "-m", "1", "-nostdin", "-timeout",
                                    "40s", "-timeout_error", "-trace_msg", "-message_file",
                                    file(name + "_messages.txt"), "-trace_err", "-error_file",
                                    file(name + "_errors.txt")},
                                   file(name + "_out.txt"), file(name + "_err.txt"));
    }

    // 40 calls the number, takes the caller-ID update, waits a second once
    // answered and hangs up.
    bool start_caller(const std::string& number)
    {
        const sipp_caller party{"40", number, offer};
        const std::string steps = party.start() + "  <recv response=\"180\" optional=\"true\"/>\n" + sipp_recv(200) +
                                  party.request("ACK", 2, true) +
                                  "  <pause milliseconds=\"1000\"/>\n" +
                                  party.request("BYE", 3, true) + sipp_recv(200);
        return caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                             write_scenario("caller" + number, steps), "-t", "u1", "-i", "127.0.0.1", "-p", "5090",
                             "-mi", "127.0.0.1", "-mp", "7900", "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
                             number + "@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "40s",
                             "-timeout_error", "-trace_msg", "-message_file", file("caller" + number + "_messages.txt"),
                             "-trace_err", "-error_file", file("caller" + number + "_errors.txt")},
                            file("caller" + number + "_out.txt"), file("caller" + number + "_err.txt"));
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder))
            if (entry.path().extension() == ".txt" && entry.path().filename() != "log.txt")
                text += "--- " + entry.path().filename().string() + "\n" + read_text(entry.path());
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
    prompt_finder::tone_prompt_set prompts;
    peer_process caller;
    peer_process phones[2];
    int tftp_fetches = 0;
};

network_namespace* shipped_phone_files::ns = nullptr;

TEST_F(shipped_phone_files, each_make_reaches_its_files_by_its_user_agent)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string credentials = "-u 40:secret40-Xq";
    const struct {
        const char* agent;
        const char* path;
        bool credentials;
        const char* expected;  // part of the body
    } cases[] = {
        {yealink_agent, "/y000000000108.cfg", false, "features.intercom.allow = 1\n"},
        {yealink_agent, "/001122aabbcc.cfg", true, "account.1.user_name = 40\n"},
        {yealink_agent, "/prov/001122aabbcc-directory.xml", true, "<YealinkIPPhoneDirectory>"},
        {yealink_agent, "/prov/yealink-ca.crt", false, "-----BEGIN CERTIFICATE-----"},
        {"FileTransport PolycomVVX-VVX_450-UA/6.4.3.5018 Type/Application", "/001122aabbcc.cfg", false,
         "CONFIG_FILES=\"001122AABBCC-sip.cfg\""},
        {"FileTransport PolycomVVX-VVX_450-UA/6.4.3.5018 Type/Application", "/001122AABBCC-sip.cfg", true,
         "reg.1.address=\"40@pbx.example.test\""},
        {"FileTransport PolycomVVX-VVX_450-UA/6.4.3.5018 Type/Application", "/prov/001122aabbcc-directory.xml", true,
         "<directory>"},
        {"Grandstream Model HW GXP2170 SW 1.0.11.3 DevId 000b82aabbcc", "/cfg000b82aabbcc.xml", true,
         "<P35>40</P35>"},
        {"Grandstream Model HW GXP2170 SW 1.0.11.3 DevId 000b82aabbcc", "/prov/gs000b82aabbcc/phonebook.xml", true,
         "<AddressBook>"},
        {"Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/spa504g.cfg", false, "<Profile_Rule ua=\"na\">http://"},
        {"Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/spa001122aabbcc.xml", true,
         "<User_ID_1_ ua=\"na\">40</User_ID_1_>"},
        {"Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/Cisco/SPA504G/001122aabbcc.xml", true,
         "<User_ID_1_ ua=\"na\">40</User_ID_1_>"},
        {"Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/prov/spa001122aabbcc-directory.xml", true,
         "<CiscoIPPhoneDirectory>"},
    };
    for (const auto& c : cases) {
        const std::string body = fetch(c.agent, c.path, c.credentials ? credentials : "");
        EXPECT_NE(body.find(c.expected), std::string::npos) << c.agent << " " << c.path << "\n" << body;
        EXPECT_EQ(body.substr(body.size() - 4), "\n200") << c.path << "\n" << body;
    }
    // Names no entry of the asking make answers.
    const struct {
        const char* agent;
        const char* path;
    } refused[] = {
        {"Mozilla/5.0 (X11; Linux x86_64)", "/prov/001122aabbcc.cfg"},
        {"curl/7.88.1", "/prov/y000000000108.cfg"},
        {yealink_agent, "/prov/001122aabbcc-sip.cfg"},
        {"Grandstream Model HW GXP2170 SW 1.0.11.3", "/prov/spa001122aabbcc.xml"},
        {"Cisco/SPA504G-7.6.2 (001122AABBCC)", "/prov/cfg001122aabbcc.xml"},
    };
    for (const auto& r : refused) {
        const std::string body = fetch(r.agent, r.path, credentials);
        EXPECT_EQ(body.substr(body.size() - 4), "\n404") << r.agent << " " << r.path << "\n" << body;
    }
}

TEST_F(shipped_phone_files, invites_carry_the_melody_and_the_answer_header_of_each_make)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5071, yealink_agent)) << report();
    ASSERT_TRUE(register_phone("42", "secret42-Pg", 5072, polycom_agent)) << report();

    {
        SCOPED_TRACE("41 rings with its melody, 42 with the tone of internal calls");
        ASSERT_TRUE(start_phone(0, "41", 5071, answering_phone("41", "Alert-Info: <http://[^/>]+/Bellcore-dr3>")));
        ASSERT_TRUE(start_caller("41"));
        EXPECT_EQ(caller.exit_code(seconds(45)), 0) << report();
        EXPECT_EQ(phones[0].exit_code(seconds(45)), 0) << report();
        ASSERT_TRUE(start_phone(1, "42", 5072,
                                answering_phone("42", "Alert-Info: <http://[^/>]+/internal>;info=internal")));
        ASSERT_TRUE(start_caller("42"));
        EXPECT_EQ(caller.exit_code(seconds(45)), 0) << report();
        EXPECT_EQ(phones[1].exit_code(seconds(45)), 0) << report();
    }
    {
        SCOPED_TRACE("a page asks each make to answer in its own way");
        ASSERT_TRUE(start_phone(0, "41", 5071, answering_phone("41", "Call-Info: <sip:[^>]+>;answer-after=0")));
        ASSERT_TRUE(start_phone(1, "42", 5072,
                                answering_phone("42", "Alert-Info: <http://[^/>]+/autoanswer>;info=autoanswer")));
        ASSERT_TRUE(start_caller("800"));
        EXPECT_EQ(caller.exit_code(seconds(45)), 0) << report();
        EXPECT_EQ(phones[0].exit_code(seconds(45)), 0) << report();
        EXPECT_EQ(phones[1].exit_code(seconds(45)), 0) << report();
    }
}

TEST_F(shipped_phone_files, tftp_serves_the_names_only_one_make_uses)
{
    REQUIRE_PEER("tftp");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("<ip_tftp_port>6969</ip_tftp_port><log_event_tftp>9</log_event_tftp>", "001122AABBCC")) << read_text(pbx.log);
    ASSERT_TRUE(wait_until([&] { return ns->run("ss -H -lnu").find(":6969 ") != std::string::npos; },
                           seconds(10)))
        << read_text(pbx.log);
    // A phone no extension waits for gets the file without account data.
    const std::string closed = tftp_get("cfg001122aabbcc.xml");
    EXPECT_NE(closed.find("<P35></P35>"), std::string::npos) << closed;
    EXPECT_EQ(closed.find("secret"), std::string::npos) << closed;
    // The web answer the same make gets, taken while 42 is open for plug
    // and play, so both are rendered for 42.
    ASSERT_TRUE(open_42_for_plug_and_play()) << read_text(pbx.log);
    const struct {
        const char* name;  // asked over TFTP
        const char* agent;
        const char* path;
        const char* expected;  // part of the body
    } served[] = {
        {"y000000000108.cfg", yealink_agent, "/y000000000108.cfg", "features.intercom.allow = 1\n"},
        {"001122AABBCC-sip.cfg", polycom_agent, "/001122AABBCC-sip.cfg", "reg.1.auth.password=\"secret42-Pg\""},
        {"cfg001122aabbcc.xml", "Grandstream Model HW GXP2170 SW 1.0.11.3 DevId 001122aabbcc",
         "/cfg001122aabbcc.xml", "<P34>secret42-Pg</P34>"},
        {"spa504g.cfg", "Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/spa504g.cfg", "<Profile_Rule ua=\"na\">"},
        {"spa001122aabbcc.xml", "Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/spa001122aabbcc.xml",
         "<User_ID_1_ ua=\"na\">42</User_ID_1_>"},
        {"Cisco/SPA504G/001122aabbcc.xml", "Cisco/SPA504G-7.6.2 (001122AABBCC)(CCQ1234)", "/spa001122aabbcc.xml",
         "<User_ID_1_ ua=\"na\">42</User_ID_1_>"},
    };
    for (const auto& s : served) {
        SCOPED_TRACE(s.name);
        const std::string over_tftp = tftp_get(s.name);
        std::string over_http = fetch(s.agent, s.path);
        ASSERT_EQ(over_http.substr(over_http.size() - 4), "\n200") << over_http;
        over_http.resize(over_http.size() - 4);
        EXPECT_NE(over_tftp.find(s.expected), std::string::npos) << over_tftp << "\n" << read_text(pbx.log);
        EXPECT_EQ(over_tftp, over_http);
    }
    // Names two makes share, and files the phones fetch from the web only.
    for (const char* name : {"001122aabbcc.cfg", "001122aabbcc-directory.xml", "yealink-ca.crt",
                             "gs001122aabbcc/phonebook.xml", "spa001122aabbcc-directory.xml"}) {
        const std::string said = tftp_get(name);
        EXPECT_NE(said.find("File Not Found"), std::string::npos) << name << ": " << said;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
