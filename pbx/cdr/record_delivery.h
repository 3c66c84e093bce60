// Delivering a leg's record to the destinations of its domain (column
// "cdr_adr") and of the installation (setting soap_cdr_adr): SOAP and JSON
// over HTTP or HTTPS, the trunk record e-mail, a line in a record file and
// a plain TCP line. The installation's list, which system administrators
// set, receives no record of a domain the super administrator hid. Every
// transfer is queued; nothing waits, nothing is retried. ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct leg_record_values;

// Serves every destination of both lists in order.
void deliver_leg_record(const leg_record_values& values, int call_object) REQUIRES(ctrl_run_mutex);

// The forms, for the destinations and their tests.
str soap_record_body(const leg_record_values& values) REQUIRES(ctrl_run_mutex);
str json_record_body(const leg_record_values& values) REQUIRES(ctrl_run_mutex);
str trunk_record_email_text(const leg_record_values& values) REQUIRES(ctrl_run_mutex);
// The file a "file" destination writes to, confined to cdr/; empty when
// none is configured or the name is refused.
str record_file_for(const str& address, int domain) REQUIRES(ctrl_run_mutex);
