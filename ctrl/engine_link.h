// The control half's end of the internal message link: the builders of the
// commands it sends the engine, and the dispatch of the engine's events and
// questions, of which none has a handler yet.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// Posts one Setting command with the name and value, escaped.
void send_setting(const str& name, const str& value);
// Every row of "domains" in ascending id with the names of its
// "domain_alias" rows.
void send_replicate_domains() REQUIRES(ctrl_run_mutex);

// One engine message taken off the control queue: the children of each
// Body of an envelope reach their handlers by local name (those without one
// are skipped); anything else is logged and dropped.
void vantrel_soap_dispatch(const str& text) REQUIRES(ctrl_run_mutex);
