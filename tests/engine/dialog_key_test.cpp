// The CallID rule: slot numbers and the media ports' Call-IDs, and what is
// logged for a key that selects no slot.
#include "engine/dialog_key.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/support/log_capture.h"
#include "sip/transaction/send_packet.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The media ports' index as the test sets it.
std::map<std::string, int> port_index;

int slot_in_index(const str& call_id)
{
    const auto found = port_index.find(text_of(call_id));
    return found == port_index.end() ? -1 : found->second;
}

class dialog_key : public ::testing::Test {
protected:
    void TearDown() override
    {
        dialog_key_hooks.slot_of_call_id = nullptr;
        send_packet_hooks.call_leg = nullptr;
        port_index.clear();
        held_calls.clear();
    }
    // The SIP Call-ID each slot in use holds, as the legs' look-up tells.
    static std::map<int, std::string> held_calls;
    static bool leg_in_slot(int slot, call_leg_view& view)
    {
        const auto found = held_calls.find(slot);
        if (found == held_calls.end()) return false;
        view.call_id = str(found->second.c_str());
        return true;
    }
    system_log_capture log{{log_category::SIP}};
};

TEST_F(dialog_key, numbers_and_call_ids_select_slots)
{
    mutex_guard engine(srv_run_mutex);
    port_index = {{"a84b4c76e66710@pc33.example.com", 42}, {"12", 300}, {"stale@example", 700}};
    const struct {
        const char* key;
        bool with_index;
        int slot;
        int logged;  // the value in the log line; -2 for none
    } cases[] = {
        {"7", false, 7, -2},
        {" 7 ", false, 7, -2},
        {"\t007", false, 7, -2},
        {"0", false, 0, -2},
        {"511", false, 511, -2},
        {"512", false, -1, 512},
        {"-3", false, -1, -3},
        {"-0", false, 0, -2},
        {"99999999999", false, -1, 2147483647},
        {"7x", false, -1, -1},
        {"- 7", false, -1, -1},
        {"", false, -1, -1},
        {"a84b4c76e66710@pc33.example.com", false, -1, -1},
        {"a84b4c76e66710@pc33.example.com", true, 42, -2},
        {"12", true, 300, -2},
        {"13", true, 13, -2},
        {"stale@example", true, -1, 700},
        {"unknown@example", true, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        dialog_key_hooks.slot_of_call_id = c.with_index ? slot_in_index : nullptr;
        // Another line between two cases, so that a repeated line is not
        // folded into the previous one.
        log_add_message(log_category::SIP, 0, 0, str(c.key), empty_str);
        log.clear();
        EXPECT_EQ(lookup_index(str(c.key)), c.slot);
        if (c.logged == -2) {
            EXPECT_TRUE(log.entries().empty());
        } else {
            EXPECT_EQ(log.level_of("lookup_index error: Call port index is " + std::to_string(c.logged)), 3);
        }
    }
}

std::map<int, std::string> dialog_key::held_calls;

// A key with its proof selects a slot only while that slot holds the leg of
// the Call-ID the control half knew: a slot handed to the next call, or a
// peer that chose a Call-ID that reads as another leg's slot number, is not
// reached.
TEST_F(dialog_key, a_proven_key_selects_only_the_slot_of_its_call)
{
    mutex_guard engine(srv_run_mutex);
    dialog_key_hooks.slot_of_call_id = slot_in_index;
    send_packet_hooks.call_leg = leg_in_slot;
    // Slot 7 holds x@a; a peer's call in slot 300 chose the Call-ID "7".
    held_calls = {{7, "x@a"}, {300, "7"}, {42, "c@d"}, {9, "next@call"}};
    port_index = {{"7", 300}, {"c@d", 42}, {"next@call", 9}};
    const struct {
        const char* key;
        const char* proof;
        int slot;
        bool taken;
    } cases[] = {
        {"7", "", 300, false},        // no proof: the Call-ID rule as before
        {"7", "x@a", 7, false},       // the number, proven
        {"7", "7", 300, false},       // the peer's own leg, named by its Call-ID
        {"c@d", "c@d", 42, false},    // a key that is a Call-ID
        {"9", "ended@call", -1, true},  // the slot went to the next call
        {"8", "ended@call", -1, false}, // the slot holds nothing
        {"512", "x@a", -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.proof);
        log.clear();
        bool taken = !c.taken;
        EXPECT_EQ(lookup_proven_index(str(c.key), str(c.proof), &taken), c.slot);
        EXPECT_EQ(taken, c.taken);
        if (c.slot < 0) {
            EXPECT_EQ(log.level_of(std::string("Call port ") + c.key + " no longer holds call " + c.proof +
                                   ": command ignored"),
                      5);
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
