// The e-mails of new mailbox items: a voice message (or a kept recording)
// rendered from "email_voicemail.htm", with or without its audio, and a
// received fax from "email_fax.htm" with its PDF. A voice message can first
// go round an outside transcription service, which reads the audio through a
// signed link to this installation and posts the transcript back there; the
// mail then carries the text. Control half, under ctrl_run_mutex.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The voice message is complete: mailed as the account's `email_vmail` says
// ("attach", "plain"; anything else sends nothing), after a transcription
// when the three service settings are set and the domain's `voice2text` is
// "true". A request the service refuses, or that fails, mails the message
// without a transcript.
void send_voicemail_to_text(int message) REQUIRES(ctrl_run_mutex);
// The mail of the message, with the transcript that a body of status 2xx
// carries ("transcribed_text"). `vmail_option` "delete" then removes the
// message and "read" marks it read, but only once a mail was queued.
void send_voicemail_email(int message, int status, const str& body) REQUIRES(ctrl_run_mutex);
// The same as an HTTP completion: context is the message id in decimal.
void send_voicemail_email(const str& context, const str& address, const str& upload_file, int status,
                          const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
// The received fax goes to each of the account's addresses with its PDF;
// the message is removed once a mail was queued, else it stays in the
// mailbox.
void send_fax_email(int message, int pages) REQUIRES(ctrl_run_mutex);

// The transcript in a posted form body ("transcribed_text", decoded; the
// last one wins); empty when there is none.
str parse_transcription(const str& body);

// The signed link through which the service reads the message's audio and
// posts the transcript: the web root, the URL-encoded account address, the
// message, the expiry (seconds "." milliseconds) and the token.
str message_link(int account, int message, const str& expiry) REQUIRES(ctrl_run_mutex);
// The token of a link: HMAC-SHA-256 under the installation's link key over
// the account address, the message and the expiry, as 64 hex digits.
str message_link_token(int account, int message, const str& expiry) REQUIRES(ctrl_run_mutex);
// Whether a link's token is the one this installation made (compared in
// constant time) and its expiry still lies ahead.
bool message_link_valid(int account, int message, const str& expiry, const str& token) REQUIRES(ctrl_run_mutex);
// Where the installation's link key lives, relative to the working
// directory: drawn once at random, kept with mode 0600.
extern const char* const message_link_key_file;
