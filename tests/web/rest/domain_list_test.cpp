// The domains as a whole: the list and overview keep hidden domains from
// system administrators, a domain's archive downloads under its primary name
// and lists domain.xml with tar, creation answers create_domain's word, and a
// name no domain carries reaches no other domain (not the "localhost" one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class domain_list : public rest_fixture {
protected:
    std::string root() const { return basic("root", "root-pw"); }
    std::string sysadm() const { return basic("sysadm", "sys-pw"); }
    void hide(int which) REQUIRES(ctrl_run_mutex) { domains.set(which, domains_col::visible, str("false"), false); }
    void register_account(int account, const char* event) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::event, str(event), false);
    }
    std::string id(int which) const { return std::to_string(which); }
};

TEST_F(domain_list, hidden_domains_are_listed_for_the_super_administrator_alone)
{
    hide(other_domain);
    const std::string own = "\"" + id(domain) + "\":{\"name\":\"pbx.example.test\",\"alias\":[\"pbx.example.test\"]}";
    const std::string hidden =
        "\"" + id(other_domain) + "\":{\"name\":\"other.example.test\",\"alias\":[\"other.example.test\"]}";
    EXPECT_EQ(body_of(rest("GET", "/rest/system/domains", sysadm())), "{" + own + "}");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/domains", root())), "{" + own + "," + hidden + "}");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/domains", basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
    // Nor can the system administrator download, restore or delete it.
    EXPECT_EQ(status_of(rest("GET", "/rest/system/domains/other.example.test", sysadm())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/domains/other.example.test", sysadm())), "true");
    EXPECT_TRUE(domains.exists(other_domain));
}

TEST_F(domain_list, the_overview_counts_registered_extensions_and_marks_hidden_domains)
{
    // pbx.example.test: alice, bob and a third extension; other.example.test:
    // carol. A subscription is no registration.
    const int third = make_extension(domain, {"42"});
    register_account(alice, "");
    register_account(alice, "");
    register_account(bob, "message-summary");
    register_account(carol, "dialog");
    const int empty = make_domain("empty.example.test");
    hide(other_domain);
    const auto entry = [&](int which, const char* name, int extensions, int accounts, bool visible, int share) {
        return "{\"id\":" + id(which) + ",\"name\":\"" + name + "\",\"alias\":[\"" + name +
               "\"],\"country\":\"\",\"extensions\":" + std::to_string(extensions) +
               ",\"accounts\":" + std::to_string(accounts) + ",\"visible\":" + (visible ? "true" : "false") +
               ",\"registrations\":" + std::to_string(share) + "}";
    };
    // 1 of 3 registered is 33; the queue and hunt group count as accounts.
    EXPECT_EQ(body_of(rest("GET", "/rest/system/domaininfo", sysadm())),
              "[" + entry(domain, "pbx.example.test", 3, 5, true, 33) + "," +
                  entry(other_domain, "other.example.test", 1, 1, false, 0) + "," +
                  entry(empty, "empty.example.test", 0, 0, true, -1) + "]");
    register_account(third, "");
    const std::string for_root = body_of(rest("GET", "/rest/system/domaininfo", root()));
    EXPECT_NE(for_root.find(entry(domain, "pbx.example.test", 3, 5, true, 67)), std::string::npos) << for_root;
    EXPECT_EQ(for_root.find("\"visible\":false"), std::string::npos) << for_root;
    EXPECT_EQ(status_of(rest("POST", "/rest/system/domaininfo", root(), "{}")), "HTTP/1.1 404 notfound");
}

TEST_F(domain_list, creation_answers_the_word_of_create_domain)
{
    const struct {
        const char* body;
        const char* answer;
    } cases[] = {
        {R"(["New.Example.test", 5, "alias.example.test"])", "\"ok\""},
        {"[]", "\"empty\""},
        {R"(["bad_name.test"])", "\"name\""},
        {R"(["x.test", "pbx.example.test"])", "\"exists\""},
    };
    for (const auto& each : cases) EXPECT_EQ(body_of(rest("POST", "/rest/system/domains", sysadm(), each.body)), each.answer) << each.body;
    const int made = find_domain_exact(str("new.example.test"));
    ASSERT_NE(made, 0);
    EXPECT_EQ(find_domain_exact(str("alias.example.test")), made);
    EXPECT_EQ(find_domain_exact(str("x.test")), 0);
    // An object is no list of names.
    EXPECT_EQ(status_of(rest("POST", "/rest/system/domains", sysadm(), R"({"name":"y.test"})")), "HTTP/1.1 404 notfound");
    EXPECT_EQ(find_domain_exact(str("y.test")), 0);
}

TEST_F(domain_list, an_archive_downloads_under_the_primary_name_and_tar_lists_it)
{
    const std::string reply = rest("GET", "/rest/system/domains/PBX.Example.test", root());
    EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(reply, "Content-Type"), "application/x-tar");
    EXPECT_EQ(header_of(reply, "Content-Disposition"), "attachment; filename=\"pbx.example.test.tar\"");
    {
        std::ofstream out("domain.tar", std::ios::binary);
        out << body_of(reply);
    }
    ASSERT_EQ(std::system("tar tf domain.tar > listed.txt 2>&1"), 0) << read_text("listed.txt");
    EXPECT_NE(read_text("listed.txt").find("domain.xml"), std::string::npos) << read_text("listed.txt");
}

TEST_F(domain_list, a_name_no_domain_carries_reaches_no_other_domain)
{
    const int fallback = make_domain("localhost");
    ASSERT_NE(fallback, 0);
    const int adrbook_rows = adrbook.size();
    for (const char* method : {"GET", "PUT"})
        EXPECT_EQ(status_of(rest(method, "/rest/system/domains/nosuch.example.test", root(), "x")), "HTTP/1.1 404 notfound")
            << method;
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/domains/nosuch.example.test", root())), "true");
    EXPECT_TRUE(domains.exists(fallback));
    EXPECT_EQ(adrbook.size(), adrbook_rows);
    EXPECT_EQ(status_of(rest("PUT", "/rest/system/domains", root(), "x")), "HTTP/1.1 404 notfound");
}

TEST_F(domain_list, deleting_a_list_removes_each_domain_with_its_accounts)
{
    const int third = make_domain("third.example.test");
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/domains/Other.example.test,,third.example.test", sysadm())), "true");
    EXPECT_FALSE(domains.exists(other_domain));
    EXPECT_FALSE(domains.exists(third));
    EXPECT_FALSE(users.exists(carol));
    EXPECT_EQ(find_domain_exact(str("other.example.test")), 0);
    EXPECT_TRUE(domains.exists(domain));
}

TEST_F(domain_list, a_restored_archive_adds_the_rows_of_another_domain)
{
    const int row = adrbook.add(false);
    adrbook.set(row, adrbook_col::domain, str(other_domain, 1), false);
    adrbook.set(row, adrbook_col::name, str("Lovelace"), false);
    adrbook.set(row, adrbook_col::number, str("+14155550100"), true);
    const std::string archive = body_of(rest("GET", "/rest/system/domains/other.example.test", root()));
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/domains/pbx.example.test", root(), archive)), "true");
    EXPECT_NE(adrbook.find(adrbook_col::domain, str(domain, 1), adrbook_col::name, str("Lovelace")), 0);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
