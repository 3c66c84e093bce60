// The busy-lamp entries of accounts and the lamp cache.
#include <gtest/gtest.h>

#include "db/schema.h"
#include "pbx/presence/blf_state.h"
#include "tests/pbx/presence/presence_fixture.h"
#include "tests/support/locked_tables_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

blf_state lamp(const char* state, const char* from, const char* to)
{
    blf_state entry;
    entry.state = str(state);
    entry.from = str(from);
    entry.to = str(to);
    return entry;
}

class lamp_cache : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        lamps.clear();
        locked_tables_fixture::TearDown();
    }
};

TEST_F(lamp_cache, compares_by_position_and_keeps_accounts_apart)
{
    blf_list list = {lamp("on", "sip:41@a", "sip:42@a"), lamp("pickup", "sip:43@a", "sip:41@a")};
    EXPECT_TRUE(lamp_state_unchanged({}, 41)) << "nothing stored equals the empty list";
    EXPECT_FALSE(lamp_state_unchanged(list, 41));
    store_lamp_state(list, 41);
    store_lamp_state({lamp("on", "x", "y")}, 42);
    EXPECT_TRUE(lamp_state_unchanged(list, 41));

    blf_list swapped = {list[1], list[0]};
    EXPECT_FALSE(lamp_state_unchanged(swapped, 41)) << "same entries in another order are a change";
    EXPECT_FALSE(lamp_state_unchanged({list[0]}, 41));
    blf_list renumbered = list;
    renumbered[1].number = str("43");
    EXPECT_FALSE(lamp_state_unchanged(renumbered, 41));
    // Fields the cache does not hold do not count.
    blf_list other_call = list;
    other_call[0].cobj = 9;
    other_call[0].call_id = str("abc");
    EXPECT_TRUE(lamp_state_unchanged(other_call, 41));

    store_lamp_state(swapped, 41);
    EXPECT_TRUE(lamp_state_unchanged(swapped, 41)) << "a store replaces, it does not append";
    forget_lamp_state(41);
    EXPECT_TRUE(lamp_state_unchanged({}, 41));
    EXPECT_TRUE(lamp_state_unchanged({lamp("on", "x", "y")}, 42));
}

class lamp_entries : public presence_fixture {
protected:
    std::vector<std::string> states(const blf_list& list)
    {
        std::vector<std::string> words;
        for (const blf_state& entry : list) words.push_back(text_of(entry.state));
        return words;
    }
};

TEST_F(lamp_entries, an_extension_shows_outside_busy_state_then_dnd_then_its_calls)
{
    extension_column(anna, extensions_col::dnd, "true");
    extension_column(anna, extensions_col::extcall, "busy in CRM");
    extension_column(anna, extensions_col::extts, text_of(expiry_in(3600)).c_str());
    // A ringing call anna placed (initiator) and one ringing at anna from carl.
    const int placed = make_party_call("alerting", carl, anna, "\"Anna\" <sip:40@pbx.example.test>",
                                       "<sip:41@pbx.example.test>");
    const int rung = make_party_call("alerting", anna, 0, "\"Carl\" <sip:41@pbx.example.test>",
                                     "<sip:40@pbx.example.test>");
    make_leg(rung, "rung", "alerting", anna);
    make_leg(placed, "callee", "alerting", carl);
    const blf_list list = collect_blf_states(anna);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(states(list), (std::vector<std::string>{"on", "on", "on", "pickup"}));
    EXPECT_EQ(list[0].cobj, 0);
    EXPECT_TRUE(list[0].call_id.empty() && list[1].direction.empty());
    EXPECT_EQ(list[2].cobj, placed);
    EXPECT_EQ(list[2].direction, "initiator");
    EXPECT_EQ(list[2].from, "sip:40@pbx.example.test");
    EXPECT_EQ(list[2].from_display, "Anna");
    EXPECT_EQ(list[2].to, "sip:41@pbx.example.test");
    EXPECT_EQ(list[3].cobj, rung);
    EXPECT_EQ(list[3].direction, "recipient");
    EXPECT_EQ(list[3].call_id, legs.get(list[3].leg, legs_col::cid));

    // Carl sees the call anna placed to him ringing: he may pick it up.
    const blf_list carls = collect_blf_states(carl);
    ASSERT_EQ(carls.size(), 1u);
    EXPECT_EQ(carls[0].state, "pickup");
    EXPECT_EQ(carls[0].direction, "recipient");
}

TEST_F(lamp_entries, idle_calls_and_calls_without_call_id_give_entries_without_state)
{
    const int idle = make_party_call("idle", carl, carl, "<sip:1@x>", "<sip:41@pbx.example.test>");
    const int fresh = make_party_call("connected", carl, carl, "<sip:2@x>", "<sip:41@pbx.example.test>");
    legs.set(cobjs.get(fresh, cobjs_col::leg).to_int(), legs_col::cid, str(), false);
    const blf_list list = collect_blf_states(carl);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].cobj, idle);
    EXPECT_EQ(list[0].leg, 0);
    EXPECT_TRUE(list[0].state.empty() && list[0].from.empty());
    EXPECT_EQ(list[1].cobj, fresh);
    EXPECT_NE(list[1].leg, 0);
    EXPECT_TRUE(list[1].state.empty() && list[1].call_id.empty() && list[1].from.empty());
}

TEST_F(lamp_entries, an_expired_outside_state_is_cleared_on_read)
{
    extension_column(anna, extensions_col::extcall, "old");
    extension_column(anna, extensions_col::extts, text_of(expiry_in(-5)).c_str());
    EXPECT_TRUE(get_external_call_state(anna).empty());
    EXPECT_TRUE(get_extension_value(anna, extensions_col::extts).empty());
    EXPECT_EQ(get_extension_value(anna, extensions_col::extcall), "old");
    EXPECT_TRUE(collect_blf_states(anna).empty());
    extension_column(anna, extensions_col::extts, text_of(expiry_in(60)).c_str());
    EXPECT_EQ(get_external_call_state(anna), "old");
}

TEST_F(lamp_entries, service_flags_lines_orbits_and_queues)
{
    // A flag that is off still has its one, empty entry; on, it is lit
    // with its own From as both parties.
    const int flag = make_account(domain, {"night"}, "srvflags");
    blf_list list = collect_blf_states(flag);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].state.empty());
    attendant_hooks.srvflag_state = [](int) { return str("true"); };
    list = collect_blf_states(flag);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, "on");
    EXPECT_EQ(list[0].call_id, "dummy");
    EXPECT_FALSE(list[0].from.empty());
    EXPECT_EQ(list[0].from, list[0].to);

    // A CO line without a leg shows nothing; with an outgoing call ringing
    // it is lit, an incoming one may be picked up.
    const int line_account = make_account(domain, {"line1"}, "colines");
    const int line = colines.add(false);
    users.set(line_account, users_col::id, str(line, 1), true);
    EXPECT_TRUE(collect_blf_states(line_account).empty());
    const int outgoing = make_party_call("alerting", anna, 0, "<sip:40@pbx.example.test>", "<sip:555@trunk>", "extcall");
    colines.set(line, colines_col::leg, cobjs.get(outgoing, cobjs_col::leg), false);
    list = collect_blf_states(line_account);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cobj, outgoing);
    EXPECT_EQ(list[0].state, "on");
    EXPECT_TRUE(list[0].direction.empty());
    cobjs.set(outgoing, cobjs_col::type, str("attendant"), false);
    EXPECT_EQ(collect_blf_states(line_account)[0].state, "pickup");

    // An orbit shows its lowest parked call by the caller's number.
    const int orbit = make_account(domain, {"700"}, "orbits");
    const int first = make_party_call("connected", orbit, 0, "\"Bob\" <sip:+15551234@carrier>", "<sip:700@pbx.example.test>", "orbit");
    make_party_call("connected", orbit, 0, "<sip:999@carrier>", "<sip:700@pbx.example.test>", "orbit");
    list = collect_blf_states(orbit);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, "park");
    EXPECT_EQ(list[0].from, "+15551234");
    EXPECT_EQ(list[0].call_id, legs.get(cobjs.get(first, cobjs_col::leg).to_int(), legs_col::cid));
    EXPECT_EQ(list[0].leg, 0);
    EXPECT_EQ(list[0].cobj, 0);

    // A queue shows each of its calls, "pickup" until connected to an agent.
    const int queue = make_account(domain, {"sales"}, "acds");
    const int waiting = make_party_call("connected", queue, 0, "<sip:1@c>", "<sip:sales@pbx.example.test>", "acd");
    const int served = make_party_call("connected", queue, 0, "<sip:2@c>", "<sip:sales@pbx.example.test>", "acd");
    cobjs.set(served, cobjs_col::is, str("connected"), false);
    list = collect_blf_states(queue);
    EXPECT_EQ(states(list), (std::vector<std::string>{"pickup", "on"}));
    EXPECT_EQ(list[0].cobj, waiting);
    EXPECT_EQ(list[1].direction, "recipient");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
