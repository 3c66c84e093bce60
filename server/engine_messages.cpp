// The engine's messages to the control half, each filled into its message of
// the link's table and posted in the engine's envelope.
#include "server/engine_messages.h"

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/login_guard.h"
#include "runtime/sync/boundary.h"
#include "server/message_link.h"

bool post_envelope(const str& body)
{
    return out_post(soap_envelope_short(body));
}

void post_dialog_hangup(int slot, const str& reason, const str& report)
{
    link_post(dialog_hangup_message{.call_id = str(slot, 1), .reason = reason, .report = report});
}

void post_dialog_hangup_for_key(const str& key, const str& reason)
{
    link_post(dialog_hangup_key_message{.call_id = key, .reason = reason});
}

void post_dialog_refusal(const str& key, int code, const str& explanation)
{
    link_post(dialog_response_message{.call_id = key,
                                      .cseq = 0,
                                      .code = code,
                                      .method = str("INVITE"),
                                      .direction = str(),
                                      .redirect = str(),
                                      .explanation = explanation,
                                      .has_sdp = false});
    post_dialog_hangup_for_key(key, str("reject"));
}

void post_update_cid(const str& old_key, const str& new_key)
{
    link_post(update_cid_message{.old_key = old_key, .new_key = new_key});
}

void post_dialog_response(int slot, int code, const str& explanation, unsigned int cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp)
{
    link_post(dialog_response_message{.call_id = str(slot, 1),
                                      .cseq = cseq,
                                      .code = code,
                                      .method = method,
                                      .direction = state,
                                      .redirect = redirect,
                                      .explanation = explanation,
                                      .has_sdp = has_sdp});
}

void post_get_dialog_policy(int slot, const str& from, const str& to, const str& uri, const str& trunk,
                            const str& identity, const str& registration, const str& transport, const str& pai,
                            const str& rpi)
{
    link_post(get_dialog_policy_message{.call_id = str(slot, 1),
                                        .from = from,
                                        .to = to,
                                        .uri = uri,
                                        .transport = transport,
                                        .trunk = trunk,
                                        .identity = identity,
                                        .registration_id = registration,
                                        .pai = pai,
                                        .rpi = rpi});
}

void post_get_dialog_state(int slot, const str& sip_call_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity,
                           const str& registration, bool privacy, const str& transport, const str& auto_answer,
                           const str& pai, const str& rpi, int max_forwards)
{
    link_post(get_dialog_state_message{.call_id = str(slot, 1),
                                       .sip_id = sip_call_id,
                                       .from = from,
                                       .to = to,
                                       .uri = uri,
                                       .transport = transport,
                                       .codec = codec,
                                       .trunk = trunk,
                                       .replaces = replaces,
                                       .identity = identity,
                                       .registration_id = registration,
                                       .privacy = privacy,
                                       .auto_answer = auto_answer == "true",
                                       .pai = pai,
                                       .rpi = rpi,
                                       .max_forwards = max_forwards});
}

void post_dialog_hold(int slot, const str& direction)
{
    link_post(dialog_hold_message{.call_id = str(slot, 1), .direction = direction});
}

void post_dialog_refer(int slot, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq)
{
    link_post(dialog_refer_message{.cseq = cseq,
                                   .call_id = str(slot, 1),
                                   .refer_to = refer_to,
                                   .referred_by = referred_by,
                                   .user_agent = user_agent});
}

void post_dialog_rec(int slot, const str& record)
{
    link_post(dialog_rec_message{.call_id = str(slot, 1), .state = record});
}

void post_cmc(int slot, const str& code)
{
    link_post(cmc_message{.call_id = str(slot, 1), .code = code});
}

void post_trunk_status(const str& trunk, const str& message, const str& minor, const str& report)
{
    link_post(trunk_status_message{.trunk = trunk, .message = message, .minor = minor, .report = report});
}

void post_dialog_end(int slot)
{
    link_post(dialog_end_message{.call_id = str(slot, 1)});
}

void post_dialog_dtmf(int slot, char digit)
{
    link_post(dialog_dtmf_message{.call_id = str(slot, 1), .dtmf = str(digit, 1)});
}

void post_dialog_eof(int slot, const str& play_list)
{
    link_post(dialog_eof_message{.call_id = str(slot, 1), .file = play_list});
}

void post_file_written(const str& message, const str& file)
{
    if (log_enabled(log_category::MEDIA, 8))
        log_add_message(log_category::MEDIA, 8, 0, str::sprintf("Media: File %s has been written", str::make_arg(file)),
                        empty_str);
    link_post(file_written_message{.message = message, .file = file});
}

void post_rtp_send_codec(int slot, const str& codec_name)
{
    link_post(rtp_send_codec_message{.call_id = str(slot, 1), .codec = codec_name});
}

void post_dtls_input(const str& message, const str& call_id, const str& message_type)
{
    link_post(dtls_input_message{.call_id = call_id, .message_type = message_type, .message = message});
}

void post_admin_email(int domain, const str& type, const str& subject, const str& body, const str& attachment)
{
    link_post(admin_email_message{
        .type = type, .domain = domain, .subject = subject, .body = body, .attachment = attachment});
}

void post_message(const str& from, const str& to, const str& type, const str& body, const str& subject,
                  const str& id, const str& transaction)
{
    link_post(instant_message_message{
        .from = from, .to = to, .type = type, .body = body, .subject = subject, .id = id, .transaction = transaction});
}

void post_message_receipt(const str& call_id)
{
    link_post(message_receipt_message{.call_id = call_id});
}

void post_sip_request(const str& text)
{
    link_post(sip_request_message{.text = text});
}

void post_sip_response(const str& text)
{
    link_post(sip_response_message{.text = text});
}

void post_rejected_certificate(const str& subject, const str& type, const str& der)
{
    // Three hyphens: the control half's certificate list reads this form.
    const str pem = str("---BEGIN CERTIFICATE---\r\n") + base64_encode(der, 18) + "\r\n---END CERTIFICATE---\r\n";
    link_post(rejected_certificate_message{.subject = subject, .type = type, .certificate = pem});
}

void post_black_list_report(const str& address, bool state, const str& reason, const str& body)
{
    link_post(black_list_adr_message{.address = address, .state = state, .reason = reason, .body = body});
}

void register_access_list_reports()
{
    install_boundary(access_list_reports, {.black_list_adr = post_black_list_report});
}

void post_login_hold_report(int domain, const str& account, int seconds, int failures, const str& last_source)
{
    const str text = str::sprintf(
        "The logins of %s are held for %d seconds after %d wrong passwords, the last from %s. Until then the "
        "addresses that sent a wrong password are refused, also with the right one; others get in with the "
        "right password after a short wait, and trusted addresses at once.",
        str::make_arg(account), str::make_arg(seconds), str::make_arg(failures), str::make_arg(last_source));
    post_admin_email(domain, str("email_blacklist_ip"),
                     str::sprintf("Logins of %s held", str::make_arg(account)), text, str());
}

void post_login_source_hold_report(const str& source, int seconds, int failures)
{
    const str text = str::sprintf(
        "The logins from %s are held for %d seconds after %d wrong passwords: every login from there, also "
        "with the right password, is refused until then.",
        str::make_arg(source), str::make_arg(seconds), str::make_arg(failures));
    post_admin_email(0, str("email_blacklist_ip"), str::sprintf("Logins from %s held", str::make_arg(source)), text,
                     str());
}

void register_login_guard_reports()
{
    install_boundary(login_guard_reports,
                     {.account_held = post_login_hold_report, .source_held = post_login_source_hold_report});
}

void post_get_register_policy(const str& call_id, const str& source_text, const str& from, const str& to)
{
    link_post(get_register_policy_message{.call_id = call_id, .from = from, .to = to, .transport = source_text});
}

void post_rru(const str& call_id, uint32_t cseq, const str& expires, const str& body)
{
    link_post(rru_message{.call_id = call_id, .cseq = cseq, .expires = expires, .body = body});
}

void post_register_expires(const str& call_id)
{
    link_post(register_expires_message{.call_id = call_id});
}

void post_request_password(const str& index, const str& user, const str& domain)
{
    link_post(request_password_message{.index = index, .user = user, .domain = domain});
}

void post_dns_response(const str& adr, const str& type, const str& result, const str& arg)
{
    link_post(dns_response_message{.adr = adr, .result = result, .type = type, .arg = arg});
}
