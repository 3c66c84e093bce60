// The messages of the internal message link, from one table: each kind names
// its element and its fields in the order they are written, and the table
// makes of each kind a struct with typed members, its writer and its reader,
// used by the half that sends it and the half that takes it alike. A field
// is read by the local name of its element, as every reader of the link
// reads (the last of repeated children winning). A required field that is
// missing makes the reader log "SOAP: <kind> without <field>, message
// dropped" and refuse the message, so that a name misspelt on one side is
// seen instead of read as empty.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// The kinds of field, each with its member's type:
//   text     always written, escaped; required
//   opt      written only when not empty; may be absent (reads as empty)
//   kept     always written, may be absent (a second form of the message
//            leaves it out)
//   raw      always written as it is (a transport name, an address and a
//            port: nothing to escape); required
//   num      a signed decimal; required
//   unum     an unsigned decimal; required
//   flag     "true" or "false"; required; only "true" reads as set
//   if_true  "<Name>true</Name>" when set, nothing otherwise
//   content  the element's whole content, escaped, without a child element
struct link_text { using type = str; };
struct link_opt { using type = str; };
struct link_kept { using type = str; };
struct link_raw { using type = str; };
struct link_num { using type = int; };
struct link_unum { using type = uint32_t; };
struct link_flag { using type = bool; };
struct link_if_true { using type = bool; };
struct link_content { using type = str; };

// ---- Engine to control half ----

#define LINK_RRU(F)                          \
    F(text, call_id, "Call-ID")              \
    F(unum, cseq, "CSeq")                    \
    F(text, expires, "Expires")              \
    F(opt, body, "Body")
// A request's Body carries the envelope's prefix; the reader goes by the
// local name. Expires stays text: the registrar parses it and logs what it
// cannot.
#define LINK_REGISTER_REQUEST(F)             \
    F(text, transport, "Transport")          \
    F(text, event, "Event")                  \
    F(text, from, "From")                    \
    F(text, to, "To")                        \
    F(text, call_id, "Call-ID")              \
    F(opt, event_params, "Parameters")       \
    F(unum, cseq, "CSeq")                    \
    F(text, expires, "Expires")              \
    F(text, contact, "Contact")              \
    F(opt, instance, "Instance")             \
    F(opt, www, "WWW")                       \
    F(opt, user_agent, "UserAgent")          \
    F(opt, supported, "Supported")           \
    F(opt, proxy_require, "ProxyRequire")    \
    F(opt, body, "env:Body")
#define LINK_GET_REGISTER_POLICY(F)          \
    F(text, call_id, "Call-ID")              \
    F(text, from, "From")                    \
    F(text, to, "To")                        \
    F(text, transport, "Transport")
#define LINK_REGISTER_EXPIRES(F) F(text, call_id, "Call-ID")
#define LINK_CSEQ_SET(F)                     \
    F(text, call_id, "CallId")               \
    F(text, tag, "Tag")                      \
    F(unum, number, "Number")
#define LINK_CSEQ_DELETE(F)                  \
    F(text, call_id, "CallId")               \
    F(text, tag, "Tag")
#define LINK_MESSAGE_RECEIPT(F) F(text, call_id, "Call-ID")
#define LINK_SIP_TEXT(F) F(content, text, "")
#define LINK_DTLS_INPUT(F)                   \
    F(text, call_id, "Call-Id")              \
    F(text, message_type, "Message-Type")    \
    F(text, message, "Message")
#define LINK_BLACK_LIST_ADR(F)               \
    F(text, address, "Adr")                  \
    F(flag, state, "State")                  \
    F(opt, reason, "Reason")                 \
    F(opt, body, "Body")
#define LINK_GET_DIALOG_POLICY(F)            \
    F(text, call_id, "Call-ID")              \
    F(text, from, "From")                    \
    F(text, to, "To")                        \
    F(text, uri, "URI")                      \
    F(raw, transport, "Transport")           \
    F(opt, trunk, "Trunk")                   \
    F(opt, identity, "Identity")             \
    F(opt, registration_id, "Id")            \
    F(opt, pai, "PAI")                       \
    F(opt, rpi, "RPI")
#define LINK_GET_DIALOG_STATE(F)             \
    F(text, call_id, "Call-ID")              \
    F(text, sip_id, "SIP-ID")                \
    F(text, from, "From")                    \
    F(text, to, "To")                        \
    F(text, uri, "URI")                      \
    F(raw, transport, "Transport")           \
    F(num, codec, "Codec")                   \
    F(opt, trunk, "Trunk")                   \
    F(opt, replaces, "Replaces")             \
    F(opt, identity, "Identity")             \
    F(opt, registration_id, "Id")            \
    F(if_true, privacy, "Privacy")           \
    F(if_true, auto_answer, "Alert-Info")    \
    F(opt, pai, "PAI")                       \
    F(opt, rpi, "RPI")
// direction: the audio direction of the response's session description;
// redirect: the Contact of a response with exactly one.
#define LINK_DIALOG_RESPONSE(F)              \
    F(text, call_id, "Call-ID")              \
    F(unum, cseq, "CSeq")                    \
    F(num, code, "Code")                     \
    F(text, method, "Method")                \
    F(text, direction, "State")              \
    F(text, redirect, "Redirect")            \
    F(text, explanation, "Explanation")      \
    F(flag, has_sdp, "HasSdp")
// The report is the port's session report; a hang-up for a key that names
// no port has none and leaves the element out (dialog_hangup_key_message).
#define LINK_DIALOG_HANGUP(F)                \
    F(text, call_id, "Call-ID")              \
    F(text, reason, "Reason")                \
    F(kept, report, "Report")
#define LINK_DIALOG_HANGUP_KEY(F)            \
    F(text, call_id, "Call-ID")              \
    F(text, reason, "Reason")
#define LINK_DIALOG_EOF(F)                   \
    F(text, call_id, "Call-ID")              \
    F(text, file, "File")
#define LINK_DIALOG_DTMF(F)                  \
    F(text, call_id, "Call-ID")              \
    F(text, dtmf, "DTMF")
#define LINK_DIALOG_END(F) F(text, call_id, "Call-ID")
// "recvonly", "sendonly" and "inactive" mean hold.
#define LINK_DIALOG_HOLD(F)                  \
    F(text, call_id, "Call-ID")              \
    F(text, direction, "State")
#define LINK_DIALOG_REC(F)                   \
    F(text, call_id, "Call-ID")              \
    F(text, state, "State")
#define LINK_CMC(F)                          \
    F(text, call_id, "Call-ID")              \
    F(text, code, "Cmc")
#define LINK_DIALOG_REFER(F)                 \
    F(unum, cseq, "CSeq")                    \
    F(text, call_id, "Call-ID")              \
    F(text, refer_to, "ReferTo")             \
    F(text, referred_by, "ReferredBy")       \
    F(text, user_agent, "UserAgent")
#define LINK_TRUNK_STATUS(F)                 \
    F(text, trunk, "Trunk")                  \
    F(text, message, "Message")              \
    F(opt, minor, "Minor")                   \
    F(opt, report, "Report")
#define LINK_ADMIN_EMAIL(F)                  \
    F(text, type, "Type")                    \
    F(num, domain, "Domain")                 \
    F(text, subject, "Subject")              \
    F(opt, body, "Body")                     \
    F(opt, attachment, "Attachment")
#define LINK_UPDATE_CID(F)                   \
    F(text, old_key, "Old")                  \
    F(text, new_key, "New")
#define LINK_FILE_WRITTEN(F)                 \
    F(text, message, "Message")              \
    F(text, file, "File")
#define LINK_MESSAGE(F)                      \
    F(text, from, "From")                    \
    F(text, to, "To")                        \
    F(text, type, "Type")                    \
    F(text, body, "Body")                    \
    F(text, subject, "Subject")              \
    F(text, id, "Id")                        \
    F(opt, transaction, "Transaction")
#define LINK_DNS_RESPONSE(F)                 \
    F(text, adr, "Adr")                      \
    F(text, result, "Result")                \
    F(text, type, "Type")                    \
    F(text, arg, "Arg")
#define LINK_REQUEST_PASSWORD(F)             \
    F(text, index, "Index")                  \
    F(text, user, "User")                    \
    F(text, domain, "Domain")
#define LINK_REJECTED_CERTIFICATE(F)         \
    F(text, subject, "Subject")              \
    F(text, type, "Type")                    \
    F(text, certificate, "Certificate")
#define LINK_RTP_SEND_CODEC(F)               \
    F(text, call_id, "Call-ID")              \
    F(text, codec, "Codec")

// Every kind: its struct, its element, the way it travels (to_ctrl: posted
// by the engine; to_engine: sent by the control half) and its fields.
#define LINK_MESSAGE_KINDS(K)                                                                \
    K(rru_message, "RRU", to_ctrl, LINK_RRU)                                                 \
    K(register_request_message, "RegisterRequest", to_ctrl, LINK_REGISTER_REQUEST)           \
    K(get_register_policy_message, "GetRegisterPolicy", to_ctrl, LINK_GET_REGISTER_POLICY)   \
    K(register_expires_message, "RegisterExpires", to_ctrl, LINK_REGISTER_EXPIRES)           \
    K(cseq_set_message, "CSeqSet", to_ctrl, LINK_CSEQ_SET)                                   \
    K(cseq_delete_message, "CSeqDelete", to_ctrl, LINK_CSEQ_DELETE)                          \
    K(message_receipt_message, "MessageReceipt", to_ctrl, LINK_MESSAGE_RECEIPT)              \
    K(sip_response_message, "SipResponse", to_ctrl, LINK_SIP_TEXT)                           \
    K(sip_request_message, "SipRequest", to_ctrl, LINK_SIP_TEXT)                             \
    K(dtls_input_message, "DtlsInput", to_ctrl, LINK_DTLS_INPUT)                             \
    K(black_list_adr_message, "BlackListAdr", to_ctrl, LINK_BLACK_LIST_ADR)                  \
    K(get_dialog_policy_message, "GetDialogPolicy", to_ctrl, LINK_GET_DIALOG_POLICY)         \
    K(get_dialog_state_message, "GetDialogState", to_ctrl, LINK_GET_DIALOG_STATE)            \
    K(dialog_response_message, "DialogResponse", to_ctrl, LINK_DIALOG_RESPONSE)              \
    K(dialog_hangup_message, "DialogHangup", to_ctrl, LINK_DIALOG_HANGUP)                    \
    K(dialog_hangup_key_message, "DialogHangup", to_ctrl, LINK_DIALOG_HANGUP_KEY)            \
    K(dialog_eof_message, "DialogEOF", to_ctrl, LINK_DIALOG_EOF)                             \
    K(dialog_dtmf_message, "DialogDTMF", to_ctrl, LINK_DIALOG_DTMF)                          \
    K(dialog_end_message, "DialogEND", to_ctrl, LINK_DIALOG_END)                             \
    K(dialog_hold_message, "DialogHold", to_ctrl, LINK_DIALOG_HOLD)                          \
    K(dialog_rec_message, "DialogRec", to_ctrl, LINK_DIALOG_REC)                             \
    K(cmc_message, "CMC", to_ctrl, LINK_CMC)                                                 \
    K(dialog_refer_message, "DialogRefer", to_ctrl, LINK_DIALOG_REFER)                       \
    K(trunk_status_message, "TrunkStatus", to_ctrl, LINK_TRUNK_STATUS)                       \
    K(admin_email_message, "AdminEmail", to_ctrl, LINK_ADMIN_EMAIL)                          \
    K(update_cid_message, "UpdateCID", to_ctrl, LINK_UPDATE_CID)                             \
    K(file_written_message, "FileWritten", to_ctrl, LINK_FILE_WRITTEN)                       \
    K(instant_message_message, "Message", to_ctrl, LINK_MESSAGE)                             \
    K(dns_response_message, "DNSResponse", to_ctrl, LINK_DNS_RESPONSE)                       \
    K(request_password_message, "RequestPassword", to_ctrl, LINK_REQUEST_PASSWORD)           \
    K(rejected_certificate_message, "ReportRejectedCertificate", to_ctrl,                   \
      LINK_REJECTED_CERTIFICATE)                                                             \
    K(rtp_send_codec_message, "RtpSendCodec", to_ctrl, LINK_RTP_SEND_CODEC)

#define LINK_MEMBER(kind, member, name) link_##kind::type member{};
#define LINK_STRUCT(type, element_name, direction, fields) \
    struct type {                                          \
        static constexpr const char* element = element_name; \
        fields(LINK_MEMBER)                                \
    };
LINK_MESSAGE_KINDS(LINK_STRUCT)
#undef LINK_STRUCT
#undef LINK_MEMBER

// For each kind: the message element ("<sns:Kind>" ... "</sns:Kind>") and the
// reader of its inner text (the children, still escaped), false when a
// required field is missing (logged). A kind posted by the engine has
// link_post, which wraps it in the engine's envelope and queues it for the
// control half; one the control half sends has link_send, queued for the
// engine. Both are false when the queue refused the text (it has logged
// that).
#define LINK_SENDER_to_ctrl(type) bool link_post(const type& message);
#define LINK_SENDER_to_engine(type) bool link_send(const type& message);
#define LINK_DECLARE(type, element_name, direction, fields) \
    str link_body(const type& message);                     \
    bool link_read(const str& inner_text, type& message);   \
    LINK_SENDER_##direction(type)
LINK_MESSAGE_KINDS(LINK_DECLARE)
#undef LINK_DECLARE
#undef LINK_SENDER_to_ctrl
#undef LINK_SENDER_to_engine
