// Composing e-mails: the sender, recipients and mail server of a domain or
// an account, one email record per recipient, handed to the SMTP client of
// the server text. A queued e-mail is not yet delivered; one that could not
// be queued is told as not sent, with the reason, and counted among the
// failed e-mails. ctrl_run_mutex held.
#pragma once
#include <map>

#include "clients/email_address.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct email_client;
struct email;

// Why nothing was queued.
enum class mail_refusal : unsigned char {
    none,
    no_recipient,
    no_sender,
    // A domain's mail while it sends from its own address and has none:
    // the system's sender may well be set, and is not used for it.
    no_domain_sender,
    no_server,
    line_break,
    queue_full,
    no_account,
};
// The reason in the words pages and answers show ("no mail server is set").
const char* mail_refusal_text(mail_refusal refusal);

// What became of the mails of one send: how many were queued to a mail
// server and, when one or more were not, why the last of them was not. Only
// a send that queued every mail it meant to reads true: a page tells "sent"
// for nothing less.
struct mail_outcome {
    int queued = 0;
    mail_refusal refusal = mail_refusal::none;

    explicit operator bool() const { return queued > 0 && refusal == mail_refusal::none; }
    void add(const mail_outcome& other)
    {
        queued += other.queued;
        if (other.refusal != mail_refusal::none) refusal = other.refusal;
    }
    static mail_outcome refused(mail_refusal why) { return mail_outcome{0, why}; }
};

// To every address stored for the account (an extension's email_address, a
// hunt group's email; ";"-separated) from its domain's sender.
mail_outcome send_user_email(int account, const str& body, const email_headers& headers) REQUIRES(ctrl_run_mutex);
// To one address, from the domain's sender.
mail_outcome send_domain_email(int domain, const str& recipient, const str& body, const email_headers& headers)
    REQUIRES(ctrl_run_mutex);
// Sender and recipient known. From and To are set on a copy of the headers;
// From, To, Cc and Bcc pairs make the envelope, and Bcc pairs stay out of the
// message. Domain 0: the installation's server.
mail_outcome send_email(int domain, const str& sender, const str& recipient, const str& body,
                        const email_headers& headers) REQUIRES(ctrl_run_mutex);
// "email_source": the bare address of the domain's (or the installation's)
// sender, for templates.
void set_email_source(int domain, std::map<str, str>& variables) REQUIRES(ctrl_run_mutex);

// Plain-text e-mails from the installation's own sender (setting email_from)
// to each item of a ";"-separated list, the subject prefixed with the system
// name when there is one. Without an attachment the text goes wrapped at 72
// columns; with one, text and attachment go as two Base64 text/plain parts.
mail_outcome send_text_email(const str& to, const str& subject, const str& text, const str& attachment)
    REQUIRES(ctrl_run_mutex);
// Two Base64 parts of a multipart/mixed message, each under its own content
// type, from the installation's sender to each item of a ";"-separated list;
// the subject prefixed with the system name when there is one. Content-Type
// and Subject are set on the caller's headers.
mail_outcome send_two_part_email(const str& to, const str& subject, const str& first, const str& first_type,
                         const str& second, const str& second_type, email_headers headers) REQUIRES(ctrl_run_mutex);
// The body as it stands, under the content type (and transfer encoding when
// not empty), from the installation's sender to each item of a
// ";"-separated list; the subject prefixed with the system name only when
// prefix is set.
mail_outcome send_simple_email(const str& to, const str& subject, const str& body, const str& content_type,
                       const str& transfer_encoding, bool prefix) REQUIRES(ctrl_run_mutex);
