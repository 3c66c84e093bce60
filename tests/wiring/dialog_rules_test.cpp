// The dialog rules peers rely on, tried with raw SIP phones
// (dialog_rules.py) against a started vantrel: a Require no call here
// supports is refused with 420 naming it, two Replaces with 400, and
// neither rings the callee; a BYE whose To tag names no dialog, INFO,
// UPDATE and PRACK for no dialog, and a CANCEL whose branch names no INVITE
// get 481 and change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/phone_script_suite.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string script = std::string(VANTREL_TEST_DATA) + "/../wiring/dialog_rules.py";

class dialog_rules : public namespace_suite<dialog_rules> {
public:
    static constexpr const char* namespace_tag = "dlgrules";

protected:
    void TearDown() override { pbx.server.stop(); }

    started_pbx pbx;
};

TEST_F(dialog_rules, requests_that_name_no_dialog_or_need_what_is_not_built_are_refused_as_rfc_3261_says)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(pbx.start(*ns, "<ring180>true</ring180><log_event_sip>7</log_event_sip>"
                               "<log_sip_dialog>true</log_sip_dialog>"))
        << read_text(pbx.log);
    const std::string result = command_output("timeout 120 ip netns exec " + ns->name + " /usr/bin/python3 " + script +
                                              " 2>" + (pbx.folder.folder / "script_err.txt").string());
    const std::string report =
        result + "\n--- script errors\n" + read_text(pbx.folder.folder / "script_err.txt") + "--- log\n" +
        read_text(pbx.log);
    ASSERT_EQ(value_of_key(result, "registered"), "200") << report;
    EXPECT_EQ(value_of_key(result, "require x-no-such-option"), "[420, \"x-no-such-option\"]") << report;
    EXPECT_EQ(value_of_key(result, "require join"), "[420, \"join\"]") << report;
    EXPECT_EQ(value_of_key(result, "two replaces"), "400") << report;
    EXPECT_EQ(value_of_key(result, "two replaces in one line"), "400") << report;
    EXPECT_EQ(value_of_key(result, "one replaces of no call"), "404") << report;
    EXPECT_EQ(value_of_key(result, "41 rung so far"), "0") << report;
    // The call goes on after the BYE for no dialog, and ends with the right
    // one.
    ASSERT_EQ(value_of_key(result, "call"), "200") << report;
    EXPECT_EQ(value_of_key(result, "bye with a wrong to-tag"), "481") << report;
    EXPECT_EQ(value_of_key(result, "info in the call"), "200") << report;
    EXPECT_EQ(value_of_key(result, "notify with a wrong to-tag"), "481") << report;
    EXPECT_EQ(value_of_key(result, "message with a wrong to-tag"), "481") << report;
    EXPECT_EQ(value_of_key(result, "notify in the call"), "200") << report;
    EXPECT_EQ(value_of_key(result, "refer naming two calls"), "400") << report;
    EXPECT_EQ(value_of_key(result, "41 got BYE before"), "false") << report;
    EXPECT_EQ(value_of_key(result, "bye"), "200") << report;
    EXPECT_EQ(value_of_key(result, "41 got BYE"), "true") << report;
    for (const char* method : {"INFO", "UPDATE", "PRACK"})
        EXPECT_EQ(value_of_key(result, std::string(method) + " for no dialog"), "481") << method << "\n" << report;
    // The stray CANCEL cancels nothing; the INVITE's own does.
    EXPECT_EQ(value_of_key(result, "stray cancel"), "481") << report;
    EXPECT_EQ(value_of_key(result, "41 got CANCEL after the stray one"), "false") << report;
    EXPECT_EQ(value_of_key(result, "cancel"), "200") << report;
    EXPECT_EQ(value_of_key(result, "cancelled invite"), "487") << report;
    // Every 200 to REGISTER lists exactly the bindings there are: an
    // un-REGISTER under a new Call-ID ends the device's binding, "*" all.
    EXPECT_EQ(value_of_key(result, "x bound"), "[200, [\"sip:40@127.0.0.1:5082\"]]") << report;
    EXPECT_EQ(value_of_key(result, "y bound"), "[200, [\"sip:40@127.0.0.1:5082\", \"sip:40@127.0.0.1:5084\"]]")
        << report;
    EXPECT_EQ(value_of_key(result, "x unbound"), "[200, [\"sip:40@127.0.0.1:5084\"]]") << report;
    EXPECT_EQ(value_of_key(result, "query"), "[200, [\"sip:40@127.0.0.1:5084\"]]") << report;
    EXPECT_EQ(value_of_key(result, "all unbound"), "[200, []]") << report;
    EXPECT_EQ(value_of_key(result, "query after"), "[200, []]") << report;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
