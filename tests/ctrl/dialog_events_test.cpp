// The engine's dialog messages as the control half reads them: element
// reading (order, unknown and repeated elements, numbers and flags), the
// hand-over to the call logic, what happens while no call logic is
// installed, and DialogEND, CMC and UpdateCID on the "legs" rows.
#include "ctrl/dialog_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl/engine_link.h"
#include "tests/ctrl/ctrl_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/link_test_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// What the stand-in entry points were handed, one line per call.
std::vector<std::string>& calls = *new std::vector<std::string>;
dialog_response_input& last_response = *new dialog_response_input;
get_dialog_state_input& last_state = *new get_dialog_state_input;

void record_all_hooks()
{
    dialog_event_hooks.on_dialog_policy = [](const get_dialog_state_input* in) {
        calls.push_back("policy " + text_of(in->call_id));
        last_state = *in;
    };
    dialog_event_hooks.on_incoming_call = [](const get_dialog_state_input* in) {
        calls.push_back("incoming " + text_of(in->call_id) + " " + text_of(in->sip_id));
        last_state = *in;
    };
    dialog_event_hooks.on_dialog_response = [](const dialog_response_input* in) {
        calls.push_back("response " + text_of(in->call_id));
        last_response = *in;
    };
    dialog_event_hooks.on_dialog_hangup = [](const dialog_hangup_input* in) {
        calls.push_back("hangup " + text_of(in->call_id) + " " + text_of(in->reason) + " [" + text_of(in->report) + "]");
    };
    dialog_event_hooks.on_dialog_eof = [](const dialog_eof_input* in) {
        calls.push_back("eof " + text_of(in->call_id) + " " + text_of(in->file));
    };
    dialog_event_hooks.on_dialog_dtmf = [](const dialog_dtmf_input* in) {
        calls.push_back("dtmf " + text_of(in->call_id) + " " + text_of(in->dtmf));
    };
    dialog_event_hooks.on_dialog_hold = [](const dialog_hold_input* in) {
        calls.push_back("hold " + text_of(in->call_id) + " " + text_of(in->direction));
    };
    dialog_event_hooks.on_dialog_refer = [](const dialog_refer_input* in) {
        calls.push_back("refer " + text_of(in->call_id) + " " + text_of(in->refer_to) + " " +
                        text_of(in->referred_by) + " " + text_of(in->user_agent) + " " + std::to_string(in->cseq));
    };
    dialog_event_hooks.on_rtp_send_codec = [](const dialog_codec_input* in) {
        calls.push_back("codec " + text_of(in->call_id) + " " + text_of(in->codec));
    };
    dialog_event_hooks.on_dialog_rec = [](const str& call_id, const str& state) {
        calls.push_back("rec " + text_of(call_id) + " " + text_of(state));
    };
    dialog_event_hooks.cobj_hangup = [](int call_object, int code, const str& reason) {
        calls.push_back("cobj_hangup " + std::to_string(call_object) + " " + std::to_string(code) + " " +
                        text_of(reason));
    };
    dialog_event_hooks.cobj_set_cmc = [](int call_object, const str& code) {
        calls.push_back("cmc " + std::to_string(call_object) + " [" + text_of(code) + "]");
    };
}

class dialog_events : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        calls.clear();
        set_registry_value(setting::max_call_duration, "7200");
    }
    void TearDown() override
    {
        mutex_guard control(ctrl_run_mutex);
        clear_call_rows();
        dialog_event_hooks = dialog_event_duties();
        set_registry_value(setting::max_call_duration, "");
    }
    // One message through the dispatcher, as the control queue hands it on.
    static void deliver(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        vantrel_soap_dispatch(value_of(text_of(soap_envelope(value_of(body)))));
    }
};

TEST_F(dialog_events, response_elements_read_in_any_order)
{
    mutex_guard control(ctrl_run_mutex);
    record_all_hooks();
    const struct {
        const char* inner;
        int code;
        uint32_t cseq;
        bool has_sdp;
        const char* explanation;
    } cases[] = {
        {"<Call-ID>4</Call-ID><CSeq>2</CSeq><Code>180</Code><Explanation>Ringing</Explanation>"
         "<HasSdp>true</HasSdp>",
         180, 2, true, "Ringing"},
        // Unknown elements skipped, the later of two counts, order free.
        {"<X>1</X><HasSdp>false</HasSdp><Code>100</Code><sns:Code>183 </sns:Code><Call-ID>4</Call-ID>"
         "<Explanation>A &amp; B</Explanation><HasSdp>true</HasSdp><CSeq>7</CSeq>",
         183, 7, true, "A & B"},
        {"<Call-ID>4</Call-ID><CSeq>-5</CSeq><Code>abc</Code><HasSdp>True</HasSdp><Explanation/>", 0, 0, false, ""},
    };
    // The elements every case has besides its own.
    const std::string rest = "<Method></Method><State></State><Redirect></Redirect>";
    for (const auto& c : cases) {
        deliver(std::string("<sns:DialogResponse>") + c.inner + rest + "</sns:DialogResponse>");
        ASSERT_EQ(calls.size(), 1u) << c.inner;
        EXPECT_EQ(calls.back(), "response 4");
        EXPECT_EQ(last_response.code, c.code) << c.inner;
        EXPECT_EQ(last_response.cseq, c.cseq) << c.inner;
        EXPECT_EQ(last_response.has_sdp, c.has_sdp) << c.inner;
        EXPECT_EQ(text_of(last_response.explanation), c.explanation) << c.inner;
        EXPECT_FALSE(last_response.internal);
        calls.clear();
    }
    deliver("<sns:DialogResponse><Call-ID>4</Call-ID><Method>INVITE</Method><State>sendonly</State>"
            "<Redirect>&lt;sip:a@b&gt;</Redirect><CSeq>1</CSeq><Code>302</Code><Explanation/><HasSdp>false</HasSdp>"
            "</sns:DialogResponse>");
    EXPECT_EQ(text_of(last_response.method), "INVITE");
    EXPECT_EQ(text_of(last_response.direction), "sendonly");
    EXPECT_EQ(text_of(last_response.redirect), "<sip:a@b>");

    // A response without its code is no response with code 0: dropped, and
    // said so.
    calls.clear();
    system_log_capture log({log_category::SOAP});
    deliver("<sns:DialogResponse><Call-ID>4</Call-ID>" + rest +
            "<CSeq>1</CSeq><Explanation/><HasSdp>false</HasSdp></sns:DialogResponse>");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.has("SOAP: DialogResponse without Code, message dropped"));
}

TEST_F(dialog_events, new_dialog_questions_parsed_for_the_call_logic)
{
    mutex_guard control(ctrl_run_mutex);
    record_all_hooks();
    const std::string fields =
        "<Call-ID>12</Call-ID><SIP-ID>abc@host</SIP-ID><From>\"Al\" &lt;sip:40@pbx.example.test&gt;;tag=f</From>"
        "<To>&lt;sip:41@pbx.example.test&gt;</To><URI>sip:41@pbx.example.test:5060</URI>"
        "<Transport>udp 127.0.0.1 5062</Transport><Codec>0</Codec><Trunk>3</Trunk><Replaces>r</Replaces>"
        "<Identity>i</Identity><Id>reg</Id><Privacy>true</Privacy><Alert-Info>true</Alert-Info><PAI>pai</PAI>"
        "<RPI>rpi</RPI>";
    deliver("<sns:GetDialogPolicy>" + fields + "</sns:GetDialogPolicy>");
    deliver("<sns:GetDialogState>" + fields + "</sns:GetDialogState>");
    ASSERT_EQ(calls, (std::vector<std::string>{"policy 12", "incoming 12 abc@host"}));
    EXPECT_EQ(text_of(last_state.uri.get_user()), "41");
    EXPECT_EQ(text_of(last_state.uri.get_port()), "5060");
    EXPECT_EQ(text_of(last_state.from.display_name()), "Al");
    EXPECT_EQ(text_of(last_state.from.tag()), "f");
    EXPECT_EQ(text_of(last_state.to.addr_spec().get_user()), "41");
    for (const auto& [value, expected] : std::vector<std::pair<str, const char*>>{
             {last_state.trunk, "3"}, {last_state.replaces, "r"}, {last_state.codec, "0"},
             {last_state.identity, "i"}, {last_state.pai, "pai"}, {last_state.rpi, "rpi"},
             {last_state.registration_id, "reg"}, {last_state.transport, "udp 127.0.0.1 5062"},
             {last_state.alert_info, "true"}})
        EXPECT_EQ(text_of(value), expected);
    EXPECT_TRUE(last_state.privacy);
    // Nothing is answered by the reader itself.
    EXPECT_EQ(srv_queue_size(), 0);
}

TEST_F(dialog_events, leg_messages_handed_over)
{
    mutex_guard control(ctrl_run_mutex);
    record_all_hooks();
    deliver("<sns:DialogHangup><Call-ID>4</Call-ID><Reason>bye</Reason></sns:DialogHangup>"
            "<sns:DialogEOF><Call-ID>4</Call-ID><File>audio_en/x.wav</File></sns:DialogEOF>"
            "<sns:DialogDTMF><Call-ID>4</Call-ID><DTMF>#</DTMF></sns:DialogDTMF>"
            "<sns:DialogHold><Call-ID>4</Call-ID><State>inactive</State></sns:DialogHold>"
            "<sns:DialogRefer><CSeq>3</CSeq><Call-ID>4</Call-ID><ReferTo>&lt;sip:42@x&gt;</ReferTo>"
            "<ReferredBy>b</ReferredBy><UserAgent>ua</UserAgent></sns:DialogRefer>"
            "<sns:RtpSendCodec><Call-ID>4</Call-ID><Codec>PCMA</Codec></sns:RtpSendCodec>"
            "<sns:DialogRec><Call-ID>4</Call-ID><State>ON</State></sns:DialogRec>");
    EXPECT_EQ(calls, (std::vector<std::string>{"hangup 4 bye []", "eof 4 audio_en/x.wav", "dtmf 4 #",
                                               "hold 4 inactive", "refer 4 <sip:42@x> b ua 3", "codec 4 PCMA",
                                               "rec 4 ON"}));
}

// Without call logic a new dialog is answered at once: its policy question
// with "not found", its state question with a refusal; leg messages are
// dropped, since no leg can exist.
TEST_F(dialog_events, without_call_logic_new_dialogs_are_refused)
{
    mutex_guard control(ctrl_run_mutex);
    deliver("<sns:GetDialogPolicy><Call-ID>5</Call-ID><From>&lt;sip:40@x&gt;</From><To/><URI/><Transport/>"
            "</sns:GetDialogPolicy>"
            "<sns:GetDialogState><Call-ID>5</Call-ID><SIP-ID>c@h</SIP-ID><From/><To/><URI/><Transport/>"
            "<Codec>0</Codec></sns:GetDialogState>"
            "<sns:DialogResponse><Call-ID>5</Call-ID><CSeq>1</CSeq><Code>200</Code><Method/><State/><Redirect/>"
            "<Explanation/><HasSdp>false</HasSdp></sns:DialogResponse>"
            "<sns:DialogHangup><Call-ID>5</Call-ID><Reason>bye</Reason></sns:DialogHangup>");
    ASSERT_EQ(srv_queue_size(), 2);
    EXPECT_EQ(queued_command(0),
              "<sns:SetDialogPolicy><CallID>5</CallID><Found>false</Found></sns:SetDialogPolicy>");
    EXPECT_EQ(queued_command(1),
              "<sns:SetDialogState><CallID>5</CallID><Duration>7200</Duration><PlayFile></PlayFile>"
              "<PlayLoop>false</PlayLoop><PlayAlert>false</PlayAlert><ConfDest></ConfDest><Cache>false</Cache>"
              "<StateCode>480</StateCode><StateReason>Temporarily Unavailable</StateReason>"
              "<Moderator>false</Moderator></sns:SetDialogState>");
}

TEST_F(dialog_events, dialog_end_ends_the_call_of_a_live_leg_only)
{
    mutex_guard control(ctrl_run_mutex);
    record_all_hooks();
    const int call = add_call_object(0, "");
    add_leg(call, "1", "connected");
    add_leg(call, "2", "terminated");
    add_leg(0, "3", "connected");
    for (const char* slot : {"2", "3", "4", "01", "1"})
        deliver(std::string("<sns:DialogEND><Call-ID>") + slot + "</Call-ID></sns:DialogEND>");
    EXPECT_EQ(calls, (std::vector<std::string>{"cobj_hangup " + std::to_string(call) + " 486 Busy Here"}));
}

// With no hang-up of the call logic installed, every live leg of the call
// is hung up here and marked, so none is left waiting on the engine.
TEST_F(dialog_events, dialog_end_without_call_logic_hangs_up_the_legs)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = add_call_object(0, "");
    const int gone = add_leg(call, "1", "connected");
    const int other = add_leg(call, "2", "alerting");
    add_leg(call, "3", "terminated");
    deliver("<sns:DialogEND><Call-ID>1</Call-ID></sns:DialogEND>");
    ASSERT_EQ(srv_queue_size(), 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_NE(queued_command(i).find("<CallID>" + std::to_string(i + 1) + "</CallID>"), std::string::npos);
        EXPECT_NE(queued_command(i).find("<StateCode>486</StateCode><StateReason>Busy Here</StateReason>"),
                  std::string::npos);
    }
    EXPECT_EQ(text_of(legs.get(gone, legs_col::state)), "terminated");
    EXPECT_EQ(text_of(legs.get(other, legs_col::state)), "terminated");
}

TEST_F(dialog_events, cmc_and_update_cid_on_the_leg_rows)
{
    mutex_guard control(ctrl_run_mutex);
    record_all_hooks();
    const int call = add_call_object(0, "");
    const int first = add_leg(call, "", "", false, "x@pbx");
    const int second = add_leg(call, "", "", false, "x@pbx");
    deliver("<sns:CMC><Call-ID>9</Call-ID><Cmc>77</Cmc></sns:CMC>");
    deliver("<sns:UpdateCID><Old>nobody@pbx</Old><New>9</New></sns:UpdateCID>");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(legs.get(first, legs_col::id).empty());
    // The lower row of the Call-ID takes the key, and is then found by it.
    deliver("<sns:UpdateCID><Old>x@pbx</Old><New>9</New></sns:UpdateCID>");
    EXPECT_EQ(text_of(legs.get(first, legs_col::id)), "9");
    EXPECT_TRUE(legs.get(second, legs_col::id).empty());
    EXPECT_EQ(find_leg_by_key(str("9")), first);
    deliver("<sns:CMC><Call-ID>9</Call-ID><Cmc></Cmc></sns:CMC>");
    EXPECT_EQ(calls, (std::vector<std::string>{"cmc " + std::to_string(call) + " []"}));
}

// The engine names a leg by its port once it has one; a leg that never got
// one is named by the Call-ID this half started it with. A Call-ID never
// stands in for the key of a leg the engine named, even when a caller chose
// one that reads like a port number, and an empty key names no leg.
TEST_F(dialog_events, a_leg_without_an_engine_key_is_found_by_its_call_id)
{
    mutex_guard control(ctrl_run_mutex);
    const int call = add_call_object(0, "");
    const int incoming = add_leg(call, "4", "connected", true, "12");
    const int started = add_leg(call, "12", "alerting", false, "a@pbx");
    const int unplaced = add_leg(call, "", "alerting", false, "b@pbx");
    const struct {
        const char* key;
        int leg;
    } cases[] = {
        {"4", incoming}, {"12", started}, {"b@pbx", unplaced}, {"a@pbx", 0}, {"", 0}, {"c@pbx", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(find_leg_by_key(str(c.key)), c.leg) << c.key;
    // Once the engine names it, the leg answers to that name alone.
    legs.set(unplaced, legs_col::id, str("7"), false);
    EXPECT_EQ(find_leg_by_key(str("b@pbx")), 0);
    EXPECT_EQ(find_leg_by_key(str("7")), unplaced);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
