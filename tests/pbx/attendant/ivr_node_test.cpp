// IVR node calls: the start with its initial matches, the caller's keys and
// the node's marks against the patterns, the announcement and its end, the
// input timer and the bounds on input and timers; the application list's
// action items, the IvrInput request and the answers of the application
// and of the action URL.
#include "pbx/attendant/ivr_node.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/attendant/ivr_application.h"
#include "pbx/attendant/ivr_rules.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_routing.h"
#include "tests/pbx/attendant/attendant_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class ivr_calls : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        register_ivrnode_call_type();
        routing_hooks.ivrnode_start = ivrnode_start_call;
        node = make_account(domain, {"70"}, "ivrnodes");
        node_row = ivrnodes.add(false);
        users.set(node, users_col::id, str(node_row, 1), true);
        node_column(ivrnodes_col::wavfile, "recordings/ivr1.wav $a/more.wav");
        cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
        cobjs.set(call, cobjs_col::iu, str(node, 1), false);
        cobjs.set(call, cobjs_col::to, str("<sip:70@pbx.example.test>"), false);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        ivrnodes.clear();
        *call_type_hooks(str("ivrnode")) = call_type_duties();
        attendant_calls::TearDown();
    }
    void node_column(ivrnodes_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        ivrnodes.set(node_row, column, str(value), false);
    }
    void start() REQUIRES(ctrl_run_mutex)
    {
        ivrnode_start_call(call, str());
    }
    void keys(const char* typed) REQUIRES(ctrl_run_mutex)
    {
        for (const char* p = typed; *p; p++) call_type_hooks(str("ivrnode"))->dtmf(call, caller_leg, str(*p, 1));
    }
    // The call went to extension 41 through the routing (the attendant took
    // it, and with no phone registered handed it to 41's mailbox).
    bool routed_to_carl() REQUIRES(ctrl_run_mutex)
    {
        return call_column(cobjs_col::type) != "ivrnode" && call_column(cobjs_col::iu) == std::to_string(carl);
    }
    bool at_node() REQUIRES(ctrl_run_mutex)
    {
        return call_column(cobjs_col::type) == "ivrnode" && call_column(cobjs_col::iu) == std::to_string(node);
    }
    // PlayFile of every SetDialogState to the caller, in order.
    std::vector<std::string> played()
    {
        std::vector<std::string> files;
        for (const std::string& body : commands_named(take_commands(), "<sns:SetDialogState>"))
            if (element_of(body, "CallID") == "caller") files.push_back(element_of(body, "PlayFile"));
        return files;
    }
    int pending_timers() REQUIRES(ctrl_run_mutex) { return cobj_pending_callbacks(call, str("ivrto")); }

    int node = 0;
    int node_row = 0;
};

TEST_F(ivr_calls, answers_plays_the_announcement_and_arms_the_input_timer)
{
    node_column(ivrnodes_col::timeout, "5");
    start();
    EXPECT_EQ(call_column(cobjs_col::state), "connected");
    EXPECT_EQ(call_column(cobjs_col::is), "announcement");
    EXPECT_EQ(call_column(cobjs_col::if_), "$a/more.wav");
    EXPECT_EQ(call_column(cobjs_col::i1), "");
    const std::vector<std::string> files = played();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], "recordings/ivr1.wav");
    EXPECT_EQ(leg_state(caller_leg), "connected");
    EXPECT_EQ(pending_timers(), 1);

    // The list plays on; at its end the announcement is loaded again and
    // the mark "E" joins the input (mute: the restarted announcement stops).
    call_type_hooks(str("ivrnode"))->eof(call);
    call_type_hooks(str("ivrnode"))->eof(call);
    EXPECT_EQ(call_column(cobjs_col::i1), "E");
    EXPECT_EQ(call_column(cobjs_col::if_), "$a/more.wav");
    const std::vector<std::string> after = played();
    // The used-up list still sends its empty play before the reload.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_NE(after[0].find("more.wav"), std::string::npos);
    EXPECT_EQ(after[1], "");
    EXPECT_EQ(after[2], "recordings/ivr1.wav");
    EXPECT_EQ(after[3], "") << "the first input stops the announcement";
    // Marks arm no timer of their own.
    EXPECT_EQ(pending_timers(), 1);
}

TEST_F(ivr_calls, routing_a_call_to_the_node_starts_it_there)
{
    cobjs.set(call, cobjs_col::type, str("attendant"), false);
    cobjs.set(call, cobjs_col::iu, str(), false);
    node_column(ivrnodes_col::language, "de");
    node_column(ivrnodes_col::match, "/^1$/41/");
    route_call(anna, account_dial_plan(anna), call, str("70"));
    EXPECT_TRUE(at_node());
    EXPECT_EQ(call_column(cobjs_col::is), "announcement");
    EXPECT_EQ(call_column(cobjs_col::lang), "de");
    keys("1");
    EXPECT_TRUE(routed_to_carl());
}

TEST_F(ivr_calls, keys_and_marks_against_the_patterns)
{
    const struct {
        const char* match;
        const char* keys;
        bool routed;
        const char* input;
    } cases[] = {
        {"/^1$/41/", "1", true, ""},
        // After the announcement ended the caller's 1 is "E1".
        {"/^1$/41/", "E1", false, "E1"},
        {"/^E?1$/41/", "E1", true, ""},
        {"/^8$/8/ /^12$/41/", "12", true, ""},
        {"/^3$/41/", "12", false, "12"},
        {"", "999", false, "999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.match) + " / " + c.keys);
        cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
        cobjs.set(call, cobjs_col::iu, str(node, 1), false);
        node_column(ivrnodes_col::match, c.match);
        start();
        keys(c.keys);
        EXPECT_EQ(routed_to_carl(), c.routed);
        if (!c.routed) {
            EXPECT_EQ(call_column(cobjs_col::i1), c.input);
        }
    }
}

TEST_F(ivr_calls, initial_match_routes_before_answering_or_feeds_the_application)
{
    node_column(ivrnodes_col::match_from, "!^(4)0$!\\11!");
    node_column(ivrnodes_col::timeout, "5");
    start();
    EXPECT_TRUE(routed_to_carl());
    EXPECT_EQ(call_column(cobjs_col::is), "") << "the view writes nothing back once the call is routed";
    for (const std::string& file : played()) EXPECT_EQ(file, "") << "never answered by the node";

    // With an application list the node answers first and hands the
    // result over as input; no input timer is armed.
    cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
    cobjs.set(call, cobjs_col::iu, str(node, 1), false);
    node_column(ivrnodes_col::match_from, "");
    node_column(ivrnodes_col::match_to, "/^70$/en/");
    node_column(ivrnodes_col::soap_uri, "action:lang?value={input}");
    start();
    EXPECT_TRUE(at_node());
    EXPECT_EQ(call_column(cobjs_col::is), "announcement");
    EXPECT_EQ(call_column(cobjs_col::lang), "en");
    EXPECT_EQ(pending_timers(), 0);
}

TEST_F(ivr_calls, a_dash_result_hangs_up_and_the_timer_mark_can_route)
{
    node_column(ivrnodes_col::match, "/^9$/-/");
    start();
    keys("9");
    EXPECT_EQ(caller_final_code(), 486);

    cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
    legs.set(caller_leg, legs_col::state, str("connected"), false);
    node_column(ivrnodes_col::match, "/^T$/41/");
    node_column(ivrnodes_col::timeout, "5");
    start();
    EXPECT_EQ(pending_timers(), 1);
    call_type_hooks(str("ivrnode"))->timeout(call, 0, str("other"), str("T"));
    EXPECT_TRUE(at_node()) << "only the input timer's name counts";
    call_type_hooks(str("ivrnode"))->timeout(call, 0, str("ivrto"), str("T"));
    EXPECT_TRUE(routed_to_carl());
}

TEST_F(ivr_calls, mute_decides_whether_the_first_key_stops_the_announcement)
{
    for (const char* mute : {"", "true", "false"}) {
        SCOPED_TRACE(mute);
        node_column(ivrnodes_col::mute, mute);
        start();
        played();
        keys("12");
        const std::vector<std::string> files = played();
        EXPECT_EQ(files.size(), std::string(mute) == "false" ? 0u : 1u);
        if (!files.empty()) {
            EXPECT_EQ(files[0], "");
        }
    }
}

TEST_F(ivr_calls, odd_key_texts_are_ignored_and_long_typing_stays_bounded)
{
    node_column(ivrnodes_col::timeout, "5");
    start();
    cobjs.set(call, cobjs_col::loop, str("3"), false);
    call_type_hooks(str("ivrnode"))->dtmf(call, caller_leg, str("12"));
    call_type_hooks(str("ivrnode"))->dtmf(call, caller_leg, str());
    EXPECT_EQ(call_column(cobjs_col::i1), "");
    EXPECT_EQ(call_column(cobjs_col::loop), "3");
    EXPECT_EQ(pending_timers(), 1);

    keys("1");
    EXPECT_EQ(call_column(cobjs_col::loop), "0");
    EXPECT_EQ(pending_timers(), 2) << "each key that matches nothing has its own timer";
    system_log_capture log({log_category::APP});
    for (int i = 0; i < 200; i++) keys("5");
    EXPECT_EQ(call_column(cobjs_col::i1).size(), size_t(ivrnode_max_input));
    EXPECT_EQ(pending_timers(), ivrnode_max_pending_timers);
    // Said once when the bound is reached, not for every key after it.
    EXPECT_EQ(log.count_containing("input timers pending, no more armed"), 1);
}

TEST_F(ivr_calls, set_and_dialplan_change_only_the_callers_own_extension)
{
    // The caller's leg belongs to extension 40 (anna).
    const int plan = dial_plan.add(false);
    dial_plan.set(plan, dial_plan_col::name, str("night"), false);
    dial_plan.set(plan, dial_plan_col::domain, str(domain, 1), false);
    node_column(ivrnodes_col::match, "/^([0-9]+)#$/\\1/");
    node_column(ivrnodes_col::soap_uri, "action:set?name=cfb&value=%2B49+30 action:dialplan?plan=night action:set?name=mb_pin&value=1");
    start();
    keys("41#");
    EXPECT_EQ(text_of(extensions.get(users.get(carl, users_col::id).to_int(), extensions_col::cfb)), "");
    EXPECT_EQ(text_of(users.get(carl, users_col::dial_plan)), "");

    const std::string pin_before = text_of(extensions.get(users.get(anna, users_col::id).to_int(), extensions_col::mb_pin));
    cobjs.set(call, cobjs_col::i1, str(), false);
    keys("40#");
    const int anna_row = users.get(anna, users_col::id).to_int();
    EXPECT_EQ(text_of(extensions.get(anna_row, extensions_col::cfb)), "+49 30");
    EXPECT_EQ(text_of(users.get(anna, users_col::dial_plan)), std::to_string(plan));
    EXPECT_EQ(text_of(extensions.get(anna_row, extensions_col::mb_pin)), pin_before) << "no secret from a caller's keys";
    EXPECT_TRUE(at_node());
}

TEST_F(ivr_calls, items_run_in_order_and_nothing_acts_on_the_call_after_a_goto)
{
    node_column(ivrnodes_col::match, "/^1$/41/");
    node_column(ivrnodes_col::soap_uri, "ACTION:Goto?dest={input} action:lang?value=fr action:frobnicate");
    start();
    keys("1");
    EXPECT_TRUE(routed_to_carl());
    EXPECT_NE(call_column(cobjs_col::lang), "fr");

    // A goto without destination leaves the call at the node.
    cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
    cobjs.set(call, cobjs_col::iu, str(node, 1), false);
    legs.set(caller_leg, legs_col::state, str("connected"), false);
    node_column(ivrnodes_col::match, "/^9$/-/");
    node_column(ivrnodes_col::soap_uri, "action:goto?dest={input}");
    start();
    take_commands();
    keys("9");
    EXPECT_TRUE(at_node());
    EXPECT_EQ(caller_final_code(), 0);
}

TEST_F(ivr_calls, ivr_input_request_escapes_its_values_in_order)
{
    legs.set(caller_leg, legs_col::source, str("udp:127.0.0.1:5060"), false);
    cobjs.set(call, cobjs_col::from, str("\"A&B\" <sip:40@pbx.example.test>"), false);
    const std::string body = text_of(ivrnode_input_request_body(call, str("1<2")));
    const size_t call_id = body.find("<CallID>caller@sip</CallID>");
    const size_t output = body.find("<Output>1&lt;2</Output>");
    const size_t from = body.find("<From>&quot;A&amp;B&quot; &lt;sip:40@pbx.example.test&gt;</From>");
    const size_t to = body.find("<To>&lt;sip:70@pbx.example.test&gt;</To>");
    const size_t address = body.find("<IpAdr>udp:127.0.0.1:5060</IpAdr>");
    ASSERT_NE(call_id, std::string::npos) << body;
    ASSERT_NE(output, std::string::npos) << body;
    ASSERT_NE(from, std::string::npos) << body;
    ASSERT_NE(to, std::string::npos) << body;
    ASSERT_NE(address, std::string::npos) << body;
    EXPECT_TRUE(call_id < output && output < from && from < to && to < address);
    EXPECT_NE(body.find("<sns:IVRInput>"), std::string::npos);
}

TEST_F(ivr_calls, application_answers_route_play_or_hang_up_while_the_call_is_at_the_node)
{
    const std::string context = std::to_string(call) + " " + std::to_string(node);
    const auto answer = [&](int status, const std::string& output) REQUIRES(ctrl_run_mutex) {
        ivrnode_web_callback(str(context.c_str()), str(), str(), status,
                             str(("<Envelope><Body><IVROutput>" + output + "</IVROutput></Body></Envelope>").c_str()),
                             http_headers());
    };
    start();
    keys("12");
    played();
    answer(200, "<Destination>100</Destination><WavFile>$a/menu.wav</WavFile><Clear>false</Clear>");
    EXPECT_TRUE(at_node()) << "a file to play wins over the destination";
    EXPECT_EQ(played(), std::vector<std::string>{"audio_en/menu.wav"});
    EXPECT_EQ(call_column(cobjs_col::i1), "12");
    answer(200, "<WavFile>x.wav</WavFile>");
    EXPECT_EQ(call_column(cobjs_col::i1), "");

    answer(200, "<Destination>41</Destination>");
    EXPECT_TRUE(routed_to_carl());
    // The call has left the node: a late answer changes nothing.
    legs.set(caller_leg, legs_col::state, str("connected"), false);
    take_commands();
    answer(404, "");
    EXPECT_EQ(caller_final_code(), 0);
    EXPECT_TRUE(routed_to_carl());

    for (int status : {404, 408, 500}) {
        SCOPED_TRACE(status);
        cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
        cobjs.set(call, cobjs_col::iu, str(node, 1), false);
        legs.set(caller_leg, legs_col::state, str("connected"), false);
        take_commands();
        answer(status, "<Destination>41</Destination>");
        EXPECT_EQ(caller_final_code(), 486);
    }
}

TEST_F(ivr_calls, action_url_answers_go_through_the_rules)
{
    const std::string context = std::to_string(call) + " " + std::to_string(node);
    const auto answer = [&](int status, const char* body) REQUIRES(ctrl_run_mutex) {
        ivrnode_action_answer(str(context.c_str()), str(), str(), status, str(body), http_headers());
    };
    node_column(ivrnodes_col::acturl_regex, "/^NO WAY$/40/ \t/^OK ([0-9]+)$/\\1/");
    start();
    answer(500, "OK 41");
    EXPECT_TRUE(at_node());
    answer(200, "OK 41");
    EXPECT_TRUE(routed_to_carl());

    cobjs.set(call, cobjs_col::type, str("ivrnode"), false);
    cobjs.set(call, cobjs_col::iu, str(node, 1), false);
    legs.set(caller_leg, legs_col::state, str("connected"), false);
    take_commands();
    answer(200, "nothing useful");
    EXPECT_EQ(caller_final_code(), 486);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
