// What a form's POST did, told on the page the browser is sent to next: the
// form handler keeps the outcome in the session (keep_form_notice) before it
// answers with a redirect, and the page server shows it once on the next
// page (show_form_notice), a refusal beside the field it concerns under the
// label the page gives that field. ctrl_run_mutex held.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The one way form code refuses a value: "write_refused_column" names the
// column or setting, "write_refused" says in words what is expected. Several
// refusals of one request stand one a line in both, in the same order.
void add_write_refusal(std::map<str, str>& variables, const str& column, const str& reason);

// After a form action ran: the refusals the action left in the session's
// pair (with the values typed into those fields), or else the success text
// (the session's "write_done" when the action set one, done_text otherwise;
// nothing when both are empty), become the notice of page. The pair and
// "write_done" are cleared.
void keep_form_notice(session& web_session, const str& page, const char* done_text,
                      const std::map<str, str>& posted);

// Puts the session's pending notice into the rendered HTML page, when the
// page is the one it was kept for; the notice is dropped either way, so it
// is shown once.
void show_form_notice(http_request& connection, const str& page) REQUIRES(ctrl_run_mutex);

// One refused field of a page's notice. typed is the value as posted,
// shown again in a text field (has_typed false: the field keeps its value).
struct field_refusal {
    str column;
    str reason;
    str typed;
    bool has_typed = false;
};

// The HTML page with the notice in it: the success text or the refusals at
// the top of its main part, each refusal also right after its field.
str place_form_notices(const str& html, const str& done, const std::vector<field_refusal>& refusals);
