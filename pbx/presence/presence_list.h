// Presence lists (RFC 4662): a phone that subscribes to "presence" with
// event lists gets one RLMI list of the colleagues its "presence" patterns
// name, and from then on each listed account's presence through that same
// subscription (the "regidx" rows tie them to it). Runs with
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum class extensions_col : int;

// The extensions of the domain whose name matches one of the watcher's
// patterns (column "presence") and whose dialog_subscribe admits the
// watcher, by name; the watcher itself is never listed.
void presence_list_resources(int domain, int watcher, std::map<str, int>& resources, extensions_col column)
    REQUIRES(ctrl_run_mutex);

// One "regidx" row tying the account to the subscription for the event.
void add_regidx_row(int account, const str& subscription, const str& event) REQUIRES(ctrl_run_mutex);

// Replaces the subscription's list rows and sends it the list document.
void send_presence_list(int watcher, int subscription) REQUIRES(ctrl_run_mutex);
