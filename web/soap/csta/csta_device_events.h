// CSTA device events: do not disturb and forwarding of an extension changed,
// or a phone registered or unregistered for it; the monitors of its device
// are told DoNotDisturb, Forwarding, BackInService or OutOfService.
// Installed as registration_hooks.csta_feature_changed and
// csta_service_changed. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

// column: dnd, cfa, cfb, cfn or cfn_timeout, value its new text; any other
// column tells the monitors nothing.
void csta_feature_changed(int account, extensions_col column, const str& value) REQUIRES(ctrl_run_mutex);
// A binding of the account was added (in service) or removed.
void csta_service_changed(int account, bool in_service) REQUIRES(ctrl_run_mutex);

// The event documents for one monitor. ring_count below 1: none written
// (only no-answer forwarding carries one).
str csta_do_not_disturb_xml(int monitor, const str& device, const str& value);
str csta_forwarding_xml(int monitor, const str& device, const char* type, bool on, const str& target,
                        int ring_count);
str csta_service_xml(int monitor, const str& device, bool back_in_service);
