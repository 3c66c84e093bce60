// What a caller with a wrong password learns from the started vantrel about
// which accounts exist: nothing. A small Python sender (Digest with qop
// "auth" and the Request-URI as uri, computed by hashlib) tries REGISTER,
// INVITE and SUBSCRIBE for extension 40 of the test data and for 49, which
// does not exist; every step gets the same answer for both, a challenge and
// then a refusal. The right password, sent the same way, gets in, so the
// refusals are the password's and not the sender's. Answer times are
// compared by bench/sip_enumeration.sh, not here.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string probe = std::string(VANTREL_TEST_DATA) + "/../support/sip_digest_probe.py";

class account_probes : public namespace_suite<account_probes> {
public:
    static constexpr const char* namespace_tag = "probes";

protected:
    void TearDown() override { pbx.server.stop(); }

    // Runs the sender inside the namespace with the cases given; the answers
    // of each case by its name, as "401/403" for one round and
    // "401/403 401/403" for two.
    std::map<std::string, std::string> answers(const std::vector<std::string>& cases, int rounds)
    {
        std::string command = "timeout 60 /usr/bin/python3 " + probe + " --codes --rounds " + std::to_string(rounds);
        for (const std::string& c : cases) command += " --case " + c;
        output = ns->run(command + " 2>&1");
        std::map<std::string, std::string> found;
        std::istringstream lines(output);
        for (std::string text; std::getline(lines, text);) {
            const size_t blank = text.find(' ');
            if (blank != std::string::npos) found[text.substr(0, blank)] = text.substr(blank + 1);
        }
        return found;
    }

    started_pbx pbx;
    std::string output;
};


TEST_F(account_probes, existing_and_missing_accounts_get_the_same_answers)
{
    REQUIRE_PEER("python3");
    // 41's mailbox is off, so that an INVITE let in ends unanswered.
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<mb_enable>false</mb_enable>");
    };
    // Every round fails on purpose: no black-listing of the sender and no
    // hold of the accounts meanwhile.
    ASSERT_TRUE(pbx.start(*ns, "<blacklist_attempts>1000</blacklist_attempts><login_guess_limit>100</login_guess_limit>"))
        << read_text(pbx.log);
    const std::map<std::string, std::string> got =
        answers({"register-40:REGISTER:40:wrong", "register-49:REGISTER:49:wrong", "invite-40:INVITE:40:wrong:41",
                 "invite-49:INVITE:49:wrong:41", "subscribe-40:SUBSCRIBE:40:wrong",
                 "subscribe-49:SUBSCRIBE:49:wrong"},
                2);
    for (const char* method : {"register", "invite", "subscribe"}) {
        SCOPED_TRACE(method);
        const std::string existing = std::string(method) + "-40";
        const std::string missing = std::string(method) + "-49";
        ASSERT_EQ(got.count(existing), 1u) << output;
        ASSERT_EQ(got.count(missing), 1u) << output;
        EXPECT_EQ(got.at(existing), "401/403 401/403") << output;
        EXPECT_EQ(got.at(missing), got.at(existing)) << output;
    }
    // The missing caller's INVITE is refused by the control half's policy,
    // which says so in its log; the caller learns it only from the 403.
    EXPECT_NE(read_text(pbx.log).find("Received incoming call without trunk information and user has not been found"),
              std::string::npos)
        << read_text(pbx.log);

    // The same sender with the right password: registered, and its call
    // let in (41 has no registration to ring and no mailbox, hence 480).
    const std::map<std::string, std::string> right =
        answers({"register-right:REGISTER:40:secret40-Xq", "invite-right:INVITE:40:secret40-Xq:41"}, 1);
    ASSERT_EQ(right.count("register-right"), 1u) << output;
    EXPECT_EQ(right.at("register-right"), "401/200") << output;
    ASSERT_EQ(right.count("invite-right"), 1u) << output;
    EXPECT_EQ(right.at("invite-right"), "401/480") << output;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
