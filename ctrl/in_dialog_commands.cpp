// Builders of the in-dialog request commands; every text is escaped for the
// envelope.
#include "ctrl/in_dialog_commands.h"

#include "ctrl/dialog_commands.h"
#include "server/link_messages.h"

void send_sip_refer(const str& leg_key, const str& uri, const str& from, const str& to, const str& outbound_proxy,
                    const str& registration)
{
    link_send(send_refer_command{.call_id = leg_key,
                                 .uri = uri,
                                 .from = from,
                                 .to = to,
                                 .outbound_proxy = outbound_proxy,
                                 .registration = registration,
                                 .proof = leg_proof(leg_key)});
}

void send_refer_response(const str& leg_key, uint32_t cseq, int code, const str& explanation)
{
    if (cseq == 0) return;
    link_send(refer_response_command{
        .call_id = leg_key, .cseq = cseq, .code = code, .explanation = explanation, .proof = leg_proof(leg_key)});
}

void send_reinvite(const str& leg_key)
{
    link_send(send_reinvite_command{.call_id = leg_key, .proof = leg_proof(leg_key)});
}

void send_sip_notify(const str& binding_key, const str& event, const str& content_type, const str& body)
{
    link_send(send_notify_command{.call_id = binding_key, .event = event, .type = content_type, .body = body});
}

void send_notify_talk(const str& leg_key, const str& event)
{
    link_send(send_notify_talk_command{.call_id = leg_key, .event = event, .proof = leg_proof(leg_key)});
}

void send_notify_dialog(const str& leg_key, const str& event, const str& content_type, const str& body,
                        const str& subscription)
{
    link_send(send_notify_dialog_command{
        .call_id = leg_key,
        .event = event,
        .type = content_type,
        .body = body,
        .subscription = subscription,
        .proof = leg_proof(leg_key)});
}

void send_move_ivr(const str& taken_over_key, const str& taking_over_key)
{
    link_send(move_ivr_command{.from = taken_over_key,
                               .to = taking_over_key,
                               .from_proof = leg_proof(taken_over_key),
                               .to_proof = leg_proof(taking_over_key)});
}

void send_aoc(const str& leg_key, const str& document)
{
    link_send(send_aoc_command{.call_id = leg_key, .document = document, .proof = leg_proof(leg_key)});
}
