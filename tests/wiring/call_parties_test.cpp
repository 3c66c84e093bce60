// Who may take a call over, tried with raw SIP phones and carriers
// (call_parties.py) against a started vantrel: a hunt-group member whose
// ring was cancelled names the leg it was rung on; an outside caller names
// another caller's call on the same trunk, and its own call through a trunk
// that may transfer and one that may not; a withheld caller names no
// withheld caller's call; a pickup by INVITE with Replaces out of a queue
// takes the caller it names and no other.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/phone_script_suite.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Extensions 42 and 43 beside the test data's 40 and 41, hunt group 60
// ringing 40 and 41 at once, queue 500 whose agent is 43, the direct
// numbers of 40 and 41, and two carriers: First may transfer, Second not.
void add_parties(const std::filesystem::path& dir)
{
    const auto user = [&](int id, const std::string& name, const std::string& columns) {
        write_text(dir / "users" / (std::to_string(id) + ".xml"),
                   "<row><alias>" + std::to_string(id) + "</alias><domain>1</domain>" + columns + "</row>");
        write_text(dir / "user_alias" / (std::to_string(id) + ".xml"),
                   "<row><user>" + std::to_string(id) + "</user><domain>1</domain><name>" + name + "</name><display>" +
                       name + "</display></row>");
    };
    user(3, "42", "<type>extensions</type><id>3</id>");
    user(4, "43", "<type>extensions</type><id>4</id>");
    write_text(dir / "extensions/3.xml", "<row><password>secret42-Yv</password></row>");
    write_text(dir / "extensions/4.xml", "<row><password>secret43-Qr</password></row>");
    write_text(dir / "extensions/index.txt", "5");
    user(5, "60", "<type>hunts</type><id>1</id>");
    write_table_rows(dir, "hunts", {"<row><st1_ext>40 41</st1_ext><st1_dur>30</st1_dur></row>"});
    user(6, "500", "<type>acds</type><id>1</id>");
    write_table_rows(dir, "acds", {"<row><agents>43</agents><all_agents>43</all_agents></row>"});
    write_text(dir / "users/index.txt", "7");
    write_text(dir / "user_alias/7.xml", "<row><user>1</user><domain>1</domain><name>+19785550140</name></row>");
    write_text(dir / "user_alias/8.xml", "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
    write_text(dir / "user_alias/index.txt", "9");
    const auto trunk = [](const std::string& name, const std::string& host, const std::string& extra) {
        return "<row><name>" + name + "</name><domain>1</domain><reg_registrar>" + host +
               "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht>" + extra +
               "</row>";
    };
    write_table_rows(dir, "trunks",
                     {trunk("First", "127.0.0.2:5080", "<redirect>true</redirect>"), trunk("Second", "127.0.0.3:5080", "")});
}

class call_parties : public phone_script_suite<call_parties> {
public:
    static constexpr const char* namespace_tag = "parties";

protected:
    // The mode's JSON line, after the server started on the parties. The
    // modes place calls faster than the guard against INVITE floods lets
    // through.
    std::string run(const std::string& mode)
    {
        return run_script(wiring_script("call_parties.py"), mode, add_parties,
                          "<ring180>true</ring180><log_event_app>9</log_event_app><log_event_sip>7</log_event_sip>"
                          "<log_sip_dialog>true</log_sip_dialog><max_udp_invite>0</max_udp_invite>");
    }
};

TEST_F(call_parties, a_member_whose_ring_was_cancelled_takes_nothing_of_the_answered_call)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("hunt");
    ASSERT_EQ(value_of_key(result, "answered"), "200") << result << report();
    ASSERT_EQ(value_of_key(result, "cancelled"), "true") << result << report();
    ASSERT_EQ(value_of_key(result, "consultation"), "200") << result << report();
    // The leg 41 was rung on ended with the CANCEL: it is no dialog to
    // replace, and 41 no party of the call its colleague answered.
    const std::string refer = value_of_key(result, "refer");
    EXPECT_TRUE(refer == "403" || refer == "404") << result << report();
    EXPECT_EQ(value_of_key(result, "40 got BYE"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "42 got BYE"), "false") << result << report();
    // The caller still talks to 40 and ends that call himself.
    EXPECT_EQ(value_of_key(result, "caller hangs up"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "40 got BYE after"), "true") << result << report();
}

TEST_F(call_parties, an_outside_caller_replaces_only_its_own_call_and_only_where_its_trunk_may_transfer)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("trunk");
    ASSERT_EQ(value_of_key(result, "calls"), "[200, 200]") << result << report();
    // Another caller on the same trunk is no party of X's call.
    EXPECT_EQ(value_of_key(result, "another caller's call"), "403") << result << report();
    EXPECT_EQ(value_of_key(result, "40 got BYE"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "41 got BYE"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "X got BYE"), "false") << result << report();
    // Its own call: refused where the trunk may not transfer, as a blind
    // transfer is; done where it may.
    EXPECT_EQ(value_of_key(result, "by Second"), "403") << result << report();
    EXPECT_EQ(value_of_key(result, "by Second: carrier legs ended"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "by Second: phones ended"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "by First"), "202") << result << report();
    EXPECT_EQ(value_of_key(result, "by First: carrier legs ended"), "true") << result << report();
    EXPECT_EQ(value_of_key(result, "by First: phones ended"), "false") << result << report();
}

// A withheld caller is no party of any call on the trunk, whichever word
// his carrier wrote for him and for the caller whose call he names: each
// REFER is refused and both calls go on. A caller with a number still joins
// his own two calls.
TEST_F(call_parties, a_withheld_caller_replaces_no_withheld_callers_call)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("withheld");
    const int rows = std::stoi(value_of_key(result, "rows") == "missing" ? "0" : value_of_key(result, "rows"));
    ASSERT_GT(rows, 0) << result << report();
    for (int n = 0; n < rows; n++) {
        const std::string row = "row " + std::to_string(n) + " ";
        SCOPED_TRACE(row);
        ASSERT_EQ(value_of_key(result, row + "calls"), "[200, 200]") << result << report();
        EXPECT_EQ(value_of_key(result, row + "refer"), "403") << result;
        EXPECT_EQ(value_of_key(result, row + "X got BYE"), "false") << result;
        EXPECT_EQ(value_of_key(result, row + "40 got BYE"), "false") << result;
        EXPECT_EQ(value_of_key(result, row + "hang ups"), "[200, 200]") << result;
    }
    ASSERT_EQ(value_of_key(result, "control calls"), "[200, 200]") << result << report();
    EXPECT_EQ(value_of_key(result, "control refer"), "202") << result << report();
    EXPECT_EQ(value_of_key(result, "control: carrier legs ended"), "true") << result << report();
}

TEST_F(call_parties, a_pickup_out_of_a_queue_takes_the_named_caller_and_no_other)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("queue");
    ASSERT_EQ(value_of_key(result, "waiting"), "[200, 200]") << result << report();
    EXPECT_EQ(value_of_key(result, "pickup"), "200") << result << report();
    // The picker is told he talks to B, the caller he named.
    EXPECT_EQ(value_of_key(result, "picker shown"), "[\"41\"]") << result << report();
    EXPECT_EQ(value_of_key(result, "picker hangs up"), "200") << result << report();
    EXPECT_EQ(value_of_key(result, "B got BYE"), "true") << result << report();
    // A was not named: he still waits in the queue, untouched.
    EXPECT_EQ(value_of_key(result, "A got BYE"), "false") << result << report();
    EXPECT_EQ(value_of_key(result, "A hangs up"), "200") << result << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
