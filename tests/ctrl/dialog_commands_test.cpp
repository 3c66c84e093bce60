// The dialog commands as the engine receives them: element order, what is
// left out when empty, escaping, and the leg row kept in step by
// SetDialogState (ringing, connected, connect time, terminated legs), the
// call logic told when a leg starts ringing.
#include "ctrl/dialog_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl/dialog_events.h"
#include "tests/ctrl/ctrl_rows.h"
#include "tests/support/link_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class dialog_commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        set_registry_value(setting::max_call_duration, "7200");
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        set_registry_value(setting::max_call_duration, "");
    }
    static std::string last() { return queued_command(srv_queue_size() - 1); }
};

TEST_F(dialog_commands, policy_answers)
{
    mutex_guard control(ctrl_run_mutex);
    const int domain = add_domain("", "", "60");
    send_set_dialog_policy(false, false, domain, str("5&<"), str("t"), str("r"), str("u"), str("p"));
    EXPECT_EQ(last(), "<sns:SetDialogPolicy><CallID>5&amp;&lt;</CallID><Found>false</Found></sns:SetDialogPolicy>");
    send_set_dialog_policy(true, false, domain, str("5"), str(""), str("pbx.example.test"), str("40"), str("s\"1"));
    EXPECT_EQ(last(),
              "<sns:SetDialogPolicy><CallID>5</CallID><Found>true</Found><Trusted></Trusted>"
              "<Realm>pbx.example.test</Realm><Username>40</Username><Password>s&quot;1</Password>"
              "<Trunk>false</Trunk><Domain>" + std::to_string(domain) + "</Domain><Duration>60</Duration>"
              "</sns:SetDialogPolicy>");
    // A trunk of no domain: the system's longest call.
    send_set_dialog_policy(true, true, 0, str("6"), str(), str(), str(), str());
    EXPECT_EQ(last(),
              "<sns:SetDialogPolicy><CallID>6</CallID><Found>true</Found><Trusted></Trusted><Realm></Realm>"
              "<Username></Username><Password></Password><Trunk>true</Trunk><Domain>0</Domain>"
              "<Duration>7200</Duration></sns:SetDialogPolicy>");
}

TEST_F(dialog_commands, start_dialog_leaves_out_what_is_not_set)
{
    start_dialog_request request;
    request.call_id = str("a1@pbx");
    send_start_dialog(request);
    EXPECT_EQ(last(),
              "<sns:StartDialog><CallID>a1@pbx</CallID><Domain>0</Domain><URI></URI><From></From><To></To>"
              "<OutboundProxy></OutboundProxy><CodecLock>false</CodecLock></sns:StartDialog>");

    request.domain = 3;
    request.trunk = str("0");
    request.registration = str("r");
    request.other_side = str("12");
    request.secure = true;
    request.user = str("u");
    request.password = str("p");
    request.uri = str("<sip:41@127.0.0.1:5070>");
    request.from = str("\"A&B\" <sip:40@pbx.example.test>");
    request.to = str("<sip:41@pbx.example.test>");
    request.outbound_proxy = str("sip:loopback");
    request.ppi = str("ppi");
    request.pai = str("pai");
    request.rpi = str("rpi");
    request.privacy = str("id");
    request.pcv = str("pcv");
    request.alert_info = str("ai");
    request.picture = str("pic");
    request.diversion = str("div");
    request.accept_redirect = true;
    request.disa = true;
    request.codecs = str("0 8");
    request.codec_lock = true;
    request.dtmf_mode = str("rfc2833");
    request.user_header = str("X-A: 1");
    send_start_dialog(request);
    EXPECT_EQ(last(),
              "<sns:StartDialog><CallID>a1@pbx</CallID><Domain>3</Domain><Trunk>0</Trunk>"
              "<Registration>r</Registration><OtherSide>12</OtherSide><Secure>true</Secure><Username>u</Username>"
              "<Password>p</Password><URI>&lt;sip:41@127.0.0.1:5070&gt;</URI>"
              "<From>&quot;A&amp;B&quot; &lt;sip:40@pbx.example.test&gt;</From>"
              "<To>&lt;sip:41@pbx.example.test&gt;</To><OutboundProxy>sip:loopback</OutboundProxy><PPI>ppi</PPI>"
              "<PAI>pai</PAI><RPI>rpi</RPI><Privacy>id</Privacy><PCV>pcv</PCV><AlertInfo>ai</AlertInfo>"
              "<Picture>pic</Picture><Diversion>div</Diversion><AcceptRedirect>true</AcceptRedirect>"
              "<Disa>true</Disa><Codec>0 8</Codec><CodecLock>true</CodecLock><DtmfMode>rfc2833</DtmfMode>"
              "<UserHdr>X-A: 1</UserHdr></sns:StartDialog>");
}

TEST_F(dialog_commands, media_only_codecs_credentials_and_identity)
{
    mutex_guard control(ctrl_run_mutex);
    send_start_dialog_media(0, str("m@pbx"), str("ip:239.0.0.1:5000"), str("P&A"), str());
    EXPECT_EQ(last(),
              "<sns:StartDialog><CallID>m@pbx</CallID><MediaDestination>ip:239.0.0.1:5000</MediaDestination>"
              "<To>P&amp;A</To><Domain>0</Domain><Duration>7200</Duration></sns:StartDialog>");
    send_set_codecs(str("4"), str(), false, str("rfc2833&inband"));
    // The mode is escaped like every other text.
    EXPECT_EQ(last(),
              "<sns:SetCodecs><CallID>4</CallID><CodecLock>false</CodecLock>"
              "<DtmfMode>rfc2833&amp;inband</DtmfMode></sns:SetCodecs>");
    send_set_codecs(str("4"), str("0 8"), true, str());
    EXPECT_EQ(last(), "<sns:SetCodecs><CallID>4</CallID><Codec>0 8</Codec><CodecLock>true</CodecLock></sns:SetCodecs>");
    send_set_dialog_credentials(str("4"), str(), str("p<"));
    EXPECT_EQ(last(),
              "<sns:SetDialogCredentials><CallID>4</CallID><Username></Username><Password>p&lt;</Password>"
              "</sns:SetDialogCredentials>");
    send_set_dialog_cid(str("4"), str("\"Bob & Co\" <sip:41@x>"));
    EXPECT_EQ(last(),
              "<sns:SetDialogCID><CallID>4</CallID><CallerId>&quot;Bob &amp; Co&quot; &lt;sip:41@x&gt;</CallerId>"
              "</sns:SetDialogCID>");
}

TEST_F(dialog_commands, state_command_elements)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = add_call_object(add_domain("de", "fr", "90"), "");
    const int leg = add_leg(call, "9", "", true);
    dialog_state_request request;
    request.prompts = str("$t/ringback.wav");
    request.loop = true;
    request.code = 180;
    request.reason = str("Ringing");
    send_set_dialog_state(leg, str("9"), request);
    EXPECT_EQ(last(),
              "<sns:SetDialogState><CallID>9</CallID><Duration>90</Duration>"
              "<PlayFile>audio_fr/ringback.wav</PlayFile><PlayLoop>true</PlayLoop><PlayAlert>false</PlayAlert>"
              "<ConfDest></ConfDest><Cache>false</Cache><StateCode>180</StateCode><Ring180>true</Ring180>"
              "<StateReason>Ringing</StateReason><Moderator>false</Moderator></sns:SetDialogState>");
    request = dialog_state_request();
    request.code = 183;
    request.conference = str("8&1");
    request.picture = str("p.jpg");
    request.moderator = true;
    send_set_dialog_state(leg, str("9"), request);
    EXPECT_EQ(last(),
              "<sns:SetDialogState><CallID>9</CallID><Duration>90</Duration><PlayFile></PlayFile>"
              "<PlayLoop>false</PlayLoop><PlayAlert>false</PlayAlert><ConfDest>8&amp;1</ConfDest>"
              "<Cache>false</Cache><StateCode>183</StateCode><Ring180>false</Ring180><StateReason></StateReason>"
              "<Picture>p.jpg</Picture><Moderator>true</Moderator></sns:SetDialogState>");
    request = dialog_state_request();
    request.code = 200;
    send_set_dialog_state(leg, str("9"), request);
    EXPECT_EQ(last().find("Ring180"), std::string::npos);
}

// The legs whose ringing the call logic was told of, in order.
std::vector<int> legs_heard;

TEST_F(dialog_commands, state_command_keeps_the_leg_row_in_step)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = add_call_object(0, "");
    // Only a change into ringing is told: the busy lamps and CTI monitors
    // behind the hook would otherwise hear every repeated provisional answer,
    // and the answer's change the call logic reports itself.
    const dialog_event_duties saved = dialog_event_hooks;
    dialog_event_hooks.leg_state_changed = [](int leg) { legs_heard.push_back(leg); };
    legs_heard.clear();
    const struct {
        const char* before;
        bool inbound;
        int code;
        const char* after;
        bool heard;
    } cases[] = {
        {"", true, 183, "ringback", true},           {"", false, 183, "alerting", true},
        {"ringback", true, 180, "ringback", false},  {"alerting", false, 183, "alerting", false},
        {"", false, 100, "", false},                 {"alerting", false, 200, "connected", false},
        {"ringback", true, 200, "connected", false}, {"", true, 200, "connected", false},
        {"holding", false, 200, "holding", false},   {"terminated", false, 180, "terminated", false},
        {"connected", false, 486, "connected", false},
    };
    for (const auto& c : cases) {
        const int leg = add_leg(call, "5", c.before, c.inbound);
        legs_heard.clear();
        dialog_state_request request;
        request.code = c.code;
        send_set_dialog_state(leg, str("5"), request);
        EXPECT_EQ(text_of(legs.get(leg, legs_col::state)), c.after) << c.before << " " << c.code;
        EXPECT_EQ(legs.get(leg, legs_col::connect).empty(), c.code != 200) << c.before << " " << c.code;
        EXPECT_EQ(legs_heard, c.heard ? std::vector<int>{leg} : std::vector<int>{}) << c.before << " " << c.code;
    }
    dialog_event_hooks = saved;
    // The connect time is stamped once.
    const int leg = add_leg(call, "6", "ringback", true);
    legs.set(leg, legs_col::connect, str("1000.5"), false);
    dialog_state_request answer;
    answer.code = 200;
    send_set_dialog_state(leg, str("6"), answer);
    EXPECT_EQ(text_of(legs.get(leg, legs_col::connect)), "1000.5");
    EXPECT_EQ(text_of(legs.get(leg, legs_col::state)), "connected");
}

TEST_F(dialog_commands, refusing_before_a_leg_exists_changes_no_row)
{
    mutex_guard control(ctrl_run_mutex);
    const int other = add_leg(add_call_object(0, ""), "3", "alerting");
    dialog_state_request request;
    request.code = 404;
    request.reason = str("Not Found");
    send_set_dialog_state(0, str("3"), request);
    EXPECT_EQ(srv_queue_size(), 1);
    EXPECT_NE(last().find("<StateCode>404</StateCode>"), std::string::npos);
    EXPECT_NE(last().find("<Duration>7200</Duration>"), std::string::npos);
    EXPECT_EQ(text_of(legs.get(other, legs_col::state)), "alerting");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
