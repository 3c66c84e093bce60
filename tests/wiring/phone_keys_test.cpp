// Phone keys through the started vantrel: sipp registers extension 40 asking
// for the list "desk1" (Supported: buttons-desk1) with its contact at a
// second sipp, which receives the key lines as "application/x-buttons"
// MESSAGE requests; a key press from the registered phone seizes the CO line
// "line1", the line's key lights at the phone and goes dark again once the
// seizure has lapsed: after a second in one test, and with the default
// lapse of 60 seconds, waited for in full, in a suite of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/key_list_phone.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// A press of the key whose text is *602line1, sent back as the phone sends
// it: a MESSAGE to that number from the registered phone.
const char* const press_step = R"(
  <send retrans="500">
    <![CDATA[
MESSAGE sip:*602line1@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]k[call_number]
To: <sip:*602line1@pbx.example.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: application/x-buttons
Content-Length: [len]

*602line1
    ]]>
  </send>
  <recv response="200"/>
)";

class phone_keys_through_both_halves : public namespace_suite<phone_keys_through_both_halves> {
public:
    static constexpr const char* namespace_tag = "keys";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        phone.receiver.stop();
    }

    // The list desk1: a speed key, the key of CO line line1 and a key on 41,
    // whose dialogs 40 may not watch. settings: further elements of pbx.xml.
    bool start_with_desk1(const std::string& settings)
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_row_columns(dir / "domains/1.xml", "<code_seize>*602</code_seize><code_unseize>*603</code_unseize>");
            write_text(dir / "users/3.xml",
                       "<row><alias>3</alias><domain>1</domain><type>colines</type><id>1</id></row>");
            write_text(dir / "users/index.txt", "4");
            write_text(dir / "user_alias/3.xml",
                       "<row><user>3</user><domain>1</domain><name>line1</name><display>line1</display></row>");
            write_text(dir / "user_alias/index.txt", "4");
            // A CO line lives only on a trunk; this one registers nowhere.
            write_table_rows(dir, "trunks", {"<row><name>Lines</name><domain>1</domain></row>"});
            write_table_rows(dir, "colines", {"<row><trunk>1</trunk></row>"});
            write_table_rows(dir, "button_lists", {"<row><name>desk1</name><domain>1</domain></row>"});
            write_table_rows(
                dir, "buttons",
                {"<row><profile>1</profile><number>1</number><type>speed</type><parameter>0301</parameter></row>",
                 "<row><profile>1</profile><number>2</number><type>shared</type><user>3</user></row>",
                 "<row><profile>1</profile><number>3</number><type>blf</type><user>2</user>"
                 "<parameter>41</parameter></row>"});
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>" + settings);
    }

    static constexpr const char* keys =
        "k=1\nn=0301\na=invite\nl=0301\n\nk=2\nn=*602line1\na=seize\nl=(line1)\n\nk=3\n\n";
    static constexpr const char* seized = "k=2\nc=on\nn=*603line1\na=release\nl=(line1)\n\n";
    static constexpr const char* freed = "k=2\nn=*602line1\na=seize\nl=(line1)\n\n";

    started_pbx pbx;
    key_list_phone phone{*ns, pbx.folder.folder};
};


TEST_F(phone_keys_through_both_halves, a_registering_phone_gets_its_keys_and_a_press_seizes_a_co_line)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    // Seizures lapse after a second, so the periodic check frees the line
    // at its next run (every 15 s).
    ASSERT_TRUE(start_with_desk1("<seize_timeout>1</seize_timeout>")) << read_text(pbx.log);
    ASSERT_NO_FATAL_FAILURE(phone.register_asking("replaces, buttons-desk1", pbx.log));

    const std::string list = "Content-Type: application/x-buttons";
    ASSERT_TRUE(wait_until([&] { return phone.received().find(keys) != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone.received() << read_text(pbx.log);
    EXPECT_NE(phone.received().find(list), std::string::npos);
    EXPECT_NE(phone.received().find("Subject: buttons"), std::string::npos);

    ASSERT_EQ(phone.run_sipp("press40", press_step), 0) << phone.errors("press40") << read_text(pbx.log);
    ASSERT_TRUE(wait_until([&] { return phone.received().find(seized) != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone.received() << read_text(pbx.log);
    // The update carries only the line's key.
    const size_t seized_at = phone.received().find(seized);
    const std::string after = phone.received().substr(seized_at - 40);
    EXPECT_EQ(after.find("k=1\n"), std::string::npos) << after;

    // The lapsed seizure frees the line, and its key offers it again.
    EXPECT_TRUE(wait_until([&] { return phone.received().find(freed, seized_at) != std::string::npos; }, seconds(25),
                           milliseconds(200)))
        << phone.received().substr(seized_at) << read_text(pbx.log);
}

// The default lapse, waited for in full: slow, so a suite (and a test run)
// of its own.
class co_line_release : public phone_keys_through_both_halves {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("colinerel"); }
};

TEST_F(co_line_release, a_seized_line_stays_seized_for_a_minute_and_is_then_free_again)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start_with_desk1("")) << read_text(pbx.log);
    ASSERT_NO_FATAL_FAILURE(phone.register_asking("replaces, buttons-desk1", pbx.log));
    ASSERT_TRUE(wait_until([&] { return phone.received().find(keys) != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone.received() << read_text(pbx.log);

    const auto pressed = steady_clock::now();
    ASSERT_EQ(phone.run_sipp("press40", press_step), 0) << phone.errors("press40") << read_text(pbx.log);
    ASSERT_TRUE(wait_until([&] { return phone.received().find(seized) != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone.received() << read_text(pbx.log);
    const size_t seized_at = phone.received().find(seized);

    // A seizure lapses once 60 seconds (rounded) have passed, and the check
    // that frees it runs every 15 seconds: free again between 61 and about
    // 76 seconds after the press.
    ASSERT_TRUE(wait_until([&] { return phone.received().find(freed, seized_at) != std::string::npos; }, seconds(90),
                           milliseconds(250)))
        << phone.received().substr(seized_at) << read_text(pbx.log);
    const auto free_after = duration_cast<milliseconds>(steady_clock::now() - pressed);
    EXPECT_GE(free_after, milliseconds(60500)) << "the line was freed before its seizure lapsed";
    // Nothing in between told the phone the line was free.
    const std::string between = phone.received().substr(seized_at, phone.received().find(freed, seized_at) - seized_at);
    EXPECT_EQ(count_of(between, "a=seize\n"), 0) << between;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
