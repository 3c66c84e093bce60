// Account lists: permission columns whose blank-separated entries name the
// accounts an owner may act on ("*", a number range low-high, or a wildcard
// pattern of the account's name). Routing, the attendant and the features
// ask through their hooks. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum class extensions_col : int;

// Whether the list holds the account; an empty list gives empty_result.
bool account_in_list(int account, const str& list, bool empty_result) REQUIRES(ctrl_run_mutex);
// Whether the list in the column of the owner's extension row holds the
// member; an owner that is no extension has an empty list.
bool extension_list_contains(int owner, int member, extensions_col column, bool empty_result) REQUIRES(ctrl_run_mutex);
