// Builders of the engine messages that reach the control half through the
// SIP layers' hooks. Elements appear in the order the control half's
// readers expect; optional ones are left out when empty.
#include "engine/engine_messages.h"

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "core/xml/link_fields.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "server/message_link.h"

bool post_envelope(const str& body)
{
    return out_post(soap_envelope_short(body));
}

void post_dialog_hangup(int slot, const str& reason, const str& report)
{
    str body("<sns:DialogHangup>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("Reason", reason);
    body += link_element("Report", report);
    body += "</sns:DialogHangup>";
    post_envelope(body);
}

void post_dialog_hangup_for_key(const str& key, const str& reason)
{
    str body("<sns:DialogHangup>");
    body += link_element("Call-ID", key);
    body += link_element("Reason", reason);
    body += "</sns:DialogHangup>";
    post_envelope(body);
}

void post_update_cid(const str& old_key, const str& new_key)
{
    post_envelope(str::sprintf("<sns:UpdateCID><Old>%m</Old><New>%m</New></sns:UpdateCID>", str::make_arg(old_key),
                               str::make_arg(new_key)));
}

void post_dialog_response(int slot, int code, const str& explanation, unsigned int cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp)
{
    str body("<sns:DialogResponse>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("CSeq", str(cseq, 1));
    body += link_element("Code", str(code, 1));
    body += link_element("Method", method);
    body += link_element("State", state);
    body += link_element("Redirect", redirect);
    body += link_element("Explanation", explanation);
    body += link_element("HasSdp", str(has_sdp ? "true" : "false"));
    body += "</sns:DialogResponse>";
    post_envelope(body);
}

void post_get_dialog_policy(int slot, const str& from, const str& to, const str& uri, const str& trunk,
                            const str& identity, const str& registration, const str& transport, const str& pai,
                            const str& rpi)
{
    str body("<sns:GetDialogPolicy>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("From", from);
    body += link_element("To", to);
    body += link_element("URI", uri);
    // A transport name, an address and a port: nothing to escape.
    body += str::sprintf("<Transport>%s</Transport>", str::make_arg(transport));
    body += optional_link_element("Trunk", trunk);
    body += optional_link_element("Identity", identity);
    body += optional_link_element("Id", registration);
    body += optional_link_element("PAI", pai);
    body += optional_link_element("RPI", rpi);
    body += "</sns:GetDialogPolicy>";
    post_envelope(body);
}

void post_get_dialog_state(int slot, const str& sip_call_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity,
                           const str& registration, bool privacy, const str& transport, const str& auto_answer,
                           const str& pai, const str& rpi)
{
    str body("<sns:GetDialogState>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("SIP-ID", sip_call_id);
    body += link_element("From", from);
    body += link_element("To", to);
    body += link_element("URI", uri);
    body += str::sprintf("<Transport>%s</Transport>", str::make_arg(transport));
    body += str::sprintf("<Codec>%d</Codec>", str::make_arg(codec));
    body += optional_link_element("Trunk", trunk);
    body += optional_link_element("Replaces", replaces);
    body += optional_link_element("Identity", identity);
    body += optional_link_element("Id", registration);
    if (privacy) body += "<Privacy>true</Privacy>";
    if (auto_answer == "true") body += link_element("Alert-Info", auto_answer);
    body += optional_link_element("PAI", pai);
    body += optional_link_element("RPI", rpi);
    body += "</sns:GetDialogState>";
    post_envelope(body);
}

void post_dialog_hold(int slot, const str& direction)
{
    str body("<sns:DialogHold>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("State", direction);
    body += "</sns:DialogHold>";
    post_envelope(body);
}

void post_dialog_refer(int slot, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq)
{
    str body("<sns:DialogRefer>");
    body += str::sprintf("<CSeq>%u</CSeq>", str::make_arg(cseq));
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("ReferTo", refer_to);
    body += link_element("ReferredBy", referred_by);
    body += link_element("UserAgent", user_agent);
    body += "</sns:DialogRefer>";
    post_envelope(body);
}

void post_dialog_rec(int slot, const str& record)
{
    str body("<sns:DialogRec>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("State", record);
    body += "</sns:DialogRec>";
    post_envelope(body);
}

void post_cmc(int slot, const str& code)
{
    str body("<sns:CMC>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("Cmc", code);
    body += "</sns:CMC>";
    post_envelope(body);
}

void post_trunk_status(const str& trunk, const str& message, const str& minor, const str& report)
{
    str body("<sns:TrunkStatus>");
    body += link_element("Trunk", trunk);
    body += link_element("Message", message);
    body += optional_link_element("Minor", minor);
    body += optional_link_element("Report", report);
    body += "</sns:TrunkStatus>";
    post_envelope(body);
}

void post_dialog_end(int slot)
{
    str body("<sns:DialogEND>");
    body += link_element("Call-ID", str(slot, 1));
    body += "</sns:DialogEND>";
    post_envelope(body);
}

void post_dialog_dtmf(int slot, char digit)
{
    str body("<sns:DialogDTMF>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("DTMF", str(digit, 1));
    body += "</sns:DialogDTMF>";
    post_envelope(body);
}

void post_dialog_eof(int slot, const str& play_list)
{
    str body("<sns:DialogEOF>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("File", play_list);
    body += "</sns:DialogEOF>";
    post_envelope(body);
}

void post_file_written(const str& message, const str& file)
{
    if (log_enabled(log_category::MEDIA, 8))
        log_add_message(log_category::MEDIA, 8, 0, str::sprintf("Media: File %s has been written", str::make_arg(file)),
                        empty_str);
    str body("<sns:FileWritten>");
    body += link_element("Message", message);
    body += link_element("File", file);
    body += "</sns:FileWritten>";
    post_envelope(body);
}

void post_rtp_send_codec(int slot, const str& codec_name)
{
    str body("<sns:RtpSendCodec>");
    body += link_element("Call-ID", str(slot, 1));
    body += link_element("Codec", codec_name);
    body += "</sns:RtpSendCodec>";
    post_envelope(body);
}

void post_dtls_input(const str& message, const str& call_id, const str& message_type)
{
    str body("<sns:DtlsInput>");
    body += link_element("Call-Id", call_id);
    body += link_element("Message-Type", message_type);
    body += link_element("Message", message);
    body += "</sns:DtlsInput>";
    post_envelope(body);
}

void post_admin_email(int domain, const str& type, const str& subject, const str& body_text, const str& attachment)
{
    str body("<sns:AdminEmail>");
    body += link_element("Type", type);
    body += link_element("Domain", str(domain, 1));
    body += link_element("Subject", subject);
    body += optional_link_element("Body", body_text);
    body += optional_link_element("Attachment", attachment);
    body += "</sns:AdminEmail>";
    post_envelope(body);
}

void post_message(const str& from, const str& to, const str& type, const str& body_text, const str& subject,
                  const str& id, const str& transaction)
{
    str body("<sns:Message>");
    body += link_element("From", from);
    body += link_element("To", to);
    body += link_element("Type", type);
    body += link_element("Body", body_text);
    body += link_element("Subject", subject);
    body += link_element("Id", id);
    body += optional_link_element("Transaction", transaction);
    body += "</sns:Message>";
    post_envelope(body);
}

void post_message_receipt(const str& call_id)
{
    str body("<sns:MessageReceipt>");
    body += link_element("Call-ID", call_id);
    body += "</sns:MessageReceipt>";
    post_envelope(body);
}

// The SIP text is the element's whole content. It is escaped like every
// other text, so that its bytes cannot end the element early.
void post_sip_request(const str& text)
{
    post_envelope(str::sprintf("<sns:SipRequest>%m</sns:SipRequest>", str::make_arg(text)));
}

void post_sip_response(const str& text)
{
    post_envelope(str::sprintf("<sns:SipResponse>%m</sns:SipResponse>", str::make_arg(text)));
}

void post_rejected_certificate(const str& subject, const str& type, const str& der)
{
    // Three hyphens: the control half's certificate list reads this form.
    const str pem = str("---BEGIN CERTIFICATE---\r\n") + base64_encode(der, 18) + "\r\n---END CERTIFICATE---\r\n";
    str body("<sns:ReportRejectedCertificate>");
    body += link_element("Subject", subject);
    body += link_element("Type", type);
    body += link_element("Certificate", pem);
    body += "</sns:ReportRejectedCertificate>";
    post_envelope(body);
}

void post_black_list_report(const str& address, bool state, const str& reason, const str& body_text)
{
    str body("<sns:BlackListAdr>");
    body += link_element("Adr", address);
    body += link_element("State", str(state ? "true" : "false"));
    body += optional_link_element("Reason", reason);
    body += optional_link_element("Body", body_text);
    body += "</sns:BlackListAdr>";
    post_envelope(body);
}
