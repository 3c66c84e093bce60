// The one entry of every posted form, upload and action link of the web
// interface: post_file finds the first action key the request carries whose
// gate lets the session through, runs that action and serves the named page
// again, so that it shows the new state (after a change by a redirect to
// it, which a reload does not post again). The router installs it as its form
// handler; the action units of this folder run under it. ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Acts on the request's fields, then answers with the page (the session's
// "reg_link" when page is empty): after an action that changes state, by a
// "303 See Other" to that page, whose next showing tells once what the
// action did.
void post_file(http_request& connection, const str& page) REQUIRES(ctrl_run_mutex);

// The field has a non-empty value, or (an image button) its ".x" field has.
bool form_has_field(const http_request& connection, const char* name);
// Only the field itself counts.
bool form_has_exact_field(const http_request& connection, const char* name);

// Whether the request's session may work on the trunks, dial plans and
// accounts of its domain: system administrators always, domain
// administrators unless settings trunk_dom_admin, dp_dom_admin and
// ac_dom_admin are "false"; users never (their own account's forms have
// gates of their own).
bool can_edit_trunks(const http_request& connection) REQUIRES(ctrl_run_mutex);
bool can_edit_dial_plans(const http_request& connection) REQUIRES(ctrl_run_mutex);
bool can_edit_accounts(const http_request& connection) REQUIRES(ctrl_run_mutex);

// An action that answered the browser itself (a download) calls it during
// the request; post_file then serves no page after it.
void action_answered_request() REQUIRES(ctrl_run_mutex);

// An action whose page tells its outcome in words of its own calls it, so
// that the general success notice does not join them. Refusals still go
// through the session's "write_refused_column" and "write_refused".
void page_tells_outcome() REQUIRES(ctrl_run_mutex);

// The action fields the dispatcher tests, in its order of testing.
std::vector<const char*> form_action_keys();
