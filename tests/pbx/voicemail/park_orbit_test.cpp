// Parked calls: choosing the orbit, the parked state with music and
// reminder, retrieving by calling the orbit, the failure for an empty orbit,
// the reminder's target, the parked party's keys and finding parked calls.
#include "pbx/voicemail/park_orbit.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/cobj_timers.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class park_orbit_test : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        orbits.clear();
        register_orbit_call_type();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        orbits.clear();
        *call_type_hooks(str("orbit")) = call_type_duties();
        voicemail_fixture::TearDown();
    }

    int make_orbit(const char* name, const char* reminder = "", const char* destination = "") REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, "orbits");
        const int row = orbits.add(false);
        orbits.set(row, orbits_col::reminder, str(reminder), false);
        orbits.set(row, orbits_col::destination, str(destination), false);
        users.set(account, users_col::id, str(row, 1), false);
        return account;
    }
    // A connected call of the extension with an outside party: the
    // extension's leg and the far leg.
    std::pair<int, int> talking_call(int extension, const char* key) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("attendant");
        const int far = make_leg(call, (std::string(key) + "far").c_str(), "connected");
        const int own = make_leg(call, key, "connected", extension);
        return {own, far};
    }
    // A call already parked on the account (orbit or holding extension).
    int parked_on(int account, const char* key, int parker = 0) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("orbit");
        make_leg(call, key, "connected");
        cobjs.set(call, cobjs_col::iu, str(account, 1), false);
        if (parker != 0) cobjs.set(call, cobjs_col::ia, str(parker, 1), false);
        return call;
    }
    std::string column(int call, cobjs_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cobjs.get(call, name));
    }
};

TEST(park_reminder_delay, reads_the_orbit_setting_else_the_domain_default)
{
    const struct {
        const char* orbit;
        const char* domain;
        int ms;
    } cases[] = {
        {"false", "30", 0},  {"", "30", 30000},   {"", "", 0},        {"", "false", 0},
        {"0", "30", 60000},  {"-5", "30", 60000}, {"abc", "", 60000}, {"45", "30", 45000},
        {" 20 ", "", 20000}, {"99999999", "", 2147483647},
    };
    for (const auto& each : cases)
        EXPECT_EQ(park_reminder_ms(str(each.orbit), str(each.domain)), each.ms) << each.orbit << "/" << each.domain;
}

TEST_F(park_orbit_test, parks_on_the_first_free_orbit_of_the_list)
{
    const int first = make_orbit("701");
    const int second = make_orbit("702", "30");
    set_extension(anna, extensions_col::orbits, " 701\t702\r\n");
    parked_on(first, "older");
    const auto [own, far] = talking_call(anna, "anna-leg");
    const int call = legs.get(own, legs_col::ref).to_int();
    take_commands();

    EXPECT_EQ(park_user_call(anna, 0, str()), second);
    EXPECT_EQ(column(call, cobjs_col::type), "orbit");
    EXPECT_EQ(column(call, cobjs_col::iu), std::to_string(second));
    EXPECT_EQ(column(call, cobjs_col::ia), std::to_string(anna));
    EXPECT_EQ(column(call, cobjs_col::leg), std::to_string(far));
    EXPECT_EQ(column(call, cobjs_col::i8), "attendant");
    EXPECT_EQ(column(call, cobjs_col::state), "connected");
    EXPECT_EQ(leg_state(own), "terminated");
    EXPECT_EQ(cobj_pending_callbacks(call, str("park_reminder")), 1);
    const auto music = commands_named(take_commands(), "<sns:SetMohFile>");
    ASSERT_EQ(music.size(), 1u);
    EXPECT_NE(music[0].find("65536"), std::string::npos);
}

// Parking for a REFER parks the far party of the call the REFER came in,
// even with a newer call of the parker ringing; it leaves the parker's leg
// up (its REFER is still to be answered) and ends any third party; a
// refusal touches nothing.
TEST_F(park_orbit_test, referred_parking_leaves_the_parkers_leg_to_the_caller)
{
    const int orbit = make_orbit("701");
    const auto [own, far] = talking_call(anna, "anna-leg");
    const int call = legs.get(own, legs_col::ref).to_int();
    const int third = make_leg(call, "third", "connected");
    const int newer = make_call("attendant");
    const int newer_own = make_leg(newer, "anna-second", "ringback", anna);
    const int newer_far = make_leg(newer, "ringing-far", "ringing");
    take_commands();

    EXPECT_EQ(park_referred_call(anna, own, str("702")), 0);
    EXPECT_EQ(column(call, cobjs_col::type), "attendant");
    EXPECT_EQ(leg_state(third), "connected");

    EXPECT_EQ(park_referred_call(anna, own, str("701")), orbit);
    EXPECT_EQ(column(newer, cobjs_col::type), "attendant");
    EXPECT_EQ(leg_state(newer_own), "ringback");
    EXPECT_EQ(leg_state(newer_far), "ringing");
    EXPECT_EQ(leg_state(own), "connected");
    EXPECT_EQ(leg_state(third), "terminated");
    EXPECT_EQ(column(call, cobjs_col::type), "orbit");
    EXPECT_EQ(column(call, cobjs_col::iu), std::to_string(orbit));
    EXPECT_EQ(column(call, cobjs_col::leg), std::to_string(far));
    bool ended_parker = false;
    for (const std::string& body : commands_named(take_commands(), "<sns:SetDialogState>"))
        ended_parker = ended_parker || element_of(body, "CallID") == "anna-leg";
    EXPECT_FALSE(ended_parker);
}

TEST_F(park_orbit_test, refuses_when_no_orbit_can_take_the_call)
{
    const int first = make_orbit("701");
    const int second = make_orbit("702");
    make_account(domain, {"800"}, "hunts");
    parked_on(first, "a");
    parked_on(second, "b");
    const auto [own, far] = talking_call(anna, "anna-leg");
    const int call = legs.get(own, legs_col::ref).to_int();
    system_log_capture log({log_category::APP});

    set_extension(anna, extensions_col::orbits, "701 702");
    EXPECT_EQ(park_user_call(anna, 0, str()), 0);
    EXPECT_TRUE(log.has("The call of user 40 cannot be parked as there was no free orbit available in 701 702"));
    EXPECT_EQ(park_user_call(anna, 0, str("701")), 0);
    EXPECT_TRUE(log.has("There is already a parked call in the orbit 701"));
    const size_t lines = log.entries().size();
    EXPECT_EQ(park_user_call(anna, 0, str("800")), 0);
    EXPECT_EQ(log.entries().size(), lines);
    EXPECT_EQ(column(call, cobjs_col::type), "attendant");
    EXPECT_EQ(leg_state(own), "connected");
    EXPECT_EQ(leg_state(far), "connected");
    EXPECT_EQ(park_user_call(carl, 0, str("701")), 0);
    EXPECT_TRUE(log.has("Could not find call of user 41 that should be parked"));
}

TEST_F(park_orbit_test, reminder_follows_the_orbit_and_is_not_armed_when_off)
{
    const int off = make_orbit("701", "false");
    const auto [own, far] = talking_call(anna, "anna-leg");
    const int call = legs.get(own, legs_col::ref).to_int();
    ASSERT_EQ(park_user_call(anna, 0, str("701")), off);
    EXPECT_EQ(cobj_pending_callbacks(call, str("park_reminder")), 0);
}

TEST_F(park_orbit_test, keypad_parking_holds_the_call_on_the_extension)
{
    domains.set(domain, domains_col::park_reminder, str("30"), false);
    const int orbit = make_orbit("701");
    const auto [own, far] = talking_call(anna, "anna-leg");
    const int call = legs.get(own, legs_col::ref).to_int();
    park_on_orbit(anna, call, far, own, anna, true);
    EXPECT_EQ(column(call, cobjs_col::iu), std::to_string(anna));
    EXPECT_EQ(leg_state(own), "connected");
    EXPECT_EQ(cobj_pending_callbacks(call, str("park_reminder")), 1);

    // Held on an extension: never found by the domain-wide search, which
    // then gives nothing even though an orbit holds a later call.
    const int later = parked_on(orbit, "later");
    EXPECT_EQ(find_parked_call(carl, 0, str()), 0);
    EXPECT_EQ(find_parked_call(carl, 0, str("701")), later);
    set_extension(carl, extensions_col::orbits, "40 701");
    EXPECT_EQ(find_parked_call(carl, 0, str()), later);
}

TEST_F(park_orbit_test, calling_an_orbit_retrieves_or_parks_the_caller)
{
    const int orbit = make_orbit("701");
    // A caller from outside is parked on the orbit with music.
    const int outside = make_call("orbit");
    make_leg(outside, "trunk-leg", "ringing");
    cobjs.set(outside, cobjs_col::iu, str(orbit, 1), false);
    orbit_start_call(outside);
    EXPECT_EQ(column(outside, cobjs_col::state), "connected");
    EXPECT_EQ(commands_named(take_commands(), "<sns:SetMohFile>").size(), 1u);
    EXPECT_EQ(find_parked_call(anna, 0, str()), outside);

    // An extension calling the orbit is joined to that caller.
    const int retriever = make_call("orbit");
    const int anna_leg = make_leg(retriever, "anna-leg", "ringing", anna);
    cobjs.set(retriever, cobjs_col::iu, str(orbit, 1), false);
    const int parked_leg = cobjs.get(outside, cobjs_col::leg).to_int();
    orbit_start_call(retriever);
    EXPECT_FALSE(cobj_exists(outside));
    EXPECT_EQ(legs.get(parked_leg, legs_col::ref).to_int(), retriever);
    EXPECT_EQ(leg_state(parked_leg), "connected");
    EXPECT_EQ(leg_state(anna_leg), "connected");
}

TEST_F(park_orbit_test, an_empty_orbit_turns_an_extension_away_and_ends_its_call)
{
    const int orbit = make_orbit("701");
    const int first = make_call("orbit");
    const int anna_leg = make_leg(first, "anna-leg", "ringing", anna);
    cobjs.set(first, cobjs_col::iu, str(orbit, 1), false);
    take_commands();
    orbit_start_call(first);
    const auto prompts = commands_named(take_commands(), "<sns:SetPlayfile>");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("code_pickup_failed.wav"), std::string::npos);
    EXPECT_EQ(column(first, cobjs_col::is), "failed");
    EXPECT_EQ(column(first, cobjs_col::iu).find(std::to_string(orbit)), std::string::npos);

    // Nobody calling meanwhile is joined to the call being turned away,
    // nor finds it as a parked call.
    const int second = make_call("orbit");
    const int carl_leg = make_leg(second, "carl-leg", "ringing", carl);
    cobjs.set(second, cobjs_col::iu, str(orbit, 1), false);
    orbit_start_call(second);
    EXPECT_TRUE(cobj_exists(first));
    EXPECT_EQ(legs.get(carl_leg, legs_col::ref).to_int(), second);
    EXPECT_EQ(column(second, cobjs_col::is), "failed");
    EXPECT_EQ(find_parked_call(carl, 0, str("701")), 0);
    EXPECT_EQ(find_parked_call(carl, 0, str()), 0);

    // The end of the prompt ends the call; a call still on an orbit is not
    // ended by the end of a file.
    take_commands();
    call_type_hooks(str("orbit"))->eof(first);
    EXPECT_EQ(leg_state(anna_leg), "terminated");
    EXPECT_EQ(commands_named(take_commands(), "<sns:SetDialogState>").size(), 1u);
    const int waiting = parked_on(orbit, "waiting");
    const int waiting_leg = cobjs.get(waiting, cobjs_col::leg).to_int();
    call_type_hooks(str("orbit"))->eof(waiting);
    EXPECT_EQ(leg_state(waiting_leg), "connected");
}

TEST_F(park_orbit_test, reminder_retries_until_its_target_is_reachable)
{
    const int orbit = make_orbit("701", "", "41");
    // 41 is not registered, so it cannot be rung.
    const int call = parked_on(orbit, "parked", anna);
    system_log_capture log({log_category::APP});
    call_type_hooks(str("orbit"))->timeout(call, 0, str("other"), str());
    EXPECT_FALSE(log.has("Park reminder failed, retry in 20 seconds"));
    EXPECT_EQ(cobj_pending_callbacks(call, str("park_reminder")), 0);
    call_type_hooks(str("orbit"))->timeout(call, 0, str("park_reminder"), str());
    EXPECT_EQ(log.level_of("Park reminder failed, retry in 20 seconds"), 5);
    EXPECT_EQ(cobj_pending_callbacks(call, str("park_reminder")), 1);
    EXPECT_EQ(column(call, cobjs_col::type), "orbit");
    EXPECT_FALSE(log.has("Park reminder"));

    // Once 41 has registered, the next retry rings it as an ordinary call.
    add_watcher(carl, "", "<sip:41@127.0.0.1:5070>", "reg-41");
    call_type_hooks(str("orbit"))->timeout(call, 0, str("park_reminder"), str(orbit, 1));
    EXPECT_EQ(log.level_of("Park reminder"), 5);
    EXPECT_EQ(column(call, cobjs_col::type), "attendant");
    EXPECT_EQ(column(call, cobjs_col::iu).find(std::to_string(orbit)), std::string::npos);
}

TEST_F(park_orbit_test, parked_party_keys_are_kept_in_order_and_bounded)
{
    const int orbit = make_orbit("701");
    const int call = parked_on(orbit, "parked", anna);
    system_log_capture log({log_category::APP});
    for (const char* key : {"1", "#", "7", "12"}) call_type_hooks(str("orbit"))->dtmf(call, 0, str(key));
    EXPECT_EQ(column(call, cobjs_col::i1), "1#7");
    // Digits are written as they are only at their own level.
    EXPECT_EQ(log.level_of("Received unknown DTMF **"), 0);

    std::string pressed = "1#7";
    for (int n = 0; n < 100; n++) {
        const char key[2] = {static_cast<char>('0' + n % 10), 0};
        call_type_hooks(str("orbit"))->dtmf(call, 0, str(key));
        pressed += key;
    }
    EXPECT_EQ(column(call, cobjs_col::i1), pressed.substr(pressed.size() - orbit_max_keys));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
