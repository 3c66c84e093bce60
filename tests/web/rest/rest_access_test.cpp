// The four access checks as a table of callers (credentials or sessions)
// against every level, and what a failed credential costs its sender.
#include <gtest/gtest.h>

#include "runtime/net/access_list.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/rest/rest_access.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class rest_access : public rest_fixture {
protected:
    // "S", "Y", "D", "d", "A" or "-": super, system, domain admin of the
    // first domain, of the second, account of alice, for each check.
    std::string verdicts(test_connection& c) REQUIRES(ctrl_run_mutex)
    {
        std::string result;
        result += authorize_super_admin(c.request) ? 'S' : '-';
        result += authorize_system_admin(c.request) ? 'Y' : '-';
        result += authorize_domain_admin(c.request, domain) ? 'D' : '-';
        result += authorize_domain_admin(c.request, other_domain) ? 'd' : '-';
        result += authorize_account(c.request, alice) ? 'A' : '-';
        result += authorize_account(c.request, carol) ? 'a' : '-';
        return result;
    }
    std::string with_header(const std::string& header) REQUIRES(ctrl_run_mutex)
    {
        // Every refused credential counts against the address, which soon
        // lists it and its next connection is refused: each case starts clean.
        bw_clear_all();
        test_connection c;
        c.head("GET /rest/x HTTP/1.1\r\n" + header + "\r\n");
        return verdicts(c);
    }
    std::string with_session(session::session_t type, int session_domain, int user) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        c.head("GET /rest/x HTTP/1.1\r\n\r\n");
        session& s = http_sessions[str("abcdefghij0123456789")];
        s.type = type;
        if (session_domain) s.variables[str("domain")] = str(session_domain, 1);
        c.request.session_id = str("abcdefghij0123456789");
        c.request.user = user;
        return verdicts(c);
    }
};

TEST_F(rest_access, credentials_pass_the_levels_their_row_reaches)
{
    make_account(domain, {"60"}, "attendants");
    struct credential_case {
        std::string header;
        std::string expected;
    };
    const credential_case cases[] = {
        {basic("root", "root-pw"), "SYDdAa"},
        // The scheme word is not read.
        {"Authorization: Digest " + text_of(base64_encode(str("root:root-pw"), 100)) + "\r\n", "SYDdAa"},
        {basic("sysadm", "sys-pw"), "-YDdAa"},
        {basic("dadm", "dom-pw"), "--D-A-"},
        {basic("oadm", "other-pw"), "---d-a"},
        {basic("40", "alice-pw"), "----A-"},
        {basic("50", "alice-pw"), "------"},
        {basic("60", "anything"), "------"},
        {basic("root", "wrong"), "------"},
        {basic("dadm", "sys-pw"), "------"},
        {"", "------"},
    };
    for (const credential_case& each : cases) EXPECT_EQ(with_header(each.header), each.expected) << each.header;
}

TEST_F(rest_access, without_credentials_the_session_decides)
{
    EXPECT_EQ(with_session(session::super_admin, 0, 0), "SYDdAa");
    EXPECT_EQ(with_session(session::system_admin, 0, 0), "-YDdAa");
    EXPECT_EQ(with_session(session::domain_admin, domain, 0), "--D-A-");
    EXPECT_EQ(with_session(session::user, domain, alice), "----A-");
    EXPECT_EQ(with_session(session::user, domain, bob), "------");
    EXPECT_EQ(with_session(session::not_logged_in, 0, 0), "------");
}

TEST_F(rest_access, present_credentials_win_over_a_super_administrators_session)
{
    test_connection c;
    c.head("GET /rest/x HTTP/1.1\r\n" + basic("root", "wrong") + "\r\n");
    http_sessions[str("abcdefghij0123456789")].type = session::super_admin;
    c.request.session_id = str("abcdefghij0123456789");
    EXPECT_FALSE(authorize_super_admin(c.request));
}

TEST_F(rest_access, empty_passwords_admit_nobody)
{
    // An empty master password, an empty admins password or web password
    // is no password at all.
    set_registry_value(setting::pw_pass, str());
    admins.set(admins.find(admins_col::name, str("sysadm")), admins_col::password, str(), false);
    extensions.set(users.get(alice, users_col::id).to_int(), extensions_col::web_pass, str(), false);
    EXPECT_EQ(with_header(basic("root", "")), "------");
    EXPECT_EQ(with_header("Authorization: Basic " + text_of(base64_encode(str("root:"), 100)) + "\r\n"), "------");
    EXPECT_EQ(with_header(basic("sysadm", "")), "------");
    EXPECT_EQ(with_header(basic("40", "")), "------");
}

TEST_F(rest_access, a_failed_credential_is_counted_and_its_answer_held)
{
    const int before = authentication_failures_size();
    const std::string reply = rest("GET", "/rest/system/config", basic("root", "wrong"));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Permission Denied");
    EXPECT_TRUE(held);
    EXPECT_GT(authentication_failures_size(), before);
    rest("GET", "/rest/system/config", basic("root", "root-pw"));
    EXPECT_FALSE(held);
    // Right passwords with too few rights are no guess: refused at once.
    bw_clear_all();
    for (const std::string& who : {basic("dadm", "dom-pw"), basic("40", "alice-pw"),
                                   basic("41@pbx.example.test", "bob-pw"), basic("oadm", "other-pw")}) {
        EXPECT_EQ(status_of(rest("GET", "/rest/system/config", who)), "HTTP/1.1 403 Permission Denied") << who;
        EXPECT_FALSE(held) << who;
    }
    EXPECT_EQ(authentication_failures_size(), 0);
    for (const std::string& who : {basic("dadm", "other-pw"), basic("50", "alice-pw"), basic("nobody", "x")}) {
        bw_clear_all();
        rest("GET", "/rest/system/config", who);
        EXPECT_TRUE(held) << who;
    }
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
