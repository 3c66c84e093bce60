// A domain archive of many extensions PUT over REST into a second domain
// of a started vantrel whose first domain already holds three of the
// archive's numbers: the PUT is answered at once with 202 and the import's
// progress, the sign-in page answers while the archive is read in steps
// (how soon is the figure of bench/domain_import.sh), and the import's status ends naming what it made and each
// taken number it left out, with the accounts whole in the table files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string status_path = "/rest/system/domains/target.example.test/import";
// Twenty steps and more. The whole 80,000 accounts a request may carry are
// bench/domain_import.sh's: read in about a minute, they leave 240,000 row
// files, whose removal alone takes minutes on a busy disk.
constexpr int archive_accounts = 10000;
constexpr int first_number = 400000;
// Numbers of the archive the first domain holds.
const int taken_numbers[] = {first_number + 17, first_number + archive_accounts / 2, first_number + archive_accounts - 1};
const std::string maker = std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/domain_archive_maker.py";
const std::string history_mark = "HISTORY-OF-OLD-PASSWORDS-7";

// Asks for the sign-in page one request after another until the stop file
// appears; prints the answers, the failures (none within 30 s: a page held
// for the whole import would wait minutes) and the longest wait in seconds.
const char* const sign_in_prober = R"(import os, sys, time, urllib.request
stop_file = sys.argv[1]
answered = failed = 0
longest = 0.0
while not os.path.exists(stop_file):
    sent = time.monotonic()
    try:
        urllib.request.urlopen("http://127.0.0.1:8080/welcome.htm", timeout=30).read()
        answered += 1
        longest = max(longest, time.monotonic() - sent)
    except Exception:
        failed += 1
    time.sleep(0.05)
print("answered %d failed %d longest %.3f" % (answered, failed, longest))
)";

class domain_archive_import : public namespace_suite<domain_archive_import> {
public:
    static constexpr const char* namespace_tag = "archiveimport";

protected:
    void TearDown() override
    {
        prober.stop();
        pbx.server.stop();
    }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-pw</password></row>"});
            add_second_domain(dir, "target.example.test");
            // The first domain's accounts 10, 11, ... hold the taken numbers.
            int id = 10;
            for (int number : taken_numbers) {
                const std::string row = std::to_string(id);
                write_text(dir / "users" / (row + ".xml"),
                           "<row><alias>" + row + "</alias><domain>1</domain><type>extensions</type><id>" + row +
                               "</id></row>");
                write_text(dir / "user_alias" / (row + ".xml"), "<row><user>" + row + "</user><domain>1</domain><name>" +
                                                                    std::to_string(number) + "</name></row>");
                // The trace of old passwords is a secret, though kept in the
                // clear in the row file.
                write_text(dir / "extensions" / (row + ".xml"),
                           "<row><mb_type>email</mb_type><sip_hist>" + history_mark + "</sip_hist></row>");
                id++;
            }
            write_table_rows(dir, "adrbook",
                             {"<row><domain>1</domain><first>Ada</first><name>Lovelace</name>"
                              "<number>5550100</number></row>"});
            for (const char* table : {"users", "user_alias", "extensions"})
                write_text(dir / table / "index.txt", std::to_string(id));
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><languages_web>en</languages_web>");
    }
    std::string rest(const std::string& arguments) const
    {
        return ns->run("curl -s --max-time 120 -u sysadm:sys-pw -w '\\n%{http_code}' " + arguments);
    }
    static std::string status_of(const std::string& output) { return output.substr(output.rfind('\n') + 1); }
    static std::string body_of(const std::string& output) { return output.substr(0, output.rfind('\n')); }
    static int number_in(const std::string& json, const std::string& name)
    {
        std::smatch found;
        if (!std::regex_search(json, found, std::regex("\"" + name + "\":([0-9]+)"))) return -1;
        return std::stoi(found[1]);
    }
    // The row files of a table, counted by name: reading 80,000 of them
    // would take longer than the import.
    int row_files(const std::string& table) const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / table))
            if (entry.path().extension() == ".xml") count++;
        return count;
    }

    started_pbx pbx;
    peer_process prober;
};

TEST_F(domain_archive_import, an_archive_of_many_accounts_comes_in_steps_and_the_answer_names_the_taken_numbers)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::map<std::string, int> files_before = {
        {"users", row_files("users")}, {"user_alias", row_files("user_alias")}, {"extensions", row_files("extensions")}};
    const std::filesystem::path archive = pbx.folder.folder / "domain.tar";
    ASSERT_TRUE(run_quietly("python3 " + maker + " " + std::to_string(archive_accounts) + " " +
                            std::to_string(first_number) + " " + archive.string()));
    const std::filesystem::path stop_file = pbx.folder.folder / "prober.stop";
    const std::filesystem::path script = pbx.folder.folder / "prober.py";
    write_text(script, sign_in_prober);
    ASSERT_TRUE(prober.start({"ip", "netns", "exec", ns->name, "python3", script.string(), stop_file.string()},
                             (pbx.folder.folder / "prober.txt").string(), std::string()));

    // The domain's own settings, the accounts, the trunk and the dial plan.
    const int records = archive_accounts + 3;
    const auto put_at = std::chrono::steady_clock::now();
    const std::string started = rest("-X PUT --data-binary @" + archive.string() + " " + base +
                                     "/rest/system/domains/target.example.test");
    ASSERT_EQ(status_of(started), "202") << started << read_text(pbx.log);
    EXPECT_NE(started.find("\"state\":\"running\""), std::string::npos) << started;
    EXPECT_EQ(number_in(started, "total"), records) << started;
    EXPECT_LT(number_in(started, "done"), records) << started;
    // A second archive for the domain waits for the first.
    EXPECT_EQ(status_of(rest("-X PUT --data-binary @" + archive.string() + " " + base +
                             "/rest/system/domains/target.example.test")),
              "409");

    std::string status;
    int seen_done = -1;
    bool advanced = false;
    ASSERT_TRUE(wait_until(
        [&] {
            status = body_of(rest(base + status_path));
            const int done = number_in(status, "done");
            if (seen_done >= 0 && done > seen_done) advanced = true;
            seen_done = done;
            return status.find("\"state\":\"running\"") == std::string::npos;
        },
        std::chrono::minutes(10), std::chrono::milliseconds(500)))
        << status;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - put_at).count();
    write_text(stop_file, "");
    EXPECT_EQ(prober.exit_code(std::chrono::seconds(20)), 0);
    const std::string probed = read_text(pbx.folder.folder / "prober.txt");

    EXPECT_TRUE(advanced) << "the status showed the rows done growing";
    EXPECT_NE(status.find("\"state\":\"finished\""), std::string::npos) << status;
    EXPECT_EQ(number_in(status, "done"), records) << status;
    EXPECT_EQ(number_in(status, "made"), records - 3) << status;
    EXPECT_EQ(number_in(status, "refused"), 3) << status;
    for (int number : taken_numbers) {
        const std::string text = std::to_string(number);
        EXPECT_NE(status.find("{\"row\":\"" + text + "\",\"reason\":\"the number " + text + " is already taken"),
                  std::string::npos)
            << text << " " << status;
    }

    // The sign-in page answered throughout (an import in one piece left it
    // unanswered for minutes).
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(probed, figures, std::regex("answered ([0-9]+) failed ([0-9]+) longest ([0-9.]+)")))
        << probed;
    EXPECT_GT(std::stoi(figures[1]), 10) << probed;
    EXPECT_EQ(figures[2], "0") << probed;
    std::printf("%d records in %.1f s (%.0f a second); sign-in page: %s", records, seconds, records / seconds,
                probed.c_str());

    // Every account made is whole in the files: its row, its name and its
    // extension, each once; the last made names the target and its dial plan.
    const int made = archive_accounts - 3;
    for (const auto& [table, before] : files_before) EXPECT_EQ(row_files(table), before + made) << table;
    const int last_id = std::stoi(read_text(pbx.dir / "users" / "index.txt")) - 1;
    const std::string last = read_text(pbx.dir / "users" / (std::to_string(last_id) + ".xml"));
    EXPECT_NE(last.find("<domain>2</domain>"), std::string::npos) << last;
    EXPECT_TRUE(std::regex_search(last, std::regex("<dial_plan>[0-9]+</dial_plan>"))) << last;

    // The first domain's archive, made without passphrase, holds no secret:
    // not the trace of its extensions' old passwords either.
    const std::filesystem::path first = pbx.folder.folder / "first.tar";
    ASSERT_EQ(status_of(rest("-o " + first.string() + " " + base + "/rest/system/domains/pbx.example.test")), "200");
    const std::string first_bytes = read_text(first);
    ASSERT_NE(first_bytes.find("domain.xml"), std::string::npos);
    ASSERT_NE(first_bytes.find("Lovelace"), std::string::npos);
    EXPECT_EQ(first_bytes.find(history_mark), std::string::npos);
    // The trace is named only as left out, with no value.
    EXPECT_EQ(first_bytes.find("<sip_hist>"), std::string::npos);

    // Read into the target twice: the second import adds nothing the first
    // made, and names the address book entry as already there, not refused.
    // The target's book as its REST resource lists it.
    const auto entries_in_target = [&] {
        const std::string book = rest(base + "/rest/domain/target.example.test/adrbook");
        int count = 0;
        for (size_t at = book.find("5550100"); at != std::string::npos; at = book.find("5550100", at + 1)) count++;
        return count;
    };
    const std::string put_first = "-X PUT --data-binary @" + first.string() + " " + base +
                                  "/rest/system/domains/target.example.test";
    // The first time the domain's shipped button lists are there already
    // (named so, no failure); the entry and the extensions 40 and 41 (short
    // numbers, which each domain may have) are made.
    const std::string once = rest(put_first);
    ASSERT_EQ(status_of(once), "200") << once;
    EXPECT_NE(once.find("\"button list agent\""), std::string::npos) << once;
    EXPECT_EQ(once.substr(0, once.find("\"made_rows\"")).find("address book entry"), std::string::npos) << once;
    EXPECT_EQ(entries_in_target(), 1);
    const std::string twice = rest(put_first);
    ASSERT_EQ(status_of(twice), "200") << twice;
    EXPECT_EQ(entries_in_target(), 1);
    EXPECT_NE(twice.find("\"address book entry Ada Lovelace 5550100\",\"40\",\"41\"]"), std::string::npos) << twice;
    // The second time nothing is made and nothing counted as made: every
    // record but the three refused numbers is there already, the domain's
    // own settings among them.
    EXPECT_EQ(number_in(twice, "made"), 0) << twice;
    EXPECT_NE(twice.find("\"made_rows\":[]"), std::string::npos) << twice;
    EXPECT_EQ(number_in(twice, "already_there"), number_in(twice, "total") - 3) << twice;
    EXPECT_NE(twice.find("\"the domain's own settings\""), std::string::npos) << twice;
    // The first time the count of records made is that of the records it
    // names, the address book entry among them.
    std::smatch named;
    ASSERT_TRUE(std::regex_search(once, named, std::regex("\"made_rows\":\\[([^\\]]*)\\]"))) << once;
    const std::string made_names = named[1];
    EXPECT_EQ(number_in(once, "made"), int(std::count(made_names.begin(), made_names.end(), '"') / 2)) << once;
    EXPECT_NE(made_names.find("\"address book entry Ada Lovelace 5550100\""), std::string::npos) << once;
    // The long numbers the first domain holds are refused alike both times,
    // as failures.
    EXPECT_EQ(number_in(twice, "refused"), 3) << twice;
    EXPECT_EQ(number_in(once, "refused"), 3) << once;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
