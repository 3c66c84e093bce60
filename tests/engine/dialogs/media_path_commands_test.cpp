// The media path commands through the engine's dispatcher: joining ports
// (two, three, again, past a key that names nothing), editing and clearing
// one port's destinations, muting, and releasing a slot by number.
#include "engine/dialogs/media_path_commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sip/legs/leg_routes.h"
#include "sip/transaction/send_packet.h"
#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

class media_path_commands_test : public port_table_test {
protected:
    // Three legs in use, each with its key as its Call-ID.
    void SetUp() override
    {
        port_table_test::SetUp();
        a = new_port(str("a@test"), str("ta")).index;
        b = new_port(str("b@test"), str("tb")).index;
        c = new_port(str("c@test"), str("tc")).index;
    }
    static call_port& port(int slot) { return call_ports()[slot]; }
    static std::string connect(std::initializer_list<std::string> keys)
    {
        std::string children;
        for (const std::string& key : keys) children += element("CallID", key);
        return children;
    }
    // Slots whose output buffer is bound to the source as a sender.
    static std::set<int> hearing(int source)
    {
        std::set<int> slots;
        for (int slot = 0; slot < call_leg_slots; slot++)
            if (call_ports()[slot].find_obuf(source, obuf_kind::relay) >= 0) slots.insert(slot);
        return slots;
    }

    call_id_keys keys;
    int a = -1, b = -1, c = -1;
};

TEST_F(media_path_commands_test, connect_calls_joins_each_listed_port_to_all_others)
{
    port(a).add_destination(c);
    send_command("ConnectCalls", connect({"a@test", std::to_string(b)}));
    EXPECT_EQ(port(a).destinations, std::set<int>{b});
    EXPECT_EQ(port(b).destinations, std::set<int>{a});
    EXPECT_EQ(hearing(a), std::set<int>{b});
    EXPECT_TRUE(port(a).sending() && port(b).sending());

    // Again: nothing is bound twice.
    send_command("ConnectCalls", connect({"a@test", "b@test", "a@test"}));
    int bound = 0;
    for (const call_port::outgoing_buffer& queue : port(b).obuf) bound += queue.source_port == a ? 1 : 0;
    EXPECT_EQ(bound, 1);
    EXPECT_EQ(port(b).destinations, std::set<int>{a});

    // Three ways: both output buffers of each port in use.
    send_command("ConnectCalls", connect({"a@test", "b@test", "c@test"}));
    for (int slot : {a, b, c}) {
        std::set<int> others{a, b, c};
        others.erase(slot);
        EXPECT_EQ(port(slot).destinations, others);
        EXPECT_EQ(hearing(slot), others);
    }

    // A and C alone: B, not listed, still sends into A.
    send_command("ConnectCalls", connect({"a@test", "c@test"}));
    EXPECT_EQ(port(a).destinations, std::set<int>{c});
    EXPECT_EQ(port(c).destinations, std::set<int>{a});
    EXPECT_EQ(port(b).destinations, (std::set<int>{a, c}));
}

// A key that names no port, or a slot not in use: no port changes, and
// the log says which.
TEST_F(media_path_commands_test, connect_calls_with_a_missing_side_changes_nothing)
{
    send_command("ConnectCalls", connect({"a@test", "b@test"}));
    erase_call_port(c);
    const struct {
        std::string second;
        std::string log;
    } cases[] = {
        {"nobody@test", "ConnectCalls: nobody@test names no port, nothing joined"},
        {"512", "ConnectCalls: 512 names no port, nothing joined"},
        {std::to_string(c), "Port " + std::to_string(c) + ": Call already disconnected"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.second);
        system_log_capture log({log_category::MEDIA, log_category::SIP});
        send_command("ConnectCalls", connect({"a@test", k.second}));
        EXPECT_EQ(port(a).destinations, std::set<int>{b});
        EXPECT_EQ(port(b).destinations, std::set<int>{a});
        EXPECT_TRUE(log.has(k.log));
    }
}

TEST_F(media_path_commands_test, change_and_clear_edit_one_port)
{
    // Every Add before every Sub, whatever their order.
    send_command("ChangeRTPDest", element("CallID", "a@test") + element("Sub", "c@test") + element("Add", "b@test") +
                                      element("Add", "c@test") + element("Add", "nobody@test"));
    EXPECT_EQ(port(a).destinations, std::set<int>{b});
    EXPECT_EQ(port(c).find_obuf(a, obuf_kind::relay), -1);
    EXPECT_TRUE(port(a).sending());

    port(b).add_destination(a);
    send_command("ClearRTPDest", element("CallID", std::to_string(a)));
    EXPECT_TRUE(port(a).destinations.empty());
    EXPECT_EQ(port(b).find_obuf(a, obuf_kind::relay), -1);
    EXPECT_EQ(port(b).destinations, std::set<int>{a});
}

TEST_F(media_path_commands_test, call_mute_takes_only_the_exact_true)
{
    const struct {
        const char* value;
        bool muted;
    } cases[] = {{"true", true}, {"TRUE", false}, {"true", true}, {"false", false}, {"", false}};
    for (const auto& k : cases) {
        send_command("CallMute", element("CallID", "b@test") + element("Mute", k.value));
        EXPECT_EQ(port(b).muted, k.muted) << k.value;
    }
}

bool no_write(const str&, const str&, bool, bool)
{
    return true;
}

// A capture starts under the slot's own file name, keeps its file while it
// runs and stops on an empty name; a name that would leave the working
// directory is refused.
TEST_F(media_path_commands_test, set_pcap_starts_keeps_and_stops_the_capture)
{
    auto* saved = capture_write;
    capture_write = no_write;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04x", b);
    const std::string own = "pcap/20261213/2330-" + std::string(hex) + ".pcap";
    const struct {
        const char* pcap;
        std::string file;
    } steps[] = {
        {"/etc/vantrel", ""},
        {"../elsewhere", ""},
        {"pcap/../../elsewhere", ""},
        {"pcap/20261213/2330", own},
        {"pcap/20261213/2331", own},
        {"", ""},
        {"", ""},
    };
    for (const auto& k : steps) {
        SCOPED_TRACE(k.pcap);
        send_command("SetPcap", element("CallID", "b@test") + element("Pcap", k.pcap));
        EXPECT_EQ(text_of(port(b).capture.file_name), k.file);
    }
    capture_write = saved;
}

// A slot released by number: a leg in use is reported ended before its
// DialogEND; out of range or absent does nothing; a free slot gets its
// DialogEND all the same.
TEST_F(media_path_commands_test, delete_call_port_reports_the_end_of_a_live_leg)
{
    const struct {
        std::string index;
        int freed;
        std::vector<std::string> posted;
    } cases[] = {
        {"", -1, {}},
        {"512", -1, {}},
        {"-1", -1, {}},
        {std::to_string(b) + "x", b, {"DialogHangup " + std::to_string(b) + " bye", "DialogEND " + std::to_string(b)}},
        {std::to_string(b), b, {"DialogEND " + std::to_string(b)}},
    };
    port(a).add_destination(b);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.index);
        clear_ctrl_queue();
        send_command("DeleteCallPort", k.index.empty() ? std::string() : element("Index", k.index));
        EXPECT_EQ(posted_summary(), k.posted);
        if (k.freed >= 0) {
            EXPECT_TRUE(port(k.freed).empty());
        }
    }
    EXPECT_FALSE(port(a).empty());
    EXPECT_TRUE(port(a).destinations.empty());
}

// A command whose proof names the call the slot held before changes nothing
// of the call that holds it now; with the slot's own Call-ID it acts. A
// stale page's clear, a crossed hang-up, a join, a new destination and a
// listener are each tried on slot B, now B's call.
TEST_F(media_path_commands_test, commands_proven_for_an_ended_call_leave_the_slots_next_call_alone)
{
    send_packet_hooks.call_leg = leg_view;
    // The command's children for B's and C's keys, "{proof}" standing for
    // the proof tried.
    const struct {
        const char* name;
        const char* command;
        std::string (*children)(const std::string& b, const std::string& c);
        bool (*acted)(int b, int c);
    } cases[] = {
        {"clear", "DeleteCallPort", [](const std::string& b, const std::string&) { return element("Index", b); },
         [](int b, int) { return port(b).empty(); }},
        {"hang-up", "SetDialogState",
         [](const std::string& b, const std::string&) {
             return element("CallID", b) + element("StateCode", "486") + element("StateReason", "Busy Here");
         },
         [](int b, int) { return port(b).empty() || port(b).disconnected; }},
        {"join", "ConnectCalls",
         [](const std::string& b, const std::string& c) {
             return element("CallID", b) + element("CallID", c) + element("SIP-ID", "{proof}") +
                    element("SIP-ID", "c@test");
         },
         [](int b, int c) { return port(c).destinations.count(b) == 1; }},
        {"destination", "ChangeRTPDest",
         [](const std::string& b, const std::string& c) {
             return element("CallID", c) + element("Add", b) + element("SIP-ID", "c@test") +
                    element("AddSIP-ID", "{proof}");
         },
         [](int b, int c) { return port(c).destinations.count(b) == 1; }},
        {"listener", "SetListener",
         [](const std::string& b, const std::string& c) {
             return element("CallID", b) + element("Add", c) + element("SIP-ID", "{proof}");
         },
         [](int b, int c) { return port(b).listeners.count(c) == 1; }},
    };
    for (const char* proof : {"ended@test", "b@test"}) {
        for (const auto& k : cases) {
            SCOPED_TRACE(std::string(k.name) + " proven by " + proof);
            std::string children = k.children(std::to_string(b), std::to_string(c));
            const size_t at = children.find("{proof}");
            if (at != std::string::npos) children.replace(at, 7, proof);
            else children += element("SIP-ID", proof);
            send_command(k.command, children);
            EXPECT_EQ(k.acted(b, c), std::string(proof) == "b@test");
            // Each case starts from B's call as it was.
            if (port(b).empty() || port(b).disconnected) {
                erase_call_port(b);
                b = new_port(str("b@test"), str("tb")).index;
            }
            port(c).remove_destination(b);
            port(b).remove_destination(c);
            port(b).remove_listener(c);
        }
    }
    send_packet_hooks.call_leg = nullptr;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
