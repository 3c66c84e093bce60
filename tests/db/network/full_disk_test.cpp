// The started vantrel on a full disk: its working folder is a tmpfs of a
// megabyte in a mount namespace of the test's own, filled to the last page
// once the server runs. Each face that changes a row refuses honestly: the
// account form says the change was not saved, REST answers 500 with an error,
// while a new binding (soft state the phone repeats) is answered 200 and, as
// a call record, waits in memory and lands once space comes back. The table files stay the
// previous, whole versions, and the log names the file and the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string base = "http://127.0.0.1:8080";
const std::string admin = "dadm";
const std::string admin_password = "dom-Pw7x";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"full disk\">\n" + steps +
           "</scenario>\n";
}

// Adds zeros to the file until the file system has no page left; true when
// it ended for lack of space.
bool fill_to_the_last_page(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 0);
    ssize_t written = 0;
    do {
        written = ::write(fd, block.data(), block.size());
    } while (written > 0);
    const bool full = written < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

// Every regular file below the folder but the filler, with its content, so
// that a later look can tell whether any byte changed.
// A file the writer removes while the folder is read is passed over.
std::vector<std::pair<std::string, std::string>> files_below(const std::filesystem::path& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().lexically_relative(folder).string();
        std::error_code gone;
        if (entry->is_regular_file(gone) && !gone && name != "filler")
            files.emplace_back(name, read_text(entry->path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool temporary_name(const std::string& name)
{
    return name.find(".tmp-") != std::string::npos;
}

// The folder as it lies between two write rounds: a round that fails on the
// full disk holds its temporary file until it gives up and removes it, and
// the retries start such rounds again. The files of a listing without any
// temporary one (none once the bound passed: one was left behind).
std::vector<std::pair<std::string, std::string>> settled_files_below(const std::filesystem::path& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    const auto settled = [&] {
        files = files_below(folder);
        return std::none_of(files.begin(), files.end(), [](const auto& file) { return temporary_name(file.first); });
    };
    static_cast<void>(wait_until(settled, std::chrono::seconds(30), std::chrono::milliseconds(20)));
    return files;
}

// The server keeps the old content of a file it replaced under a temporary
// name until its writer is idle; removing it frees pages on the full disk,
// where a later write would then land.
bool replaced_content_kept(const std::filesystem::path& folder)
{
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error))
        if (temporary_name(entry->path().filename().string())) return true;
    return false;
}

// Fills the disk for good: whenever the writer freed pages by removing old
// content after the filler took the last one, the filler takes them too,
// until no old content is left that could free any.
bool fill_for_good(const std::filesystem::path& folder)
{
    for (int round = 0; round < 20; ++round) {
        if (!fill_to_the_last_page(folder / "filler")) return false;
        if (!wait_until([&] { return !replaced_content_kept(folder); }, std::chrono::seconds(30))) return false;
        if (!fill_to_the_last_page(folder / "filler")) return false;
        if (!replaced_content_kept(folder)) return true;
    }
    return false;
}

// The names of the files that were added, removed or changed between two
// looks, so that a failure says which write landed.
std::vector<std::string> changed_files(const std::vector<std::pair<std::string, std::string>>& before,
                                       const std::vector<std::pair<std::string, std::string>>& after)
{
    std::vector<std::pair<std::string, std::string>> differing;
    std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(),
                                  std::back_inserter(differing));
    std::vector<std::string> names;
    for (const auto& entry : differing)
        if (names.empty() || names.back() != entry.first) names.push_back(entry.first);
    return names;
}

class full_disk : public namespace_suite<full_disk> {
public:
    static constexpr const char* namespace_tag = "fulldisk";

    // The mount namespace comes first, so that the network namespace's own
    // mount lives and dies in it too.
    static void SetUpTestSuite()
    {
        mounts_private = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        namespace_suite<full_disk>::SetUpTestSuite();
    }

protected:
    void TearDown() override
    {
        carrier.stop();
        pbx.server.stop();
        if (mounted) umount2(pbx.dir.c_str(), MNT_DETACH);
    }

    // The server on a small tmpfs (its start takes some 400 kB of the
    // megabyte), with a domain administrator, a trunk to a sipp carrier and
    // the dial plan that reaches it, and bindings saved across restarts.
    bool start()
    {
        pbx.dir = pbx.folder.folder / "pbx";
        std::filesystem::create_directories(pbx.dir);
        mounted = mount("tmpfs", pbx.dir.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
        if (!mounted) return false;
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_table_rows(dir, "admins",
                             {"<row><name>" + admin + "</name><domain>1</domain><password>" + admin_password +
                              "</password></row>"});
            write_table_rows(dir, "trunks",
                             {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                              "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            write_office_dial_plan(dir, {1});
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><save_registration>true</save_registration>"
                                  "<pnp_open_on_creation>false</pnp_open_on_creation>");
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // sipp in the namespace with the scenario's steps; true when it ran them
    // all as written.
    bool run_sipp(const std::string& name, const std::string& steps, const std::string& options)
    {
        write_text(file(name + ".xml"), scenario(steps));
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    file(name + ".xml") + " -t u1 -i 127.0.0.1 " + options + " -au 40 -ap secret40-Xq" +
                                    sipp_auth_uri_option(steps) + " -m 1 -nostdin -timeout 30s -timeout_error >" +
                                    file(name + "_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Extension 40 calls out through the carrier, which answers; the caller
    // hangs up after a second.
    bool call_out()
    {
        const std::string carrier_steps =
            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer()) +
            "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", "");
        write_text(file("carrier.xml"), scenario(carrier_steps));
        if (!carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file("carrier.xml"), "-t", "u1", "-i",
                            "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6100", "-m", "1", "-nostdin",
                            "-timeout", "25s", "-timeout_error"},
                           file("carrier_out.txt"), file("carrier_err.txt")))
            return false;
        const std::string uri = "sip:914155550123@pbx.example.test";
        const std::string from = "<sip:40@pbx.example.test>";
        const std::string to = "<" + uri + ">";
        const std::string steps =
            sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
            sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
            sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) +
            sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
            sipp_request("ACK", uri, from, to, 2, true, false, false) + "  <pause milliseconds=\"1000\"/>\n" +
            sipp_request("BYE", uri, from, to, 3, true, false, false) + sipp_recv(200);
        return run_sipp("caller", steps, "-p 5072 -mi 127.0.0.1 -mp 6000");
    }

    inline static bool mounts_private = false;
    started_pbx pbx;
    peer_process carrier;
    bool mounted = false;
};

TEST_F(full_disk, every_face_refuses_and_the_files_stay_whole)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(mounts_private) << "no mount namespace of the test's own";
    ASSERT_TRUE(start()) << pbx.report();
    const std::string jar = file("admin.jar");
    const std::string token = log_in_for_token(*ns, jar, base, admin, admin_password, "/dom_account.htm?id=1");
    ASSERT_FALSE(token.empty()) << pbx.report();
    ASSERT_TRUE(fill_for_good(pbx.dir)) << pbx.report();
    // Nothing lands from here on: what every file must still hold at the end.
    const auto before = settled_files_below(pbx.dir);

    struct face {
        const char* name;
        // The refusal as the client sees it; empty when the face answered
        // as if the change were stored.
        std::function<std::string()> refusal;
    };
    const face faces[] = {
        {"account form",
         [&] {
             const std::string page = curl_with_jar(
                 *ns, jar, "-L --data 'token=" + token + "&editaccount=true&display_name=Changed' " + base + "/dom_account.htm");
             const size_t notice = page.find("id=\"write_refused\"");
             if (notice == std::string::npos) return std::string();
             return page.substr(notice, page.find("</p>", notice) - notice);
         }},
        {"REST write",
         [&] {
             const std::string answer =
                 ns->run("curl -s --max-time 20 -u " + admin + ":" + admin_password +
                         " -w '\\n%{http_code}' -X POST -H 'Content-Type: application/json' --data '{\"dnd\":\"true\"}' " +
                         base + "/rest/domain/pbx.example.test/user_settings/40");
             return answer.find("\"error\"") != std::string::npos && answer.substr(answer.rfind('\n') + 1) == "500"
                        ? answer
                        : std::string();
         }},
        {"REGISTER",
         [&] {
             const std::string aor = "<sip:40@pbx.example.test>";
             const std::string steps =
                 sipp_request("REGISTER", "sip:pbx.example.test", aor, aor, 1, false, false, false) +
                 sipp_recv(401, false, true) +
                 sipp_request("REGISTER", "sip:pbx.example.test", aor, aor, 2, false, true, false) + sipp_recv(200);
             if (!run_sipp("register", steps, "-p 5074")) return std::string();
             const bool refused = wait_until(
                 [&] { return read_text(pbx.log).find("Could not write registrations/") != std::string::npos; },
                 seconds(10));
             return refused && pbx.table_rows("registrations").empty() ? std::string("kept in memory") : std::string();
         }},
        {"call record",
         [&] {
             if (!call_out()) return std::string();
             // The call went through; its record stays in memory, not on the
             // full disk, until the retry below.
             const bool refused = wait_until(
                 [&] { return read_text(pbx.log).find("Could not write cdre/") != std::string::npos; }, seconds(10));
             return refused && pbx.table_rows("cdre").empty() ? std::string("kept in memory") : std::string();
         }},
    };
    for (const face& f : faces) {
        const std::string refusal = f.refusal();
        EXPECT_FALSE(refusal.empty()) << f.name << " answered as if stored\n" << pbx.report();
    }

    // Every file is the previous version, whole, and no file was added: not
    // a row, not a temporary one. The log says which file and why.
    EXPECT_EQ(changed_files(before, settled_files_below(pbx.dir)), std::vector<std::string>{}) << pbx.report();
    EXPECT_NE(read_text(pbx.log).find("No space left on device"), std::string::npos) << pbx.report();

    // With space back, the kept binding and call records land without
    // another request.
    std::filesystem::remove(pbx.dir / "filler");
    EXPECT_TRUE(wait_until(
        [&] {
            return pbx.table_rows("cdre").size() == 1 && pbx.table_rows("cdrt").size() == 1 &&
                   pbx.table_rows("registrations").size() == 1;
        },
        seconds(30), milliseconds(200)))
        << pbx.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
