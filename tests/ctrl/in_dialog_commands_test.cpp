// The in-dialog request commands as the engine receives them: every
// element in its place, texts escaped, optional ones left out, and no
// ReferResponse for a transfer that came with no REFER.
#include "ctrl/in_dialog_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/message_link.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(in_dialog_commands, commands_in_order_and_escaped)
{
    clear_srv_queue();
    send_sip_refer(str("4"), str("sip:40@a"), str("<sip:40@a>"), str("<sip:41@a?Replaces=x%3Bto-tag%3D1&a=b>"), str(),
                   str("reg-1@phone"));
    send_sip_refer(str("4"), str("sip:40@a"), str("<sip:40@a>"), str("<sip:41@a>"), str("sip:proxy"), str());
    send_refer_response(str("4"), 0, 202, str("Accepted"));
    send_refer_response(str("4"), 4000000000u, 403, str("Forbidden"));
    send_reinvite(str("4"));
    send_sip_notify(str("sub&1"), str("dialog"), str("application/dialog-info+xml"), str("<dialog-info/>"));
    send_notify_talk(str("4"), str("talk"));
    send_notify_dialog(str("4"), str("dialog"), str("application/dialog-info+xml"), str("<d/>"), str());
    send_move_ivr(str("3"), str("5"));
    send_aoc(str("4"), str("<AOC-D>1 & 2</AOC-D>"));
    const std::vector<std::string> expected = {
        "<sns:SendRefer><CallID>4</CallID><URI>sip:40@a</URI><From>&lt;sip:40@a&gt;</From>"
        "<To>&lt;sip:41@a?Replaces=x%3Bto-tag%3D1&amp;a=b&gt;</To><OutboundProxy></OutboundProxy>"
        "<Registration>reg-1@phone</Registration></sns:SendRefer>",
        // No binding key: the engine has nowhere to send it.
        "<sns:SendRefer><CallID>4</CallID><URI>sip:40@a</URI><From>&lt;sip:40@a&gt;</From>"
        "<To>&lt;sip:41@a&gt;</To><OutboundProxy>sip:proxy</OutboundProxy></sns:SendRefer>",
        // CSeq 0 sends nothing; the largest CSeq stays unsigned.
        "<sns:ReferResponse><CallID>4</CallID><CSeq>4000000000</CSeq><Code>403</Code>"
        "<Explanation>Forbidden</Explanation></sns:ReferResponse>",
        "<sns:SendReinvite><CallID>4</CallID></sns:SendReinvite>",
        "<sns:SendNotify><CallID>sub&amp;1</CallID><Event>dialog</Event><Type>application/dialog-info+xml</Type>"
        "<Body>&lt;dialog-info/&gt;</Body></sns:SendNotify>",
        "<sns:SendNotifyTalk><CallID>4</CallID><Event>talk</Event></sns:SendNotifyTalk>",
        "<sns:SendNotifyDialog><CallID>4</CallID><Event>dialog</Event><Type>application/dialog-info+xml</Type>"
        "<Body>&lt;d/&gt;</Body><Subscription></Subscription></sns:SendNotifyDialog>",
        "<sns:MoveIVR><From>3</From><To>5</To></sns:MoveIVR>",
        "<sns:SendAOC><CallID>4</CallID><AOC>&lt;AOC-D&gt;1 &amp; 2&lt;/AOC-D&gt;</AOC></sns:SendAOC>",
    };
    std::vector<std::string> commands;
    for (int i = 0; i < srv_queue_size(); i++) commands.push_back(queued_command(i));
    clear_srv_queue();
    EXPECT_EQ(commands, expected);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
