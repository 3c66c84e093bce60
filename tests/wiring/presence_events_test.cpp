// Event NOTIFYs through the started vantrel: sipp as extension 40 subscribes
// to its own message summary and feature events, and the first NOTIFY of
// each subscription reaches it through the engine's dialog with the body
// built from the extension's stored values; every feature document passes
// xmllint. A do-not-disturb switched from the phone reaches an
// administrator's web watcher and the domain's notification URL as POSTs
// (Python's http.server), never a subscription whose SIP Contact named an
// http URL.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class presence_events : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("presev");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override { pbx.server.stop(); }

    // Extension 40 with stored message counts and forwardings.
    bool start(const std::vector<std::string>& watcher_rows = {}, const std::string& notification_url = "")
    {
        pbx.prepare = [=](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml",
                            "<vm_indicator>2/1 (1/0)</vm_indicator><cfb>200</cfb><cfn>300</cfn>"
                            "<cfn_timeout>20</cfn_timeout>");
            if (!watcher_rows.empty()) write_table_rows(dir, "registrations", watcher_rows);
            if (!notification_url.empty())
                add_row_columns(dir / "domains" / "1.xml", "<notification_url>" + notification_url +
                                                               "</notification_url>");
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><save_registration>true</save_registration>");
    }

    // sipp as extension 40; its exit code. Every message it sees is kept in
    // the messages file.
    int run_sipp(const std::string& scenario)
    {
        const std::filesystem::path file = pbx.folder.folder / "scenario.xml";
        write_text(file, scenario);
        std::filesystem::remove(messages_file());
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() +
                                    " -t u1 -i 127.0.0.1 -p 5074 -m 1 -au 40 -ap secret40-Xq" +
                                    " -auth_uri 40@pbx.example.test -trace_msg -message_file " +
                                    messages_file().string() + " -nostdin -timeout 15s -timeout_error >" +
                                    (pbx.folder.folder / "sipp_out.txt").string() + " 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path messages_file() const { return pbx.folder.folder / "sipp_messages.txt"; }

    // The body of the NOTIFY sipp received.
    std::string notify_body() const
    {
        const std::string messages = read_text(messages_file());
        const size_t start = messages.find("NOTIFY sip:");
        if (start == std::string::npos) return std::string();
        const size_t body = messages.find("\r\n\r\n", start);
        const size_t length_at = messages.find("Content-Length:", start);
        if (body == std::string::npos || length_at == std::string::npos) return std::string();
        const size_t length = std::stoul(messages.substr(length_at + 15, 12));
        return messages.substr(body + 4, length);
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
};

network_namespace* presence_events::ns = nullptr;

TEST_F(presence_events, a_message_summary_subscription_gets_the_stored_counts)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(run_sipp(sipp_subscribe_scenario("40", "message-summary", "", "Messages-Waiting: yes")), 0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(pbx.log);
    const std::string body = notify_body();
    EXPECT_EQ(body,
              "Messages-Waiting: yes\r\nMessage-Account: sip:40@pbx.example.test\r\nVoice-Message: 2/1 (1/0)\r\n")
        << read_text(messages_file());
    EXPECT_NE(read_text(messages_file()).find("Content-Type: application/simple-message-summary"), std::string::npos);
}

TEST_F(presence_events, a_feature_event_subscription_gets_four_well_formed_parts_in_order)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(run_sipp(sipp_subscribe_scenario("40", "as-feature-event", "", "forwardNoAns")), 0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(pbx.log);
    const std::string body = notify_body();
    const std::string part_head = "Content-Type: application/x-as-feature-event+xml\r\n\r\n";
    std::vector<std::string> documents;
    for (size_t at = body.find(part_head); at != std::string::npos; at = body.find(part_head, at + 1)) {
        const size_t start = at + part_head.size();
        documents.push_back(body.substr(start, body.find("\r\n--", start) - start));
    }
    ASSERT_EQ(documents.size(), 4u) << body;
    const char* const expected[] = {"<doNotDisturbOn>false</doNotDisturbOn>",
                                    "<forwardingType>forwardImmediate</forwardingType>\r\n"
                                    "<forwardStatus>false</forwardStatus>",
                                    "<forwardingType>forwardBusy</forwardingType>\r\n"
                                    "<forwardStatus>true</forwardStatus>\r\n<forwardTo>200</forwardTo>",
                                    "<forwardTo>300</forwardTo>\r\n<ringCount>4</ringCount>"};
    for (size_t i = 0; i < documents.size(); i++) {
        EXPECT_NE(documents[i].find(expected[i]), std::string::npos) << documents[i];
        const std::filesystem::path file = pbx.folder.folder / ("feature" + std::to_string(i) + ".xml");
        write_text(file, documents[i]);
        EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << documents[i];
    }
    EXPECT_NE(read_text(messages_file()).find("Content-Type: multipart/mixed;boundary=\"b-"), std::string::npos);
}

TEST_F(presence_events, feature_changes_are_posted_to_web_watchers_but_never_to_a_sip_contact)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("xmllint");
    std::filesystem::create_directories(pbx.folder.folder);
    const std::string requests = (pbx.folder.folder / "http.jsonl").string();
    peer_process sink;
    const std::string sink_out = (pbx.folder.folder / "sink.out").string();
    ASSERT_TRUE(sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3",
                            (scripts / "http_sink.py").string(), "8091", requests},
                           sink_out, (pbx.folder.folder / "sink.err").string()));
    ASSERT_TRUE(wait_until([&] { return read_text(sink_out).find("ready") != std::string::npos; }, seconds(10)))
        << read_text(pbx.folder.folder / "sink.err");
    // An administrator's web watcher (no SIP dialog) and a subscription a
    // phone made with an http Contact (its dialog's Call-ID kept).
    ASSERT_TRUE(start({"<row><domain>1</domain><tuser>1</tuser><fuser>1</fuser><event>as-feature-event</event>"
                       "<contact>http://127.0.0.1:8091/watcher</contact></row>",
                       "<row><domain>1</domain><tuser>1</tuser><fuser>1</fuser><event>as-feature-event</event>"
                       "<contact>http://127.0.0.1:8091/contact</contact><callid>phone-made-1</callid></row>"},
                      "http://127.0.0.1:8091/state"))
        << read_text(pbx.log);
    const std::string dnd =
        "<SetDoNotDisturb xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
        "<device>40</device><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>";
    EXPECT_EQ(run_sipp(sipp_subscribe_scenario("40", "as-feature-event", "", "DoNotDisturbEvent", dnd,
                                                "application/x-as-feature-event+xml")),
              0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(pbx.log);
    auto posted_to = [&](const std::string& path) {
        return read_text(requests).find("\"path\": \"" + path + "\"") != std::string::npos;
    };
    EXPECT_TRUE(wait_until([&] { return posted_to("/watcher") && posted_to("/state"); }, seconds(10)))
        << read_text(requests) << read_text(pbx.log);
    // Every body as the sink received it: the feature document passes
    // xmllint, the state document python's JSON reader; the phone's http
    // Contact received nothing.
    const std::string check = pbx.folder.folder.string() + "/check.py";
    write_text(check, "import base64, json, subprocess, sys\n"
                      "for line in open(sys.argv[1]):\n"
                      "    r = json.loads(line)\n"
                      "    body = base64.b64decode(r['body'])\n"
                      "    types = [v for n, v in r['headers'] if n.lower() == 'content-type']\n"
                      "    if r['path'] == '/watcher':\n"
                      "        ok = subprocess.run(['xmllint', '--noout', '-'], input=body).returncode == 0\n"
                      "        print('watcher', types, ok, b'doNotDisturbOn>true<' in body)\n"
                      "    elif r['path'] == '/state':\n"
                      "        ok = subprocess.run(['python3', '-m', 'json.tool'], input=body,\n"
                      "                            stdout=subprocess.DEVNULL).returncode == 0\n"
                      "        print('state', types, ok)\n"
                      "    else:\n"
                      "        print('other', r['path'])\n");
    const std::string verdicts = command_output(ns->inside("/usr/bin/python3 " + check + " " + requests + " 2>&1"));
    EXPECT_NE(verdicts.find("watcher ['application/x-as-feature-event+xml'] True True"), std::string::npos)
        << verdicts;
    EXPECT_NE(verdicts.find("state ['application/json'] True"), std::string::npos) << verdicts;
    EXPECT_EQ(verdicts.find("False"), std::string::npos) << verdicts;
    EXPECT_EQ(verdicts.find("other"), std::string::npos) << verdicts;
    sink.stop(SIGKILL);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
