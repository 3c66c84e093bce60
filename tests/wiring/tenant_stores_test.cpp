// The wall between two tenants of a started server for what phones send
// outside calls, and the stores the tenants share, tried as a hostile
// tenant would with sipp phones: 50 of other.example.test registers and
// sends requests of every kind outside a dialog to extension 41 of
// pbx.example.test, whose registered phone gets none of them; he floods
// his absent colleagues with MESSAGE requests, and a colleague of his and
// the other tenant still have theirs kept; he floods a phone that never
// answers, and the other tenant's message is delivered at once; his
// domain's calls over the record limit leave the other domain's records in
// place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// The second tenant's extensions besides 50 (account 3): 51 … 56 as
// accounts 4 … 9, each with the SIP password "secret<number>-Yv".
void add_other_tenants_colleagues(const std::filesystem::path& dir)
{
    for (int number = 51; number <= 56; number++) {
        const std::string id = std::to_string(number - 47);
        const std::string name = std::to_string(number);
        write_text(dir / "users" / (id + ".xml"),
                   "<row><alias>" + id + "</alias><domain>2</domain><type>extensions</type><id>" + id + "</id></row>");
        write_text(dir / "user_alias" / (id + ".xml"),
                   "<row><user>" + id + "</user><domain>2</domain><name>" + name + "</name><display>" + name +
                       "</display></row>");
        write_text(dir / "extensions" / (id + ".xml"), "<row><password>secret" + name + "-Yv</password></row>");
    }
    for (const char* table : {"users", "user_alias", "extensions"}) write_text(dir / table / "index.txt", "10");
}

// A request outside a dialog from the extension of the domain to the
// address, expecting the status; with challenge, first answered 401 and
// sent again with the credentials.
std::string request_steps(const std::string& method, const std::string& from, const std::string& to,
                          const std::string& headers, const std::string& body, int status, bool challenge = false)
{
    std::string steps;
    for (int cseq : challenge ? std::vector<int>{1, 2} : std::vector<int>{1}) {
        steps += R"(
  <send retrans="500">
    <![CDATA[
)" + method + " sip:" + to + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + from + R"(>;tag=[pid]o[call_number]
To: <sip:)" + to + R"(>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + " " + method + R"(
Contact: <sip:)" + from.substr(0, from.find('@')) + R"(@[local_ip]:[local_port]>
Max-Forwards: 70
)" + headers + (cseq == 2 ? "[authentication]\n" : "") +
                 (body.empty() ? std::string("Content-Length: 0\n")
                               : "Content-Type: text/plain\nContent-Length: [len]\n\n" + body) +
                 R"(
    ]]>
  </send>
)";
        steps += cseq == 1 && challenge
                     ? "  <recv response=\"401\" auth=\"true\"/>\n"
                     : "  <recv response=\"" + std::to_string(status) + "\"/>\n";
    }
    return steps;
}

// One of 50's flood of MESSAGE requests to the number of other.example.test
// (a sipp field will do), taking either answer.
std::string flood_steps(const std::string& number, int taken, int refused)
{
    return R"(
  <send retrans="500">
    <![CDATA[
MESSAGE sip:)" + number + R"(@other.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:50@other.example.test>;tag=[pid]f[call_number]
To: <sip:)" + number + R"(@other.example.test>
Call-ID: [call_id]
CSeq: 1 MESSAGE
Max-Forwards: 70
Content-Type: text/plain
Content-Length: [len]

flood [call_number]
    ]]>
  </send>
  <recv response=")" + std::to_string(taken) + R"(" optional="true" next="1"/>
  <recv response=")" + std::to_string(refused) + R"("/>
  <label id="1"/>
)";
}

// A call from the extension to the address, answered with a challenge and,
// with credentials, refused 404 (each answer acknowledged).
std::string call_steps(const std::string& to, const std::string& from)
{
    return R"(
  <send retrans="500">
    <![CDATA[
INVITE sip:)" + to + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + from + R"(>;tag=[pid]c[call_number]
To: <sip:)" + to + R"(>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:)" + from.substr(0, from.find('@')) + R"(@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="401" auth="true"/>
  <send>
    <![CDATA[
ACK sip:)" + to + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-3]
From: <sip:)" + from + R"(>;tag=[pid]c[call_number]
To: <sip:)" + to + R"(>[peer_tag_param]
Call-ID: [call_id]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
INVITE sip:)" + to + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + from + R"(>;tag=[pid]c[call_number]
To: <sip:)" + to + R"(>
Call-ID: [call_id]
CSeq: 2 INVITE
Contact: <sip:)" + from.substr(0, from.find('@')) + R"(@[local_ip]:[local_port]>
[authentication]
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="100" optional="true"/>
  <recv response="404"/>
  <send>
    <![CDATA[
ACK sip:)" + to + R"( SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-2]
From: <sip:)" + from + R"(>;tag=[pid]c[call_number]
To: <sip:)" + to + R"(>[peer_tag_param]
Call-ID: [call_id]
CSeq: 2 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

class tenant_stores : public namespace_suite<tenant_stores> {
public:
    static constexpr const char* namespace_tag = "tenantstores";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        receiver.stop();
    }

    bool start(const std::string& settings = "")
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_second_tenant_with_extension(dir);
            add_other_tenants_colleagues(dir);
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_sip>5</log_event_sip>" + settings);
    }

    std::string path(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // sipp as the extension of the domain (its password from the test
    // data's rule) on the port, through the steps; its exit code.
    int run_sipp(const std::string& name, const std::string& steps, const std::string& extension,
                 const std::string& domain, int port, const std::string& options = "-m 1",
                 const std::string& auth_uri = "")
    {
        const std::string password = extension == "40"   ? "secret40-Xq"
                                     : extension == "41" ? "secret41-Zw"
                                                         : "secret" + extension + "-Yv";
        const std::string command = "sipp 127.0.0.1:5060 -sf " + pbx.write_sipp_scenario(name, steps) +
                                    " -t u1 -i 127.0.0.1 -p " + std::to_string(port) + " " + options + " -au " +
                                    extension + " -ap " + password + " -auth_uri " + (auth_uri.empty() ? domain : auth_uri) +
                                    " -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                    path(name + "_errors.txt") + " >" + path(name + "_out.txt") + " 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool register_phone(const std::string& extension, const std::string& domain, int port,
                        const std::string& contact_port = "[local_port]")
    {
        return run_sipp("register" + extension, register_steps(extension, contact_port, "", domain), extension,
                        domain, port) == 0;
    }

    // The kept messages from the sender's account, by their row files.
    int kept_from(int account) const
    {
        int count = 0;
        for (const std::string& row : pbx.table_rows("held_messages"))
            count += count_of(row, "<sender>" + std::to_string(account) + "</sender>");
        return count;
    }

    started_pbx pbx;
    peer_process receiver;
};

// The call records on disk; a record being written is a temporary file
// until its rename, and is not one yet.
std::vector<std::string> stored_records(const std::filesystem::path& folder)
{
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "index.txt" && entry.path().filename().string().find(".tmp-") == std::string::npos)
            all.push_back(read_text(entry.path()));
    return all;
}

int records_holding(const std::filesystem::path& folder, const std::string& text)
{
    int count = 0;
    for (const std::string& row : stored_records(folder)) count += row.find(text) != std::string::npos ? 1 : 0;
    return count;
}

// With room for ten records: once the calls' records are in, the caller's
// hold seven of the ten and the three rows named kept-1 to kept-3 stay.
void expect_record_share(const std::filesystem::path& folder, const std::string& caller, const std::string& kept,
                         const std::filesystem::path& log)
{
    EXPECT_TRUE(wait_until(
        [&] { return stored_records(folder).size() == 10 && records_holding(folder, caller) == 7; },
        busy_machine_bound, milliseconds(100)))
        << stored_records(folder).size() << read_text(log);
    for (int n = 1; n <= 3; n++) EXPECT_EQ(records_holding(folder, kept + "-" + std::to_string(n)), 1) << n;
    EXPECT_EQ(records_holding(folder, caller), 7);
}

// Every request 50 of the other tenant sends outside a dialog to 41 (and a
// MESSAGE to 40, and to a number nobody has there) stops at the wall: the
// MESSAGE and the SUBSCRIBE with 403 whatever account they name, the rest
// answered by the server itself, and a call finds nobody (404) (a SUBSCRIBE to a colleague of his own
// domain is accepted through the same door). 41's phone, registered, gets only the one
// message its colleague 40 sends after them all; and 40's MESSAGE to the
// other tenant is refused alike.
TEST_F(tenant_stores, nothing_a_phone_sends_outside_a_call_crosses_to_another_tenant)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string receiver_file = pbx.write_sipp_scenario("receiver41", R"(
  <recv request="MESSAGE">
    <action>
      <ereg regexp="from a colleague" search_in="body" check_it="true" assign_to="body"/>
      <ereg regexp="From: [^\r\n]*sip:40@pbx.example.test" search_in="msg" check_it="true" assign_to="from"/>
    </action>
  </recv>
  <Reference variables="body,from"/>
)" + sipp_answer_last());
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", receiver_file, "-t", "u1", "-i",
                                "127.0.0.1", "-p", "5074", "-m", "1", "-nostdin", "-timeout", "60s",
                                "-timeout_error", "-trace_err", "-error_file", path("receiver41_errors.txt")},
                               path("receiver41_out.txt"), path("receiver41_err.txt")));
    ASSERT_TRUE(wait_for_udp_listener(*ns, 5074));
    ASSERT_TRUE(register_phone("41", "pbx.example.test", 5073, "5074")) << pbx.report();
    ASSERT_TRUE(register_phone("50", "other.example.test", 5080)) << pbx.report();
    ASSERT_TRUE(register_phone("40", "pbx.example.test", 5072)) << pbx.report();

    // The SUBSCRIBE's credentials name its own URI, so that only the wall
    // can refuse it; it comes from a port of its own, where the NOTIFY of
    // the one accepted finds nobody.
    const std::string from50 = "50@other.example.test";
    const struct {
        const char* what;
        std::string steps;
        int port = 5080;
        std::string auth_uri = "";
    } cases[] = {
        {"MESSAGE to a registered phone", request_steps("MESSAGE", from50, "41@pbx.example.test", "", "across", 403)},
        {"MESSAGE to an absent account", request_steps("MESSAGE", from50, "40@pbx.example.test", "", "across", 403)},
        {"MESSAGE to no account", request_steps("MESSAGE", from50, "77@pbx.example.test", "", "across", 403)},
        {"MESSAGE with the host in capitals",
         request_steps("MESSAGE", from50, "41@PBX.EXAMPLE.TEST", "", "across", 403)},
        {"SUBSCRIBE across",
         request_steps("SUBSCRIBE", from50, "41@pbx.example.test", "Event: presence.winfo\nExpires: 300\n", "", 403,
                       true),
         5090, "41@pbx.example.test"},
        {"SUBSCRIBE to a colleague, through the same door",
         request_steps("SUBSCRIBE", from50, "51@other.example.test", "Event: presence.winfo\nExpires: 300\n", "",
                       200, true),
         5090, "51@other.example.test"},
        {"NOTIFY", request_steps("NOTIFY", from50, "41@pbx.example.test", "Event: dialog\n", "across", 404)},
        {"PUBLISH", request_steps("PUBLISH", from50, "41@pbx.example.test", "Event: presence\n", "across", 501)},
        {"INFO", request_steps("INFO", from50, "41@pbx.example.test", "", "across", 481)},
        {"OPTIONS, answered by the server", request_steps("OPTIONS", from50, "41@pbx.example.test", "", "", 200)},
        // A call looks for the number in the caller's own domain: none
        // there, as for a number nobody has.
        {"a call", call_steps("41@pbx.example.test", from50), 5091, "41@pbx.example.test"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "across" + std::to_string(n++);
        EXPECT_EQ(run_sipp(name, c.steps, "50", "other.example.test", c.port, "-m 1", c.auth_uri), 0)
            << read_text(path(name + "_errors.txt")) << read_text(pbx.log);
    }
    const std::string into_other =
        request_steps("MESSAGE", "40@pbx.example.test", "51@other.example.test", "", "across", 403);
    EXPECT_EQ(run_sipp("into_other", into_other, "40", "pbx.example.test", 5072), 0)
        << read_text(path("into_other_errors.txt")) << read_text(pbx.log);
    EXPECT_EQ(count_of(read_text(pbx.log), "not delivered: the receiver is of another domain"), 5) << read_text(pbx.log);

    const std::string inside =
        request_steps("MESSAGE", "40@pbx.example.test", "41@pbx.example.test", "", "from a colleague", 200);
    EXPECT_EQ(run_sipp("inside", inside, "40", "pbx.example.test", 5072), 0)
        << read_text(path("inside_errors.txt")) << read_text(pbx.log);
    EXPECT_EQ(receiver.exit_code(seconds(30)), 0) << pbx.report();
    // Nothing of them was kept for the absent 40 or 51 either.
    EXPECT_TRUE(pbx.table_rows("held_messages").empty());
}

// 50 writes 400 messages in a few seconds to his absent colleagues 51 … 55
// in turn: twenty wait for each of them at most and a hundred for all of
// them, the rest are refused 480. Then his colleague 56 still has a message
// kept for 51, and 40 of the other tenant one for 41.
TEST_F(tenant_stores, a_flood_from_one_sender_leaves_the_other_senders_messages_kept)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("50", "other.example.test", 5080)) << pbx.report();
    ASSERT_TRUE(register_phone("56", "other.example.test", 5082)) << pbx.report();
    ASSERT_TRUE(register_phone("40", "pbx.example.test", 5072)) << pbx.report();

    std::string rows = "SEQUENTIAL\n";
    for (int i = 0; i < 400; i++) rows += std::to_string(51 + i % 5) + ";\n";
    write_text(path("receivers.csv"), rows);
    const std::string flood = flood_steps("[field0]", 202, 480);
    ASSERT_EQ(run_sipp("flood", flood, "50", "other.example.test", 5080,
                       "-m 400 -r 100 -rp 1000 -inf " + path("receivers.csv")),
              0)
        << read_text(path("flood_errors.txt")) << read_text(pbx.log);
    EXPECT_EQ(kept_from(3), 100) << read_text(pbx.log);
    EXPECT_GE(count_of(read_text(pbx.log), "No room to keep a message from"), 1);

    const std::string colleague =
        request_steps("MESSAGE", "56@other.example.test", "51@other.example.test", "", "from 56", 202);
    EXPECT_EQ(run_sipp("colleague", colleague, "56", "other.example.test", 5082), 0)
        << read_text(path("colleague_errors.txt")) << read_text(pbx.log);
    const std::string tenant = request_steps("MESSAGE", "40@pbx.example.test", "41@pbx.example.test", "", "from 40", 202);
    EXPECT_EQ(run_sipp("tenant", tenant, "40", "pbx.example.test", 5072), 0)
        << read_text(path("tenant_errors.txt")) << read_text(pbx.log);
    EXPECT_TRUE(pbx.wait_for_row_with("held_messages", "from 56")) << read_text(pbx.log);
    EXPECT_TRUE(pbx.wait_for_row_with("held_messages", "from 40")) << read_text(pbx.log);
    EXPECT_EQ(kept_from(9), 1);
    EXPECT_EQ(kept_from(1), 1);
}

// 51's phone takes every MESSAGE and answers none. 50 sends it 300 in a
// few seconds: five wait for an answer, two hundred in his share of the
// queue, the rest are refused 503. Meanwhile 40 of the other tenant writes
// to 41, whose phone answers: it gets the message at once.
TEST_F(tenant_stores, a_flood_to_a_silent_phone_leaves_another_tenants_message_delivered)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    peer_process silent;
    const std::string silent_file = pbx.write_sipp_scenario("silent51", R"(
  <recv request="MESSAGE"/>
  <pause milliseconds="20000"/>
)");
    ASSERT_TRUE(silent.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", silent_file, "-t", "u1", "-i",
                              "127.0.0.1", "-p", "5076", "-nostdin"},
                             path("silent51_out.txt"), path("silent51_err.txt")));
    const std::string receiver_file = pbx.write_sipp_scenario("receiver41", R"(
  <recv request="MESSAGE">
    <action>
      <ereg regexp="while 50 floods" search_in="body" check_it="true" assign_to="body"/>
    </action>
  </recv>
  <Reference variables="body"/>
)" + sipp_answer_last());
    ASSERT_TRUE(receiver.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", receiver_file, "-t", "u1", "-i",
                                "127.0.0.1", "-p", "5074", "-m", "1", "-nostdin", "-timeout", "30s",
                                "-timeout_error", "-trace_err", "-error_file", path("receiver41_errors.txt")},
                               path("receiver41_out.txt"), path("receiver41_err.txt")));
    ASSERT_TRUE(wait_for_udp_listener(*ns, 5074));
    ASSERT_TRUE(wait_for_udp_listener(*ns, 5076));
    ASSERT_TRUE(register_phone("51", "other.example.test", 5075, "5076")) << pbx.report();
    ASSERT_TRUE(register_phone("41", "pbx.example.test", 5073, "5074")) << pbx.report();
    ASSERT_TRUE(register_phone("50", "other.example.test", 5080)) << pbx.report();
    ASSERT_TRUE(register_phone("40", "pbx.example.test", 5072)) << pbx.report();

    const std::string flood = flood_steps("51", 200, 503);
    ASSERT_EQ(run_sipp("flood", flood, "50", "other.example.test", 5080, "-m 300 -r 100 -rp 1000"), 0)
        << read_text(path("flood_errors.txt")) << read_text(pbx.log);
    EXPECT_GE(count_of(read_text(pbx.log), "not delivered: too many messages wait for delivery"), 1)
        << read_text(pbx.log);

    const std::string tenant =
        request_steps("MESSAGE", "40@pbx.example.test", "41@pbx.example.test", "", "while 50 floods", 200);
    EXPECT_EQ(run_sipp("tenant", tenant, "40", "pbx.example.test", 5072), 0)
        << read_text(path("tenant_errors.txt")) << read_text(pbx.log);
    EXPECT_EQ(receiver.exit_code(seconds(30)), 0) << pbx.report();
    silent.stop();
}

// With room for ten records, pbx.example.test holds three and the other
// tenant's 50 makes twelve calls (to a number nobody has, each refused
// after its call began): his domain's oldest records go, the three stay.
TEST_F(tenant_stores, one_domains_calls_over_the_record_limit_leave_another_domains_records)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_second_tenant_with_extension(dir);
        std::vector<std::string> calls;
        for (int n = 1; n <= 3; n++) {
            calls.push_back("<row><i>kept-call-" + std::to_string(n) +
                            "</i><d>1</d><f>&lt;sip:40@pbx.example.test&gt;</f><t>&lt;sip:41@pbx.example.test&gt;"
                            "</t><t0>20240101120000</t0><t1></t1><t2>20240101120100</t2></row>");
        }
        write_table_rows(dir, "cdr", calls);
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><max_cdr_num>10</max_cdr_num>"))
        << read_text(pbx.log);
    const std::string call = call_steps("99@other.example.test", "50@other.example.test");
    // Two calls a second, below the rate at which one source's INVITEs are
    // refused; the credentials name the request's URI.
    ASSERT_EQ(run_sipp("calls", call, "50", "other.example.test", 5080, "-m 12 -l 1 -r 2", "99@other.example.test"), 0)
        << read_text(path("calls_errors.txt")) << read_text(pbx.log);
    // The records are written as the calls end; ten remain.
    expect_record_share(pbx.dir / "cdr", "sip:50@other.example.test", "kept-call", pbx.log);
}

// With room for ten records, pbx.example.test holds three answered calls,
// then fifteen calls of its own nobody answers (to a number nobody has):
// what cost nothing goes first, and the three answered records stay.
TEST_F(tenant_stores, a_domains_unanswered_records_go_before_its_answered_ones)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::vector<std::string> calls;
        for (int n = 1; n <= 3; n++) {
            calls.push_back("<row><i>answered-call-" + std::to_string(n) +
                            "</i><d>1</d><f>&lt;sip:40@pbx.example.test&gt;</f><t>&lt;sip:41@pbx.example.test&gt;"
                            "</t><t0>20240101120000</t0><t1>20240101120005</t1><t2>20240101120100</t2></row>");
        }
        write_table_rows(dir, "cdr", calls);
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><max_cdr_num>10</max_cdr_num>"))
        << read_text(pbx.log);
    const std::string call = call_steps("99@pbx.example.test", "40@pbx.example.test");
    ASSERT_EQ(run_sipp("calls", call, "40", "pbx.example.test", 5080, "-m 15 -l 1 -r 2", "99@pbx.example.test"), 0)
        << read_text(path("calls_errors.txt")) << read_text(pbx.log);
    // The records are written as the calls end; ten remain.
    expect_record_share(pbx.dir / "cdr", "sip:99@pbx.example.test", "answered-call", pbx.log);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
