// What the action units of the web forms share and nobody outside this
// folder uses: reading fields, the session of the request, the rights of a
// session over one account, the form's log lines and safe names from form
// fields. ctrl_run_mutex held wherever tables or sessions are read.
#pragma once
#include <list>
#include <optional>

#include "clients/email_sending.h"
#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The posted value; empty when the field was not posted.
str form_field(const http_request& connection, const char* name);
str form_field(const http_request& connection, const str& name);
// The session's variable of a name that came from a form.
str session_variable(const session& web_session, const str& name);
// The session bound to the request (an empty one for an unknown id).
session& form_session(const http_request& connection) REQUIRES(ctrl_run_mutex);
// Super or system administrator.
bool form_is_admin(const http_request& connection) REQUIRES(ctrl_run_mutex);
// Super, system or domain administrator.
bool form_is_any_admin(const http_request& connection) REQUIRES(ctrl_run_mutex);
// The session's role over the rows of the request's domain, as the column
// rules take it; none for a user or another domain's administrator.
std::optional<writer_role> form_writer_role(const http_request& connection) REQUIRES(ctrl_run_mutex);

// Whether the session may change the account: system administrators any
// account, a domain administrator the accounts of the domain it works in,
// a user only the account it logged in as.
bool session_may_change_account(const http_request& connection, int account) REQUIRES(ctrl_run_mutex);

// A line in the category at the level, in the system log and, for a domain
// above 0, in that domain's log.
void log_form(int category, int level, int domain, const str& text);

// A value the page posted was not stored: the session's "write_refused_column"
// names the field's key and "write_refused" says why in words, for the page
// to show beside that field; the domain's log keeps both. Several refusals
// of one request stand one per line.
void refuse_field(session& web_session, int domain, const str& column, const str& reason);
// The same for a field of a page other than an account's: the log names
// it by that page's label for the field's key, where the page has one.
void refuse_page_field(session& web_session, int domain, const char* page, const str& column, const str& reason);

// What a system administrator is told when he changes a domain the super
// administrator has hidden from him.
extern const char* const hidden_domain_refusal;

// An upload that is not a WAVE file the exchange can play was refused: the
// page the answer shows tells so once (its session variable
// "upload_refused" reads "true" until the page clears it), in place of the
// general success notice.
void refuse_upload(http_request& connection, const str& text) REQUIRES(ctrl_run_mutex);

// A change whose row file could not be written (a full disk, a folder the
// server may not write): the page says it was not saved, where the file
// helper's log line already names the file and why. what names the change.
void tell_not_saved(http_request& connection, const str& what) REQUIRES(ctrl_run_mutex);

// A name the trunk or dial plan code refused ("dom_name": not a name it
// takes, "dom_exists": another of the domain has it) becomes the page's
// refusal of the field; the two flags are cleared.
void refuse_refused_name(session& web_session, const char* field, const char* thing) REQUIRES(ctrl_run_mutex);

// A file name taken from a form field that stays inside the folder it is
// meant for: letters, digits, '.', '_', '-' and '/' between names, no part
// that is empty or begins with '.', no absolute path.
bool is_confined_file_name(const str& name);

// What the one who reads a mail's refusal can do about it, as a sentence
// with a leading blank ("" when there is nothing to add): a missing mail
// server or sender is the system administrator's to set, and a domain's
// mail (domain not 0) needs the switch that lets domains send from the
// system's sender and server.
str mail_refusal_remedy(mail_refusal refusal, int domain) REQUIRES(ctrl_run_mutex);

// The items of a blank-separated list field, empty ones left out.
std::list<str> form_list(const http_request& connection, const char* name);
