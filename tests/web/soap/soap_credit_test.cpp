// Credit and queue agents over SOAP through the envelope walk: credit sums
// of a domain and of accounts, amounts refused, and agents logged into a
// queue by a session that may act for them only.
#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/str_test_util.h"
#include "web/server/session.h"
#include "web/soap/soap_dispatch.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string post(session& requester, const std::string& body) REQUIRES(ctrl_run_mutex)
{
    int status = 200;
    str reason;
    str answer;
    handle_soap_request(requester, str(("<Envelope><Body>" + body + "</Body></Envelope>").c_str()), status, reason,
                        answer);
    return text_of(answer);
}

std::string between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t at = text.find(open);
    if (at == std::string::npos) return "(none)";
    return text.substr(at + open.size(), text.find(close, at) - at - open.size());
}

class soap_credit : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        admin.type = session::super_admin;
        domain = make_domain("pbx.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        queue = make_account(domain, {"700"}, "acds");
        const int settings = acds.add(false);
        // Agents 40 and 41 may join and leave the queue themselves.
        acds.set(settings, acds_col::jump, str("40 41"), true);
        users.set(queue, users_col::id, str(settings, 1), true);
    }
    session admin;
    int domain = 0;
    int anna = 0;
    int carl = 0;
    int queue = 0;
};

TEST_F(soap_credit, credit_is_added_to_the_account_or_the_domain_as_decimal_text)
{
    struct {
        const char* before;
        const char* extension;
        const char* amount;
        const char* after;  // null: refused, nothing changed
    } cases[] = {
        {"10.5", "40", "2.25", "12.75"}, {"", "40", "5", "5"},    {"1.5", "40", "0.5", "2.0"},
        {"7", "40", "3", "10"},          {"7", "", "3", "10"},    {"7", "40", "-3", nullptr},
        {"7", "40", "1e3", nullptr},     {"7", "77", "3", nullptr},
        // Sums beyond the range of credit arithmetic are refused, not wrapped.
        {"1152921504606846.975", "40", "0.000001", nullptr}, {"7", "", "12345678901234567890", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " + " + c.amount);
        // The account's credit when the request names an extension, else the domain's.
        const auto credit = [&]() REQUIRES(ctrl_run_mutex) {
            return *c.extension ? users.get(anna, users_col::credit) : domains.get(domain, domains_col::credit);
        };
        if (*c.extension)
            users.set(anna, users_col::credit, str(c.before), true);
        else
            domains.set(domain, domains_col::credit, str(c.before), true);
        const std::string answer =
            post(admin, std::string("<AddCredit>") + (*c.extension ? "<Extension>" + std::string(c.extension) +
                                                                         "</Extension>"
                                                                   : "") +
                            "<Domain>pbx.example.test</Domain><Amount>" + c.amount + "</Amount></AddCredit>");
        if (c.after) {
            EXPECT_EQ(between(answer, "<sns:AddCreditResponse>", "</sns:AddCreditResponse>"),
                      std::string("<Ok>true</Ok><CreditBalance>") + c.after + "</CreditBalance>");
            EXPECT_EQ(credit(), str(c.after));
        } else {
            EXPECT_EQ(between(answer, "<sns:AddCreditResponse>", "</sns:AddCreditResponse>"), "<Ok>false</Ok>");
            EXPECT_EQ(credit(), str(c.before));
        }
    }
    session user;
    user.type = session::user;
    user.variables[str("user")] = str(anna, 1);
    EXPECT_EQ(post(user, "<AddCredit><Extension>40</Extension><Domain>pbx.example.test</Domain><Amount>5</Amount>"
                         "</AddCredit>"),
              "");
}

TEST_F(soap_credit, an_agent_joins_a_queue_only_by_a_session_that_may_act_for_it)
{
    session own;
    own.type = session::user;
    own.variables[str("user")] = str(anna, 1);
    own.variables[str("domain")] = str(domain, 1);
    const auto login = [&](session& requester, const char* agent, const char* queue_name) REQUIRES(ctrl_run_mutex) {
        return between(post(requester, std::string("<agentlogin><agent>") + agent +
                                           "</agent><domain>pbx.example.test</domain><acd>" + queue_name +
                                           "</acd></agentlogin>"),
                       "<sns:AgentLoginResponse>", "</sns:AgentLoginResponse>");
    };
    EXPECT_EQ(login(own, "41", "700"), "<Ok>false</Ok>");
    EXPECT_EQ(login(own, "40", "41"), "<Ok>false</Ok>");
    EXPECT_EQ(login(own, "40", "700"), "<Ok>true</Ok>");
    EXPECT_EQ(login(admin, "41", "700"), "<Ok>true</Ok>");
    EXPECT_EQ(between(post(own, "<AgentLogout><Agent>40</Agent><Domain>pbx.example.test</Domain><Acd>700</Acd>"
                                "</AgentLogout>"),
                      "<sns:AgentLogoutResponse>", "</sns:AgentLogoutResponse>"),
              "<Ok>true</Ok>");
}

// A number the system administrator gave in this domain to another domain's
// queue or agent names it here too; agent and queue must still live in the
// request's domain, and an unknown domain is no "localhost".
TEST_F(soap_credit, agent_and_queue_are_found_in_the_request_domain_only)
{
    const int other = make_domain("other.example.test");
    const int foreign_queue = make_account(other, {"800"}, "acds");
    const int settings = acds.add(false);
    acds.set(settings, acds_col::jump, str("40 41 900"), true);
    users.set(foreign_queue, users_col::id, str(settings, 1), true);
    const int foreign_agent = make_extension(other, {"900"});
    const auto give = [&](const char* number, int account) REQUIRES(ctrl_run_mutex) {
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
        user_alias.set(alias, user_alias_col::name, str(number), false);
        user_alias.set(alias, user_alias_col::user, str(account, 1), true);
    };
    give("5550150", foreign_queue);
    give("5550160", foreign_agent);
    ASSERT_EQ(find_account(domain, str("5550150")), foreign_queue);
    const auto change = [&](const char* element, const char* agent, const char* domain_name, const char* queue_name)
        REQUIRES(ctrl_run_mutex) {
            const std::string body = std::string("<") + element + "><Agent>" + agent + "</Agent><Domain>" +
                                     domain_name + "</Domain><Acd>" + queue_name + "</Acd></" + element + ">";
            return between(post(admin, body), std::string("<sns:") + element + "Response>",
                           std::string("</sns:") + element + "Response>");
        };
    for (const char* element : {"AgentLogin", "AgentLogout"}) {
        SCOPED_TRACE(element);
        EXPECT_EQ(change(element, "40", "pbx.example.test", "5550150"), "<Ok>false</Ok>");
        EXPECT_EQ(change(element, "5550160", "pbx.example.test", "700"), "<Ok>false</Ok>");
        EXPECT_EQ(change(element, "40", "no-such.example.test", "700"), "<Ok>false</Ok>");
    }
    EXPECT_EQ(change("AgentLogin", "40", "pbx.example.test", "700"), "<Ok>true</Ok>");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
