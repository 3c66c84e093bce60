// Registration through both halves of the started vantrel: sipp phones
// register with Digest against the two extensions of the test data, the
// engine's registrar asks the control half's registrar over the message
// link, and the control half keeps the binding as a row of "registrations"
// (a file of the working folder). An unchanged refresh is answered by the
// engine alone; the binding's end removes the row; extension 40 cannot bind
// contacts for extension 41 nor watch its dialogs; a phone's feature-event
// body switches its extension's do-not-disturb.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;


// One REGISTER of extension "from" for the address of record "to", with
// Digest credentials when credentials is set; the Call-ID prefix and the
// contact user tell the bindings of one scenario apart, and a contact of
// "*" clears.
std::string register_step(int cseq, const std::string& from, const std::string& to, bool credentials,
                          const std::string& call = "", const std::string& contact = "",
                          const std::string& expires = "3600")
{
    const std::string contact_value =
        contact == "*" ? "*" : "<sip:" + (contact.empty() ? from : contact) + "@[local_ip]:[local_port];transport=[transport]>";
    return R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + from + R"(@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:)" + to + R"(@pbx.example.test>
Call-ID: )" + call + R"([call_id]
CSeq: )" + std::to_string(cseq) + R"( REGISTER
Contact: )" + contact_value + R"(
)" + (credentials ? "[authentication]\n" : "") + R"(Expires: )" + expires + R"(
Max-Forwards: 70
User-Agent: sipp phone
Content-Length: 0

    ]]>
  </send>
)";
}

// One SUBSCRIBE of extension 40 to an event of extension "to" (41 unless
// told), with a body of that type when one is given.
std::string subscribe_step(int cseq, const std::string& event, const std::string& expires, bool credentials,
                           const std::string& to = "41", const std::string& body = "",
                           const std::string& content_type = "")
{
    const std::string content =
        body.empty() ? "Content-Length: 0\n" : "Content-Type: " + content_type + "\nContent-Length: [len]\n\n" + body;
    return R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:)" + to + R"(@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]SIPpTag01[call_number]
To: <sip:)" + to + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( SUBSCRIBE
Contact: <sip:40@[local_ip]:[local_port];transport=[transport]>
Event: )" + event + R"(
)" + (credentials ? "[authentication]\n" : "") + R"(Expires: )" + expires + R"(
Max-Forwards: 70
)" + content + R"(
    ]]>
  </send>
)";
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">" + steps + "</scenario>\n";
}

std::string receive(int status)
{
    return "  <recv response=\"" + std::to_string(status) + "\"" + (status == 401 ? " auth=\"true\"" : "") + "/>\n";
}


class registration_through_both_halves : public namespace_suite<registration_through_both_halves> {
public:
    static constexpr const char* namespace_tag = "regs";

protected:
    void TearDown() override { pbx.server.stop(); }

    // The test data's domain and extensions, with granted expiries held to
    // 1 to 2 seconds so that a binding ends within the test.
    bool start(const std::string& bounds = "<min_expires>1</min_expires><max_expires>2</max_expires>")
    {
        const bool started = pbx.start(*ns, bounds + "<save_registration>true</save_registration>"
                                                     "<log_event_register>7</log_event_register>"
                                                     "<pw_pass>not-empty-here</pw_pass>");
        dir = pbx.dir;
        output = pbx.log;
        return started;
    }

    // sipp as extension user with its password; its exit code.
    int run_sipp(const std::string& steps, const std::string& user, const std::string& password,
                 const std::string& options = "-m 1", int port = 5072)
    {
        const std::filesystem::path file = pbx.folder.folder / "scenario.xml";
        write_text(file, scenario(steps));
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() + " -t u1 -i 127.0.0.1 -p " +
                                    std::to_string(port) + " " + options + " " +
                                    "-au " + user + " -ap " + password + sipp_auth_uri_option(steps) +
                                    " -nostdin -timeout 15s -timeout_error >" +
                                    (pbx.folder.folder / "sipp_out.txt").string() + " 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The row files of a table of the working folder and what they hold.
    std::string table_rows(const std::string& table) const
    {
        std::string rows;
        for (const std::string& row : pbx.table_rows(table)) rows += row + "\n";
        return rows;
    }
    std::string registration_rows() const { return table_rows("registrations"); }

    started_pbx pbx;
    std::filesystem::path dir;     // the server's working directory
    std::filesystem::path output;  // its log
};


TEST_F(registration_through_both_halves, register_refresh_expiry_and_no_registration_for_another_extension)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start()) << read_text(output);

    // Challenge, registration decided by the control half, then the same
    // REGISTER again: a plain refresh the engine answers at once.
    const std::string steps = register_step(1, "40", "40", false) + receive(401) +
                              register_step(2, "40", "40", true) + receive(200) +
                              register_step(3, "40", "40", true) + receive(200);
    EXPECT_EQ(run_sipp(steps, "40", "secret40-Xq"), 0) << read_text(output);
    ASSERT_TRUE(wait_until([&] { return !registration_rows().empty(); }, seconds(5))) << read_text(output);
    const std::string row = registration_rows();
    EXPECT_NE(row.find("<tuser>1</tuser>"), std::string::npos) << row;
    EXPECT_NE(row.find("<fuser>1</fuser>"), std::string::npos) << row;
    EXPECT_NE(row.find("<user_agent>sipp phone</user_agent>"), std::string::npos) << row;
    EXPECT_NE(row.find("<adr>udp:127.0.0.1:5072</adr>"), std::string::npos) << row;
    // One decision by the control half (granted within the bounds), and a
    // refresh it only learned of after the engine had answered it.
    EXPECT_TRUE(wait_until([&] { return read_text(output).find("(CSeq 3) refreshed: 2 seconds") != std::string::npos; },
                           seconds(5)))
        << read_text(output);
    std::string log = read_text(output);
    EXPECT_EQ(count_of(log, "(CSeq 2) to <sip:40@pbx.example.test>;tag="), 1) << log;
    EXPECT_EQ(count_of(log, ": 200 Ok, 2 seconds"), 1) << log;
    EXPECT_EQ(count_of(log, "(CSeq 3) to"), 0) << log;

    // The binding ends its granted time plus the engine's grace after the
    // refresh, and the row goes with it.
    // The row file may go before the log line that tells of it is out.
    EXPECT_TRUE(wait_until([&] { return registration_rows().empty() && count_of(read_text(output), " ended") > 0; },
                           seconds(30), milliseconds(200)))
        << registration_rows();
    EXPECT_EQ(count_of(read_text(output), " ended"), 1) << read_text(output);

    // Extension 40, with its own correct credentials, asks to bind a contact
    // for 41: the challenge is passed, the registrar refuses.
    const std::string third_party = register_step(1, "40", "41", false) + receive(401) +
                                    register_step(2, "40", "41", true) + receive(403);
    EXPECT_EQ(run_sipp(third_party, "40", "secret40-Xq"), 0) << read_text(output);
    log = read_text(output);
    EXPECT_NE(log.find("(CSeq 2) to <sip:41@pbx.example.test>;tag="), std::string::npos) << log;
    EXPECT_NE(log.find(": 403 Forbidden, 0 seconds"), std::string::npos) << log;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(registration_rows().empty()) << registration_rows();
}

// The 200 of a new binding does not wait for the disk: the binding goes with
// the next timed round of the row writer. A stop right after the 200 writes
// it before the process ends, and the next start keeps it.
TEST_F(registration_through_both_halves, a_stop_right_after_the_200_keeps_the_binding_for_the_next_start)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(std::string())) << read_text(output);
    const std::string steps = register_step(1, "40", "40", false) + receive(401) +
                              register_step(2, "40", "40", true) + receive(200);
    ASSERT_EQ(run_sipp(steps, "40", "secret40-Xq"), 0) << read_text(output);
    pbx.server.stop(SIGTERM);
    const std::string log = read_text(output);
    EXPECT_NE(log.find("Stopping on SIGTERM"), std::string::npos) << log;
    EXPECT_NE(log.find("The server has stopped"), std::string::npos) << log;
    const std::string row = registration_rows();
    EXPECT_NE(row.find("<adr>udp:127.0.0.1:5072</adr>"), std::string::npos) << row << log;
    EXPECT_NE(row.find("<ad>"), std::string::npos) << row;

    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);
    EXPECT_NE(registration_rows().find("<adr>udp:127.0.0.1:5072</adr>"), std::string::npos) << read_text(pbx.log);
}

// A REGISTER with the From tag and CSeq of the phone's own choice, its
// Call-ID the one of same_call_id; without a contact user it carries no
// Contact and asks for the bindings.
std::string fixed_register(int cseq, const std::string& extension, const std::string& contact_user,
                           bool credentials)
{
    return R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:)" + extension + R"(@pbx.example.test>;tag=same-second
To: <sip:)" + extension + R"(@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( REGISTER
)" + (contact_user.empty() ? "" : "Contact: <sip:" + contact_user + "@[local_ip]:[local_port]>\nExpires: 3600\n") +
           (credentials ? "[authentication]\n" : "") + R"(Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

// Two phones that chose the same Call-ID, From tag and CSeq, from two
// ports: each is challenged and answered on its own port and both stay
// registered. A REGISTER without Contact, once past its challenge, lists
// the binding of its address of record.
// sipp's option that gives every phone the same Call-ID.
const char* const same_call_id = "-m 1 -cid_str started-in-the-same-second";

TEST_F(registration_through_both_halves, phones_sharing_a_call_id_keep_their_own_bindings_and_can_query_them)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start(std::string())) << read_text(output);
    const std::string first = fixed_register(1, "40", "40", false) + receive(401) +
                              fixed_register(2, "40", "40", true) + receive(200);
    EXPECT_EQ(run_sipp(first, "40", "secret40-Xq", same_call_id, 5073), 0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(output);
    const std::string second = fixed_register(1, "41", "41", false) + receive(401) +
                               fixed_register(2, "41", "41", true) + receive(200);
    EXPECT_EQ(run_sipp(second, "41", "secret41-Zw", same_call_id, 5074), 0) << read_text(output);
    ASSERT_TRUE(wait_until([&] { return count_of(registration_rows(), "<row>") == 2; }, seconds(5)))
        << registration_rows() << read_text(output);
    const std::string rows = registration_rows();
    EXPECT_NE(rows.find("<adr>udp:127.0.0.1:5073</adr>"), std::string::npos) << rows;
    EXPECT_NE(rows.find("<adr>udp:127.0.0.1:5074</adr>"), std::string::npos) << rows;

    // 40 asks which contacts it has bound: challenged, then told its one.
    const std::string listed =
        "  <recv response=\"200\">\n    <action>\n"
        "      <ereg regexp=\"Contact: &lt;sip:40@127.0.0.1:5073&gt;;expires=[0-9]+\" search_in=\"msg\" "
        "check_it=\"true\" assign_to=\"contact\"/>\n    </action>\n  </recv>\n"
        "  <Reference variables=\"contact\"/>\n";
    const std::string query = fixed_register(3, "40", "", false) + receive(401) + fixed_register(4, "40", "", true) +
                              listed;
    EXPECT_EQ(run_sipp(query, "40", "secret40-Xq", same_call_id, 5073), 0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(output);
    // Nothing was bound or ended by the query.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(count_of(registration_rows(), "<row>"), 2) << registration_rows() << read_text(output);
}

TEST_F(registration_through_both_halves, binding_limit_and_subscription_events)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    // 41 lets 40 watch its presence.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_text(dir / "users" / "2.xml", "<row><alias>2</alias><domain>1</domain><type>extensions</type><id>2</id>"
                                            "<dialog_subscribe>40</dialog_subscribe></row>");
    };
    ASSERT_TRUE(start(std::string())) << read_text(output);

    // Five bindings of extension 40 under the default limit (sipp's calls
    // 1-six to 5-six, each with a contact of its own); a sixth is refused.
    const std::string bind = register_step(1, "40", "40", false, "", "40-[call_number]") + receive(401) +
                             register_step(2, "40", "40", true, "", "40-[call_number]") + receive(200);
    EXPECT_EQ(run_sipp(bind, "40", "secret40-Xq", "-m 5 -cid_str %u-six"), 0) << read_text(output);
    const std::string sixth = register_step(1, "40", "40", false, "", "40-x") + receive(401) +
                              register_step(2, "40", "40", true, "", "40-x") + receive(403);
    EXPECT_EQ(run_sipp(sixth, "40", "secret40-Xq"), 0) << read_text(output);
    std::string log = read_text(output);
    EXPECT_EQ(count_of(log, ": 200 Ok, 360 seconds"), 5) << log;
    EXPECT_EQ(count_of(log, ": 403 Too Many Registrations, 3600 seconds"), 1) << log;
    EXPECT_TRUE(wait_until([&] { return count_of(registration_rows(), "<tuser>1</tuser>") == 5; }, seconds(5)))
        << registration_rows();

    // talk is no event of ours; a presence subscription gets its own expiry.
    const std::string talk = subscribe_step(1, "talk", "60", false) + receive(401) +
                             subscribe_step(2, "talk", "60", true) + receive(489);
    EXPECT_EQ(run_sipp(talk, "40", "secret40-Xq"), 0) << read_text(output);
    const std::string presence = subscribe_step(1, "presence", "60", false) + receive(401) +
                                 subscribe_step(2, "presence", "60", true) + receive(200);
    EXPECT_EQ(run_sipp(presence, "40", "secret40-Xq"), 0) << read_text(output);
    log = read_text(output);
    EXPECT_NE(log.find(": 489 Bad Event, 0 seconds"), std::string::npos) << log;
    EXPECT_NE(log.find(": 200 Ok, 60 seconds"), std::string::npos) << log;
    EXPECT_TRUE(wait_until([&] { return registration_rows().find("<event>presence</event>") != std::string::npos; },
                           seconds(5)))
        << registration_rows();

    // "*" with Expires 0, checked like any REGISTER, ends all five bindings
    // of 40; the subscription stays.
    const std::string clear_all = register_step(1, "40", "40", false, "", "*", "0") + receive(401) +
                                  register_step(2, "40", "40", true, "", "*", "0") + receive(200);
    EXPECT_EQ(run_sipp(clear_all, "40", "secret40-Xq"), 0) << read_text(output);
    EXPECT_TRUE(wait_until(
        [&] {
            const std::string rows = registration_rows();
            return count_of(rows, "<tuser>1</tuser>") == 0 && rows.find("<event>presence</event>") != std::string::npos;
        },
        seconds(5)))
        << registration_rows();
}

// A subscription asking 300 seconds is granted no more, its first NOTIFY
// counts down from what the 200 granted, and the unsubscribe (Expires 0) is
// followed by a NOTIFY that ends the subscription in its dialog.
TEST_F(registration_through_both_halves, a_subscription_gets_no_more_than_it_asked_and_ends_with_a_notify)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start("<min_expires>60</min_expires><max_expires>3600</max_expires>")) << read_text(output);

    std::string unsubscribe = subscribe_step(3, "message-summary", "0", true, "40");
    const std::string to = "To: <sip:40@pbx.example.test>";
    unsubscribe.replace(unsubscribe.find(to), to.size(), to + "[peer_tag_param]");
    const std::string steps = subscribe_step(1, "message-summary", "300", false, "40") + receive(401) +
                              subscribe_step(2, "message-summary", "300", true, "40") + receive(200) +
                              "  <recv request=\"NOTIFY\"/>\n" + sipp_answer_last() + unsubscribe + receive(200) +
                              "  <recv request=\"NOTIFY\"/>\n" + sipp_answer_last();
    const std::filesystem::path messages = pbx.folder.folder / "messages.txt";
    EXPECT_EQ(run_sipp(steps, "40", "secret40-Xq", "-m 1 -trace_msg -message_file " + messages.string()), 0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(output);

    // What sipp received, in order: the challenge, the 200, the NOTIFY, the
    // 200 of the unsubscribe and the last NOTIFY.
    const std::string trace = read_text(messages);
    auto received = [&](const std::string& start_line, size_t from) {
        const size_t at = trace.find(start_line, from);
        if (at == std::string::npos) return std::string();
        const size_t end = trace.find("\n\n", at);
        return trace.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    auto header_value = [](const std::string& message, const std::string& name) {
        const size_t at = message.find("\n" + name + ": ");
        if (at == std::string::npos) return std::string();
        const size_t start = at + name.size() + 3;
        const size_t end = message.find_first_of("\r\n", start);
        return message.substr(start, end - start);
    };
    const size_t grant_at = trace.find("SIP/2.0 200");
    ASSERT_NE(grant_at, std::string::npos) << trace;
    const std::string grant = received("SIP/2.0 200", grant_at);
    const int granted = std::atoi(header_value(grant, "Expires").c_str());
    EXPECT_GT(granted, 0) << grant;
    EXPECT_LE(granted, 300) << grant;

    const size_t first_at = trace.find("NOTIFY sip:", grant_at);
    ASSERT_NE(first_at, std::string::npos) << trace;
    const std::string first = received("NOTIFY sip:", first_at);
    const std::string state = header_value(first, "Subscription-State");
    ASSERT_EQ(state.rfind("active;expires=", 0), 0u) << first;
    // Sent right after the 200: the same time, or a second less where the
    // count crossed a second on the way.
    const int left = std::atoi(state.substr(15).c_str());
    EXPECT_LE(left, granted) << first;
    EXPECT_GE(left, granted - 1) << first;

    const size_t last_at = trace.find("NOTIFY sip:", first_at + 1);
    ASSERT_NE(last_at, std::string::npos) << trace;
    const std::string last = received("NOTIFY sip:", last_at);
    EXPECT_EQ(header_value(last, "Subscription-State").rfind("terminated", 0), 0u) << last;
    EXPECT_EQ(header_value(last, "Call-ID"), header_value(first, "Call-ID")) << last;
    EXPECT_EQ(header_value(last, "Event"), "message-summary") << last;
}

// A phone switches do-not-disturb through the body of its as-feature-event
// subscription: the engine hands the body over with the request it could not
// answer alone and with the refresh it answered itself, and the control half
// stores the extension's dnd (its row file) and logs the change with the
// phone's address.
TEST_F(registration_through_both_halves, a_feature_event_body_switches_do_not_disturb)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start(std::string())) << read_text(output);

    auto dnd = [](const std::string& on) {
        return "<SetDoNotDisturb xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">"
               "<device>40</device><doNotDisturbOn>" + on + "</doNotDisturbOn></SetDoNotDisturb>";
    };
    const std::string type = "application/x-as-feature-event+xml";
    auto extension_40 = [&] { return read_text(dir / "extensions" / "1.xml"); };
    ASSERT_EQ(extension_40().find("<dnd>"), std::string::npos) << extension_40();

    const std::string on = subscribe_step(1, "as-feature-event", "3600", false, "40", dnd("true"), type) +
                           receive(401) + subscribe_step(2, "as-feature-event", "3600", true, "40", dnd("true"), type) +
                           receive(200);
    EXPECT_EQ(run_sipp(on, "40", "secret40-Xq"), 0) << read_text(output);
    EXPECT_TRUE(wait_until([&] { return extension_40().find("<dnd>true</dnd>") != std::string::npos; }, seconds(5)))
        << extension_40() << read_text(output);
    EXPECT_NE(read_text(output).find(": 200 Ok, 360 seconds"), std::string::npos) << read_text(output);
    std::string entries = table_rows("extlog");
    EXPECT_NE(entries.find("<a>udp:127.0.0.1:5072</a>"), std::string::npos) << entries;
    EXPECT_NE(entries.find("<m>DND set to true set from phone</m>"), std::string::npos) << entries;

    // The same subscription again, now switching it off: a plain refresh the
    // engine answers, whose body still reaches the control half.
    const std::string off = subscribe_step(1, "as-feature-event", "3600", false, "40", dnd("true"), type) +
                            receive(401) + subscribe_step(2, "as-feature-event", "3600", true, "40", dnd("true"), type) +
                            receive(200) +
                            subscribe_step(3, "as-feature-event", "3600", true, "40", dnd("false"), type) + receive(200);
    EXPECT_EQ(run_sipp(off, "40", "secret40-Xq"), 0) << read_text(output);
    EXPECT_TRUE(wait_until([&] { return extension_40().find("<dnd>false</dnd>") != std::string::npos; }, seconds(5)))
        << extension_40() << read_text(output);
    EXPECT_NE(read_text(output).find("(CSeq 3) refreshed: 360 seconds"), std::string::npos) << read_text(output);
    entries = table_rows("extlog");
    EXPECT_NE(entries.find("<m>DND set to false set from phone</m>"), std::string::npos) << entries;
}

// Extension 41 lets only 42 and the 5x numbers watch its dialogs: 40, with
// its own correct credentials, is refused and no subscription is kept.
// 41's dialog_subscribe does not name 40: neither its dialogs nor its
// presence, whose note names the same parties, may be watched by 40.
TEST_F(registration_through_both_halves, a_dialog_or_presence_subscription_without_permission_is_forbidden)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("ss");
    ASSERT_TRUE(start(std::string())) << read_text(output);

    for (const std::string event : {"dialog", "presence"}) {
        SCOPED_TRACE(event);
        const std::string steps = subscribe_step(1, event, "600", false) + receive(401) +
                                  subscribe_step(2, event, "600", true) + receive(403);
        EXPECT_EQ(run_sipp(steps, "40", "secret40-Xq"), 0) << read_text(output);
    }
    const std::string log = read_text(output);
    EXPECT_NE(log.find("(CSeq 2) to <sip:41@pbx.example.test>;tag="), std::string::npos) << log;
    EXPECT_EQ(count_of(log, ": 403 Forbidden, 0 seconds"), 2) << log;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(registration_rows().find("<event>dialog</event>"), std::string::npos) << registration_rows();
    EXPECT_EQ(registration_rows().find("<event>presence</event>"), std::string::npos) << registration_rows();
}

}  // namespace

namespace {

// A sender of REGISTERs without credentials for extension 41 from one UDP
// end point, as a forger would send them; it prints how many were answered.
const char* const forger_script = R"(import socket, sys, time
port, count, wait = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.settimeout(wait)
answered = 0
for n in range(count):
    request = ("REGISTER sip:pbx.example.test SIP/2.0\r\n"
               "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-forged-%d-%d\r\n"
               "From: <sip:41@pbx.example.test>;tag=forged%d\r\n"
               "To: <sip:41@pbx.example.test>\r\n"
               "Call-ID: forged-%d-%d-%f\r\n"
               "CSeq: 1 REGISTER\r\n"
               "Contact: <sip:41@127.0.0.1:%d>\r\n"
               "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n") % (port, port, n, n, port, n, time.time(), port)
    s.sendto(request.encode(), ("127.0.0.1", 5060))
    try:
        s.recvfrom(65536)
        answered += 1
    except socket.timeout:
        pass
print(answered)
)";

// Forged failures from a registered phone's own address and port never
// lock it out, while the same failures from another port of the address
// list that port; the listing ends after blacklist_expires in the running
// server and the port is answered again.
TEST_F(registration_through_both_halves, forged_failures_spare_a_registered_phone_and_a_listing_ends)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_TRUE(start("<min_expires>60</min_expires><max_expires>120</max_expires>"
                      "<blacklist_attempts>2</blacklist_attempts><blacklist_period>60000</blacklist_period>"
                      "<blacklist_expires>10</blacklist_expires>"
                      "<log_event_app>9</log_event_app><log_event_general>9</log_event_general>"))
        << read_text(output);
    const std::filesystem::path script = pbx.folder.folder / "forger.py";
    write_text(script, forger_script);
    const auto forge = [&](int port, int count, double wait) {
        const std::string answered = command_output(ns->inside("/usr/bin/python3 " + script.string() + " " +
                                                               std::to_string(port) + " " + std::to_string(count) +
                                                               " " + std::to_string(wait)));
        return answered.empty() ? -1 : std::stoi(answered);
    };
    const std::string registration = register_step(1, "40", "40", false) + receive(401) +
                                     register_step(2, "40", "40", true) + receive(200);

    // Extension 40 registers from 5072; twelve forged REGISTERs from that
    // end point (four times what lists a stranger) are all answered, and the
    // phone registers again.
    ASSERT_EQ(run_sipp(registration, "40", "secret40-Xq"), 0) << read_text(output);
    EXPECT_EQ(forge(5072, 12, 2.0), 12) << read_text(output);
    EXPECT_EQ(run_sipp(registration, "40", "secret40-Xq"), 0) << read_text(output);
    EXPECT_EQ(read_text(output).find("127.0.0.1:5072 has been blacklisted"), std::string::npos) << read_text(output);

    // The same from 5073, which holds no registration: listed on the way.
    EXPECT_LT(forge(5073, 12, 0.5), 12) << read_text(output);
    EXPECT_NE(read_text(output).find("The IP address 127.0.0.1:5073 has been blacklisted"), std::string::npos)
        << read_text(output);
    // Still inside blacklist_expires: the forger starts at once, as only
    // /usr/bin/python3 does on a busy machine (a version manager's wrapper
    // first on the path can take longer than the listing lasts).
    EXPECT_EQ(forge(5073, 1, 0.5), 0);
    // The phone on 5072 is untouched.
    EXPECT_EQ(run_sipp(registration, "40", "secret40-Xq"), 0) << read_text(output);

    // blacklist_expires later, 5073 is answered again.
    EXPECT_TRUE(wait_until([&] { return forge(5073, 1, 0.5) == 1; }, seconds(25), milliseconds(200)))
        << read_text(output);
    EXPECT_NE(read_text(output).find("Address 127.0.0.1:5073 is no longer blacklisted"), std::string::npos)
        << read_text(output);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
