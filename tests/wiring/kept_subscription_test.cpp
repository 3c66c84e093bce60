// A subscription kept across a restart is a live one: the started vantrel
// stopped with SIGTERM and started again on its working folder still
// notifies the subscriber in the dialog its SUBSCRIBE made (its Call-ID, the
// tag of its 200, CSeq numbers above those sent before), takes a refresh and
// an unsubscribe in that dialog, and ends the subscription when its granted
// time and the grace have run out, with no SUBSCRIBE in between; another
// account takes nothing over in that dialog. The sipp watchers run on
// across the restart, as a phone does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// Every binding and subscription is granted this long; it ends after it and
// the grace.
constexpr int granted_seconds = 20;
constexpr int grace_seconds = 15;

// The value of a header in a message's head; empty when it has none.
std::string header_value(const std::string& head, const std::string& name)
{
    const size_t at = head.find("\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 3;
    return head.substr(start, head.find_first_of("\r\n", start) - start);
}

std::string tag_of(const std::string& header)
{
    std::smatch match;
    static const std::regex tag(";tag=([^;>\\s]+)");
    return std::regex_search(header, match, tag) ? match[1].str() : std::string();
}

int cseq_of(const std::string& head)
{
    return std::atoi(header_value(head, "CSeq").c_str());
}

// The dialog a SUBSCRIBE's 200 made: its Call-ID and the tag the exchange
// gave it.
struct subscription_dialog {
    std::string call_id;
    std::string tag;
};

// From the watcher's message trace: the first 200 to a SUBSCRIBE.
subscription_dialog dialog_in(const std::string& trace)
{
    for (size_t at = trace.find("SIP/2.0 200"); at != std::string::npos; at = trace.find("SIP/2.0 200", at + 1)) {
        const std::string head = trace.substr(at, trace.find("\n\n", at) - at);
        if (header_value(head, "CSeq").find("SUBSCRIBE") == std::string::npos) continue;
        return {header_value(head, "Call-ID"), tag_of(header_value(head, "To"))};
    }
    return {};
}

class kept_subscription : public namespace_suite<kept_subscription> {
public:
    static constexpr const char* namespace_tag = "keptsub";

protected:
    void TearDown() override
    {
        watcher.stop(SIGKILL);
        phone.stop(SIGKILL);
        pbx.server.stop();
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // Registrations and subscriptions are kept, each granted the same time.
    bool start()
    {
        const std::string seconds = std::to_string(granted_seconds);
        return pbx.start(*ns, "<min_expires>" + seconds + "</min_expires><max_expires>" + seconds +
                                  "</max_expires><sub_expires>" + seconds +
                                  "</sub_expires><save_registration>true</save_registration>"
                                  "<pw_pass>not-empty-here</pw_pass><log_event_register>9</log_event_register>"
                                  "<log_event_sip>9</log_event_sip>");
    }

    // sipp run to its end from 127.0.0.1 on the port given; its exit code.
    int run_sipp(const std::string& name, const std::string& steps, int port, const std::string& options)
    {
        const int status = std::system(("timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                        pbx.write_sipp_scenario(name, steps) + " -t u1 -i 127.0.0.1 -p " +
                                        std::to_string(port) + " " + options +
                                        " -m 1 -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                        file(name + "_errors.txt") + " >" + file(name + "_out.txt") + " 2>&1")
                                           .c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // 40 calls 41 and hangs up once answered; sipp's exit code.
    int call_41()
    {
        const sipp_caller caller{"40", "41", sipp_pcmu_offer()};
        const std::string call = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                                 caller.request("ACK", 2, true) + "  <pause milliseconds=\"500\"/>\n" +
                                 caller.request("BYE", 3, true) + sipp_recv(200);
        return run_sipp("caller", call, 5072, "-mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test");
    }

    // The watcher, in the background from port 5076 with its message trace.
    bool start_watcher(const std::string& steps, const std::string& user, const std::string& password)
    {
        return watcher.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                              pbx.write_sipp_scenario("watcher", steps), "-t", "u1", "-i", "127.0.0.1", "-p", "5076",
                              "-mp", "6300", "-m", "1", "-au", user, "-ap", password, "-auth_uri",
                              "41@pbx.example.test", "-nostdin", "-timeout", "120s", "-timeout_error", "-trace_msg",
                              "-message_file", file("watcher_messages.txt"), "-trace_err", "-error_file",
                              file("watcher_errors.txt")},
                             file("watcher_out.txt"), file("watcher_err.txt"));
    }

    std::string trace() const { return read_text(file("watcher_messages.txt")); }
    std::vector<sipp_notify> received() const { return notifies_in(trace()); }

    // The rows of "registrations" for the event (empty: REGISTER bindings)
    // whose text holds the mark.
    int rows_of(const std::string& event, const std::string& mark) const
    {
        int count = 0;
        for (const std::string& row : pbx.table_rows("registrations")) {
            const bool of_event = event.empty() ? row.find("<event>") == std::string::npos ||
                                                      row.find("<event></event>") != std::string::npos
                                                : row.find("<event>" + event + "</event>") != std::string::npos;
            if (of_event && row.find(mark) != std::string::npos) count++;
        }
        return count;
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"watcher_out.txt", "watcher_errors.txt", "caller_out.txt", "caller_errors.txt",
                                 "register_out.txt", "register_errors.txt", "phone_out.txt", "intruder_out.txt",
                                 "intruder_errors.txt"}) {
            const std::filesystem::path path = pbx.folder.folder / name;
            if (std::filesystem::exists(path)) text += std::string("--- ") + name + "\n" + read_text(path);
        }
        return text + "--- watcher messages\n" + trace() + "--- log\n" + read_text(pbx.log);
    }

    // Each NOTIFY after the first belongs to the dialog the SUBSCRIBE made
    // before the restart, and counts on from the numbers sent before it.
    void expect_in_kept_dialog(const std::vector<sipp_notify>& notifies)
    {
        const subscription_dialog dialog = dialog_in(trace());
        ASSERT_FALSE(dialog.call_id.empty()) << report();
        ASSERT_FALSE(dialog.tag.empty()) << report();
        for (size_t i = 1; i < notifies.size(); i++) {
            const std::string& head = notifies[i].head;
            EXPECT_EQ(header_value(head, "Call-ID"), dialog.call_id) << head;
            EXPECT_EQ(tag_of(header_value(head, "From")), dialog.tag) << head;
            EXPECT_GT(cseq_of(head), cseq_of(notifies[i - 1].head)) << head;
        }
    }

    started_pbx pbx;
    peer_process watcher;
    peer_process phone;
};

// A SUBSCRIBE of 41 in the dialog of the subscription: the To carries the
// tag of the first 200 (captured as totag), the Expires the one given.
std::string in_dialog_subscribe(const std::string& event, int cseq, bool credentials, const std::string& expires)
{
    std::string request = sipp_subscribe_request("41", "41", event, "watch", "Accept: application/simple-message-summary\n",
                                                 cseq, credentials);
    const std::string to = "To: <sip:41@pbx.example.test>";
    request.replace(request.find(to), to.size(), to + ";tag=[$totag]");
    const std::string asked = "Expires: 3600";
    request.replace(request.find(asked), asked.size(), "Expires: " + expires);
    return request;
}

std::string answer_notify()
{
    return "  <recv request=\"NOTIFY\"/>\n" + sipp_answer_last();
}

TEST_F(kept_subscription, a_message_summary_subscription_hears_of_a_new_message_after_a_restart_and_takes_its_refresh)
{
    REQUIRE_PEER("sipp");
    pbx.binary = VANTREL_CALL_STAND_IN;
    pbx.environment = {"VANTREL_VOICEMAIL_STAND_IN=1"};
    ASSERT_TRUE(start()) << read_text(pbx.log);

    // 41 subscribes to its own message summary; after the first NOTIFY it
    // waits for the next one, which only the restarted exchange sends. Then
    // it refreshes in the dialog (challenged, as every binding the restart
    // brought back is checked again) and ends the subscription.
    const std::string extra = "Accept: application/simple-message-summary\n";
    const std::string steps =
        sipp_subscribe_request("41", "41", "message-summary", "watch", extra, 1, false) + sipp_recv(401, false, true) +
        sipp_subscribe_request("41", "41", "message-summary", "watch", extra, 2, true) +
        "  <recv response=\"200\">\n    <action>\n      <ereg regexp=\"tag=([^;> ]+)\" search_in=\"hdr\" "
        "header=\"To:\" assign_to=\"whole,totag\"/>\n    </action>\n  </recv>\n" +
        answer_notify() + answer_notify() + in_dialog_subscribe("message-summary", 3, false, "3600") +
        sipp_recv(401, false, true) + in_dialog_subscribe("message-summary", 4, true, "3600") + sipp_recv(200) +
        in_dialog_subscribe("message-summary", 5, true, "0") + sipp_recv(200) + answer_notify() +
        "  <Reference variables=\"whole\"/>\n";
    ASSERT_TRUE(start_watcher(steps, "41", "secret41-Zw")) << report();
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();
    EXPECT_EQ(received()[0].body, "Messages-Waiting: no\r\nMessage-Account: sip:41@pbx.example.test\r\n");
    ASSERT_TRUE(wait_until([&] { return rows_of("message-summary", "<callid>") == 1; }, seconds(10))) << report();

    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);
    EXPECT_EQ(rows_of("message-summary", "<callid>"), 1) << report();

    // 40 calls 41, who has no phone: the mailbox takes a message.
    EXPECT_EQ(call_41(), 0) << report();

    // The summary turns to yes in the kept dialog, the refresh is granted,
    // and the unsubscribe ends the dialog with its last NOTIFY.
    EXPECT_EQ(watcher.exit_code(seconds(30)), 0) << report();
    const std::vector<sipp_notify> notifies = received();
    ASSERT_EQ(notifies.size(), 3u) << report();
    EXPECT_NE(notifies[1].body.find("Messages-Waiting: yes\r\n"), std::string::npos) << notifies[1].body;
    // It counts down what the SUBSCRIBE before the restart was granted.
    const std::string state = header_value(notifies[1].head, "Subscription-State");
    ASSERT_EQ(state.rfind("active;expires=", 0), 0u) << notifies[1].head;
    EXPECT_GT(std::atoi(state.substr(15).c_str()), 0) << state;
    EXPECT_LE(std::atoi(state.substr(15).c_str()), granted_seconds) << state;
    EXPECT_EQ(header_value(notifies[2].head, "Subscription-State").rfind("terminated", 0), 0u) << notifies[2].head;
    expect_in_kept_dialog(notifies);
    EXPECT_EQ(rows_of("message-summary", "<callid>"), 0) << report();
}

// The restarted exchange checks a request in a kept subscription's dialog
// against the credentials of the account that made it: 40, which 41 lets
// watch it, with valid credentials of its own, the subscription's Call-ID
// and tag, is refused and takes 41's own subscription (its NOTIFYs) nothing
// over.
TEST_F(kept_subscription, another_account_takes_no_kept_subscription_over)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_text(dir / "users" / "2.xml", "<row><alias>2</alias><domain>1</domain><type>extensions</type><id>2</id>"
                                            "<dialog_subscribe>40</dialog_subscribe></row>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string extra = "Accept: application/simple-message-summary\n";
    ASSERT_TRUE(start_watcher(sipp_watcher_steps("41", "41", "message-summary", "application/simple-message-summary"),
                              "41", "secret41-Zw"))
        << report();
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();
    ASSERT_TRUE(wait_until([&] { return rows_of("message-summary", "sip:41@127.0.0.1:5076") == 1; }, seconds(10)))
        << report();
    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);

    const subscription_dialog kept = dialog_in(trace());
    ASSERT_FALSE(kept.tag.empty()) << report();
    auto intrusion = [&](int cseq, bool credentials) {
        std::string request = sipp_subscribe_request("40", "41", "message-summary", "intruder", extra, cseq, credentials);
        const std::string to = "To: <sip:41@pbx.example.test>";
        request.replace(request.find(to), to.size(), to + ";tag=" + kept.tag);
        return request;
    };
    EXPECT_EQ(run_sipp("intruder",
                       intrusion(1, false) + sipp_recv(401, false, true) + intrusion(2, true) +
                           "  <recv response=\"401\" optional=\"true\" next=\"9\"/>\n"
                           "  <recv response=\"403\" next=\"9\"/>\n  <label id=\"9\"/>\n",
                       5078, "-cid_str " + kept.call_id + " -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test"),
              0)
        << report();
}

TEST_F(kept_subscription, a_dialog_subscription_and_the_watched_binding_come_back_live_and_end_on_time)
{
    REQUIRE_PEER("sipp");
    // 41 lets 40 watch its dialogs.
    pbx.prepare = [](const std::filesystem::path& dir) {
        write_text(dir / "users" / "2.xml", "<row><alias>2</alias><domain>1</domain><type>extensions</type><id>2</id>"
                                            "<dialog_subscribe>40</dialog_subscribe></row>");
    };
    ASSERT_TRUE(start()) << read_text(pbx.log);
    // 41's phone registers its contact 127.0.0.1:5070 from port 5071; 40
    // watches 41's dialogs.
    ASSERT_EQ(run_sipp("register", register_steps("41", "5070"), 5071, "-au 41 -ap secret41-Zw -auth_uri pbx.example.test"),
              0)
        << report();
    const auto subscribed = steady_clock::now();
    ASSERT_TRUE(start_watcher(sipp_watcher_steps("40", "41", "dialog", "application/dialog-info+xml"), "40",
                              "secret40-Xq"))
        << report();
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();
    ASSERT_TRUE(wait_until([&] { return rows_of("dialog", "<callid>") == 1 && rows_of("", "sip:41@127.0.0.1:5070") == 1; },
                           seconds(10)))
        << report();

    ASSERT_TRUE(pbx.restart(*ns)) << read_text(pbx.log);

    // A call to 41 rings the kept binding; the kept subscription hears of it.
    ASSERT_TRUE(pbx.start_answering_phone(phone, *ns, "41"));
    EXPECT_EQ(call_41(), 0) << report();
    EXPECT_EQ(phone.exit_code(seconds(20)), 0) << report();
    ASSERT_TRUE(wait_until(
        [&] {
            for (const sipp_notify& notify : received())
                if (notify.body.find("<state>confirmed</state>") != std::string::npos) return true;
            return false;
        },
        seconds(10), milliseconds(100)))
        << report();
    expect_in_kept_dialog(received());

    // No SUBSCRIBE came since: the subscription ends when its time is up,
    // and the control half's row with it; the binding as well.
    const auto due = subscribed + seconds(granted_seconds + grace_seconds);
    ASSERT_TRUE(wait_until([&] { return rows_of("dialog", "<callid>") == 0; },
                           duration_cast<milliseconds>(due - steady_clock::now()) + seconds(15), milliseconds(200)))
        << report();
    EXPECT_GE(steady_clock::now(), due - seconds(3)) << "the subscription ended before its time";
    EXPECT_TRUE(wait_until([&] { return rows_of("", "sip:41@127.0.0.1:5070") == 0; }, seconds(10), milliseconds(200)))
        << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
