// The decisions of a call leg that need no peer: the caller's privacy and
// auto-answer wishes, INFO signal values, and state codes that never move a
// leg back.
#include <gtest/gtest.h>

#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/legs/leg_info.h"
#include "sip/legs/received_requests.h"
#include "sip/message/sip_message.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

sip_message request_with(const char* header)
{
    return sip_message(str("INVITE sip:41@pbx.example.test SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
                           "From: <sip:40@pbx.example.test>;tag=a\r\nTo: <sip:41@pbx.example.test>\r\n"
                           "Call-ID: rules\r\nCSeq: 1 INVITE\r\n") +
                       str(header) + "\r\nContent-Length: 0\r\n\r\n");
}

TEST(leg_rules, privacy_and_auto_answer_wishes)
{
    struct row {
        const char* header;
        bool privacy;
        bool auto_answer;
    };
    const row rows[] = {
        {"Privacy: id", true, false},
        {"Privacy: user;id", false, false},
        {"Privacy: header id;critical", true, false},
        {"Alert-Info: <http://x>;info=Alert-Autoanswer;delay=0", false, true},
        {"Alert-Info: <http://x>;info=alert-autoanswer;delay=5", false, false},
        {"Alert-Info: <http://x>;answer-after=0", false, true},
        {"Call-Info: <sip:x>;auto-answer=0", false, true},
        {"Call-Info: <sip:x>;auto-answer=", false, false},
        {"Answer-Mode: Auto;require", false, true},
        {"Answer-Mode: Manual", false, false},
    };
    for (const row& r : rows) {
        const sip_message request = request_with(r.header);
        EXPECT_EQ(asks_privacy(request), r.privacy) << r.header;
        EXPECT_EQ(auto_answer_text(request), str(r.auto_answer ? "true" : "")) << r.header;
    }
}

TEST(leg_rules, info_signal_events)
{
    const std::pair<const char*, int> rows[] = {{"5", 5}, {"*", 10}, {"#", 11}, {"A", 12},
                                                {"D", 15}, {"a", 16}, {"E", 16}, {"", 16}};
    for (const auto& [value, event] : rows) EXPECT_EQ(info_signal_event(str(value)), event) << value;
}

// An answered leg refuses a ringing code, also one marked completed
// elsewhere; an ended leg refuses everything. Refused codes change nothing.
TEST(leg_rules, state_codes_never_move_back)
{
    mutex_guard engine(srv_run_mutex);
    call_port& port = call_ports()[7];
    port.index = 7;
    port.dialog_state_set = true;
    port.state_code = 200;
    port.state_reason = "Ok";
    for (int code : {180, 1180, 1100, 100}) {
        port.set_state_code(code, str("later"));
        EXPECT_EQ(port.get_state_code(), 200) << code;
        EXPECT_EQ(port.state_reason, str("Ok")) << code;
        EXPECT_FALSE(port.completed_elsewhere) << code;
    }
    port.state_code = 486;
    port.set_state_code(200, str("Ok"));
    EXPECT_EQ(port.get_state_code(), 486);
    port.state_code = 0;
    port.dialog_state_set = false;
    port.state_reason.clear();
    port.index = -1;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
