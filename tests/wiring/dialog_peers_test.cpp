// Who may speak in a call's dialog, tried with raw SIP phones and a carrier
// (dialog_peers.py) against a started vantrel: every in-dialog method from a
// colleague's socket, from a stranger's address and with a From tag of its
// own is refused and moves nothing, the same requests from the leg's own
// phone, from that phone after its NAT moved it, and from the carrier are
// taken; a second INVITE with a live Call-ID is a dialog of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/phone_script_suite.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string script = std::string(VANTREL_TEST_DATA) + "/../wiring/dialog_peers.py";

// Extension 42 beside the test data's 40 and 41, 40's outside number, and
// the carrier First on 127.0.0.2, which both 40 and 41 may dial with a 9.
void add_peers(const std::filesystem::path& dir)
{
    write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
    write_text(dir / "user_alias/3.xml",
               "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
    write_text(dir / "extensions/3.xml", "<row><password>secret42-Yv</password></row>");
    write_text(dir / "extensions/index.txt", "4");
    write_text(dir / "users/index.txt", "4");
    write_text(dir / "user_alias/4.xml", "<row><user>1</user><domain>1</domain><name>+19785550140</name></row>");
    write_text(dir / "user_alias/index.txt", "5");
    write_table_rows(dir, "trunks",
                     {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                      "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
    write_office_dial_plan(dir, {1});
    add_row_columns(dir / "users/2.xml", "<dial_plan>1</dial_plan>");
}

class dialog_peers : public phone_script_suite<dialog_peers> {
public:
    static constexpr const char* namespace_tag = "dpeers";

protected:
    std::string run(const std::string& mode)
    {
        return run_script(script, mode, add_peers,
                          "<log_event_app>9</log_event_app><log_event_sip>7</log_event_sip>"
                          "<log_event_trunk>9</log_event_trunk>");
    }
};

TEST_F(dialog_peers, no_one_but_the_legs_own_peer_moves_a_call)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("strangers");
    ASSERT_NE(value_of_key(result, "41 hangs up"), "missing") << result << report();
    const char* const methods[] = {"BYE",    "re-INVITE",    "UPDATE", "INFO",
                                   "REFER",  "REFER abroad", "NOTIFY", "PRACK"};
    for (const char* leg : {"41", "40"}) {
        for (const char* method : methods) {
            // A colleague answers the challenge with his own credentials,
            // which are not the leg's account's; a stranger has none.
            const std::string colleague = value_of_key(result, std::string("colleague into ") + leg + ": " + method);
            EXPECT_TRUE(colleague == "401" || colleague == "403") << leg << " " << method << ": " << colleague;
            EXPECT_EQ(value_of_key(result, std::string("stranger into ") + leg + ": " + method), "401")
                << leg << " " << method;
            // The leg's own phone with another From tag names no dialog; a
            // NOTIFY that names none is refused as one outside any dialog.
            const std::string wrong_tag = value_of_key(result, std::string("wrong From tag into ") + leg + ": " + method);
            if (std::string(method) == "NOTIFY")
                EXPECT_TRUE(wrong_tag == "404" || wrong_tag == "481") << leg << ": " << wrong_tag;
            else
                EXPECT_EQ(wrong_tag, "481") << leg << " " << method;
        }
    }
    // Nothing moved: no hang-up, no new offer, no transfer, no call abroad.
    EXPECT_EQ(value_of_key(result, "40 INVITEs"), "1") << result;
    EXPECT_EQ(value_of_key(result, "40 got BYE"), "false") << result;
    EXPECT_EQ(value_of_key(result, "41 got BYE"), "false") << result;
    EXPECT_EQ(value_of_key(result, "42 rung"), "false") << result;
    EXPECT_EQ(value_of_key(result, "carrier rung"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "40 got other requests"), "[]") << result;
    EXPECT_EQ(value_of_key(result, "41 got requests"), "[]") << result;
    // 42's INVITE with the live Call-ID: a new dialog, its own tag.
    EXPECT_EQ(value_of_key(result, "second INVITE"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "second dialog's tag differs"), "true") << result;
    EXPECT_EQ(value_of_key(result, "second INVITE rang 40"), "true") << result;
    EXPECT_EQ(value_of_key(result, "second hangs up"), "200") << result;
    EXPECT_EQ(value_of_key(result, "41 got BYE after"), "false") << result;
    // The call was the caller's all along.
    EXPECT_EQ(value_of_key(result, "41 hangs up"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "40 got BYE at last"), "true") << result;
}

TEST_F(dialog_peers, the_legs_own_phone_and_carrier_are_taken_wherever_the_nat_moves_the_phone)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("own");
    ASSERT_NE(value_of_key(result, "41 holds"), "missing") << result << report();
    EXPECT_EQ(value_of_key(result, "41 holds"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "41 refreshes"), "200") << result;
    EXPECT_EQ(value_of_key(result, "41 sends a digit"), "200") << result;
    EXPECT_EQ(value_of_key(result, "40 sends a digit"), "200") << result;
    EXPECT_EQ(value_of_key(result, "41 registers again"), "200") << result;
    EXPECT_EQ(value_of_key(result, "41 refreshes from its new port"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "41 sends a digit from another port"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "41 answered a challenge there"), "true") << result;
    EXPECT_EQ(value_of_key(result, "41 transfers to 42"), "202") << result << report();
    EXPECT_EQ(value_of_key(result, "42 rung"), "true") << result;
    EXPECT_EQ(value_of_key(result, "carrier calls 40"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "carrier holds"), "200") << result;
    EXPECT_EQ(value_of_key(result, "carrier sends a digit"), "200") << result;
    // A trunk leg has no account to prove: a stranger is refused.
    EXPECT_EQ(value_of_key(result, "stranger ends the carrier's call"), "403") << result;
    EXPECT_EQ(value_of_key(result, "carrier hangs up"), "200") << result;
    EXPECT_EQ(value_of_key(result, "40 got BYE of the carrier's call"), "true") << result;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
