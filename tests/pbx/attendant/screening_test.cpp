// Screening of anonymous callers and the called party's menu: the name is
// asked for and recorded, the extension rings, the answering phone hears
// the name and decides by key (connect, busy, redirect to a typed number);
// a hang-up of the called party returns the call to waiting. Also the
// direct forms of calling an extension and their ring tones.
#include <gtest/gtest.h>

#include "pbx/attendant/attendant.h"
#include "pbx/routing/call_routing.h"
#include "prov/ring_tones.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/pbx/calls/driven_timers.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class screening : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        extension_column(carl, extensions_col::mb_enable, "false");
        ringtone_internal = str("internal");
        ringtone_external = str("external");
        ringtone_intercom = str("intercom");
        routing_hooks.cobj_set_diversion = [](int, int, const str& reason) { diversion = text_of(reason); };
        diversion.clear();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        for (str* tone : {&ringtone_internal, &ringtone_external, &ringtone_intercom}) *tone = str();
        attendant_calls::TearDown();
    }
    // An anonymous call to 41 from a trunk, asked for his name, which is
    // being recorded.
    void anonymous_call_recording_its_name() REQUIRES(ctrl_run_mutex)
    {
        extension_column(carl, extensions_col::anonymous, "ask");
        registration(carl, "reg-41");
        legs.set(caller_leg, legs_col::ext, str(), false);
        legs.set(caller_leg, legs_col::trunk, str("1"), false);
        cobjs.set(call, cobjs_col::from, str("\"Anonymous\" <sip:anonymous@anonymous.invalid>"), false);
        route_call(0, 0, call, str("41"));
        EXPECT_EQ(state(), "ask1");
        call_type_hooks(str("attendant"))->eof(call);
        EXPECT_EQ(state(), "ask2");
    }
    // The same up to the ringing with the caller's name recorded; the phone
    // of 41 answers.
    int answered_screened_call() REQUIRES(ctrl_run_mutex)
    {
        anonymous_call_recording_its_name();
        caller_key("#");
        EXPECT_EQ(state(), "ask3");
        EXPECT_EQ(rung_legs().size(), 1u);
        if (rung_legs().empty()) return 0;
        const int phone = rung_legs()[0];
        take_commands();
        respond(phone, 200);
        return phone;
    }
    static inline std::string diversion;
};

// A caller who never presses "#" is rung through after ten seconds, his
// name recording stopped there; other keys do not put it off.
TEST_F(screening, a_name_recording_without_pound_ends_after_ten_seconds)
{
    driven_timers::start();
    system_log_capture log({log_category::APP});
    anonymous_call_recording_its_name();
    ASSERT_EQ(state(), "ask2");
    std::vector<std::string> sent = take_commands();
    const std::vector<std::string> started = commands_named(sent, "<sns:SetRecording>");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(element_of(started[0], "RecordFile"), "");
    driven_timers::advance_ms(4000);
    caller_key("1");
    caller_key("2");
    driven_timers::advance_ms(5999);
    EXPECT_EQ(state(), "ask2");
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SetRecording>").empty());
    driven_timers::advance_ms(1);
    EXPECT_EQ(state(), "ask3");
    EXPECT_EQ(rung_legs().size(), 1u);
    sent = take_commands();
    const std::vector<std::string> stopped = commands_named(sent, "<sns:SetRecording>");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(element_of(stopped[0], "ID"), "recname");
    EXPECT_EQ(element_of(stopped[0], "RecordFile"), "");
    EXPECT_EQ(log.count_containing("Attendant: name recording ended after 10 seconds without #"), 1);
    EXPECT_EQ(cobj_pending_callbacks(call, str("name_limit")), 0);
    driven_timers::stop();
}

// A "#" in time leaves no name timer behind.
TEST_F(screening, a_pound_in_time_ends_the_name_timer)
{
    const int phone = answered_screened_call();
    ASSERT_NE(phone, 0);
    EXPECT_EQ(cobj_pending_callbacks(call, str("name_limit")), 0);
}

TEST_F(screening, anonymous_caller_is_announced_and_connected_by_key_one)
{
    const int phone = answered_screened_call();
    ASSERT_NE(phone, 0);
    EXPECT_EQ(state(), "ask4");
    std::vector<std::string> sent = take_commands();
    const played menu = last_played(sent, text_of(legs.get(phone, legs_col::id)).c_str());
    EXPECT_LT(menu.prompts.find("aa_incoming_anonymous.wav"), menu.prompts.find("recordings/anonymous")) << menu.prompts;
    EXPECT_NE(menu.prompts.find("aa_connect_call.wav"), std::string::npos) << menu.prompts;
    // The caller hears the hold prompt while the called party decides.
    EXPECT_NE(last_played(sent, "caller").prompts.find("pb_hold.wav"), std::string::npos);

    // The called party hangs up and calls back in: the call waits again.
    call_type_hooks(str("attendant"))->hangup(call, phone, caller_leg);
    EXPECT_EQ(state(), "ask3");
    cobjs.set(call, cobjs_col::is, str("ask4"), false);

    leg_key(phone, "1");
    EXPECT_EQ(state(), "connected");
    sent = take_commands();
    EXPECT_EQ(commands_named(sent, "<sns:DeleteFile>").size(), 1u) << "the recorded name is dropped";
    EXPECT_FALSE(commands_named(sent, "<sns:ConnectCalls>").empty() &&
                 commands_named(sent, "<sns:ChangeRtpDest>").empty())
        << "caller and phone are joined";
}

TEST_F(screening, called_party_types_a_redirect_target)
{
    const int box = make_extension(domain, {"123"});
    registration(box, "reg-123");
    const int phone = answered_screened_call();
    ASSERT_NE(phone, 0);
    // A star first is part of the number; digits follow; "#" sends.
    for (const char* key : {"4", "*", "1", "2", "3"}) leg_key(phone, key);
    {
        attendant view(call, 0);
        EXPECT_EQ(text_of(view.redirect_number), "*123");
        view.redirect_number = str("12");
    }
    // A star later goes back to the menu.
    leg_key(phone, "*");
    EXPECT_EQ(state(), "ask4");
    for (const char* key : {"4", "1", "2", "3", "#"}) leg_key(phone, key);
    EXPECT_EQ(diversion, "deflection");
    bool box_rung = false;
    for (int leg : legs.select(legs_col::ref, str(call, 1))) box_rung = box_rung || legs.get(leg, legs_col::ext).to_int() == box;
    EXPECT_TRUE(box_rung);
    // The phone that redirected left the call for one of its own.
    EXPECT_NE(legs.get(phone, legs_col::ref).to_int(), call);
}

TEST_F(screening, key_two_gives_the_caller_the_busy_answer)
{
    const int phone = answered_screened_call();
    ASSERT_NE(phone, 0);
    leg_key(phone, "2");
    EXPECT_EQ(caller_final_code(), 486);
}

TEST_F(screening, who_is_asked_for_a_name)
{
    registration(carl, "reg-41");
    struct ask_case {
        const char* name;
        const char* anonymous;
        bool from_trunk;
        bool anonymous_caller;
        const char* state;
    };
    const ask_case cases[] = {
        {"all: every trunk caller", "all", true, false, "ask1"},
        {"all: no inside caller", "all", false, true, "noise"},
        {"ask: an anonymous caller", "ask", true, true, "ask1"},
        {"ask: a caller with a number", "ask", true, false, "noise"},
        {"true: an anonymous caller is refused", "true", false, true, "blocked"},
    };
    for (const ask_case& c : cases) {
        SCOPED_TRACE(c.name);
        call = make_call("");
        caller_leg = make_leg(call, "caller", "ringback", c.from_trunk ? 0 : anna, true);
        if (c.from_trunk) legs.set(caller_leg, legs_col::trunk, str("1"), false);
        cobjs.set(call, cobjs_col::from,
                  str(c.anonymous_caller ? "<sip:anonymous@anonymous.invalid>" : "<sip:+15551234@carrier.example>"),
                  false);
        extension_column(carl, extensions_col::anonymous, c.anonymous);
        route_call(0, 0, call, str("41"));
        EXPECT_EQ(state(), c.state);
    }
}

TEST_F(screening, ring_tones_by_kind_of_call)
{
    const int dora = make_extension(domain, {"42"});
    registration(carl, "reg-41");
    registration(dora, "reg-42a");
    registration(dora, "reg-42b");
    struct tone_case {
        const char* name;
        bool intercom;
        const char* to;
        bool from_extension;
        const char* tone;
    };
    const tone_case cases[] = {
        {"inside caller", false, "41", true, "internal"},
        {"outside caller", false, "41", false, "external"},
        {"intercom on a single phone", true, "41", true, "intercom"},
        {"intercom with two phones rings normally", true, "42", true, "internal"},
    };
    for (const tone_case& c : cases) {
        SCOPED_TRACE(c.name);
        call = make_call("attendant");
        caller_leg = make_leg(call, "caller", "ringback", c.from_extension ? anna : 0, true);
        take_commands();
        if (c.intercom) {
            attendant view(call, 0);
            attendant_intercom(view, str(c.to));
        } else {
            route_call(0, 0, call, str(c.to));
        }
        const std::vector<std::string> starts = commands_named(take_commands(), "<sns:StartDialog>");
        ASSERT_FALSE(starts.empty());
        for (const std::string& start : starts) EXPECT_EQ(element_of(start, "AlertInfo"), c.tone);
    }
    call = make_call("attendant");
    caller_leg = make_leg(call, "caller", "ringback", anna, true);
    {
        attendant view(call, 0);
        attendant_intercom(view, str("49"));
    }
    EXPECT_EQ(state(), "not_existing");
    // Cell phones only, but the extension has none.
    {
        attendant view(call, 0);
        attendant_call_extension(view, str("41"));
    }
    EXPECT_EQ(caller_final_code(), 480);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
