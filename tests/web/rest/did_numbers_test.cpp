// DID numbers: which aliases count as numbers, a number typed with
// separators stored normalised and its typed form kept, the outgoing caller
// number set and cleared with it, a number any domain has not added twice,
// and deletion by the listed form only.
#include <gtest/gtest.h>

#include "pbx/accounts/account_naming.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class did_numbers : public rest_fixture {
protected:
    std::string sysadm() const { return basic("sysadm", "sys-pw"); }
    std::string command(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return rest("POST", "/rest/system/did", sysadm(), body);
    }
    std::string add(const std::string& number, int account, int in_domain, bool outbound) REQUIRES(ctrl_run_mutex)
    {
        return body_of(command(R"({"cmd":"add","did":")" + number + R"(","dom":")" + std::to_string(in_domain) +
                               R"(","user":")" + std::to_string(account) + R"(","outbound":")" +
                               (outbound ? "true" : "false") + "\"}"));
    }
    std::string ani(int account) REQUIRES(ctrl_run_mutex) { return text_of(users.get(account, users_col::ani)); }
    void alias(int account, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int row = user_alias.add(false);
        user_alias.set(row, user_alias_col::user, str(account, 1), false);
        user_alias.set(row, user_alias_col::domain, str(account_domain(account), 1), false);
        user_alias.set(row, user_alias_col::name, str(name), true);
    }
};

TEST_F(did_numbers, numbers_are_the_long_or_plus_names_listed_with_domains_and_accounts)
{
    alias(alice, "12345");
    alias(alice, "123456");
    alias(bob, "+1234");
    users.set(alice, users_col::ani, str("123456"), false);
    domains.set(other_domain, domains_col::visible, str("false"), false);
    const std::string body = body_of(rest("GET", "/rest/system/did", sysadm()));
    const std::string d = std::to_string(domain);
    EXPECT_NE(body.find(R"({"settings":[{"did":"123456","dom":")" + d + R"(","user":")" + std::to_string(alice) +
                        R"(","ani":"123456"},{"did":"+1234","dom":")" + d + R"(","user":")" + std::to_string(bob) +
                        R"(","ani":""}],"domains":[{"id":")" + d + R"(","name":"pbx.example.test"}],"users":[)"),
              std::string::npos)
        << body;
    // The hidden domain's accounts are offered to the super administrator
    // alone, and a system administrator's number for one is not taken.
    const std::string carols = R"({"id":")" + std::to_string(carol) + R"(","name":"50",)";
    EXPECT_EQ(body.find(carols), std::string::npos) << body;
    const std::string for_root = body_of(rest("GET", "/rest/system/did", basic("root", "root-pw")));
    EXPECT_NE(for_root.find(carols), std::string::npos) << for_root;
    EXPECT_NE(for_root.find(R"({"id":")" + std::to_string(other_domain) + R"(","name":"other.example.test"})"),
              std::string::npos)
        << for_root;
    EXPECT_EQ(status_of(command(R"({"cmd":"add","did":"+19785550150","dom":")" + std::to_string(other_domain) +
                                R"(","user":")" + std::to_string(carol) + R"("})")),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(user_alias.find(user_alias_col::name, str("+19785550150")), 0);
    EXPECT_EQ(status_of(rest("GET", "/rest/system/did", basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
}

TEST_F(did_numbers, an_added_number_is_stored_normalised_and_deleted_by_its_listed_form)
{
    domains.set(domain, domains_col::country_code, str("1"), false);
    domains.set(other_domain, domains_col::country_code, str("1"), false);
    EXPECT_EQ(add("+1 (415) 555-0100", alice, domain, true), "{}");
    const int row = user_alias.find(user_alias_col::name, str("+14155550100"));
    ASSERT_NE(row, 0);
    EXPECT_EQ(text_of(user_alias.get(row, user_alias_col::display)), "+1 (415) 555-0100");
    EXPECT_EQ(ani(alice), "+14155550100");
    // The same number again, from another domain and typed differently.
    EXPECT_EQ(add("+1-415-555-0100", carol, other_domain, false),
              R"({"error":"did: the number is in use; nothing was stored"})");
    EXPECT_EQ(user_alias.select(user_alias_col::name, str("+14155550100")).size(), 1u);
    EXPECT_EQ(add("+1 415 555 0199", alice, domain, false), "{}");
    EXPECT_EQ(ani(alice), "+14155550100");
    // Not the typed form; the listed one clears the caller number with it.
    EXPECT_EQ(status_of(command(R"({"cmd":"delete","did":"+1 (415) 555-0100"})")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(command(R"({"cmd":"delete","did":"+14155550199"})")), "true");
    EXPECT_EQ(ani(alice), "+14155550100");
    EXPECT_EQ(body_of(command(R"({"cmd":"delete","did":"+14155550100"})")), "true");
    EXPECT_EQ(ani(alice), "");
    EXPECT_EQ(user_alias.find(user_alias_col::name, str("+14155550100")), 0);
    // No nameless alias.
    const int aliases = user_alias.size();
    EXPECT_EQ(add("", alice, domain, true), R"({"error":"did: names no number; nothing was stored"})");
    EXPECT_EQ(user_alias.size(), aliases);
    EXPECT_EQ(status_of(command(R"({"cmd":"list"})")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/did", sysadm())), "HTTP/1.1 404 notfound");
}

TEST_F(did_numbers, of_two_rows_with_the_name_the_later_is_deleted)
{
    alias(alice, "5551234567");
    alias(bob, "5551234567");
    EXPECT_EQ(body_of(command(R"({"cmd":"delete","did":"5551234567"})")), "true");
    const int left = user_alias.find(user_alias_col::name, str("5551234567"));
    ASSERT_NE(left, 0);
    EXPECT_EQ(user_alias.get(left, user_alias_col::user).to_int(), alice);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
