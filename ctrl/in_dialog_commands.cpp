// Builders of the in-dialog request commands; every text is escaped for the
// envelope.
#include "ctrl/in_dialog_commands.h"

#include "core/xml/link_fields.h"
#include "server/message_link.h"

void send_sip_refer(const str& leg_key, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                    const str& registration)
{
    send_to_morvek(str("<sns:SendRefer>") + link_element("CallID", leg_key) + link_element("URI", uri) +
                   link_element("From", from) + link_element("To", to) +
                   link_element("OutboundProxy", outbound_proxy) + optional_link_element("Registration", registration) +
                   "</sns:SendRefer>");
}

void send_refer_response(const str& leg_key, uint32_t cseq, int code, const str& explanation)
{
    if (cseq == 0) return;
    send_to_morvek(str("<sns:ReferResponse>") + link_element("CallID", leg_key) +
                   str::sprintf("<CSeq>%u</CSeq><Code>%d</Code>", str::make_arg(cseq), str::make_arg(code)) +
                   link_element("Explanation", explanation) + "</sns:ReferResponse>");
}

void send_reinvite(const str& leg_key)
{
    send_to_morvek(str("<sns:SendReinvite>") + link_element("CallID", leg_key) + "</sns:SendReinvite>");
}

void send_sip_notify(const str& binding_key, const str& event, const str& content_type, const str& body)
{
    send_to_morvek(str("<sns:SendNotify>") + link_element("CallID", binding_key) + link_element("Event", event) +
                   link_element("Type", content_type) + link_element("Body", body) + "</sns:SendNotify>");
}

void send_notify_talk(const str& leg_key, const str& event)
{
    send_to_morvek(str("<sns:SendNotifyTalk>") + link_element("CallID", leg_key) + link_element("Event", event) +
                   "</sns:SendNotifyTalk>");
}

void send_notify_dialog(const str& leg_key, const str& event, const str& content_type, const str& body,
                        const str& subscription)
{
    send_to_morvek(str("<sns:SendNotifyDialog>") + link_element("CallID", leg_key) + link_element("Event", event) +
                   link_element("Type", content_type) + link_element("Body", body) +
                   link_element("Subscription", subscription) + "</sns:SendNotifyDialog>");
}

void send_move_ivr(const str& taken_over_key, const str& taking_over_key)
{
    send_to_morvek(str("<sns:MoveIVR>") + link_element("From", taken_over_key) + link_element("To", taking_over_key) +
                   "</sns:MoveIVR>");
}

void send_aoc(const str& leg_key, const str& document)
{
    send_to_morvek(str("<sns:SendAOC>") + link_element("CallID", leg_key) + link_element("AOC", document) +
                   "</sns:SendAOC>");
}
