// Notifications of the administrators: what the engine's reports, the
// trunks, the registrar and the start-up tell them. The system has no mail
// or SMS client yet, so a notice is written to the log (category EMAIL),
// which is where the administrators read it until one exists. Control
// half, any thread that may log.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/settings.h"

// which is the setting that chooses the channels: its value
// "false" or empty means that nobody is told. The attachment (SIP messages,
// a report) is not written to the log: it may carry what a log must not.
// Answers whether the notice went out.
bool notify_admins(int domain, setting which, const str& subject, const str& body, const str& attachment);
