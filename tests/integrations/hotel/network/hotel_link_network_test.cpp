// The hotel link of a started vantrel against a hotel system in Python:
// check-out and check-in of extension 201 acknowledged first and carried
// out (dial plan, mailbox, the phone told to reboot), a frame with a wrong
// LRC left unanswered, the do-not-disturb and room-cleaned star codes and an
// outside call reported in frames with right LRCs, and the link back after the hotel
// system restarts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"

#ifndef VANTREL_SOURCE_DIR
#error "the test needs the source folder for its hotel system"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string hotel_script =
    std::string(VANTREL_SOURCE_DIR) + "/tests/integrations/hotel/network/hotel_system.py";
constexpr int hotel_port = 7070;

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

class hotel_link : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("hotel"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (peer_process* peer : {&hotel, &phone, &dialler, &carrier}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // Domain 1 with the hotel system's address and DMM code ABC, the
    // do-not-disturb codes, the restricted plan (row 2) beside 40's "Office"
    // toward the carrier at 127.0.0.2:5080, and the room's extension 201.
    // Without linked the domain names no address yet, and its administrator
    // "dadm" (password dom-pw) may set one over REST on port 8080.
    bool start(bool linked = true)
    {
        pbx.prepare = [linked](const std::filesystem::path& dir) {
            add_row_columns(dir / "domains/1.xml",
                            (linked ? "<uhll_adr>127.0.0.1:" + std::to_string(hotel_port) + "</uhll_adr>"
                                    : std::string()) +
                                "<uhll_dmm>ABC</uhll_dmm><code_dnde>*78</code_dnde>"
                                "<code_dndd>*79</code_dndd><code_roomcleaned>*57</code_roomcleaned>");
            write_table_rows(dir, "trunks",
                             {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                              "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            write_office_dial_plan(dir, {1});
            write_table_rows(dir, "dial_plan",
                             {"<row><name>Office</name><domain>1</domain></row>",
                              "<row><name>No Outbound Calls</name><domain>1</domain></row>"});
            write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id>"
                                            "<dial_plan>1</dial_plan></row>");
            write_text(dir / "user_alias/3.xml",
                       "<row><user>3</user><domain>1</domain><name>201</name><display>201</display></row>");
            write_text(dir / "extensions/3.xml",
                       "<row><password>room201-Pw7</password><mb_enable>true</mb_enable></row>");
            for (const char* table : {"users", "user_alias", "extensions"})
                write_text(dir / table / "index.txt", "4");
            write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        };
        return pbx.start(*ns, "<log_event_webserver>9</log_event_webserver><log_event_app>9</log_event_app>"
                              "<ip_http_port>8080</ip_http_port><ip_https_port></ip_https_port>") &&
               wait_for_tcp_listener(*ns, 8080);
    }

    std::string path(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(path(name + ".xml"), scenario(name, steps));
        return path(name + ".xml");
    }

    // The hotel system, started (again) with a fresh command file.
    bool start_hotel()
    {
        generation++;
        return start_ready_peer(hotel, ns->name,
                                {"/usr/bin/python3", hotel_script, std::to_string(hotel_port), commands()},
                                hotel_output());
    }
    std::string commands() const { return path("hotel_commands" + std::to_string(generation) + ".txt"); }
    std::string hotel_output() const { return path("hotel" + std::to_string(generation) + ".txt"); }
    void hotel_sends(const std::string& verb, const std::string& message) const
    {
        std::ofstream(commands(), std::ios::app) << verb << " " << message << "\n";
    }
    // The frames this hotel system received, in order.
    std::vector<std::string> frames() const
    {
        std::vector<std::string> found;
        const std::string text = read_text(hotel_output());
        static const std::regex line("frame ([^\n]*)\n");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            found.push_back((*it)[1]);
        return found;
    }
    bool hotel_said(const std::string& text, seconds bound = seconds(15)) const
    {
        return wait_until([&] { return read_text(hotel_output()).find(text) != std::string::npos; }, bound,
                          milliseconds(50));
    }
    // A received frame matching the expression, with its LRC right.
    bool frame_matching(const std::string& expression, seconds bound = seconds(20)) const
    {
        const std::regex wanted(expression + " lrc=ok");
        return wait_until(
            [&] {
                for (const std::string& frame : frames())
                    if (std::regex_match(frame, wanted)) return true;
                return false;
            },
            bound, milliseconds(50));
    }
    bool row_holds(const std::string& row, const std::string& part) const
    {
        return wait_until([&] { return read_text(pbx.dir / row).find(part) != std::string::npos; }, seconds(10),
                          milliseconds(50));
    }

    // 201's phone: a sipp on 5074 that answers every NOTIFY; then 201
    // registers with that contact.
    bool register_phone()
    {
        const std::string answer = sipp_answer_last();
        const std::string steps = "  <label id=\"1\"/>\n  <recv request=\"NOTIFY\"/>\n" +
                                  std::string(answer).replace(answer.find("<send>"), 6, "<send next=\"1\">");
        if (!phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("phone", steps), "-t", "u1",
                          "-i", "127.0.0.1", "-p", "5074", "-m", "1", "-nostdin", "-trace_msg", "-message_file",
                          path("phone_messages.txt")},
                         path("phone_out.txt"), path("phone_err.txt")))
            return false;
        const std::string registration = register_steps("201", "5074");
        const std::string command = "timeout 20 " + ns->inside("sipp 127.0.0.1:5060 -sf " +
                                                               write_scenario("register", registration) +
                                                               " -t u1 -i 127.0.0.1 -p 5073 -m 1 -au 201 -ap room201-Pw7" +
                                                               sipp_auth_uri_option(registration) +
                                                               " -nostdin -timeout 15s -timeout_error") +
                                    " >" + path("register_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::vector<sipp_notify> notifies() const { return notifies_in(read_text(path("phone_messages.txt"))); }

    std::string report() const { return pbx.report(); }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process hotel, phone, dialler, carrier;
    int generation = 0;
};

network_namespace* hotel_link::ns = nullptr;

}  // namespace

TEST_F(hotel_link, check_out_and_check_in_are_acknowledged_first_and_carried_out_on_the_room)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_hotel());
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(hotel_said("connected")) << report();
    ASSERT_TRUE(register_phone()) << report();

    hotel_sends("send", "15ABC0000420000174003201175003101");
    ASSERT_TRUE(hotel_said("frame 45ABC0000420000 lrc=ok")) << report();
    EXPECT_EQ(frames().front(), "45ABC0000420000 lrc=ok");
    EXPECT_TRUE(row_holds("users/3.xml", "<dial_plan>2</dial_plan>")) << report();
    EXPECT_TRUE(row_holds("users/3.xml", "<prev_dial_plan>1</prev_dial_plan>")) << report();
    EXPECT_TRUE(row_holds("extensions/3.xml", "<mb_enable>false</mb_enable>")) << report();
    const auto rebooted = [&] {
        for (const sipp_notify& notify : notifies())
            if (notify.head.find("Event: check-sync;reboot=true") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(rebooted, seconds(10), milliseconds(100))) << report();
    const size_t told = notifies().size();

    hotel_sends("send", "14ABC0000430000008010Mary Jones174003201");
    ASSERT_TRUE(hotel_said("frame 45ABC0000430000 lrc=ok")) << report();
    EXPECT_TRUE(row_holds("users/3.xml", "<dial_plan>1</dial_plan>")) << report();
    EXPECT_TRUE(row_holds("extensions/3.xml", "<mb_enable>true</mb_enable>")) << report();
    EXPECT_TRUE(row_holds("extensions/3.xml", "<display_name>Jones</display_name>")) << report();
    EXPECT_TRUE(wait_until([&] { return notifies().size() > told; }, seconds(10), milliseconds(100))) << report();
}

TEST_F(hotel_link, reports_go_out_with_right_lrcs_bad_frames_stay_unanswered_and_a_restart_reconnects)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_hotel());
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(hotel_said("connected")) << report();

    // A frame with a wrong LRC gets no acknowledgement; the next one does.
    hotel_sends("sendbad", "16ABC0000440000");
    hotel_sends("send", "16ABC0000450000");
    ASSERT_TRUE(hotel_said("frame 45ABC0000450000 lrc=ok")) << report();
    EXPECT_EQ(read_text(hotel_output()).find("45ABC0000440000"), std::string::npos) << report();

    // 201 dials the do-not-disturb code.
    sipp_caller room{"201", "*78", sipp_pcmu_offer()};
    ASSERT_TRUE(dialler.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                               write_scenario("dnd", room.start() + sipp_recv(180, true) + sipp_recv(183, true) +
                                                         sipp_recv(200) + room.request("ACK", 2, true) +
                                                         "  <recv request=\"BYE\"/>\n" + sipp_answer_last()),
                               "-t", "u1", "-i", "127.0.0.1", "-p", "5076", "-mi", "127.0.0.1", "-mp", "6076", "-au",
                               "201", "-ap", "room201-Pw7", "-auth_uri", "*78@pbx.example.test", "-m", "1",
                               "-nostdin", "-timeout", "30s"},
                              path("dnd_out.txt"), path("dnd_err.txt")));
    EXPECT_TRUE(frame_matching("19ABC00[0-9]{4}9999174003201175003201144001" "1")) << report();
    EXPECT_TRUE(row_holds("extensions/3.xml", "<dnd>true</dnd>")) << report();
    dialler.stop(SIGKILL);

    // The room's phone reports the room cleaned.
    sipp_caller cleaned{"201", "*57", sipp_pcmu_offer()};
    ASSERT_TRUE(dialler.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                               write_scenario("cleaned", cleaned.start() + sipp_recv(180, true) +
                                                             sipp_recv(183, true) + sipp_recv(200) +
                                                             cleaned.request("ACK", 2, true) +
                                                             "  <recv request=\"BYE\"/>\n" + sipp_answer_last()),
                               "-t", "u1", "-i", "127.0.0.1", "-p", "5077", "-mi", "127.0.0.1", "-mp", "6077", "-au",
                               "201", "-ap", "room201-Pw7", "-auth_uri", "*57@pbx.example.test", "-m", "1",
                               "-nostdin", "-timeout", "30s"},
                              path("cleaned_out.txt"), path("cleaned_err.txt")));
    EXPECT_TRUE(frame_matching("17ABC00[0-9]{4}9999174003201144001" "1")) << report();

    // 40 calls out through the carrier, which answers; the record of the
    // finished leg reaches the hotel system.
    const std::string carrier_steps =
        "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer()) +
        "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", "");
    ASSERT_TRUE(carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", write_scenario("carrier", carrier_steps),
                               "-t", "u1", "-i", "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6100", "-m",
                               "1", "-nostdin", "-timeout", "30s", "-timeout_error"},
                              path("carrier_out.txt"), path("carrier_err.txt")));
    const std::string uri = "sip:914155550123@pbx.example.test";
    const std::string from = "\"Anna\" <sip:40@pbx.example.test>";
    const std::string to = "<" + uri + ">";
    const std::string call_steps =
        sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
        sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
        sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) + sipp_recv(183) + sipp_recv(200) + sipp_request("ACK", uri, from, to, 2, true, false, false) +
        "  <pause milliseconds=\"1200\"/>\n" + sipp_request("BYE", uri, from, to, 3, true, false, false) +
        sipp_recv(200);
    const std::string command = "timeout 40 " +
                                ns->inside("sipp 127.0.0.1:5060 -sf " + write_scenario("outside", call_steps) +
                                           " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6072 -au 40 -ap "
                                           "secret40-Xq -aa" + sipp_auth_uri_option(call_steps) +
                                           " -m 1 -nostdin -timeout 30s -timeout_error") +
                                " >" + path("outside_out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report();
    EXPECT_TRUE(frame_matching("67ABC00[0-9]{4}9999025[0-9]{3}[^\n]*174002" "40196[0-9]{3}[0-9/]+197[0-9]{3}[0-9:]+"
                               "19800500:0[0-9]"))
        << report();

    // The hotel system goes away and comes back: the link follows.
    hotel.stop(SIGKILL);
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find("closed by the hotel system") != std::string::npos; },
                           seconds(10), milliseconds(50)))
        << report();
    ASSERT_TRUE(start_hotel());
    ASSERT_TRUE(hotel_said("connected", seconds(20))) << report();
    hotel_sends("send", "16ABC0000460000");
    EXPECT_TRUE(hotel_said("frame 45ABC0000460000 lrc=ok")) << report();
}

TEST_F(hotel_link, the_domains_address_set_over_rest_opens_and_closes_the_link)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start_hotel());
    ASSERT_TRUE(start(false)) << read_text(pbx.log);
    auto post = [&](const std::string& json) {
        return ns->run("curl -s -o /dev/null -w '%{http_code}' -u dadm:dom-pw -H 'Content-Type: application/json' "
                       "--data '" + json + "' http://127.0.0.1:8080/rest/domain/pbx.example.test/settings");
    };
    EXPECT_EQ(post("{\"uhll_adr\":\"127.0.0.1:" + std::to_string(hotel_port) + "\"}"), "200");
    ASSERT_TRUE(hotel_said("connected")) << report();
    // A new DMM code alone opens nothing: the link keeps the code it was
    // opened with until its address is set again.
    EXPECT_EQ(post("{\"uhll_dmm\":\"XYZ\"}"), "200");
    hotel_sends("send", "16XYZ0000470000");
    ASSERT_TRUE(hotel_said("frame 45ABC0000470000 lrc=ok")) << report();
    EXPECT_EQ(count_of(read_text(hotel_output()), "connected\n"), 1) << report();
    EXPECT_EQ(post("{\"uhll_adr\":\"\"}"), "200");
    EXPECT_TRUE(hotel_said("disconnected")) << report();
    EXPECT_NE(read_text(pbx.log).find("UHLL: Disconnecting uhll connection from domain pbx.example.test"),
              std::string::npos)
        << report();
}

}  // namespace VANTREL_TEST_FILE_ID
