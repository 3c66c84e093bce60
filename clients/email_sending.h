// Composing e-mails: the sender, recipients and mail server of a domain or
// an account, one email record per recipient, handed to the SMTP client of
// the server text. True means queued, not delivered. ctrl_run_mutex held.
#pragma once
#include <map>

#include "clients/email_address.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct email_client;
struct email;

// To every address stored for the account (an extension's email_address, a
// hunt group's email; ";"-separated) from its domain's sender.
bool send_user_email(int account, const str& body, const email_headers& headers) REQUIRES(ctrl_run_mutex);
// To one address, from the domain's sender.
bool send_domain_email(int domain, const str& recipient, const str& body, const email_headers& headers)
    REQUIRES(ctrl_run_mutex);
// Sender and recipient known. From and To are set on a copy of the headers;
// From, To, Cc and Bcc pairs make the envelope, and Bcc pairs stay out of the
// message. Domain 0: the installation's server.
bool send_email(int domain, const str& sender, const str& recipient, const str& body, const email_headers& headers)
    REQUIRES(ctrl_run_mutex);
// "email_source": the bare address of the domain's (or the installation's)
// sender, for templates.
void set_email_source(int domain, std::map<str, str>& variables) REQUIRES(ctrl_run_mutex);

// Plain-text e-mails from the installation's own sender (setting email_from)
// to each item of a ";"-separated list, the subject prefixed with the system
// name when there is one. Without an attachment the text goes wrapped at 72
// columns; with one, text and attachment go as two Base64 text/plain parts.
void send_text_email(const str& to, const str& subject, const str& text, const str& attachment)
    REQUIRES(ctrl_run_mutex);
// Two Base64 parts of a multipart/mixed message, each under its own content
// type, from the installation's sender to each item of a ";"-separated list;
// the subject prefixed with the system name when there is one. Content-Type
// and Subject are set on the caller's headers.
void send_two_part_email(const str& to, const str& subject, const str& first, const str& first_type,
                         const str& second, const str& second_type, email_headers headers) REQUIRES(ctrl_run_mutex);
// The body as it stands, under the content type (and transfer encoding when
// not empty), from the installation's sender to each item of a
// ";"-separated list; the subject prefixed with the system name only when
// prefix is set.
void send_simple_email(const str& to, const str& subject, const str& body, const str& content_type,
                       const str& transfer_encoding, bool prefix) REQUIRES(ctrl_run_mutex);
