// Offers that cross on a call leg, tried with raw SIP phones (glare.py)
// against a started vantrel: after an attended transfer the exchange
// re-INVITEs the phone that now talks to the transferee. A re-INVITE of the
// phone that crosses it is answered 491; the phone's 491 to the exchange's
// is followed by one retry after the random wait the exchange owes (2.1 to
// 4 s on a leg whose Call-ID it chose), and a second 491 leaves the call
// as it was. Each time the call goes on: the phone's next re-INVITE is
// taken and the caller's BYE ends it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/phone_script_suite.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Extension 42 beside the test data's 40 and 41.
void add_extension_42(const std::filesystem::path& dir)
{
    write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
    write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
    write_text(dir / "users/index.txt", "4");
    write_text(dir / "user_alias/index.txt", "4");
    write_text(dir / "extensions/3.xml", "<row><password>secret42-Yv</password></row>");
    write_text(dir / "extensions/index.txt", "4");
}

class glare : public phone_script_suite<glare> {
public:
    static constexpr const char* namespace_tag = "glare";

protected:
    std::string run(const std::string& mode)
    {
        return run_script(wiring_script("glare.py"), mode, add_extension_42,
                          "<log_event_sip>7</log_event_sip><log_sip_dialog>true</log_sip_dialog>"
                          "<log_event_app>8</log_event_app>");
    }
    // What every mode shows of the call afterwards.
    void expect_the_call_goes_on(const std::string& result)
    {
        EXPECT_EQ(value_of_key(result, "phone re-INVITE after"), "200") << result << report();
        EXPECT_EQ(value_of_key(result, "BYE before"), "[false, false]") << result << report();
        EXPECT_EQ(value_of_key(result, "41 hangs up"), "200") << result << report();
        EXPECT_EQ(value_of_key(result, "42 got BYE"), "true") << result << report();
    }
    // The transfer done, the exchange's re-INVITE went to 42.
    void expect_transferred(const std::string& result)
    {
        for (const char* user : {"40", "41", "42"})
            ASSERT_EQ(value_of_key(result, std::string("registered ") + user), "200") << result << report();
        ASSERT_EQ(value_of_key(result, "calls"), "[200, 200]") << result << report();
        ASSERT_EQ(value_of_key(result, "refer"), "202") << result << report();
        ASSERT_EQ(value_of_key(result, "re-INVITE to"), "\"42\"") << result << report();
    }

    started_pbx pbx;
};

TEST_F(glare, the_phones_reinvite_that_crosses_the_exchanges_is_answered_491)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("cross");
    expect_transferred(result);
    EXPECT_EQ(value_of_key(result, "crossing re-INVITE"), "491") << result << report();
    EXPECT_EQ(value_of_key(result, "re-INVITEs"), "1") << result << report();
    expect_the_call_goes_on(result);
}

TEST_F(glare, the_exchange_sends_its_reinvite_again_once_after_a_491)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("refuse1");
    expect_transferred(result);
    ASSERT_EQ(value_of_key(result, "re-INVITEs"), "2") << result << report();
    // The leg to 42 is one the exchange placed: it chose the Call-ID.
    const int waited = std::stoi(value_of_key(result, "retry after ms"));
    std::printf("the retry came %d ms after the 491\n", waited);
    EXPECT_GE(waited, 2100) << result;
    expect_the_call_goes_on(result);
}

TEST_F(glare, after_a_second_491_the_call_stays_as_it_was)
{
    REQUIRE_PEER("/usr/bin/python3");
    const std::string result = run("refuse2");
    expect_transferred(result);
    EXPECT_EQ(value_of_key(result, "re-INVITEs"), "2") << result << report();
    expect_the_call_goes_on(result);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
