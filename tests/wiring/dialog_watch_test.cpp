// A busy lamp following a whole call through the started vantrel: sipp as
// extension 40 subscribes to the dialogs of extension 41 and answers every
// NOTIFY, while a second sipp (40 again, its name holding "<&") calls 41,
// whose phone (a third sipp) rings and answers, and the caller hangs up.
// The watcher must see the empty document, the ringing call as early, the
// answered one as confirmed and the empty document again, each NOTIFY one
// version above the one before, and every body well-formed XML. A call
// cancelled while it rings is followed from both ends at once: the called
// extension's watcher sees it early, the caller's sees it lit from the
// moment the caller hears the ringing, and both see the end.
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

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

int version_of(const std::string& body)
{
    std::smatch match;
    static const std::regex version("<dialog-info [^>]*version=\"([0-9]+)\"");
    return std::regex_search(body, match, version) ? std::stoi(match[1]) : -1;
}

// What a body says of 41's lamp: "empty", "early", "confirmed", or the
// body itself when it is none of them.
std::string lamp_of(const std::string& body)
{
    const bool early = body.find("<state>early</state>") != std::string::npos;
    const bool confirmed = body.find("<state>confirmed</state>") != std::string::npos;
    if (early && !confirmed) return "early";
    if (confirmed && !early) return "confirmed";
    if (body.find("<dialog ") == std::string::npos && body.find("</dialog-info>") != std::string::npos)
        return "empty";
    return body;
}

class dialog_watch : public namespace_suite<dialog_watch> {
public:
    static constexpr const char* namespace_tag = "dlgwatch";

protected:
    void TearDown() override
    {
        watcher.stop(SIGKILL);
        caller_watcher.stop(SIGKILL);
        callee.stop(SIGKILL);
        pbx.server.stop();
    }

    // 40 and 41 may watch each other; 40's name holds characters XML must
    // escape.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            write_text(dir / "users" / "1.xml",
                       "<row><alias>1</alias><domain>1</domain><type>extensions</type><id>1</id>"
                       "<dialog_subscribe>41</dialog_subscribe></row>");
            write_text(dir / "users" / "2.xml",
                       "<row><alias>2</alias><domain>1</domain><type>extensions</type><id>2</id>"
                       "<dialog_subscribe>40 42</dialog_subscribe></row>");
            write_text(dir / "extensions" / "1.xml",
                       "<row><password>secret40-Xq</password><first_name>Anna &lt;&amp;</first_name>"
                       "<display_name>Berg</display_name></row>");
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><ring180>true</ring180>");
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, scenario(name, steps));
        return file.string();
    }

    // A sipp run to its end; its exit code.
    int run_sipp(const std::string& name, const std::string& steps, const std::string& options)
    {
        const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario(name, steps) + " -t u1 -i 127.0.0.1 " + options +
                                    " -m 1 -nostdin -timeout 30s -timeout_error -trace_err -error_file " +
                                    (pbx.folder.folder / (name + "_errors.txt")).string() + " >" +
                                    (pbx.folder.folder / (name + "_out.txt")).string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool start_background(peer_process& process, const std::string& name, const std::string& steps,
                          const std::vector<std::string>& options)
    {
        std::vector<std::string> command = {"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                                            write_scenario(name, steps), "-t", "u1", "-i", "127.0.0.1", "-m", "1",
                                            "-nostdin", "-trace_err", "-error_file",
                                            (pbx.folder.folder / (name + "_errors.txt")).string()};
        command.insert(command.end(), options.begin(), options.end());
        return process.start(command, (pbx.folder.folder / (name + "_out.txt")).string(),
                             (pbx.folder.folder / (name + "_err.txt")).string());
    }

    // 41's phone, registered from another port with its contact at 5070,
    // and 40 watching 41's dialogs; false when either fails.
    bool register_41_and_watch_it()
    {
        return run_sipp("register", register_steps("41", "5070"),
                        "-p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test") == 0 &&
               start_background(watcher, "watcher",
                                sipp_watcher_steps("40", "41", "dialog", "application/dialog-info+xml"),
                                {"-p", "5075", "-mp", "6200", "-au", "40", "-ap", "secret40-Xq", "-auth_uri",
                                 "41@pbx.example.test", "-trace_msg", "-message_file", watcher_messages().string()});
    }

    std::vector<sipp_notify> received() const { return notifies_in(read_text(watcher_messages())); }
    std::filesystem::path watcher_messages() const { return pbx.folder.folder / "watcher_messages.txt"; }

    bool xmllint_accepts(const std::string& document, const std::string& name)
    {
        const std::filesystem::path file = pbx.folder.folder / name;
        write_text(file, document);
        return std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str()) == 0;
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"watcher_out.txt", "watcher_errors.txt", "caller_out.txt", "caller_errors.txt",
                                 "callee_out.txt", "callee_errors.txt", "register_out.txt", "caller_watcher_out.txt",
                                 "caller_watcher_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- watcher messages\n" + read_text(watcher_messages()) + "--- log\n" + read_text(pbx.log);
    }

    started_pbx pbx;
    peer_process watcher;
    peer_process caller_watcher;
    peer_process callee;
};


TEST_F(dialog_watch, a_watcher_follows_a_call_to_41_from_ringing_to_hang_up)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);

    ASSERT_TRUE(register_41_and_watch_it()) << report();
    ASSERT_TRUE(wait_until([&] { return received().size() == 1; }, seconds(15), milliseconds(100))) << report();

    // The phone rings for a second before it answers, so that the ringing
    // call is a state of its own and not a step passed over.
    ASSERT_TRUE(start_background(callee, "callee", "  <recv request=\"INVITE\"/>\n" +
                                                       sipp_answer_in_dialog("180 Ringing", "41", "") +
                                                       "  <pause milliseconds=\"1000\"/>\n" +
                                                       sipp_answer_in_dialog("200 OK", "41", sipp_pcmu_offer()) +
                                                       "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" +
                                                       sipp_answer_in_dialog("200 OK", "41", ""),
                                 {"-p", "5070", "-mi", "127.0.0.1", "-mp", "6100", "-timeout", "30s",
                                  "-timeout_error"}));
    // The caller's name: quoted, with the characters XML escapes.
    sipp_caller caller{"40", "41", sipp_pcmu_offer()};
    std::string caller_steps = caller.start() + sipp_recv(180) + sipp_recv(200) +
                               caller.request("ACK", 2, true) + "  <pause milliseconds=\"1000\"/>\n" +
                               caller.request("BYE", 3, true) + sipp_recv(200);
    for (size_t at = caller_steps.find("From: \"Anna\""); at != std::string::npos;
         at = caller_steps.find("From: \"Anna\"", at + 1))
        caller_steps.replace(at, 12, "From: \"Anna <&\"");
    EXPECT_EQ(run_sipp("caller", caller_steps,
                       "-p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test"),
              0)
        << report();

    // The call is over once the watcher has seen 41 free again.
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<sipp_notify> notifies = received();
            return notifies.size() >= 4 && lamp_of(notifies.back().body) == "empty";
        },
        seconds(15), milliseconds(100)))
        << report();

    const std::vector<sipp_notify> notifies = received();
    std::vector<std::string> lamps;
    int expected_version = 1;
    for (size_t i = 0; i < notifies.size(); i++) {
        const sipp_notify& n = notifies[i];
        SCOPED_TRACE("NOTIFY " + std::to_string(i + 1) + "\n" + n.head + "\n\n" + n.body);
        EXPECT_NE(n.head.find("Content-Type: application/dialog-info+xml"), std::string::npos);
        EXPECT_NE(n.body.find("entity=\"sip:41@pbx.example.test\""), std::string::npos);
        EXPECT_EQ(version_of(n.body), expected_version++);
        EXPECT_TRUE(xmllint_accepts(n.body, "notify" + std::to_string(i + 1) + ".xml"));
        const std::string lamp = lamp_of(n.body);
        if (lamps.empty() || lamps.back() != lamp) lamps.push_back(lamp);
        // The caller's name reaches the lamp escaped, never raw.
        if (lamp == "early" || lamp == "confirmed") {
            EXPECT_NE(n.body.find("Anna &lt;&amp;"), std::string::npos);
            EXPECT_EQ(n.body.find("<&"), std::string::npos);
        }
    }
    EXPECT_EQ(lamps, (std::vector<std::string>{"empty", "early", "confirmed", "empty"})) << report();
    EXPECT_EQ(lamp_of(notifies.front().body), "empty");
}

// 41's phone rings and is never answered: the caller gives up as soon as it
// hears the ringing. 40 watches 41 and 41 watches 40, so both ends of the one
// call are seen: 41's watcher gets the call early, as the side called, and
// 40's watcher gets it lit, as the side that placed it, as soon as the caller
// hears the ringing; both then get their extension free again, each NOTIFY
// one version above the one before.
TEST_F(dialog_watch, both_ends_of_a_cancelled_call_ring_and_end_for_their_watchers)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);

    ASSERT_TRUE(register_41_and_watch_it()) << report();
    const std::filesystem::path caller_watch = pbx.folder.folder / "caller_watcher_messages.txt";
    ASSERT_TRUE(start_background(caller_watcher, "caller_watcher",
                                 sipp_watcher_steps("41", "40", "dialog", "application/dialog-info+xml"),
                                 {"-p", "5076", "-mp", "6300", "-au", "41", "-ap", "secret41-Zw", "-auth_uri",
                                  "40@pbx.example.test", "-trace_msg", "-message_file", caller_watch.string()}));
    const auto caller_notifies = [&] { return notifies_in(read_text(caller_watch)); };
    ASSERT_TRUE(wait_until([&] { return received().size() == 1 && caller_notifies().size() == 1; }, seconds(15),
                           milliseconds(100)))
        << report();

    // The phone rings until the caller cancels; nothing answers the call.
    ASSERT_TRUE(start_background(callee, "callee",
                                 "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
                                     "  <recv request=\"CANCEL\"/>\n" + sipp_answer_last() +
                                     cancelled_invite_steps(),
                                 {"-p", "5070", "-mi", "127.0.0.1", "-mp", "6100", "-timeout", "30s",
                                  "-timeout_error"}));
    sipp_caller caller{"40", "41", sipp_pcmu_offer()};
    EXPECT_EQ(run_sipp("caller",
                       caller.start() + sipp_recv(180) + caller.request("CANCEL", 2, false, 3) + sipp_recv(200) +
                           sipp_recv(487) + caller.request("ACK", 2, true, 6),
                       "-p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq -auth_uri 41@pbx.example.test"),
              0)
        << report();
    const auto ended = [](const std::vector<sipp_notify>& notifies) {
        return notifies.size() >= 3 && lamp_of(notifies.back().body) == "empty";
    };
    ASSERT_TRUE(wait_until([&] { return ended(received()) && ended(caller_notifies()); }, seconds(15),
                           milliseconds(100)))
        << report() << "--- caller's watcher\n" << read_text(caller_watch);

    // Each watcher's lamps in order, each NOTIFY checked on the way; the one
    // entry a ringing call shows must also be on the side given.
    const auto lamps_of = [&](const std::vector<sipp_notify>& notifies, const std::string& watched,
                              const std::string& dialog_start, const std::string& side_of_40,
                              const std::string& side_of_41) {
        std::vector<std::string> lamps;
        for (size_t i = 0; i < notifies.size(); i++) {
            const sipp_notify& n = notifies[i];
            SCOPED_TRACE("NOTIFY " + std::to_string(i + 1) + " about " + watched + "\n" + n.head + "\n\n" + n.body);
            EXPECT_NE(n.body.find("entity=\"sip:" + watched + "@pbx.example.test\""), std::string::npos);
            EXPECT_EQ(version_of(n.body), static_cast<int>(i) + 1);
            EXPECT_TRUE(xmllint_accepts(n.body, watched + "_notify" + std::to_string(i + 1) + ".xml"));
            const std::string lamp = lamp_of(n.body);
            if (lamps.empty() || lamps.back() != lamp) lamps.push_back(lamp);
            if (lamp == "empty") continue;
            EXPECT_NE(n.body.find(dialog_start), std::string::npos);
            for (const auto& [user, side] : {std::pair{std::string("40"), side_of_40}, {std::string("41"), side_of_41}})
                EXPECT_NE(n.body.find("\">sip:" + user + "@pbx.example.test</identity><target uri=\"sip:" + user +
                                      "@pbx.example.test\"/></" + side + ">"),
                          std::string::npos);
        }
        return lamps;
    };
    EXPECT_EQ(lamps_of(received(), "41", "direction=\"recipient\"><state>early</state>", "remote", "local"),
              (std::vector<std::string>{"empty", "early", "empty"}));
    EXPECT_EQ(lamps_of(caller_notifies(), "40", "direction=\"initiator\"><state>confirmed</state>", "local",
                       "remote"),
              (std::vector<std::string>{"empty", "confirmed", "empty"}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
