// Builders of the engine messages that reach the control half through the
// SIP layers' hooks. Elements appear in the order the control half's
// readers expect; optional ones are left out when empty.
#include "engine/engine_messages.h"

#include "core/string/str.h"
#include "core/xml/soap_envelope.h"
#include "runtime/log/log.h"
#include "server/message_link.h"

namespace {

// "<Name>escaped value</Name>", or nothing for an empty optional value.
void add_element(str& body, const char* name, const str& value, bool optional = false)
{
    if (optional && value.empty()) return;
    body += str::sprintf("<%s>%m</%s>", str::make_arg(str(name)), str::make_arg(value), str::make_arg(str(name)));
}

}  // namespace

bool post_envelope(const str& body)
{
    return out_post(soap_envelope_short(body));
}

void post_dialog_hangup(int slot, const str& reason, const str& report)
{
    str body("<sns:DialogHangup>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "Reason", reason);
    add_element(body, "Report", report);
    body += "</sns:DialogHangup>";
    post_envelope(body);
}

void post_dialog_hangup_for_key(const str& key, const str& reason)
{
    str body("<sns:DialogHangup>");
    add_element(body, "Call-ID", key);
    add_element(body, "Reason", reason);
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
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "CSeq", str(cseq, 1));
    add_element(body, "Code", str(code, 1));
    add_element(body, "Method", method);
    add_element(body, "State", state);
    add_element(body, "Redirect", redirect);
    add_element(body, "Explanation", explanation);
    add_element(body, "HasSdp", str(has_sdp ? "true" : "false"));
    body += "</sns:DialogResponse>";
    post_envelope(body);
}

void post_get_dialog_policy(int slot, const str& from, const str& to, const str& uri, const str& trunk,
                            const str& identity, const str& registration, const str& transport, const str& pai,
                            const str& rpi)
{
    str body("<sns:GetDialogPolicy>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "From", from);
    add_element(body, "To", to);
    add_element(body, "URI", uri);
    // A transport name, an address and a port: nothing to escape.
    body += str::sprintf("<Transport>%s</Transport>", str::make_arg(transport));
    add_element(body, "Trunk", trunk, true);
    add_element(body, "Identity", identity, true);
    add_element(body, "Id", registration, true);
    add_element(body, "PAI", pai, true);
    add_element(body, "RPI", rpi, true);
    body += "</sns:GetDialogPolicy>";
    post_envelope(body);
}

void post_get_dialog_state(int slot, const str& sip_call_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity,
                           const str& registration, bool privacy, const str& transport, const str& auto_answer,
                           const str& pai, const str& rpi)
{
    str body("<sns:GetDialogState>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "SIP-ID", sip_call_id);
    add_element(body, "From", from);
    add_element(body, "To", to);
    add_element(body, "URI", uri);
    body += str::sprintf("<Transport>%s</Transport>", str::make_arg(transport));
    body += str::sprintf("<Codec>%d</Codec>", str::make_arg(codec));
    add_element(body, "Trunk", trunk, true);
    add_element(body, "Replaces", replaces, true);
    add_element(body, "Identity", identity, true);
    add_element(body, "Id", registration, true);
    if (privacy) body += "<Privacy>true</Privacy>";
    if (auto_answer == "true") add_element(body, "Alert-Info", auto_answer);
    add_element(body, "PAI", pai, true);
    add_element(body, "RPI", rpi, true);
    body += "</sns:GetDialogState>";
    post_envelope(body);
}

void post_dialog_hold(int slot, const str& direction)
{
    str body("<sns:DialogHold>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "State", direction);
    body += "</sns:DialogHold>";
    post_envelope(body);
}

void post_dialog_refer(int slot, const str& refer_to, const str& referred_by, const str& user_agent, uint32_t cseq)
{
    str body("<sns:DialogRefer>");
    body += str::sprintf("<CSeq>%u</CSeq>", str::make_arg(cseq));
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "ReferTo", refer_to);
    add_element(body, "ReferredBy", referred_by);
    add_element(body, "UserAgent", user_agent);
    body += "</sns:DialogRefer>";
    post_envelope(body);
}

void post_dialog_rec(int slot, const str& record)
{
    str body("<sns:DialogRec>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "State", record);
    body += "</sns:DialogRec>";
    post_envelope(body);
}

void post_cmc(int slot, const str& code)
{
    str body("<sns:CMC>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "Cmc", code);
    body += "</sns:CMC>";
    post_envelope(body);
}

void post_trunk_status(const str& trunk, const str& message, const str& minor, const str& report)
{
    str body("<sns:TrunkStatus>");
    add_element(body, "Trunk", trunk);
    add_element(body, "Message", message);
    add_element(body, "Minor", minor, true);
    add_element(body, "Report", report, true);
    body += "</sns:TrunkStatus>";
    post_envelope(body);
}

void post_dialog_end(int slot)
{
    str body("<sns:DialogEND>");
    add_element(body, "Call-ID", str(slot, 1));
    body += "</sns:DialogEND>";
    post_envelope(body);
}

void post_dialog_dtmf(int slot, char digit)
{
    str body("<sns:DialogDTMF>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "DTMF", str(digit, 1));
    body += "</sns:DialogDTMF>";
    post_envelope(body);
}

void post_dialog_eof(int slot, const str& play_list)
{
    str body("<sns:DialogEOF>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "File", play_list);
    body += "</sns:DialogEOF>";
    post_envelope(body);
}

void post_file_written(const str& message, const str& file)
{
    if (log_enabled(log_category::MEDIA, 8))
        log_add_message(log_category::MEDIA, 8, 0, str::sprintf("Media: File %s has been written", str::make_arg(file)),
                        empty_str);
    str body("<sns:FileWritten>");
    add_element(body, "Message", message);
    add_element(body, "File", file);
    body += "</sns:FileWritten>";
    post_envelope(body);
}

void post_rtp_send_codec(int slot, const str& codec_name)
{
    str body("<sns:RtpSendCodec>");
    add_element(body, "Call-ID", str(slot, 1));
    add_element(body, "Codec", codec_name);
    body += "</sns:RtpSendCodec>";
    post_envelope(body);
}

void post_dtls_input(const str& message, const str& call_id, const str& message_type)
{
    str body("<sns:DtlsInput>");
    add_element(body, "Call-Id", call_id);
    add_element(body, "Message-Type", message_type);
    add_element(body, "Message", message);
    body += "</sns:DtlsInput>";
    post_envelope(body);
}

void post_admin_email(int domain, const str& type, const str& subject, const str& body_text, const str& attachment)
{
    str body("<sns:AdminEmail>");
    add_element(body, "Type", type);
    add_element(body, "Domain", str(domain, 1));
    add_element(body, "Subject", subject);
    add_element(body, "Body", body_text, true);
    add_element(body, "Attachment", attachment, true);
    body += "</sns:AdminEmail>";
    post_envelope(body);
}

void post_message(const str& from, const str& to, const str& type, const str& body_text, const str& subject,
                  const str& id)
{
    str body("<sns:Message>");
    add_element(body, "From", from);
    add_element(body, "To", to);
    add_element(body, "Type", type);
    add_element(body, "Body", body_text);
    add_element(body, "Subject", subject);
    add_element(body, "Id", id);
    body += "</sns:Message>";
    post_envelope(body);
}

void post_message_receipt(const str& call_id)
{
    str body("<sns:MessageReceipt>");
    add_element(body, "Call-ID", call_id);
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

void post_black_list_report(const str& address, bool state, const str& reason, const str& body_text)
{
    str body("<sns:BlackListAdr>");
    add_element(body, "Adr", address);
    add_element(body, "State", str(state ? "true" : "false"));
    add_element(body, "Reason", reason, true);
    add_element(body, "Body", body_text, true);
    body += "</sns:BlackListAdr>";
    post_envelope(body);
}
