// The settings page of one account: the account save ("editaccount") with
// its names, check boxes, prompt and picture uploads; greetings
// ("editfiles"); clearing its registrations, the welcome e-mail and a
// check-sync with reboot to one of its phones. All work on the account the
// session has open, and only when the session may change it (a user: its
// own account). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct account_requester;
class session;

void edit_account_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// Stores the greetings, name and ringback sound uploaded for the open
// account and the greeting chosen; the session variable "greeting_upload"
// tells the page "stored", "refused" (not a WAVE file the mailbox plays)
// or "failed" when files were sent.
void edit_files_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void clear_registrations_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void welcome_email_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void check_sync_form(http_request& connection) REQUIRES(ctrl_run_mutex);

// The gate of every value bound for "extensions" or "users": the
// registration limit, the caller number and the EPID checked, extension
// columns stored with their change-log line. True when it dealt with the
// value (stored or refused); false when the caller stores it. A refused
// change is told on the page through the session's "write_refused".
bool apply_account_parameter(session& web_session, const str& table_name, int account, int row,
                             const str& column, const str& value) REQUIRES(ctrl_run_mutex);

