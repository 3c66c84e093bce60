// Key updates through the started vantrel: a phone registered for extension
// 40 with the list "desk1" (contact at a second sipp, which keeps every
// "application/x-buttons" MESSAGE) presses its own do-not-disturb key; the
// key, which names no account, lights at that phone and goes dark with the
// next press, without the phone registering again. A key that names its
// account only by parameter, as lists made from phone-model templates do,
// shows that account's lamp from the start.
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

// A press of a key whose text is code, sent back as the phone sends it: a
// MESSAGE to that number from the registered phone.
std::string press_steps(const std::string& code)
{
    return R"(
  <send retrans="500">
    <![CDATA[
MESSAGE sip:)" + code + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]k[call_number]
To: <sip:)" + code + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: application/x-buttons
Content-Length: [len]

)" + code + R"(
    ]]>
  </send>
  <recv response="200"/>
)";
}

class phone_key_updates_through_both_halves : public namespace_suite<phone_key_updates_through_both_halves> {
public:
    static constexpr const char* namespace_tag = "keyupd";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        phone.receiver.stop();
    }

    started_pbx pbx;
    key_list_phone phone{*ns, pbx.folder.folder};
};


TEST_F(phone_key_updates_through_both_halves, a_phones_own_do_not_disturb_key_follows_its_presses)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    // The list desk1: the phone's own do-not-disturb key (no account named)
    // and a speed key, which no press changes.
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "domains/1.xml", "<code_dnde>*78</code_dnde><code_dndd>*79</code_dndd>");
        write_table_rows(dir, "button_lists", {"<row><name>desk1</name><domain>1</domain></row>"});
        write_table_rows(dir, "buttons",
                         {"<row><profile>1</profile><number>1</number><type>dnd</type><user>0</user>"
                          "<label>DND</label></row>",
                          "<row><profile>1</profile><number>2</number><type>speed</type><parameter>0301</parameter>"
                          "</row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    ASSERT_NO_FATAL_FAILURE(phone.register_asking("replaces, buttons-desk1", pbx.log));

    const std::string off = "k=1\nn=*78\na=message\nl=DND\n\n";
    const size_t listed = phone.wait_for(off + "k=2\nn=0301\na=invite\nl=0301\n\n", 0);
    ASSERT_NE(listed, std::string::npos) << phone.received() << read_text(pbx.log);

    // Switched on by its press, the key lights and offers the code that
    // switches it off; the update carries that key alone.
    ASSERT_EQ(phone.run_sipp("press_on", press_steps("*78")), 0) << phone.errors("press_on") << read_text(pbx.log);
    const std::string on = "k=1\nc=on\nn=*79\na=message\nl=DND\n\n";
    const size_t lit = phone.wait_for(on, listed);
    ASSERT_NE(lit, std::string::npos) << phone.received().substr(listed) << read_text(pbx.log);
    EXPECT_EQ(phone.received().find("k=2\n", lit), std::string::npos) << phone.received().substr(lit);

    // Switched off again, it goes dark.
    ASSERT_EQ(phone.run_sipp("press_off", press_steps("*79")), 0) << phone.errors("press_off") << read_text(pbx.log);
    EXPECT_NE(phone.wait_for(off, lit), std::string::npos) << phone.received().substr(lit) << read_text(pbx.log);
}

TEST_F(phone_key_updates_through_both_halves, a_key_naming_its_account_only_by_parameter_shows_its_lamp)
{
    REQUIRE_PEER("sipp");
    // A busy-lamp key on 40 whose account column is empty, as a list made
    // from a phone-model template has it.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_table_rows(dir, "button_lists", {"<row><name>desk1</name><domain>1</domain></row>"});
        write_table_rows(dir, "buttons",
                         {"<row><profile>1</profile><number>4</number><type>blf</type><parameter>40</parameter>"
                          "</row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);

    ASSERT_NO_FATAL_FAILURE(phone.register_asking("buttons-desk1", pbx.log));
    // "x=ext": the key shows the extension's lamp, not only a number to dial.
    EXPECT_NE(phone.wait_for("k=4\nx=ext\nn=40\na=invite\nl=40\n\n", 0), std::string::npos)
        << phone.received() << read_text(pbx.log);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
