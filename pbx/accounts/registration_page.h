// The table of an account's bindings and subscriptions for the web pages (a
// server-side include of the page templates). Reading it also removes the
// rows it finds expired. Runs with ctrl_run_mutex held, from the web thread's
// page rendering.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The rows the account registered (its "fuser" rows), as an HTML table with
// a header row of the titles; empty when it has none. With a check-sync
// title every row carries a check-sync button that posts "checksync" (the
// row id) with the session's token to link. The titles are texts of the
// installation's dictionary and are HTML-escaped here (text, never
// markup); every text of a row passes through text_to_html.
str registrations_html(int account, const str& link, const str& address_title, const str& user_agent_title,
                       const str& remaining_title, const str& event_title, const str& account_title,
                       const str& check_sync_title, const str& token) REQUIRES(ctrl_run_mutex);
