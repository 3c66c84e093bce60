// Hunt calls move through their stages: members join and leave by the stage
// lists, the "next_hunt" timer moves the call on, stages that ring nobody
// are skipped and the last stage routes on or ends the call.
#include "pbx/attendant/hunt_group.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pbx/calls/cobj_timers.h"
#include "runtime/settings/setting_list.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace {

class hunt_calls : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        dora = make_extension(domain, {"42"});
        eric = make_extension(domain, {"43"});
        group = make_account(domain, {"60"}, "hunts");
        users.set(group, str("id"), str(hunts.add(false), 1), true);
        cobjs.set(call, str("type"), str("hunt"), false);
        cobjs.set(call, str("iu"), str(group, 1), false);
        cobjs.set(call, str("to"), str("<sip:60@pbx.example.test>"), false);
        registration(carl, "reg-41");
        registration(dora, "reg-42");
        registration(eric, "reg-43");
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        hunts.clear();
        attendant_calls::TearDown();
    }
    int registration(int account, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = attendant_calls::registration(account, call_id);
        registrations.set(row, str("contact"), str("<sip:") + str(call_id) + "@127.0.0.1:5070>", false);
        return row;
    }
    void group_column(const char* column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        hunts.set(users.get(group, str("id")).to_int(), str(column), str(value), false);
    }
    // The ringing or talking legs of members, by the stage entry they ring.
    std::vector<std::string> live_parties() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> parties;
        for (int leg : rung_legs())
            if (legs.get(leg, str("state")) != "terminated") parties.push_back(text_of(legs.get(leg, str("party"))));
        return parties;
    }
    int leg_of(const char* party) REQUIRES(ctrl_run_mutex)
    {
        for (int leg : rung_legs())
            if (legs.get(leg, str("party")) == party) return leg;
        return 0;
    }
    void next_stage() REQUIRES(ctrl_run_mutex)
    {
        hunt view(call, 0);
        hunt_next_stage(view);
    }
    void timer(const char* name) REQUIRES(ctrl_run_mutex)
    {
        hunt view(call, 0);
        hunt_timeout(view, str(name));
    }

    int dora = 0;
    int eric = 0;
    int group = 0;
};

// The StateCode each member leg's dialog was ended with, by stage entry.
TEST_F(hunt_calls, stages_ring_on_members_both_lists_name_and_end_the_others)
{
    for (const bool miss : {false, true}) {
        SCOPED_TRACE(miss ? "st2_miss" : "no st2_miss");
        for (int leg : rung_legs()) legs.remove(leg);
        clear_cobj_callbacks();
        group_column("st1_ext", "41  42 41");
        group_column("st2_ext", "42 43");
        group_column("st1_dur", "5");
        group_column("st2_dur", "");
        group_column("st2_miss", miss ? "true" : "");
        cobjs.set(call, str("is"), str("stage0"), false);
        next_stage();
        EXPECT_EQ(live_parties(), (std::vector<std::string>{"41", "42"}));
        EXPECT_EQ(state(), "stage1");
        EXPECT_EQ(cobj_callback_count(), 1);
        const int stage_one_42 = leg_of("42");
        name_leg(leg_of("41"));
        take_commands();

        timer("next_hunt");
        EXPECT_EQ(state(), "stage2");
        // 42 rings on in the same leg, 43 joins, 41 is cancelled.
        EXPECT_EQ(live_parties(), (std::vector<std::string>{"42", "43"}));
        EXPECT_EQ(leg_of("42"), stage_one_42);
        int ended_with = 0;
        for (const std::string& body : commands_named(take_commands(), "<sns:SetDialogState>"))
            if (element_of(body, "CallID") == text_of(legs.get(leg_of("41"), str("id"))))
                ended_with = std::stoi(element_of(body, "StateCode"));
        EXPECT_EQ(ended_with, miss ? 487 : 1487);
        // An empty duration arms no timer: the stage rings until its members end.
        EXPECT_EQ(cobj_callback_count(), 0);
    }
}

TEST_F(hunt_calls, durations_arm_the_stage_timer)
{
    const std::pair<const char*, int> cases[] = {{"5", 1}, {"abc", 1}, {"0", 1}, {"", 0}};
    for (const auto& [duration, timers] : cases) {
        SCOPED_TRACE(duration);
        clear_cobj_callbacks();
        group_column("st1_ext", "41");
        group_column("st1_dur", duration);
        cobjs.set(call, str("is"), str("stage0"), false);
        next_stage();
        EXPECT_EQ(state(), "stage1");
        EXPECT_EQ(cobj_callback_count(), timers);
    }
}

TEST_F(hunt_calls, stages_without_anyone_to_ring_are_skipped_at_once)
{
    // 41 is on do-not-disturb and 50 is no extension: nobody rings in
    // stage 1, so stage 2 starts in the same event.
    extension_column(carl, "dnd", "true");
    make_account(domain, {"50"}, "attendants");
    group_column("st1_ext", "41 50");
    group_column("st2_ext", "42");
    group_column("st1_dur", "5");
    group_column("st2_dur", "7");
    cobjs.set(call, str("is"), str("stage0"), false);
    next_stage();
    EXPECT_EQ(state(), "stage2");
    EXPECT_EQ(live_parties(), (std::vector<std::string>{"42"}));
    EXPECT_EQ(cobj_callback_count(), 1);
}

TEST_F(hunt_calls, the_last_stage_without_destination_ends_the_call_busy)
{
    struct last_case {
        const char* st4_ext;
        const char* target;  // a click-to-hunt call has one
    };
    const last_case cases[] = {{"", ""}, {"41", "200"}};
    for (const last_case& c : cases) {
        SCOPED_TRACE(std::string(c.st4_ext) + "/" + c.target);
        call = make_call("hunt");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, str("iu"), str(group, 1), false);
        cobjs.set(call, str("i2"), str(c.target), false);
        group_column("st4_ext", c.st4_ext);
        cobjs.set(call, str("is"), str("stage0"), false);
        take_commands();
        next_stage();
        EXPECT_EQ(caller_final_code(), 486);
        EXPECT_EQ(text_of(legs.get(caller_leg, str("state"))), "terminated");
    }
}

TEST_F(hunt_calls, the_last_stage_routes_to_its_destination)
{
    group_column("st4_ext", "41 42");
    cobjs.set(call, str("is"), str("stage2"), false);
    take_commands();
    next_stage();
    // Only the first field counts: the call now belongs to the attendant,
    // which rings 41 and nobody else.
    EXPECT_EQ(call_column("type"), "attendant");
    std::vector<std::string> rung;
    for (const std::string& body : commands_named(take_commands(), "<sns:StartDialog>"))
        rung.push_back(element_of(body, "Username"));
    EXPECT_EQ(rung, (std::vector<std::string>{"41"}));
}

TEST_F(hunt_calls, timers_loops_and_unknown_states)
{
    group_column("st1_ext", "41");
    group_column("st2_ext", "42");
    // A timer after a member answered changes nothing.
    cobjs.set(call, str("is"), str("connected"), false);
    timer("next_hunt");
    EXPECT_EQ(state(), "connected");
    EXPECT_TRUE(rung_legs().empty());
    // Other timer names do nothing either.
    cobjs.set(call, str("is"), str("stage0"), false);
    timer("wait");
    EXPECT_EQ(state(), "stage0");
    EXPECT_TRUE(rung_legs().empty());
    // Too many redirections: the call ends and the state stays.
    cobjs.set(call, str("loop"), str(registry_value(setting::max_loop).to_int() + 1, 1), false);
    take_commands();
    next_stage();
    EXPECT_EQ(state(), "stage0");
    EXPECT_EQ(caller_final_code(), 482);
    EXPECT_TRUE(rung_legs().empty());
}

TEST_F(hunt_calls, the_start_sends_anonymous_black_listed_and_night_calls_their_own_way)
{
    static std::vector<std::string> mailed;
    attendant_hooks.send_domain_blacklist_email = [](int, const str& number, int) {
        mailed.push_back(text_of(number));
    };
    const int book = adrbook.add(false);
    adrbook.set(book, str("domain"), str(domain, 1), false);
    adrbook.set(book, str("type"), str("black"), false);
    group_column("st1_ext", "41");
    group_column("st1_dur", "5");

    struct start_case {
        const char* from;
        const char* anonymous_dest;
        const char* black_number;
        const char* flag;
        const char* night;
        std::vector<std::string> rung;  // usernames of the StartDialogs
        int caller_code;                // final code to the caller, 0: none
        const char* mailed;
    };
    const char* known = "\"Anna\" <sip:40@pbx.example.test>";
    const char* hidden = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";
    const start_case cases[] = {
        {known, "", "", "", "", {"41"}, 0, ""},
        {hidden, "42", "", "", "", {"42"}, 0, ""},
        // Without an anonymous destination the rule is off.
        {hidden, "", "", "", "", {"41"}, 0, ""},
        {known, "42", "", "", "", {"41"}, 0, ""},
        {known, "", "40", "#t", "43", {}, 486, "40"},
        {known, "", "", "#T", "43", {"43"}, 0, ""},
        {known, "", "", "#t", "", {"41"}, 0, ""},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " anonymous:" + c.anonymous_dest + " black:" + c.black_number +
                     " night:" + c.flag + "/" + c.night);
        mailed.clear();
        call = make_call("hunt");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, str("iu"), str(group, 1), false);
        cobjs.set(call, str("from"), str(c.from), false);
        cobjs.set(call, str("to"), str("<sip:60@pbx.example.test>"), false);
        group_column("hunt_anonymous_dest", c.anonymous_dest);
        group_column("flag", c.flag);
        group_column("night", c.night);
        adrbook.set(book, str("number"), str(c.black_number), false);
        take_commands();
        {
            hunt view(call, 0);
            hunt_start(view, str());
        }
        const std::vector<std::string> sent = take_commands();
        std::vector<std::string> rung;
        for (const std::string& body : commands_named(sent, "<sns:StartDialog>"))
            rung.push_back(element_of(body, "Username"));
        EXPECT_EQ(rung, c.rung);
        int final_code = 0;
        for (const std::string& body : commands_named(sent, "<sns:SetDialogState>"))
            if (element_of(body, "CallID") == "caller" && std::stoi(element_of(body, "StateCode")) >= 300) {
                final_code = std::stoi(element_of(body, "StateCode"));
                EXPECT_EQ(element_of(body, "StateReason"), "Black listed Number");
            }
        EXPECT_EQ(final_code, c.caller_code);
        EXPECT_EQ(mailed, c.mailed[0] ? std::vector<std::string>{c.mailed} : std::vector<std::string>{});
        // A call the group rings itself stays a hunt call in stage 1, the
        // caller hearing the noise prompt until a member rings.
        if (call_column("type") == "hunt" && c.caller_code == 0) {
            EXPECT_EQ(state(), "stage1");
            // "$m" names the music folder.
            EXPECT_EQ(last_played(sent, "caller").prompts, "audio_moh/noise.wav");
            EXPECT_TRUE(last_played(sent, "caller").loop);
        }
    }
}

}  // namespace
