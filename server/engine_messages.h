// The engine's way to the control half: every engine message leaves as one
// envelope on the link's engine-to-control queue. The posts below sit under
// the SIP layers, so that the SIP stack, the media and the engine's command
// handlers post them directly; each fills its message of the link's table
// (server/link_messages.h), whose writer escapes every text, so that no
// value (a User-Agent, a reason, a configured name) can add or close an
// element.
#pragma once
#include <cstdint>

#include "server/link_messages.h"

// Wraps the body element of one engine message (an empty body gives
// "<env:Body/>") and posts it with out_post; false when the control half's
// queue refused it (it has logged that). Any thread.
bool post_envelope(const str& body);

// DialogHangup: the dialog of the port in the slot ended, with the reason
// and the port's session report.
void post_dialog_hangup(int slot, const str& reason, const str& report);
// DialogHangup for a key that names no port (a leg the control half still
// holds while its port is gone): the key as the control half sent it, the
// reason, and no report.
void post_dialog_hangup_for_key(const str& key, const str& reason);
// DialogResponse, then DialogHangup, for a leg the engine could not start
// (no call port was free): keyed by the Call-ID the control half gave it,
// as a refusal of its INVITE with the code and reason, so that the control
// half ends the leg as a refused one.
void post_dialog_refusal(const str& key, int code, const str& explanation);
// UpdateCID: the StartDialog whose Call-ID is old_key got the port in the
// slot new_key, the key of the new leg from now on.
void post_update_cid(const str& old_key, const str& new_key);
// DialogResponse: a response to the INVITE (or another request) of the leg
// in the slot; state is the audio direction of the peer's description,
// redirect the Contact of a response with exactly one.
void post_dialog_response(int slot, int code, const str& explanation, unsigned int cseq, const str& method,
                          const str& state, const str& redirect, bool has_sdp);
// GetDialogPolicy: how is the caller of the new incoming dialog in the slot
// to be authenticated? Trunk, identity, registration key, PAI and RPI are
// left out when empty; the transport text is written as given.
void post_get_dialog_policy(int slot, const str& from, const str& to, const str& uri, const str& trunk,
                            const str& identity, const str& registration, const str& transport, const str& pai,
                            const str& rpi);
// GetDialogState: what is to happen with the admitted call in the slot?
// Privacy is written only when set, Alert-Info only when "true".
void post_get_dialog_state(int slot, const str& sip_call_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity,
                           const str& registration, bool privacy, const str& transport, const str& auto_answer,
                           const str& pai, const str& rpi, int max_forwards);
// DialogHold: the peer's re-INVITE set the media direction of the leg.
void post_dialog_hold(int slot, const str& direction);
// DialogRefer: the leg received a REFER; the control half answers it with
// ReferResponse and the CSeq number.
void post_dialog_refer(int slot, const str& refer_to, const str& referred_by, const str& user_agent,
                       uint32_t cseq);
// DialogRec: the peer's INFO asks to switch recording.
void post_dialog_rec(int slot, const str& record);
// CMC: the peer's INFO carries a client matter code.
void post_cmc(int slot, const str& code);
// DialogEND: the media port in the slot was erased.
void post_dialog_end(int slot);
// DialogDTMF: the port in the slot received the digit (a keypad character,
// "R" for flash, "S", or "F" for a fax calling tone).
void post_dialog_dtmf(int slot, char digit);
// DialogEOF: the play list of the port in the slot ended (or its first file
// could not be opened); File carries the list as it was given.
void post_dialog_eof(int slot, const str& play_list);
// FileWritten: the audio file thread finished a file (a recording, a
// capture, a fax document); message is empty or the page count of a fax.
// Logs "Media: File %s has been written". Any thread.
void post_file_written(const str& message, const str& file);
// The leg settled the codec it sends; the name is the codec's rtpmap text.
void post_rtp_send_codec(int slot, const str& codec_name);
// DtlsInput: a DTLS record for the browser leg of the Call-ID, or the start
// ("dtlsstart") or end ("dtlsclean") of its DTLS session.
void post_dtls_input(const str& message, const str& call_id, const str& message_type);
// AdminEmail: the administrators of the domain (0: the system) are to be
// told, by the channels that the setting named type chooses. Body and
// attachment are left out when empty.
void post_admin_email(int domain, const str& type, const str& subject, const str& body, const str& attachment);
// Message: a MESSAGE request that reached the engine outside any dialog; id
// is the key of the registration it came from, empty for none; transaction
// names the request that waits for MessageResponse, empty when none waits.
void post_message(const str& from, const str& to, const str& type, const str& body, const str& subject,
                  const str& id, const str& transaction);
// MessageReceipt: a response arrived for a MESSAGE the engine sent.
void post_message_receipt(const str& call_id);
// SipRequest and SipResponse: a SIP text the engine sends towards a browser,
// serialised; the control half relays it.
void post_sip_request(const str& text);
// TrunkStatus: the outcome of a trunk's REGISTER ("code reason"), its detail
// and the registration metrics when a report is due (the last two left out
// when empty).
void post_trunk_status(const str& trunk, const str& message, const str& minor, const str& report);
void post_sip_response(const str& text);
// ReportRejectedCertificate: a TLS peer's certificate (DER) was refused; the
// subject is its first name, the type "rc" (a client's, we were the
// server) or "rs" (a server's). Filed by the control half for approval.
void post_rejected_certificate(const str& subject, const str& type, const str& der);
// GetRegisterPolicy: the registrar asks once per binding whether the account
// exists and with which credentials to check it.
void post_get_register_policy(const str& call_id, const str& source_text, const str& from, const str& to);
// RRU: a plain refresh the registrar answered itself; the Body element only
// when the request had one.
void post_rru(const str& call_id, uint32_t cseq, const str& expires, const str& body);
// RegisterExpires: the binding has gone.
void post_register_expires(const str& call_id);
// RequestPassword: the credentials of a parked PUBLISH.
void post_request_password(const str& index, const str& user, const str& domain);
// DNSResponse: the answer to a DNSRequest, repeating its name, type and
// argument; the result is empty when there is none.
void post_dns_response(const str& adr, const str& type, const str& result, const str& arg);
// BlackListAdr, the access lists' report: the address (with its port) was
// black-listed (state true) or cleared by a later success (false); reason is
// the address list number. Any thread, either half.
void post_black_list_report(const str& address, bool state, const str& reason, const str& body);
// Registers post_black_list_report as the access lists' report
// (access_list_reports of runtime/net/access_list.h).
void register_access_list_reports();
// AdminEmail under email_blacklist_ip for a hold of an account's logins, to
// the account's domain, or of the logins from a source address, to the
// system's administrators (login_guard_reports of
// runtime/net/login_guard.h). Any thread, either half.
void post_login_hold_report(int domain, const str& account, int seconds, int failures, const str& last_source);
void post_login_source_hold_report(const str& source, int seconds, int failures);
void register_login_guard_reports();
