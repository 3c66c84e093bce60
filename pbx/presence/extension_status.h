// The whole status of an extension (do not disturb, forwarding, time-outs,
// registrations, message counts) after any change of it: pushed to its
// domain's web clients, mailed and texted to its owner as the owner's
// email_status asks, and posted as a JSON document to the installation's
// status URL when one is set. ctrl_run_mutex held.
#pragma once
#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// with_email: the caller wants the owner mailed (a registration change
// only when the extension's log_register asks for it).
void send_extension_status(int account, bool with_email) REQUIRES(ctrl_run_mutex);
// The JSON document posted to the status URL; the e-mail's binding rows
// (ready for a table element) in rows when given.
str extension_status_json(int account, str* rows = nullptr) REQUIRES(ctrl_run_mutex);
// The POST's completion: the receiver's answer changes nothing.
void extension_status_done(const str& context, const str& address, const str& upload_file, int status,
                           const str& body, const http_headers& headers);
