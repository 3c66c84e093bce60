// A domain administrator's list of 100,000 new accounts posted at once to a
// started vantrel: while the list is read in steps, OPTIONS sent to the SIP
// port are answered, the sign-in page answers, and the list page shows how
// far the list has come; SIGTERM then ends the server in the middle of the
// list, the accounts made so far are whole in the table files, and after a
// restart the page names the rows made and those that were not. How soon
// each answer and the stop come are the figures of bench/account_import.sh
// and bench/domain_import.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
constexpr int list_rows = 100000;

// Sends OPTIONS one after another for the seconds given, each as its own
// transaction, and prints the answers, the unanswered requests (none within
// 30 s: an answer held for the list would wait minutes) and the longest
// wait for an answer in milliseconds.
const char* const options_prober = R"(import socket, sys, time
seconds = float(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(30)
port = s.getsockname()[1]
answered = unanswered = 0
longest = 0.0
end = time.monotonic() + seconds
i = 0
while time.monotonic() < end:
    i += 1
    request = ("OPTIONS sip:pbx.example.test SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bKprobe%d;rport\r\n"
               "From: <sip:probe@127.0.0.1>;tag=probe%d\r\n"
               "To: <sip:pbx.example.test>\r\n"
               "Call-ID: probe%d@127.0.0.1\r\n"
               "CSeq: 1 OPTIONS\r\n"
               "Max-Forwards: 70\r\n"
               "Content-Length: 0\r\n\r\n") % (port, i, i, i)
    sent = time.monotonic()
    s.sendto(request.encode(), ("127.0.0.1", 5060))
    try:
        while True:
            answer = s.recv(65535).decode(errors="replace")
            if ("probe%d@" % i) in answer:
                break
        answered += 1
        longest = max(longest, (time.monotonic() - sent) * 1000)
    except socket.timeout:
        unanswered += 1
    time.sleep(0.02)
print("answered %d unanswered %d longest %.1f" % (answered, unanswered, longest))
)";

class long_import : public namespace_suite<long_import> {
public:
    static constexpr const char* namespace_tag = "longimport";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>"});
        };
        return pbx.start_web(*ns, "<out_of_dialog_options>true</out_of_dialog_options>"
                                  "<pw_pass>not-empty-here</pw_pass><pnp_open_on_creation>false</pnp_open_on_creation>"
                                  "<languages_web>en</languages_web>");
    }
    std::string jar() const { return (pbx.folder.folder / "dadm.jar").string(); }
    // A form post is answered by a redirect to its page: follow it.
    std::string curl(const std::string& arguments) { return curl_with_jar(*ns, jar(), "-L " + arguments); }
    // Row files of a table of the working folder.
    int row_files(const std::string& table) const { return int(pbx.table_rows(table).size()); }

    started_pbx pbx;
};

TEST_F(long_import, a_list_of_100000_accounts_leaves_sip_the_pages_and_the_stop_answering)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in_for_token(*ns, jar(), base, "dadm", "dom-Pw7x", "/dom_bulk.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    const int accounts_before = row_files("users");

    std::string list = "type;alias;first_name;display_name;password\n";
    for (int i = 0; i < list_rows; i++) {
        const std::string number = std::to_string(300000 + i);
        list += "extensions;" + number + ";Load;Tester " + number + ";pw-" + number + "-Xy7\n";
    }
    const std::filesystem::path list_file = pbx.folder.folder / "accounts.csv";
    write_text(list_file, list);
    const std::filesystem::path prober = pbx.folder.folder / "prober.py";
    write_text(prober, options_prober);

    const auto posted = std::chrono::steady_clock::now();
    const std::string answer = curl("-o /dev/null -F token=" + token + " -F addacc=true -F type= -F csv=\\<" +
                                    list_file.string() + " " + base + "/dom_bulk.htm");
    EXPECT_EQ(answer, "\n200") << read_text(pbx.log);

    // The page shows the list in progress, as n of m rows.
    const std::string page = curl(base + "/dom_bulk.htm");
    std::smatch progress;
    ASSERT_TRUE(std::regex_search(page, progress,
                                  std::regex("id=\"import_done\">([0-9]+)</strong>.*id=\"import_total\">([0-9]+)<")))
        << page;
    EXPECT_GT(std::stoi(progress[1]), 0);
    EXPECT_LT(std::stoi(progress[1]), list_rows);
    EXPECT_EQ(std::stoi(progress[2]), list_rows);

    // SIP answers at once while the list is read.
    const std::string probed = ns->run("python3 " + prober.string() + " 4");
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(probed, figures, std::regex("answered ([0-9]+) unanswered ([0-9]+) longest ([0-9.]+)")))
        << probed;
    EXPECT_GT(std::stoi(figures[1]), 0) << probed;
    EXPECT_EQ(figures[2], "0") << probed;
    // The answer time itself (under 100 ms on an idle machine) is the bench's
    // figure (bench/account_import.sh): beside the other tests of a parallel
    // run it varies. What this test holds is that no answer waits for the list,
    // which took minutes when it ran in one go.
    std::printf("OPTIONS during the import: %s", probed.c_str());

    // So does the sign-in page.
    const std::string sign_in = ns->run("curl -s --max-time 30 -o /dev/null -w '%{http_code} %{time_total}' " + base +
                                        "/welcome.htm");
    EXPECT_EQ(sign_in.substr(0, 3), "200") << sign_in;
    std::printf("Sign-in page during the import: %s s\n", sign_in.c_str());

    // Still running: the stop comes in the middle of the list.
    const std::string later = curl(base + "/dom_bulk.htm");
    ASSERT_NE(later.find("id=\"import_progress\""), std::string::npos)
        << "the list ended before the stop; the test needs a longer one";
    const auto signalled = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(signalled - posted).count();
    ASSERT_EQ(kill(pbx.server.pid, SIGTERM), 0);
    // That the stop cut the list short, not waited for it, the page tells
    // after the restart.
    EXPECT_EQ(pbx.server.exit_code(std::chrono::seconds(60)), 0) << read_text(pbx.log);
    const double stop_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    std::printf("Stopped %.2f s after SIGTERM\n", stop_seconds);

    // Every account made before the stop is whole in the files: its
    // "users" row, its name and its extension row.
    const int made = row_files("users") - accounts_before;
    EXPECT_GT(made, 0);
    EXPECT_EQ(row_files("user_alias") - accounts_before, made);
    EXPECT_EQ(row_files("extensions") - accounts_before, made);
    std::printf("%d accounts made in %.1f s before the stop (%.0f rows/s)\n", made, seconds, made / seconds);

    // After a restart the list page tells the list was cut short: the rows
    // made, as many as the files hold, and the rows that were not.
    ASSERT_TRUE(pbx.restart(*ns) && wait_for_tcp_listener(*ns, 8080)) << read_text(pbx.log);
    ASSERT_FALSE(log_in_for_token(*ns, jar(), base, "dadm", "dom-Pw7x", "/dom_bulk.htm").empty()) << read_text(pbx.log);
    const std::string told = curl(base + "/dom_bulk.htm");
    std::smatch cut;
    ASSERT_TRUE(std::regex_search(
        told, cut,
        std::regex("id=\"import_cut_reason\">([^<]*)</span>.*id=\"import_made\">([0-9]+)</strong>.*"
                   "id=\"import_cut_total\">([0-9]+)</strong>.*id=\"import_not_made\">([0-9]+)</strong>")))
        << told;
    EXPECT_EQ(cut[1], "the server stopped");
    EXPECT_EQ(std::stoi(cut[2]), made);
    EXPECT_EQ(std::stoi(cut[3]), list_rows);
    EXPECT_EQ(std::stoi(cut[4]), list_rows - made);
    EXPECT_EQ(told.find("id=\"import_progress\""), std::string::npos) << told;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
