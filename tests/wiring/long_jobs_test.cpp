// Long work against a started vantrel, with the sign-in page asked for all
// the while: a list of 100,000 new accounts read to its end, 5,000 ticked
// accounts deleted, and a domain deleted while its list is read, which
// leaves no row naming it and its numbers free. How fast the list is read
// and how soon the sign-in page answers meanwhile are the figures of
// bench/account_import.sh; here the page must answer at all, which it did
// not while a list was read in one go.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using clock_type = std::chrono::steady_clock;

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "jobs-Root-Pw7";

double seconds_between(clock_type::time_point from, clock_type::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// A list of new extensions numbered from first on.
std::string account_list(int first, int rows)
{
    std::string list = "type;alias;first_name;display_name;password\n";
    for (int i = 0; i < rows; i++) {
        const std::string number = std::to_string(first + i);
        list += "extensions;" + number + ";Load;Tester " + number + ";pw-" + number + "-Xy7\n";
    }
    return list;
}

// Accounts 3 ... count+2 of domain 1, numbered 500000 on, as row files.
void write_accounts(const std::filesystem::path& dir, int count)
{
    for (int i = 0; i < count; i++) {
        const std::string id = std::to_string(3 + i);
        const std::string number = std::to_string(500000 + i);
        write_text(dir / "users" / (id + ".xml"),
                   "<row><alias>" + id + "</alias><domain>1</domain><type>extensions</type><id>" + id + "</id></row>");
        write_text(dir / "user_alias" / (id + ".xml"), "<row><user>" + id + "</user><domain>1</domain><name>" +
                                                           number + "</name><display>" + number + "</display></row>");
        write_text(dir / "extensions" / (id + ".xml"), "<row><password>pw-" + number + "-Xy7</password></row>");
    }
    for (const char* table : {"users", "extensions"}) write_text(dir / table / "index.txt", std::to_string(count + 3));
    write_text(dir / "user_alias" / "index.txt", std::to_string(count + 4));
}

// The started server with the test data's domain 1 and a second domain 2,
// an administrator of each and the system administrator "admin".
class job_server {
public:
    explicit job_server(network_namespace& ns) : ns(ns) {}

    bool start(const std::function<void(const std::filesystem::path&)>& more = nullptr)
    {
        pbx.prepare = [more](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            add_second_domain(dir);
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>",
                              "<row><name>oadm</name><domain>2</domain><password>oth-Pw7x</password></row>"});
            if (more) more(dir);
        };
        return pbx.start_web(ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                     "</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation>"
                                     "<languages_web>en</languages_web>");
    }
    std::string jar(const std::string& who) const { return (pbx.folder.folder / (who + ".jar")).string(); }
    // A form post is answered by a redirect to its page: follow it.
    std::string curl(const std::string& who, const std::string& arguments)
    {
        return curl_with_jar(ns, jar(who), "-L " + arguments);
    }
    // Whether the sign-in page answered 200. The bound only tells an
    // answer from none: a page held for the whole job would wait minutes.
    bool sign_in_answers()
    {
        return ns.run("curl -s --max-time 30 -o /dev/null -w '%{http_code}' " + base + "/welcome.htm") == "200";
    }
    // Posts the list to the bulk page of the administrator's domain.
    std::string post_list(const std::string& who, const std::string& token, const std::string& list, const char* name)
    {
        const std::filesystem::path file = pbx.folder.folder / name;
        write_text(file, list);
        return curl(who, "-o /dev/null -F token=" + token + " -F addacc=true -F type= -F csv=\\<" + file.string() +
                             " " + base + "/dom_bulk.htm");
    }
    // The rows done so far by the domain's running job as the page shows
    // them; -1 once no job runs.
    int rows_done(const std::string& who, const std::string& page)
    {
        const std::string shown = curl(who, base + page);
        std::smatch progress;
        if (!std::regex_search(shown, progress, std::regex("id=\"import_done\">([0-9]+)</strong>"))) return -1;
        return std::stoi(progress[1]);
    }
    // Ticks the accounts write_accounts made and deletes them from the
    // account list, as its form posts them.
    std::string delete_ticked(const std::string& who, const std::string& token, int count)
    {
        std::string ticked;
        for (int i = 0; i < count; i++) ticked += (i ? "+" : "") + std::to_string(500000 + i);
        const std::filesystem::path body = pbx.folder.folder / "ticked.txt";
        write_text(body, "token=" + token + "&delete_selected=true&accounts=" + ticked);
        return curl(who, "-o /dev/null --data-binary @" + body.string() + " " + base + "/dom_accounts.htm");
    }
    // Row files of the table that hold the text.
    int rows_with(const std::string& table, const std::string& text) const
    {
        int found = 0;
        for (const std::string& row : pbx.table_rows(table))
            if (row.find(text) != std::string::npos) found++;
        return found;
    }

    network_namespace& ns;
    started_pbx pbx;
};

class long_list_import : public namespace_suite<long_list_import> {
public:
    static constexpr const char* namespace_tag = "longlist";

protected:
    // The three folders of 100,000 row files each are removed side by side:
    // one after the other they take minutes on a busy disk.
    void TearDown() override
    {
        server.pbx.server.stop();
        std::string folders;
        for (const char* table : {"users", "user_alias", "extensions"})
            folders += "rm -rf '" + (server.pbx.dir / table).string() + "' & ";
        if (!server.pbx.dir.empty()) std::system(("(" + folders + "wait)").c_str());
    }
    job_server server{*ns};
};

TEST_F(long_list_import, a_list_of_100000_is_read_to_its_end_and_sign_in_answers_throughout)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(server.start()) << read_text(server.pbx.log);
    const std::string token =
        log_in_for_token(server.ns, server.jar("dadm"), base, "dadm", "dom-Pw7x", "/dom_bulk.htm");
    ASSERT_FALSE(token.empty()) << read_text(server.pbx.log);
    constexpr int rows = 100000;

    const auto posted = clock_type::now();
    EXPECT_EQ(server.post_list("dadm", token, account_list(300000, rows), "accounts.csv"), "\n200");
    int unanswered = 0;
    int asked = 0;
    // The page is read every few tenths of a second until the list has
    // ended, the sign-in page asked for each time. The bound only guards
    // against a list that never ends.
    const bool ended = wait_until(
        [&] {
            asked++;
            if (!server.sign_in_answers()) unanswered++;
            return server.rows_done("dadm", "/dom_bulk.htm") < 0;
        },
        std::chrono::minutes(30), std::chrono::milliseconds(300));
    ASSERT_TRUE(ended) << "the list was not read within 30 minutes";
    std::printf("100000 rows in %.1f s; the sign-in page asked for %d times\n",
                seconds_between(posted, clock_type::now()), asked);
    EXPECT_EQ(unanswered, 0) << "of " << asked;

    // Every row was made, and the page says so.
    const std::string page = server.curl("dadm", base + "/dom_bulk.htm");
    EXPECT_EQ(page.find("id=\"import_cut\""), std::string::npos) << page;
    EXPECT_EQ(page.find("id=\"import_refusals\""), std::string::npos) << page;
    // The last rows reach the disk a moment after the page says the list ended.
    EXPECT_TRUE(wait_until([&] { return int(server.pbx.table_rows("user_alias").size()) == rows + 2; },
                           busy_machine_bound, std::chrono::milliseconds(200)))
        << server.pbx.table_rows("user_alias").size() << " alias rows on disk";
}

class long_jobs : public namespace_suite<long_jobs> {
public:
    static constexpr const char* namespace_tag = "longjobs";

protected:
    void TearDown() override { server.pbx.server.stop(); }

    // Starts the server with that many accounts besides the domain's two and
    // signs the domain administrator in on the account list: its form token,
    // empty when either failed.
    std::string start_with_accounts(int accounts)
    {
        if (!server.start([accounts](const std::filesystem::path& dir) { write_accounts(dir, accounts); }))
            return std::string();
        return log_in_for_token(server.ns, server.jar("dadm"), base, "dadm", "dom-Pw7x", "/dom_accounts.htm");
    }

    job_server server{*ns};
};

TEST_F(long_jobs, deleting_5000_ticked_accounts_leaves_the_sign_in_page_answering)
{
    REQUIRE_PEER("curl");
    constexpr int accounts = 5000;
    const std::string token = start_with_accounts(accounts);
    ASSERT_FALSE(token.empty()) << read_text(server.pbx.log);

    const auto posted = clock_type::now();
    const std::string answer = server.delete_ticked("dadm", token, accounts);
    const double answered = seconds_between(posted, clock_type::now());
    EXPECT_EQ(answer, "\n200");
    int unanswered = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            if (!server.sign_in_answers()) unanswered++;
            return server.rows_with("user_alias", "<name>50") == 0;
        },
        std::chrono::seconds(600), std::chrono::milliseconds(200)))
        << read_text(server.pbx.log);
    std::printf("5000 ticked accounts deleted in %.1f s, the form answered in %.3f s\n",
                seconds_between(posted, clock_type::now()), answered);
    EXPECT_EQ(unanswered, 0);
    // The two accounts not ticked stay; every row of the deleted ones went
    // (the last removals reach the disk a moment after the aliases').
    EXPECT_TRUE(wait_until(
        [&] { return server.pbx.table_rows("users").size() == 2u && server.pbx.table_rows("extensions").size() == 2u; },
        busy_machine_bound, std::chrono::milliseconds(200)))
        << server.pbx.table_rows("users").size() << " account rows, " << server.pbx.table_rows("extensions").size()
        << " extension rows on disk";
    EXPECT_EQ(server.rows_done("dadm", "/dom_accounts.htm"), -1);
}

// A deletion of ticked accounts that a stop cuts short is told after the
// restart as a deletion, on the account list that started it: how many
// accounts went and how many are still there; the bulk page, whose lists
// are sent again, says nothing of it.
TEST_F(long_jobs, a_deletion_a_stop_cut_short_is_told_as_a_deletion_on_the_account_list)
{
    REQUIRE_PEER("curl");
    constexpr int accounts = 5000;
    const std::string token = start_with_accounts(accounts);
    ASSERT_FALSE(token.empty()) << read_text(server.pbx.log);
    EXPECT_EQ(server.delete_ticked("dadm", token, accounts), "\n200");
    ASSERT_GT(server.rows_done("dadm", "/dom_accounts.htm"), 0)
        << "the deletion ended before the stop; the test needs a longer one";
    ASSERT_EQ(kill(server.pbx.server.pid, SIGTERM), 0);
    EXPECT_EQ(server.pbx.server.exit_code(std::chrono::seconds(30)), 0) << read_text(server.pbx.log);
    const int left = int(server.pbx.table_rows("users").size()) - 2;
    ASSERT_GT(left, 0);
    ASSERT_LT(left, accounts);
    std::printf("%d of %d ticked accounts deleted before the stop\n", accounts - left, accounts);

    ASSERT_TRUE(server.pbx.restart(server.ns) && wait_for_tcp_listener(server.ns, 8080))
        << read_text(server.pbx.log);
    std::filesystem::remove(server.jar("dadm"));
    ASSERT_FALSE(log_in_for_token(server.ns, server.jar("dadm"), base, "dadm", "dom-Pw7x", "/dom_accounts.htm").empty())
        << read_text(server.pbx.log);
    const std::string told = server.curl("dadm", base + "/dom_accounts.htm");
    std::smatch cut;
    ASSERT_TRUE(std::regex_search(told, cut,
                                  std::regex(R"(id="deletion_cut"[^>]*>([^<]*)\(<span id="deletion_cut_reason">([^<]*))"
                                             R"(</span>\): <strong id="deletion_done">([0-9]+)</strong>.*)"
                                             R"(id="deletion_total">([0-9]+)</strong> ([^<]*)<strong )"
                                             R"(id="deletion_not_done">([0-9]+)</strong> ([^<]*)</p>)")))
        << told;
    EXPECT_EQ(cut[1], "The deletion of the ticked accounts ended before its last account ");
    EXPECT_EQ(cut[2], "the server stopped");
    EXPECT_EQ(std::stoi(cut[3]), accounts - left);
    EXPECT_EQ(std::stoi(cut[4]), accounts);
    EXPECT_EQ(cut[5], "accounts were deleted; the other ");
    EXPECT_EQ(std::stoi(cut[6]), left);
    EXPECT_EQ(cut[7], "are still there. Tick them and delete them again.");
    EXPECT_EQ(told.find("Send those rows again"), std::string::npos) << told;
    const std::string bulk = server.curl("dadm", base + "/dom_bulk.htm");
    EXPECT_EQ(bulk.find("id=\"import_cut\""), std::string::npos) << bulk;
}

TEST_F(long_jobs, a_domain_deleted_while_its_list_is_read_leaves_no_row_and_frees_its_numbers)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(server.start()) << read_text(server.pbx.log);
    const std::string token = log_in_for_token(server.ns, server.jar("oadm"), base, "oadm%40other.example.test",
                                               "oth-Pw7x", "/dom_bulk.htm");
    ASSERT_FALSE(token.empty()) << read_text(server.pbx.log);
    EXPECT_EQ(server.post_list("oadm", token, account_list(400000, 30000), "other.csv"), "\n200");
    const int done = server.rows_done("oadm", "/dom_bulk.htm");
    ASSERT_GT(done, 0) << "the list ended before the domain was deleted; the test needs a longer one";

    // Ticked accounts go by a job of the domain too: while the list runs
    // their deletion is refused with its status and reason, nothing deleted.
    const std::string busy = server.ns.run(
        "curl -s --max-time 20 -u oadm:oth-Pw7x -w '\\n%{http_code}' -H 'Content-Type: "
        "application/json' --data '{\"type\":\"accounts\",\"action\":\"delete_selected\",\"selected\":\"400000\"}' " +
        base + "/rest/domain/other.example.test/domain_action");
    ASSERT_GT(server.rows_done("oadm", "/dom_bulk.htm"), 0) << "the list ended before the deletion was asked for";
    EXPECT_EQ(busy.substr(busy.rfind('\n') + 1), "409") << busy;
    EXPECT_NE(busy.find("another job of the domain is running"), std::string::npos) << busy;
    // The list's first account reaches the disk a moment after it is made:
    // it lands there, as a refused deletion leaves it.
    EXPECT_TRUE(wait_until([&] { return server.rows_with("user_alias", "<name>400000</name>") == 1; },
                           busy_machine_bound, std::chrono::milliseconds(100)));

    const std::string deleted = server.ns.run("curl -s --max-time 20 -u admin:" + super_password +
                                              " -X DELETE " + base + "/rest/system/domains/other.example.test");
    EXPECT_EQ(deleted, "true");
    // Every row that named the domain goes, in steps; none is made after.
    ASSERT_TRUE(wait_until(
        [&] {
            return server.rows_with("users", "<domain>2</domain>") == 0 &&
                   server.rows_with("user_alias", "<domain>2</domain>") == 0;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(200)))
        << read_text(server.pbx.log);
    EXPECT_TRUE(wait_until(
        [&] {
            return server.pbx.table_rows("extensions").size() == 2u &&
                   server.rows_with("domains", "other.example.test") == 0;
        },
        busy_machine_bound, std::chrono::milliseconds(200)))
        << read_text(server.pbx.log);

    // A number the deleted domain's list made is free for the other domain.
    const std::string own_token =
        log_in_for_token(server.ns, server.jar("dadm"), base, "dadm", "dom-Pw7x", "/dom_bulk.htm");
    ASSERT_FALSE(own_token.empty());
    EXPECT_EQ(server.post_list("dadm", own_token, account_list(400000, 1), "taken.csv"), "\n200");
    EXPECT_TRUE(server.pbx.wait_for_row_with("user_alias", "<name>400000</name>")) << read_text(server.pbx.log);
    EXPECT_EQ(server.rows_with("user_alias", "<domain>1</domain><name>400000</name>"), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
