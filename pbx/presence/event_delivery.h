// Delivery of event bodies to an account's watchers: each watcher is a row
// of "registrations", reached by a SIP NOTIFY inside the dialog the engine's
// registrar holds for it, or, for a web watcher an administrator added, by
// an HTTP(S) POST. Builds no bodies. Runs with ctrl_run_mutex held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The body to one row (row != 0, whatever event the row watches), or to
// every current binding of the account for the event (row 0); a message
// summary or a reboot request that finds no subscription goes to the
// account's REGISTER bindings as an unsolicited NOTIFY.
void send_event_notify(int account, int row, const str& event, const str& content_type, const str& body)
    REQUIRES(ctrl_run_mutex);
// The body to one row. domain is the log domain of an HTTP request.
void deliver_event(int domain, int row, const str& event, const str& content_type, const str& body)
    REQUIRES(ctrl_run_mutex);
// Completion of the POSTs: the answer is only logged.
void web_callback(const str& context, const str& address, const str& upload_file, int status, const str& body,
                  const http_headers& headers);
