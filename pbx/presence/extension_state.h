// The whole state document of one account: its voice messages, its latest
// calls and the state of every account of its domain it may watch. JSON is
// the "domain-state" document of a browser client; XML is the
// extension-information document of "xml-message-summary" NOTIFYs. Runs
// with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The call history holds only this many of the latest call records, so that
// a NOTIFY or a push stays of a size a phone and a socket take at once.
constexpr int max_state_calls = 50;

// The accounts section lists the accounts of the account's domain that let
// the viewer watch them (viewer 0: the account itself).
str extension_state_body(int account, bool with_messages, bool with_calls, bool with_accounts, bool json,
                         int viewer = 0) REQUIRES(ctrl_run_mutex);
