// Extension-information subscriptions through the started vantrel: sipp as
// extension 40 subscribes to "xml-message-summary" of its own account and of
// 41, who admits no watcher but himself. Its own document lists its voice
// message; the one of 41 names none of 41's messages, only the accounts 40
// may watch, and passes xmllint.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class extension_information : public namespace_suite<extension_information> {
public:
    static constexpr const char* namespace_tag = "extinfo";

protected:
    void TearDown() override { pbx.server.stop(); }

    // sipp as extension 40; its exit code. Every message it sees is kept.
    int run_sipp(const std::string& name, const std::string& target, const std::string& scenario)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario);
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() +
                                    " -t u1 -i 127.0.0.1 -p 5074 -m 1 -au 40 -ap secret40-Xq" +
                                    " -auth_uri " + target + "@pbx.example.test -trace_msg -message_file " +
                                    messages_file(name).string() + " -nostdin -timeout 15s -timeout_error >" +
                                    (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path messages_file(const std::string& name) const
    {
        return pbx.folder.folder / (name + "_messages.txt");
    }
    // The body of the NOTIFY that sipp received.
    std::string notify_body(const std::string& name) const
    {
        const std::string messages = read_text(messages_file(name));
        const size_t start = messages.find("NOTIFY sip:");
        if (start == std::string::npos) return std::string();
        const size_t body = messages.find("\r\n\r\n", start);
        const size_t length_at = messages.find("Content-Length:", start);
        if (body == std::string::npos || length_at == std::string::npos) return std::string();
        return messages.substr(body + 4, std::stoul(messages.substr(length_at + 15, 12)));
    }
    bool well_formed(const std::string& name, const std::string& document) const
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".body.xml");
        write_text(file, document);
        return std::system(("xmllint --noout " + file.string()).c_str()) == 0;
    }

    started_pbx pbx;
};


TEST_F(extension_information, a_subscription_to_another_account_does_not_read_its_messages)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    // One voice message each for 40 (account 1) and 41 (account 2).
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "users" / "2.xml", "<dialog_subscribe>41</dialog_subscribe>");
        write_table_rows(dir, "messages",
                         {"<row><user>1</user><type>vmail</type><from>&lt;sip:0301@pbx.example.test&gt;</from>"
                          "<start>1614762307.250</start><new>true</new><duration>7</duration></row>",
                          "<row><user>2</user><type>vmail</type><from>&lt;sip:0302@pbx.example.test&gt;</from>"
                          "<start>1614762307.250</start><new>true</new><duration>9</duration></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    ASSERT_EQ(run_sipp("own", "40", sipp_subscribe_scenario("40", "xml-message-summary", "", "extension-information")), 0)
        << read_text(pbx.folder.folder / "own_out.txt") << read_text(pbx.log);
    const std::string own = notify_body("own");
    EXPECT_NE(own.find("<from>0301</from>"), std::string::npos) << own;
    EXPECT_TRUE(well_formed("own", own)) << own;

    ASSERT_EQ(run_sipp("other", "41", sipp_subscribe_scenario("41", "xml-message-summary", "", "extension-information")),
              0)
        << read_text(pbx.folder.folder / "other_out.txt") << read_text(pbx.log);
    const std::string other = notify_body("other");
    ASSERT_FALSE(other.empty()) << read_text(messages_file("other"));
    EXPECT_EQ(other.find("<messages>"), std::string::npos) << other;
    EXPECT_EQ(other.find("0302"), std::string::npos) << other;
    EXPECT_EQ(other.find("<calls>"), std::string::npos) << other;
    // The accounts 40 may watch: itself, not 41.
    EXPECT_NE(other.find("<account-state name=\"40\">"), std::string::npos) << other;
    EXPECT_EQ(other.find("<account-state name=\"41\">"), std::string::npos) << other;
    EXPECT_TRUE(well_formed("other", other)) << other;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
