// The router's last steps: what a visitor without a session may see, what a
// session that is not logged in may fetch before the login form takes over,
// and how a logged-in session's requests reach the form handler or the page
// server. ctrl_run_mutex held.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct routed_request;

// The pages fetched without a login: the login pages, their script, the
// image, style and script folders, the click-to-call page and its script.
bool is_free_page(const str& url);
// No session: a free page, the login form's POST (in a visitor's session it
// starts, whose cookie it hands out), or a redirect to the login page.
void visitor_request(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
// A session that is not logged in: a free page, else the login form.
void login_pages(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
// A logged-in session: uploads, form posts and pages with parameters to the
// form handler, other pages to the page server.
void session_request(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
