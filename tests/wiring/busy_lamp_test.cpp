// Busy lamps and presence through the started vantrel: sipp as extension 40
// subscribes to the dialogs and the presence of extension 41, and to its
// own presence list, and checks the first NOTIFY of each; every XML body
// passes xmllint, also with a display name holding "<&".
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

class busy_lamps : public namespace_suite<busy_lamps> {
public:
    static constexpr const char* namespace_tag = "lamps";

protected:
    void TearDown() override { pbx.server.stop(); }

    // Extension 41 lets everybody watch it and carries a display name that
    // XML must escape; 40 lists the 4* extensions as its presence list.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_text(dir / "users" / "2.xml",
                       "<row><alias>2</alias><domain>1</domain><type>extensions</type><id>2</id></row>");
            write_text(dir / "extensions" / "2.xml",
                       "<row><password>secret41-Zw</password><first_name>Carl &lt;&amp;</first_name>"
                       "<display_name>Dahl</display_name></row>");
            add_row_columns(dir / "extensions" / "1.xml", "<presence>4*</presence>");
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>");
    }

    // sipp as extension 40 toward the target; its exit code. The Digest
    // answer names the target's URI, as the request does.
    int run_sipp(const std::string& target, const std::string& scenario)
    {
        const std::filesystem::path file = pbx.folder.folder / "scenario.xml";
        write_text(file, scenario);
        std::filesystem::remove(messages_file());
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() +
                                    " -t u1 -i 127.0.0.1 -p 5075 -m 1 -au 40 -ap secret40-Xq" +
                                    " -auth_uri " + target + "@pbx.example.test -trace_msg -message_file " +
                                    messages_file().string() + " -nostdin -timeout 15s -timeout_error >" +
                                    (pbx.folder.folder / "sipp_out.txt").string() + " 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path messages_file() const { return pbx.folder.folder / "sipp_messages.txt"; }

    // The NOTIFY sipp received: its header lines and its body.
    std::string notify_part(bool body) const
    {
        const std::string messages = read_text(messages_file());
        const size_t start = messages.find("NOTIFY sip:");
        if (start == std::string::npos) return std::string();
        const size_t end = messages.find("\r\n\r\n", start);
        const size_t length_at = messages.find("Content-Length:", start);
        if (end == std::string::npos || length_at == std::string::npos) return std::string();
        if (!body) return messages.substr(start, end - start);
        return messages.substr(end + 4, std::stoul(messages.substr(length_at + 15, 12)));
    }

    bool xmllint_accepts(const std::string& document, const char* name)
    {
        const std::filesystem::path file = pbx.folder.folder / name;
        write_text(file, document);
        return std::system(("xmllint --noout " + file.string()).c_str()) == 0;
    }
    std::string failure_context() { return read_text(pbx.folder.folder / "sipp_out.txt") + read_text(pbx.log); }

    started_pbx pbx;
};


TEST_F(busy_lamps, a_dialog_subscription_gets_an_empty_document_with_version_1)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(run_sipp("41", sipp_subscribe_scenario("41", "dialog", "", "dialog-info")), 0) << failure_context();
    EXPECT_NE(notify_part(false).find("Content-Type: application/dialog-info+xml"), std::string::npos)
        << notify_part(false);
    const std::string body = notify_part(true);
    EXPECT_EQ(body,
              "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
              "state=\"full\" entity=\"sip:41@pbx.example.test\"></dialog-info>\r\n");
    EXPECT_TRUE(xmllint_accepts(body, "dialog.xml")) << body;
}

TEST_F(busy_lamps, a_presence_subscription_gets_an_open_pidf_document)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(run_sipp("41", sipp_subscribe_scenario("41", "presence", "", "pidf")), 0) << failure_context();
    EXPECT_NE(notify_part(false).find("Content-Type: application/pidf+xml"), std::string::npos) << notify_part(false);
    const std::string body = notify_part(true);
    EXPECT_NE(body.find("entity='sip:41@pbx.example.test'"), std::string::npos) << body;
    EXPECT_NE(body.find("<basic>open</basic>"), std::string::npos) << body;
    EXPECT_NE(body.find("<dm:note></dm:note>"), std::string::npos) << body;
    EXPECT_TRUE(xmllint_accepts(body, "pidf.xml")) << body;
}

TEST_F(busy_lamps, an_event_list_subscription_gets_the_list_of_its_colleagues)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(run_sipp("40", sipp_subscribe_scenario("40", "presence", "Supported: eventlist\n", "rlmi")), 0)
        << failure_context();
    EXPECT_NE(notify_part(false).find("Content-Type: multipart/related;type=\"application/rlmi+xml\"; "
                                      "start=\"<sip:40@pbx.example.test>\"; boundary=\"break\""),
              std::string::npos)
        << notify_part(false);
    const std::string body = notify_part(true);
    const std::string head = "Content-Type: application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n";
    const size_t start = body.find(head);
    ASSERT_NE(start, std::string::npos) << body;
    const std::string list = body.substr(start + head.size(), body.find("\r\n--break--", start) - start - head.size());
    EXPECT_NE(list.find("<resource uri=\"sip:41@pbx.example.test\"><name>Carl &lt;&amp; Dahl</name></resource>"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("sip:40@pbx.example.test\"><name>"), std::string::npos) << "the watcher is not listed";
    EXPECT_TRUE(xmllint_accepts(list, "rlmi.xml")) << list;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
