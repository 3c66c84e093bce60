// The mail an agent gets when a queue connects it with a caller: the
// queue's own template text ("ecc") rendered with the call's parties, sent
// as HTML when the text is an HTML page, else as plain text, both in Base64.
// Control half, under ctrl_run_mutex.
#pragma once
#include "clients/email_address.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct acd_connect_email {
    str body;  // rendered, not yet encoded
    email_headers headers;
};

// The mail for the call object's parties from the queue's settings row;
// false when the queue has no template text. In an HTML page the caller's
// texts reach the page escaped, however the template names them; the
// subject is one line.
bool acd_compose_connect_email(acd_connect_email& mail, int domain, int call_object, int settings_row)
    REQUIRES(ctrl_run_mutex);

// Sends the mail to the agent's address when the queue asks for it ("ecf"),
// the agent has an address and the queue a template. True when queued.
bool acd_send_connect_email(int domain, int call_object, int settings_row, int agent) REQUIRES(ctrl_run_mutex);
