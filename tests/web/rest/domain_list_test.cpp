// The domains as a whole: the list and overview keep hidden domains from
// system administrators, a domain's archive downloads under its primary name
// and lists domain.xml with tar, creation answers create_domain's word, and a
// name no domain carries reaches no other domain (not the "localhost" one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <fstream>
#include <list>

#include "admin/backup/domain_export.h"
#include "admin/backup/tar_file.h"
#include "tests/server/server_test_util.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/forms/long_job.h"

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
    // A hidden one is answered as a missing one, but for its name.
    const std::string refused = rest("DELETE", "/rest/system/domains/other.example.test", sysadm());
    EXPECT_EQ(status_of(refused), "HTTP/1.1 404 notfound");
    std::string missing = rest("DELETE", "/rest/system/domains/nulls.example.test", sysadm());
    missing.replace(missing.find("nulls.example.test"), 18, "other.example.test");
    EXPECT_EQ(status_of(refused), status_of(missing));
    EXPECT_EQ(body_of(refused), body_of(missing));
    EXPECT_TRUE(domains.exists(other_domain));
    // A list with a hidden name in it deletes none of its domains.
    const int third = make_domain("third.example.test");
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/domains/third.example.test,other.example.test", sysadm())),
              "HTTP/1.1 404 notfound");
    EXPECT_TRUE(domains.exists(third));
}

TEST_F(domain_list, the_overview_counts_registered_extensions_and_shows_hidden_domains_to_the_super_administrator)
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
    // The hidden domain is the super administrator's alone, and marked for
    // him.
    EXPECT_EQ(body_of(rest("GET", "/rest/system/domaininfo", sysadm())),
              "[" + entry(domain, "pbx.example.test", 3, 5, true, 33) + "," +
                  entry(empty, "empty.example.test", 0, 0, true, -1) + "]");
    register_account(third, "");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/domaininfo", root())),
              "[" + entry(domain, "pbx.example.test", 3, 5, true, 67) + "," +
                  entry(other_domain, "other.example.test", 1, 1, false, 0) + "," +
                  entry(empty, "empty.example.test", 0, 0, true, -1) + "]");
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
    const std::string nothing = rest("DELETE", "/rest/system/domains/nosuch.example.test", root());
    EXPECT_EQ(status_of(nothing), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(nothing), "{\"error\":\"no domain is named nosuch.example.test; nothing was deleted\"}");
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

// An archive read within its request is answered with what it made and
// what it left out: the target has an extension 50 already, which is named
// as there already (no failure), and so are the domain's settings, which
// are those a new domain has; the address book entry is made, and named.
TEST_F(domain_list, a_restored_archive_is_answered_with_what_it_made_and_left_out)
{
    const int row = adrbook.add(false);
    adrbook.set(row, adrbook_col::domain, str(other_domain, 1), false);
    adrbook.set(row, adrbook_col::name, str("Lovelace"), false);
    adrbook.set(row, adrbook_col::number, str("+14155550100"), true);
    make_extension(domain, {"50"});
    const std::string archive = body_of(rest("GET", "/rest/system/domains/other.example.test", root()));
    const std::string answer = rest("PUT", "/rest/system/domains/pbx.example.test", root(), archive);
    EXPECT_EQ(status_of(answer), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(answer),
              "{\"kind\":\"domain_archive\",\"state\":\"finished\",\"total\":3,\"done\":3,\"made\":1,"
              "\"refused\":0,\"refusals\":[],\"already_there\":2,\"already_there_rows\":[\"the domain's own settings\","
              "\"50\"],\"made_rows\":[\"address book entry Lovelace +14155550100\"],\"reason\":\"\",\"started_by\":\"\","
              "\"outcome\":\"1 of 3 records made: address book entry Lovelace +14155550100; 2 already there: the "
              "domain's own settings, 50\"}");
    EXPECT_NE(adrbook.find(adrbook_col::domain, str(domain, 1), adrbook_col::name, str("Lovelace")), 0);
    // The status resource tells the same until the domain's next job.
    EXPECT_EQ(body_of(rest("GET", "/rest/system/domains/pbx.example.test/import", root())), body_of(answer));
    EXPECT_EQ(status_of(rest("GET", "/rest/system/domains/other.example.test/import", root())),
              "HTTP/1.1 404 notfound");
    // The same archive again adds nothing and counts nothing as made: its
    // entry is named as there.
    const int entries = adrbook.size();
    const std::string again = rest("PUT", "/rest/system/domains/pbx.example.test", root(), archive);
    EXPECT_EQ(adrbook.size(), entries);
    EXPECT_NE(body_of(again).find("\"made\":0,\"refused\":0,\"refusals\":[],\"already_there\":3,\"already_there_rows\":["
                                  "\"the domain's own settings\",\"address book entry Lovelace +14155550100\",\"50\"],"
                                  "\"made_rows\":[]"),
              std::string::npos)
        << body_of(again);
}

// A body that is no archive, a sealed one (REST takes no passphrase) or one
// whose key would take too long to derive is refused with the reason and
// changes nothing.
TEST_F(domain_list, an_archive_that_cannot_be_read_is_refused_with_the_reason)
{
    std::list<str> blocks;
    export_domain(other_domain, blocks, str("sealed words"));
    std::string sealed;
    for (const str& block : blocks) sealed += text_of(block);
    // The same archive naming 900,000 key derivation rounds (the member
    // keeps its length, so the tar headers stay right): refused before a
    // passphrase is asked for, as one that would hold the server deriving.
    std::string costly = sealed;
    const size_t rounds = costly.find("<iterations>300000</iterations>");
    ASSERT_NE(rounds, std::string::npos);
    costly.replace(rounds + 12, 6, "900000");
    const int accounts = users.size();
    const struct {
        const char* what;
        std::string body;
        const char* error;
    } cases[] = {
        {"no archive", "x", "{\"error\":\"the body is no domain archive\"}"},
        {"sealed", sealed, "{\"error\":\"the archive is sealed under a passphrase, which only the Backup page takes\"}"},
        {"too many rounds", costly,
         "{\"error\":\"the archive's key names more key derivation rounds than this server takes\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = rest("PUT", "/rest/system/domains/pbx.example.test", root(), c.body);
        EXPECT_EQ(status_of(answer), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(body_of(answer), c.error);
        EXPECT_EQ(users.size(), accounts);
    }
}

// An archive longer than one step is answered 202 with the progress; its
// status resource follows it to the end, and a second archive for the
// domain meanwhile is refused with 409.
TEST_F(domain_list, a_long_archive_is_answered_at_once_and_followed_by_its_status)
{
    const int records = job_step_rows + 20;
    std::string xml = "<?xml version=\"1.0\"?>\r\n<domain>";
    for (int i = 0; i < records; i++)
        xml += "<users><type>extensions</type><primary>" + std::to_string(600000 + i) + "</primary><body></body></users>";
    xml += "</domain>";
    tar_file archive;
    archive.add_file(str("domain.xml"), str(xml.data(), int(xml.size())));
    std::list<str> blocks;
    archive.finish(blocks);
    std::string body;
    for (const str& block : blocks) body += text_of(block);
    make_extension(other_domain, {"600007"});

    const std::string started = rest("PUT", "/rest/system/domains/pbx.example.test", root(), body);
    EXPECT_EQ(status_of(started), "HTTP/1.1 202 Accepted");
    EXPECT_NE(body_of(started).find("\"state\":\"running\",\"total\":" + std::to_string(records)), std::string::npos)
        << body_of(started);
    EXPECT_EQ(status_of(rest("PUT", "/rest/system/domains/pbx.example.test", root(), body)), "HTTP/1.1 409 Conflict");
    std::string status;
    ASSERT_TRUE(wait_until(
        [&]() REQUIRES(ctrl_run_mutex) {
            run_due_timers();
            status = body_of(rest("GET", "/rest/system/domains/pbx.example.test/import", root()));
            return status.find("\"state\":\"finished\"") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(1)))
        << status;
    EXPECT_NE(status.find("\"made\":" + std::to_string(records - 1) + ",\"refused\":1,\"refusals\":[{\"row\":"
                          "\"600007\",\"reason\":\"the number 600007 is already taken"),
              std::string::npos)
        << status;
    EXPECT_NE(find_account(domain, str(600000 + records - 1, 1)), 0);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
