// The access list as the system administrators' pages show it: "list_access"
// writes the entries of table "accesslist" as table rows with a delete
// control that posts "da" back to the page, "json_access" as one JSON array for the page's script.
// "list_login_holds" writes the login guard's current holds of accounts and
// source addresses (runtime/net/login_guard.h) as table rows.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class atimestamp;

// The wall clock the JSON form counts remaining lifetimes from. Tests point
// it at a fixed clock.
extern atimestamp (*access_list_clock)();

// One row per entry, sorted by prefix length (two digits at least) and then
// address as text; of two entries with the same length and address the
// later row is shown. The type is the page's dictionary text in language,
// the remark the comment in brackets or else the reason in parentheses, the
// expiry the local time (system zone) blacklist_expires seconds after the
// entry was made, "-" for a permanent one. Every text of the table is
// HTML-escaped. The delete controls carry the session's token.
str access_list_rows_html(const str& page_name, const str& language, const str& token) REQUIRES(ctrl_run_mutex);
// "[{...},{...}]" in row order: id, adr, mask, type, reason, comment and,
// for an entry made at a time, "expires" as the seconds of lifetime left
// (negative once over).
str access_list_json() REQUIRES(ctrl_run_mutex);

// Each appends its text to request.page_parts and returns 0; for a session
// that is not a system administrator's they return ssi_fell_through
// (ssi_frame.h), so the include ends as an unknown keyword.
// One row per hold: the kind in the page's words ("hold_account",
// "hold_source" of its dictionary, in language), the account's key or the
// address, and the whole seconds left. Every text is HTML-escaped.
str login_hold_rows_html(const str& page_name, const str& language);

int ssi_list_access(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_list_login_holds(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_json_access(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
