// Notifications of the administrators: what the engine's reports, the
// trunks, the registrar and the start-up tell them. Each notice is written
// to the log (category EMAIL) and, as its setting asks, e-mailed and sent as
// text messages to the system's administrators (settings
// email_list_performance and sms_admin, the "admins" rows of the whole
// system) and to those of the domain concerned. The mail and SMS clients are
// above this layer: the wiring installs their senders. Control half,
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

struct admin_notice_duties {
    // One plain-text e-mail to each item of a ";"-separated list; a non-empty
    // attachment goes as a second MIME part.
    void (*send_text_email)(const str& to, const str& subject, const str& text, const str& attachment) = nullptr;
    // One plain-text e-mail as it stands, without the system name, to each
    // item of the list: for e-mail-to-SMS gateways.
    void (*send_short_email)(const str& to, const str& subject, const str& text) = nullptr;
    // One text message to the number, through the domain's gateway (0: the
    // installation's).
    void (*send_sms)(int domain, const str& number, const str& text) = nullptr;
};
extern admin_notice_duties admin_notice_hooks;

// which is the setting that chooses the channels: its value "false" means
// that nobody is told, "sms" no e-mail, "email" no text message, any other
// (empty too) both. An item of sms_admin or of an administrator's phone list that
// is an e-mail address gets an e-mail instead of a text message. domain: -1 the whole
// installation (every administrator), 0 the system's administrators, else
// also that domain's. The attachment (SIP messages, a report) is not written
// to the log: it may carry what a log must not; it goes with the e-mail.
// Answers whether the notice went out.
bool notify_admins(int domain, setting which, const str& subject, const str& body, const str& attachment)
    REQUIRES(ctrl_run_mutex);
