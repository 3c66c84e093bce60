// Intercom, park and retrieve by a typed number: the entry completes at the
// first name the state accepts, is refused at the first key no name can
// begin with, parks on orbits only (showing the orbit on the phone) and
// retrieves from orbits only, joining the parked party to the caller.
#include "pbx/conference/starcode/star_code_number_entry.h"

#include <gtest/gtest.h>

#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "tests/pbx/conference/starcode/star_code_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class number_entry : public star_code_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        star_code_fixture::SetUp();
        orbits.clear();
        twelve = make_extension(domain, {"12"});
        make_extension(domain, {"123"});
        orbit = make_account(domain, {"700"}, "orbits");
        const int row = orbits.add(false);
        users.set(orbit, users_col::id, str(row, 1), false);
        set_extension_value(anna, extensions_col::picom, str("*"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        orbits.clear();
        star_code_fixture::TearDown();
    }
    // 40 talks to an outside party on another call: the far leg.
    int talking() REQUIRES(ctrl_run_mutex)
    {
        const int talk = make_call("attendant");
        const int far = make_leg(talk, "far", "connected");
        make_leg(talk, "near", "connected", anna);
        return far;
    }
    int twelve = 0;
    int orbit = 0;
};

// With 12 and 123 in the domain, 1, 2 completes at 12; a 9 no name begins
// with is refused at once; "#" clears the keys and replays the prompt.
TEST_F(number_entry, intercom_completes_at_the_first_extension)
{
    enter("ie");
    press("1");
    EXPECT_EQ(state(), "ie");
    EXPECT_EQ(played(), std::vector<std::string>{""});
    press("2");
    // The attendant took the call over (12 has no phone, so its mailbox
    // answers); the star-code dialog wrote nothing back.
    EXPECT_NE(column(cobjs_col::type), "starcode");
    EXPECT_NE(column(cobjs_col::i1), "12");

    call = make_call("starcode");
    cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
    caller = make_leg(call, "k2", "connected", anna, true);
    enter("ie");
    press("9");
    EXPECT_EQ(state(), "not_exist");

    enter("pe");
    press("70#");
    EXPECT_EQ(state(), "pe");
    EXPECT_EQ(column(cobjs_col::i1), "");
    const auto replay = played();
    ASSERT_EQ(replay.size(), 2u);  // the stop at the first key, then the prompt
    EXPECT_NE(replay[1].find("aa_enter_extension_number.wav"), std::string::npos);

    // An empty "picom" list lets 40 call nobody by intercom.
    set_extension_value(anna, extensions_col::picom, str());
    enter("ie");
    press("12");
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_EQ(column(cobjs_col::type), "starcode");
}

// The typed orbit takes 40's other call; the phone shows the orbit. A name
// of another type completes the entry but parks nothing.
TEST_F(number_entry, park_on_a_typed_orbit)
{
    const int far = talking();
    enter("pe");
    press("41");
    EXPECT_EQ(state(), "park_failed");
    EXPECT_EQ(leg_state(far), "connected");

    enter("pe");
    press("700");
    EXPECT_EQ(state(), "park");
    EXPECT_EQ(column(cobjs_col::i1), "700");
    const int parked = legs.get(far, legs_col::ref).to_int();
    EXPECT_EQ(text_of(cobjs.get(parked, cobjs_col::type)), "orbit");
    EXPECT_EQ(text_of(cobjs.get(parked, cobjs_col::iu)), std::to_string(orbit));
    const auto shown = commands_named(take_commands(), "<sns:SetDialogCID>");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(element_of(shown[0], "CallID"), "k1");
    EXPECT_NE(element_of(shown[0], "CallerId").find("sip:700@pbx.example.test"), std::string::npos);
}

// 40 takes the call parked on 700 back by typing the orbit: the parked
// party joins 40's leg and the star-code call is no more. An extension's
// name or an empty orbit retrieves nothing.
TEST_F(number_entry, retrieve_from_a_typed_orbit)
{
    const int held = make_call("orbit");
    const int parked_leg = make_leg(held, "parked", "connected");
    cobjs.set(held, cobjs_col::iu, str(orbit, 1), false);

    enter("re");
    press("41");
    EXPECT_EQ(state(), "retrieve_failed");

    call = make_call("starcode");
    cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
    caller = make_leg(call, "k3", "connected", anna, true);
    enter("re");
    press("700");
    EXPECT_EQ(text_of(legs.get(caller, legs_col::ref)), std::to_string(held));
    EXPECT_EQ(leg_state(parked_leg), "connected");
    const auto reinvites = commands_named(take_commands(), "<sns:SendReinvite>");
    ASSERT_EQ(reinvites.size(), 1u);
    EXPECT_EQ(element_of(reinvites[0], "CallID"), "parked");
    EXPECT_FALSE(cobjs.exists(call) && text_of(cobjs.get(call, cobjs_col::is)) == "re" &&
                 text_of(cobjs.get(call, cobjs_col::i1)) == "700");

    cobjs.set(held, cobjs_col::iu, str(), false);
    call = make_call("starcode");
    cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
    caller = make_leg(call, "k4", "connected", anna, true);
    enter("re");
    press("700");
    EXPECT_EQ(state(), "retrieve_failed");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
