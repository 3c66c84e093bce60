// Event NOTIFYs through the started vantrel: sipp as extension 40 subscribes
// to its own message summary and feature events, and the first NOTIFY of
// each subscription reaches it through the engine's dialog with the body
// built from the extension's stored values; every feature document passes
// xmllint.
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

namespace {

using namespace std::chrono;

// Extension 40 subscribes to an event of its own account, passes the
// challenge, and answers the first NOTIFY, whose body must match the
// regular expression.
std::string subscribe_scenario(const std::string& event, const std::string& body_check)
{
    auto subscribe = [&](int cseq, bool credentials) {
        return R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:40@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]SIPpTag01[call_number]
To: <sip:40@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( SUBSCRIBE
Contact: <sip:40@[local_ip]:[local_port];transport=[transport]>
Event: )" + event + "\n" + (credentials ? "[authentication]\n" : "") + R"(Expires: 3600
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
    };
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"events\">" + subscribe(1, false) +
           "  <recv response=\"401\" auth=\"true\"/>\n" + subscribe(2, true) + "  <recv response=\"200\"/>\n" +
           R"(  <recv request="NOTIFY">
    <action>
      <ereg regexp=")" + body_check + R"(" search_in="body" check_it="true" assign_to="body"/>
    </action>
  </recv>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
  <Reference variables="body"/>
</scenario>
)";
}

class presence_events : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("presev"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override { pbx.server.stop(); }

    // Extension 40 with stored message counts and forwardings.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions" / "1.xml",
                            "<vm_indicator>2/1 (1/0)</vm_indicator><cfb>200</cfb><cfn>300</cfn>"
                            "<cfn_timeout>20</cfn_timeout>");
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>");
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
    started_pbx pbx;
};

network_namespace* presence_events::ns = nullptr;

TEST_F(presence_events, a_message_summary_subscription_gets_the_stored_counts)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(run_sipp(subscribe_scenario("message-summary", "Messages-Waiting: yes")), 0)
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
    EXPECT_EQ(run_sipp(subscribe_scenario("as-feature-event", "forwardNoAns")), 0)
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

}  // namespace
