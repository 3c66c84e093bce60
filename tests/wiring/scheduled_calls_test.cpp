// Scheduled calls and account lists through the started vantrel. Wake-up
// times stored with two extensions in two time zones ring their registered
// sipp phones once the zone's clock shows the minute; the one refused is
// reported to an action-URL sink (Python's http.server) and by mail to an
// aiosmtpd sink. A caller outside an extension's "pcall" list is refused, and
// a caller whose "disturb" list names an extension in do-not-disturb rings it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string server_address = "127.0.0.1:5060";

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

int64_t unix_seconds()
{
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// The exit status of the peer once it has ended within the bound; -1 when it
// is still running or did not exit normally.
int exit_status(peer_process& peer, milliseconds bound)
{
    int status = -1;
    wait_until(
        [&] {
            int raw = 0;
            if (peer.pid <= 0 || waitpid(peer.pid, &raw, WNOHANG) != peer.pid) return false;
            peer.pid = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        },
        bound, milliseconds(200));
    return status;
}

// A phone of the extension: registered with a contact on the port, and a sipp
// answering one INVITE there with the steps given (messages traced).
class phones_fixture : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (work / name).string(); }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(work / (name + ".xml"), scenario(name, steps));
        return file(name + ".xml");
    }

    bool register_phone(const network_namespace& ns, const std::string& extension, const std::string& password,
                        const std::string& contact_port)
    {
        const std::string steps = register_steps(extension, contact_port);
        const std::string command = "timeout 20 ip netns exec " + ns.name + " sipp " + server_address + " -sf " +
                                    write_scenario("register" + extension, steps) +
                                    " -t u1 -i 127.0.0.1 -p " + std::to_string(std::stoi(contact_port) + 100) +
                                    " -au " + extension + " -ap " + password +
                                    " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    file("register" + extension + "_out.txt") + " 2>&1";
        return std::system(command.c_str()) == 0;
    }

    bool start_phone(const network_namespace& ns, peer_process& phone, const std::string& name,
                     const std::string& port, const std::string& steps, const std::string& timeout)
    {
        return phone.start({"ip", "netns", "exec", ns.name, "sipp", "-sf", write_scenario(name, steps), "-t", "u1",
                            "-i", "127.0.0.1", "-p", port, "-mi", "127.0.0.1", "-mp",
                            std::to_string(std::stoi(port) + 1000), "-m", "1", "-nostdin", "-timeout", timeout,
                            "-timeout_error", "-trace_msg", "-message_file", file(name + "_messages.txt"),
                            "-trace_err", "-error_file", file(name + "_errors.txt")},
                           file(name + "_out.txt"), file(name + "_err.txt"));
    }

    std::string report(std::initializer_list<const char*> names)
    {
        std::string text;
        for (const char* name : names) text += std::string("--- ") + name + "\n" + read_text(file(name));
        return text + "--- log\n" + read_text(server_log);
    }

    // Where the scenarios and the peers' files go, and what the server logs.
    std::filesystem::path work;
    std::filesystem::path server_log;
};

class scheduled_calls : public phones_fixture {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("schedcalls");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_NAMESPACE(*ns);
        work = pbx.folder.folder;
        // Where start() has the server write its log.
        server_log = pbx.folder.folder / "log.txt";
    }

    static network_namespace* ns;
    inline static std::filesystem::path scripts;
    started_pbx pbx;
};

network_namespace* scheduled_calls::ns = nullptr;

// 40 (Berlin) answers its wake-up call; 41 (New York) refuses it, which
// reaches the desk by the action URL and by mail. Both times are the same
// next minute, each written in its own zone's clock.
TEST_F(scheduled_calls, wake_up_rings_in_each_zone_then_and_a_refused_one_is_reported)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    REQUIRE_PEER("date");
    std::filesystem::create_directories(pbx.folder.folder);
    // At least half a minute before the wake-up minute, so that the phones
    // are registered before it falls due.
    ASSERT_TRUE(wait_until([] { return unix_seconds() % 60 <= 30; }, seconds(35)));
    const int64_t minute_start = unix_seconds() / 60 * 60 + 60;
    const auto clock_in = [&](const char* zone) {
        std::string text = command_output("TZ=" + std::string(zone) + " date -d @" + std::to_string(minute_start) +
                                          " +%-H:%M");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    };
    const std::string berlin = clock_in("Europe/Berlin");
    const std::string new_york = clock_in("America/New_York");
    ASSERT_NE(berlin, new_york);

    peer_process http, smtp;
    ASSERT_TRUE(start_ready_peer(http, ns->name,
                                 {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8092", file("http.jsonl")},
                                 file("http.out")));
    ASSERT_TRUE(start_ready_peer(smtp, ns->name,
                                 {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2526", file("smtp.jsonl")},
                                 file("smtp.out")));
    pbx.prepare = [&](const std::filesystem::path& dir) {
        // The built-in files hold the zone table the clocks are read in.
        std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                   dir / "vantrel.dat");
        add_row_columns(dir / "extensions/1.xml", "<wakeup>" + berlin + "</wakeup><tz>Europe/Berlin</tz>");
        add_row_columns(dir / "extensions/2.xml", "<wakeup>" + new_york +
                                                      "</wakeup><tz>America/New_York</tz>"
                                                      "<wakeup_fail_email>Desk &lt;desk@example.test&gt;"
                                                      "</wakeup_fail_email>");
        add_row_columns(dir / "domains/1.xml",
                        "<acturl_missedwakeup>{&quot;url&quot;:&quot;http://127.0.0.1:8092/missed?room=41&quot;}"
                        "</acturl_missedwakeup>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<email_smtp>127.0.0.1:2526</email_smtp><smtp_starttls>false</smtp_starttls>"
                               "<email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                               "<log_event_app>9</log_event_app><pw_pass>not-empty-here</pw_pass>"))
        << read_text(pbx.log);
    ASSERT_TRUE(register_phone(*ns, "40", "secret40-Xq", "5070")) << read_text(file("register40_out.txt"));
    ASSERT_TRUE(register_phone(*ns, "41", "secret41-Zw", "5071")) << read_text(file("register41_out.txt"));

    // 40 answers a call whose caller is the wake-up service; 41 refuses.
    const std::string answers = R"(
  <recv request="INVITE">
    <action>
      <ereg regexp="sip:wakeup@pbx.example.test" search_in="hdr" header="From:" check_it="true" assign_to="who"/>
      <log message="[$who]"/>
    </action>
  </recv>
)" + sipp_answer_in_dialog("180 Ringing", "40", "") +
                                sipp_answer_in_dialog("200 OK", "40", sipp_pcmu_offer()) + "  <recv request=\"ACK\"/>\n";
    const std::string refuses = "  <recv request=\"INVITE\"/>\n" +
                                sipp_answer_in_dialog("480 Temporarily Unavailable", "41", "") +
                                "  <recv request=\"ACK\"/>\n";
    peer_process phone40, phone41;
    ASSERT_TRUE(start_phone(*ns, phone40, "phone40", "5070", answers, "150s"));
    ASSERT_TRUE(start_phone(*ns, phone41, "phone41", "5071", refuses, "150s"));

    const std::initializer_list<const char*> files = {"phone40_messages.txt", "phone40_errors.txt",
                                                      "phone41_messages.txt", "http.jsonl", "smtp.jsonl"};
    EXPECT_EQ(exit_status(phone40, seconds(130)), 0) << report(files);
    // Not before the minute its clock shows.
    EXPECT_GE(unix_seconds(), minute_start);
    EXPECT_EQ(exit_status(phone41, seconds(30)), 0) << report(files);

    // The desk hears of the refused call: the action URL, then the mail.
    ASSERT_TRUE(wait_until([&] { return read_text(file("http.jsonl")).find("/missed?room=41") != std::string::npos; },
                           seconds(20)))
        << report(files);
    ASSERT_TRUE(wait_until([&] { return read_text(file("smtp.jsonl")).find("desk@example.test") != std::string::npos; },
                           seconds(20)))
        << report(files);
    // Python's email package reads the message the sink took.
    const std::string mail =
        command_output("/usr/bin/python3 " + (scripts / "mail_check.py").string() + " " + file("smtp.jsonl"));
    EXPECT_NE(mail.find("subject=Wakeup service: 41@pbx.example.test did not answer the wakeup call."),
              std::string::npos)
        << mail;
    EXPECT_NE(mail.find("rcpt=desk@example.test"), std::string::npos) << mail;
    EXPECT_EQ(count_of(mail, "message="), 1) << mail;
    EXPECT_EQ(count_of(read_text(file("http.jsonl")), "/missed"), 1) << report(files);
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Wakeup call for 40@pbx.example.test"), std::string::npos);
    EXPECT_NE(log.find("Wakeup call for 41@pbx.example.test"), std::string::npos);
    // Each time rang once: both are cleared in the stored rows.
    ASSERT_TRUE(wait_until(
        [&] {
            for (int row : {1, 2})
                if (read_text(pbx.dir / "extensions" / (std::to_string(row) + ".xml")).find("<wakeup>") !=
                    std::string::npos)
                    return false;
            return true;
        },
        seconds(10)))
        << read_text(pbx.dir / "extensions/1.xml") << read_text(pbx.dir / "extensions/2.xml");
}

class account_lists : public phones_fixture {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("acctlists"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }

    static network_namespace* ns;
};

network_namespace* account_lists::ns = nullptr;

// 40 calls 41, whose phone refuses every call it gets with 486: whether the
// phone saw the INVITE tells whether the lists let 40 through.
TEST_F(account_lists, pcall_refuses_callers_it_does_not_name_and_disturb_breaks_through_do_not_disturb)
{
    REQUIRE_PEER("sipp");
    const struct {
        const char* name;
        const char* row40;  // columns of 40's extension row
        const char* row41;
        int answer;  // the final answer 40 gets
        bool rings;  // whether 41's phone sees the call
    } cases[] = {
        {"pcall_without_40", "", "<pcall>42 5*</pcall>", 403, false},
        {"pcall_with_40", "", "<pcall>42 40</pcall>", 486, true},
        {"dnd", "", "<dnd>true</dnd>", 486, false},
        {"dnd_disturb_41", "<disturb>41</disturb>", "<dnd>true</dnd>", 486, true},
        {"dnd_disturb_other", "<disturb>30-39</disturb>", "<dnd>true</dnd>", 486, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        started_pbx server;
        std::filesystem::create_directories(server.folder.folder);
        // 41's mailbox is switched off, so that nothing takes a refused call.
        server.prepare = [&](const std::filesystem::path& dir) {
            add_row_columns(dir / "extensions/1.xml", c.row40);
            add_row_columns(dir / "extensions/2.xml", std::string(c.row41) + "<mb_enable>false</mb_enable>");
        };
        // A refused call ends in the refusal: no callback is offered.
        ASSERT_TRUE(server.start(*ns, "<log_event_app>9</log_event_app><pw_pass>not-empty-here</pw_pass>"
                                      "<camp_enabled>false</camp_enabled>"))
            << read_text(server.log);
        work = server.folder.folder;
        server_log = server.log;
        ASSERT_TRUE(register_phone(*ns, "41", "secret41-Zw", "5071")) << read_text(file("register41_out.txt"));
        peer_process phone41;
        ASSERT_TRUE(start_phone(*ns, phone41, "phone41", "5071",
                                "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("486 Busy Here", "41", "") +
                                    "  <recv request=\"ACK\"/>\n",
                                "30s"));

        sipp_caller caller;
        caller.offer = sipp_pcmu_offer();
        const std::string steps = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) +
                                  sipp_recv(c.answer) + caller.request("ACK", 2, true, 5);
        const std::string command = "timeout 30 ip netns exec " + ns->name + " sipp " + server_address + " -sf " +
                                    write_scenario("caller", steps) +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq" +
                                    sipp_auth_uri_option(steps) + " -m 1 -nostdin -timeout 20s -timeout_error >" +
                                    file("caller_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << report({"caller_out.txt", "phone41_messages.txt"});
        if (c.rings)
            EXPECT_EQ(exit_status(phone41, seconds(10)), 0) << report({"phone41_messages.txt", "phone41_errors.txt"});
        else
            EXPECT_EQ(read_text(file("phone41_messages.txt")).find("INVITE sip:"), std::string::npos)
                << report({"phone41_messages.txt"});
        phone41.stop(SIGKILL);
        server.server.stop();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
