// The call tables of the started server through curl, for administrators of
// two domains and of the system: a sipp carrier's caller with markup as its
// display name calls the direct number of extension 41, whose sipp phone
// answers; the call is listed while it lasts and then in the history with
// its talk time, escaped, to its own domain's administrator and to the
// system's, never to the other domain's, even on a page that asks for the
// tables of every domain.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/row_columns.h"
#include "tests/support/sipp_release.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the call table tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class call_list_page : public namespace_suite<call_list_page> {
public:
    static constexpr const char* namespace_tag = "calllist";

protected:
    void TearDown() override { pbx.server.stop(); }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    // The tables page for the administrator, through a jar of its own; the
    // status code on the last line.
    std::string tables(const std::string& admin) { return curl_with_jar(*ns, file(admin + ".jar"), base + "/call_tables.htm"); }

    // Two domains with an administrator each and one of the system, the
    // first domain's carrier trunk and 41's direct number; extra: more
    // settings.
    bool start(const std::string& extra = "")
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_domain(dir, "b.example.test");
            write_table_rows(dir, "admins",
                             {"<row><name>aadm</name><domain>1</domain><password>a-pw</password></row>",
                              "<row><name>badm</name><domain>2</domain><password>b-pw</password></row>",
                              "<row><name>sadm</name><password>s-pw</password></row>"});
            write_table_rows(dir, "trunks",
                             {"<row><name>First</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                              "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
            // Extension 41's direct inward number.
            write_text(dir / "user_alias/3.xml", "<row><user>2</user><domain>1</domain><name>+19785550141</name></row>");
            write_text(dir / "user_alias/index.txt", "4");
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass>" + extra);
    }

    // 41's phone registers, then answers and waits for the carrier's BYE.
    bool answer_at_41(peer_process& phone)
    {
        const std::string registration = pbx.write_sipp_scenario("register", register_steps("41", "5070"));
        const int registered = std::system(("timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                            registration + " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw" +
                                            sipp_auth_uri_option(read_text(registration)) +
                                            " -m 1 -nostdin -timeout 10s -timeout_error >" + file("register_out.txt") +
                                            " 2>&1")
                                               .c_str());
        EXPECT_TRUE(WIFEXITED(registered) && WEXITSTATUS(registered) == 0) << read_text(file("register_out.txt"));
        const std::string phone_steps =
            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "phone", "") +
            sipp_answer_in_dialog("200 OK", "phone", sipp_pcmu_offer()) +
            "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "phone", "");
        return WIFEXITED(registered) && WEXITSTATUS(registered) == 0 &&
               phone.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", pbx.write_sipp_scenario("phone", phone_steps),
                            "-t", "u1", "-i", "127.0.0.1", "-p", "5070", "-mi", "127.0.0.1", "-mp", "6300", "-m", "1",
                            "-nostdin", "-timeout", "300s", "-timeout_error"},
                           file("phone_out.txt"), file("phone_err.txt")) &&
               wait_for_udp_listener(*ns, 5070);
    }

    // The carrier's caller (display name given) calls 41's direct number and
    // holds the call until released, then talks on for the pause given
    // before its BYE.
    bool carrier_calls_41(peer_process& caller, const std::string& display, int pause_ms)
    {
        const std::string uri = "sip:9785550141@127.0.0.1";
        const std::string from = "\"" + display + "\" <sip:4155550123@127.0.0.2:5080>";
        const std::string to = "<sip:9785550141@127.0.0.1>";
        const std::string caller_steps =
            sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) + sipp_recv(180, true) +
            sipp_recv(183, true) + sipp_recv(200) + sipp_request("ACK", uri, from, to, 1, true, false, false) +
            sipp_held_until_released() + "  <pause milliseconds=\"" + std::to_string(pause_ms) + "\"/>\n" +
            sipp_request("BYE", uri, from, to, 2, true, false, false) + sipp_recv(200);
        std::vector<std::string> caller_command = {
            "ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
            pbx.write_sipp_scenario("carrier", caller_steps), "-t", "u1", "-i", "127.0.0.2", "-p", "5080", "-mi",
            "127.0.0.2", "-mp", "6000", "-m", "1", "-nostdin", "-timeout", "300s", "-timeout_error"};
        for (const std::string& option : sipp_held_call_options(pbx.folder.folder, "carrier"))
            caller_command.push_back(option);
        return caller.start(caller_command, file("caller_out.txt"), file("caller_err.txt"));
    }

    started_pbx pbx;
};

TEST_F(call_list_page, each_domain_administrator_sees_only_its_domains_calls)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    // The other domain's administrator names its domain; the address the
    // pages are asked at belongs to the first.
    const std::vector<std::pair<std::string, std::string>> admins{
        {"aadm", "aadm"}, {"badm", "badm%40b.example.test"}, {"sadm", "sadm"}};
    for (const auto& [name, account] : admins)
        ASSERT_TRUE(log_in_with_jar(*ns, file(name + ".jar"), base, account, name.substr(0, 1) + "-pw")) << name;

    peer_process phone;
    ASSERT_TRUE(answer_at_41(phone));
    // The carrier's caller has markup for a name; it holds the call until
    // the three administrators have looked, then six seconds more before its
    // BYE, so that the call's record has a talk time of that much at least.
    peer_process caller;
    ASSERT_TRUE(carrier_calls_41(caller, "<b>x</b>", 6000));

    // The call is in the table of its own domain's administrator once it
    // has reached the carrier.
    std::string own;
    ASSERT_TRUE(wait_until(
        [&] {
            own = tables("aadm");
            return own.find("<table id=\"calls\"><tr>") != std::string::npos;
        },
        busy_machine_bound))
        << own << read_text(file("caller_out.txt")) << read_text(pbx.log);
    EXPECT_NE(own.find("&#60;b&#62;x&#60;/b&#62;"), std::string::npos) << own;
    EXPECT_EQ(own.find("<b>"), std::string::npos) << own;
    const std::string system = tables("sadm");
    EXPECT_NE(system.find("<table id=\"calls\"><tr><td>"), std::string::npos) << system;
    EXPECT_NE(system.find("&#60;b&#62;x&#60;/b&#62;"), std::string::npos) << system;
    EXPECT_EQ(system.find("<b>"), std::string::npos) << system;
    const std::string other = tables("badm");
    EXPECT_EQ(other, "<table id=\"calls\"></table><table id=\"history\"></table>\n200") << other;

    EXPECT_TRUE(release_sipp_calls(*ns, pbx.folder.folder, "carrier", 1, 5080, "127.0.0.2"));
    ASSERT_TRUE(wait_until([&] { return !caller.running(); }, busy_machine_bound));
    ASSERT_TRUE(wait_until([&] { return pbx.table_rows("cdrt").size() == 1; }, busy_machine_bound))
        << read_text(file("caller_out.txt")) << read_text(pbx.log);
    const std::string record = pbx.table_rows("cdrt")[0];
    const int talk = int(stamp_seconds(row_column(record, "e"))) - int(stamp_seconds(row_column(record, "c")));
    EXPECT_GE(talk, 5) << record;
    char duration[64];
    std::snprintf(duration, sizeof duration, "<td class=\"duration\">%02d:%02d</td>", talk / 60, talk % 60);
    std::string history;
    ASSERT_TRUE(wait_until(
        [&] {
            history = tables("aadm");
            return count_of(history, "<tr>") == 1 && history.find("415-555-0123") != std::string::npos;
        },
        busy_machine_bound))
        << history;
    EXPECT_NE(history.find(duration), std::string::npos) << history << record;
    EXPECT_EQ(history.find("<b>"), std::string::npos) << history;
    EXPECT_NE(tables("sadm").find(duration), std::string::npos);
    EXPECT_EQ(tables("badm"), "<table id=\"calls\"></table><table id=\"history\"></table>\n200");
}

// The port list's clear button of a page that showed a slot for a call that
// has since ended names that call: pressed while the slot carries the
// carrier's call to 41, it leaves that call up, which then ends as its
// parties end it. A form that names no call clears nothing either.
TEST_F(call_list_page, clearing_an_ended_calls_port_leaves_the_slots_next_call_up)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, file("sadm.jar"), base, "sadm", "s-pw"));
    peer_process phone;
    ASSERT_TRUE(answer_at_41(phone));
    peer_process caller;
    ASSERT_TRUE(carrier_calls_41(caller, "Carrier", 0));
    const std::string live = "carrier-1@127.0.0.2";
    const std::regex button("name=\"port\" value=\"([0-9]+)\"><input type=\"hidden\" name=\"call_id\" value=\"" +
                            std::regex_replace(live, std::regex("[.]"), "\\.") + "\"");
    std::string page;
    std::smatch found;
    ASSERT_TRUE(wait_until(
        [&] {
            page = curl_with_jar(*ns, file("sadm.jar"), base + "/reg_calls.htm");
            return std::regex_search(page, found, button) && !read_text(sipp_held_log(pbx.folder.folder, "carrier")).empty();
        },
        busy_machine_bound))
        << page << read_text(pbx.log);
    const std::string slot = found[1];
    const std::string token = form_token(page);
    ASSERT_FALSE(token.empty()) << page;
    for (const std::string& call_id : {std::string("-F call_id=ended-1@127.0.0.2 "), std::string()})
        curl_with_jar(*ns, file("sadm.jar"),
                      "-F clear_callport=true -F port=" + slot + " " + call_id + "-F token=" + token + " " + base +
                          "/reg_calls.htm");
    ASSERT_TRUE(wait_until(
        [&] {
            return read_text(pbx.log).find("Port " + slot + ": no longer holds call ended-1@127.0.0.2, not cleared") !=
                       std::string::npos &&
                   read_text(pbx.log).find("Clearing of a call port refused: the form names no port and call") !=
                       std::string::npos;
        },
        busy_machine_bound))
        << read_text(pbx.log);
    // The call is still there, on its slot, and ends as its parties end it.
    page = curl_with_jar(*ns, file("sadm.jar"), base + "/reg_calls.htm");
    EXPECT_TRUE(std::regex_search(page, found, button)) << page;
    EXPECT_EQ(found[1], slot);
    EXPECT_NE(page.find("cid=" + live), std::string::npos) << page;
    EXPECT_TRUE(release_sipp_calls(*ns, pbx.folder.folder, "carrier", 1, 5080, "127.0.0.2"));
    EXPECT_EQ(caller.exit_code(busy_machine_bound), 0) << read_text(file("caller_out.txt")) << read_text(pbx.log);
    EXPECT_EQ(phone.exit_code(busy_machine_bound), 0) << read_text(file("phone_out.txt"));
}

// A call still ringing that an administrator ends from the list tells its
// caller the call is not available now (480), not that anyone is busy; the
// phone it rang gets a CANCEL (and answers it 487), never a BYE.
TEST_F(call_list_page, a_ringing_call_ended_from_the_page_answers_its_caller_480)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, file("sadm.jar"), base, "sadm", "s-pw"));
    peer_process call;
    const std::string script = std::string(VANTREL_TEST_DATA) + "/../wiring/ringing_call.py";
    ASSERT_TRUE(call.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3", script}, file("ringing_out.txt"),
                           file("ringing_err.txt")));
    const std::regex end_button("name=\"delete_call\" value=\"([0-9]+)\"");
    std::string page;
    std::smatch found;
    ASSERT_TRUE(wait_until(
        [&] {
            page = curl_with_jar(*ns, file("sadm.jar"), base + "/call_tables.htm");
            return std::regex_search(page, found, end_button) && page.find("alerting") != std::string::npos;
        },
        busy_machine_bound))
        << page << read_text(file("ringing_err.txt")) << read_text(pbx.log);
    const std::string call_object = found[1];
    curl_with_jar(*ns, file("sadm.jar"),
                  "-F delete_call=" + call_object + " -F token=" + form_token(page) + " " + base + "/call_tables.htm");
    ASSERT_EQ(call.exit_code(busy_machine_bound), 0) << read_text(file("ringing_err.txt")) << read_text(pbx.log);
    const std::string result = read_text(file("ringing_out.txt"));
    EXPECT_NE(result.find("\"registered\": 200"), std::string::npos) << result;
    EXPECT_NE(result.find("\"caller\": 480"), std::string::npos) << result << read_text(pbx.log);
    EXPECT_NE(result.find("\"41 got CANCEL\": true"), std::string::npos) << result;
    EXPECT_NE(result.find("\"41 got BYE\": false"), std::string::npos) << result;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
