// Notifications of the administrators: what the engine's reports, the
// trunks, the registrar and the start-up tell them. Each notice is written
// to the log (category EMAIL) and, unless its setting asks for SMS only,
// e-mailed to the system's administrators (setting email_list_performance
// and the "admins" rows of the whole system) and to those of the domain
// concerned. The mail client is above this layer: the wiring installs its
// sender. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

struct admin_notice_duties {
    // One plain-text e-mail to each item of a ";"-separated list; a non-empty
    // attachment goes as a second MIME part.
    void (*send_text_email)(const str& to, const str& subject, const str& text, const str& attachment) = nullptr;
};
extern admin_notice_duties admin_notice_hooks;

// which is the setting that chooses the channels: its value "false" or
// empty means that nobody is told, "sms" no e-mail. domain: -1 the whole
// installation (every administrator), 0 the system's administrators, else
// also that domain's. The attachment (SIP messages, a report) is not written
// to the log: it may carry what a log must not; it goes with the e-mail.
// Answers whether the notice went out.
bool notify_admins(int domain, setting which, const str& subject, const str& body, const str& attachment)
    REQUIRES(ctrl_run_mutex);
