// Page data of the started server through curl with a domain administrator's
// cookie jar: the domain's call history from stored trunk records (newest
// first, talk time, a caller's name escaped) and the account list the
// accounts page is drawn from, which Python's JSON parser reads back with
// the quote and the tab of an extension's name; and a live sipp call out
// through a sipp carrier, listed while it lasts and in the history with its
// talk time once it has ended.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/row_columns.h"
#include "tests/support/sipp_release.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the page data tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class page_data : public namespace_suite<page_data> {
public:
    static constexpr const char* namespace_tag = "pagedata";

protected:
    void TearDown() override { pbx.server.stop(); }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    void log_in()
    {
        curl("-o /dev/null " + base + "/welcome.htm");
        ASSERT_EQ(curl("-o /dev/null -w '%{http_code}' --data 'login_account=dadm&login_password=dom-pw' " + base +
                       "/login.htm"),
                  "302");
    }

    std::string curl(const std::string& arguments)
    {
        const std::string jar = (pbx.folder.folder / "admin.jar").string();
        return ns->run("curl -s --max-time 20 -b " + jar + " -c " + jar + " " + arguments);
    }

    started_pbx pbx;
};


TEST_F(page_data, the_call_history_and_the_account_list_of_a_domain)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("python3");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        write_text(dir / "extensions/2.xml",
                   "<row><first_name>Carl &quot;C&quot;\t\x01</first_name><display_name>Dahl</display_name></row>");
        // An answered outgoing call of 75 seconds, then an unanswered one
        // from a caller whose name is markup.
        write_table_rows(
            dir, "cdrt",
            {"<row><d>1</d><s>1456502709.100</s><c>1456502710.000</c><e>1456502785.000</e><o>out</o>"
             "<l>40</l><f>&lt;sip:40@pbx.example.test&gt;</f><t>&lt;sip:123@carrier.example.net;user=phone&gt;</t>"
             "<cid>first-call</cid></row>",
             "<row><d>1</d><s>1456502800.000</s><o>in</o><f>&quot;&lt;b&gt;Eve&lt;/b&gt;&quot; "
             "&lt;sip:9000@carrier.example.net&gt;</f><t>&lt;sip:41@pbx.example.test&gt;</t>"
             "<cid>second-call</cid></row>"});
    };
    ASSERT_TRUE(pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><timezone>GMT</timezone>"))
        << read_text(pbx.log);
    log_in();

    // The records are read in the background after the start.
    std::string page;
    ASSERT_TRUE(wait_until(
        [&] {
            page = curl(base + "/call_history.htm");
            return count_of(page, "<tr>") == 2;
        },
        std::chrono::seconds(20)))
        << page;
    const size_t second = page.find("second-call");
    const size_t first = page.find("first-call");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_NE(page.find("<td class=\"from\">&#60;b&#62;Eve&#60;/b&#62; (9000@carrier.example.net)</td>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"from\">40 (40)</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"duration\">01:15</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"duration\"></td>"), std::string::npos) << page;
    EXPECT_EQ(page.find("class=\"dom\""), std::string::npos) << page;

    const std::string list_file = (pbx.folder.folder / "accounts.json").string();
    curl("-o " + list_file + " " + base + "/dom_accounts_list.txt");
    const std::string names = ns->run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                      "print(repr([(a[\"account\"], a[\"name\"]) for a in d[\"accounts\"]]))' " +
                                      list_file + " 2>&1");
    EXPECT_EQ(names, "[('40', 'Anna Berg'), ('41', 'Carl \"C\"\\t\\x01 Dahl')]\n") << read_text(list_file);
}

TEST_F(page_data, a_live_call_is_listed_while_it_lasts_and_in_the_history_after)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        write_table_rows(dir, "trunks",
                         {"<row><name>First &amp; Co</name><domain>1</domain><reg_registrar>127.0.0.2:5080"
                          "</reg_registrar><glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
        write_office_dial_plan(dir, {1});
    };
    ASSERT_TRUE(pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass>"))
        << read_text(pbx.log);
    log_in();

    peer_process carrier;
    const std::string carrier_steps =
        "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "carrier", "") +
        sipp_answer_in_dialog("200 OK", "carrier", sipp_pcmu_offer()) +
        "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + sipp_answer_in_dialog("200 OK", "carrier", "");
    ASSERT_TRUE(carrier.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", pbx.write_sipp_scenario("carrier", carrier_steps),
                               "-t", "u1", "-i", "127.0.0.2", "-p", "5080", "-mi", "127.0.0.2", "-mp", "6100", "-m",
                               "1", "-nostdin", "-timeout", "300s", "-timeout_error"},
                              file("carrier_out.txt"), file("carrier_err.txt")) &&
                wait_for_udp_listener(*ns, 5080));
    // The caller holds the call until the page, asked again and again, has
    // listed it, then six seconds more before its BYE, so that the call's
    // record has a talk time of that much at least.
    const std::string uri = "sip:914155550123@pbx.example.test";
    const std::string from = "<sip:40@pbx.example.test>";
    const std::string to = "<" + uri + ">";
    const std::string caller_steps =
        sipp_request("INVITE", uri, from, to, 1, false, false, true) + sipp_recv(100, true) +
        sipp_recv(401, false, true) + sipp_request("ACK", uri, from, to, 1, true, false, false, "[branch-3]") +
        sipp_request("INVITE", uri, from, to, 2, false, true, true) + sipp_recv(100, true) + sipp_recv(180, true) +
        sipp_recv(183, true) + sipp_recv(200) +
        sipp_request("ACK", uri, from, to, 2, true, false, false) + sipp_held_until_released() +
        "  <pause milliseconds=\"6000\"/>\n" + sipp_request("BYE", uri, from, to, 3, true, false, false) + sipp_recv(200);
    const std::string caller_file = pbx.write_sipp_scenario("caller", caller_steps);
    std::vector<std::string> caller_command = {
        "ip",  "netns",     "exec", ns->name,    "sipp", "127.0.0.1:5060", "-sf",      caller_file,
        "-t",  "u1",        "-i",   "127.0.0.1", "-p",   "5072",           "-mi",      "127.0.0.1",
        "-mp", "6000",      "-au",  "40",        "-ap",  "secret40-Xq",    "-m",       "1",
        "-nostdin", "-timeout", "300s", "-timeout_error"};
    for (const std::string& option : sipp_held_call_options(pbx.folder.folder, "caller"))
        caller_command.push_back(option);
    const std::string auth_uri = sipp_auth_uri_option(caller_steps);
    if (!auth_uri.empty()) {
        caller_command.push_back("-auth_uri");
        caller_command.push_back(auth_uri.substr(std::string(" -auth_uri ").size()));
    }
    peer_process caller;
    ASSERT_TRUE(caller.start(caller_command, file("caller_out.txt"), file("caller_err.txt")));

    std::string calls;
    ASSERT_TRUE(wait_until(
        [&] {
            calls = curl(base + "/dom_calls.htm");
            return calls.find("914155550123") != std::string::npos;
        },
        busy_machine_bound))
        << calls << read_text(file("caller_out.txt")) << read_text(pbx.log);
    // Its delete icon posts the call with the session's token.
    EXPECT_NE(calls.find("<input type=\"hidden\" name=\"delete_call\" value=\""), std::string::npos) << calls;

    EXPECT_TRUE(release_sipp_calls(*ns, pbx.folder.folder, "caller", 1, 5072));
    ASSERT_TRUE(wait_until([&] { return !caller.running(); }, busy_machine_bound));
    ASSERT_TRUE(wait_until([&] { return pbx.table_rows("cdrt").size() == 1; }, busy_machine_bound))
        << read_text(file("caller_out.txt")) << read_text(pbx.log);
    const std::string record = pbx.table_rows("cdrt")[0];
    const int talk = int(stamp_seconds(row_column(record, "e"))) - int(stamp_seconds(row_column(record, "c")));
    char duration[64];
    std::snprintf(duration, sizeof duration, "<td class=\"duration\">%02d:%02d</td>", talk / 60, talk % 60);
    std::string history;
    ASSERT_TRUE(wait_until(
        [&] {
            history = curl(base + "/call_history.htm");
            return count_of(history, "<tr>") == 1;
        },
        busy_machine_bound))
        << history;
    EXPECT_GE(talk, 5) << record;
    EXPECT_NE(history.find(duration), std::string::npos) << history << record;
    EXPECT_NE(history.find("<td class=\"trunk\">First &#38; Co</td>"), std::string::npos) << history;
    // The caller by its own name and number: the local party of the
    // outgoing record stands beside a party only when it has no name.
    EXPECT_NE(history.find("<td class=\"from\">Anna Berg (40)</td>"), std::string::npos) << history << record;
    // The calls page is empty again.
    EXPECT_TRUE(wait_until([&] { return curl(base + "/dom_calls.htm").find("914155550123") == std::string::npos; },
                           std::chrono::seconds(10)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
