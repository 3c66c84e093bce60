// CO lines of a trunk: each line is an account of type "colines" backed by a
// row of "colines" that records the leg holding it, a seizure from a phone
// key and the identification parameters. Picking a line for a call, the
// lapse of seizures and the line list text of a trunk live here; putting a
// leg on a line is coline_seize of the call objects. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct account_requester;

// The line a call takes on the trunk. direction is the word that excludes a
// line ("i" for outgoing calls, "o" for incoming ones); account is the
// caller whose own seizure wins (0: none); uri and to are the request URI and
// To of an incoming call, matched against a line's identification. line is
// 0 when the trunk has no lines. When no line is free the result is false
// and, when notify is set and the trunk asks for it, the administrators are
// told that all lines are busy.
bool allocate_coline(int trunk, const str& direction, int account, const str& uri, const str& to, int& line,
                     bool notify = true) REQUIRES(ctrl_run_mutex);
// True when the line's seizure has lapsed (setting "seize_timeout"), in
// which case it has been released and the line's watchers told.
bool coline_seize_expired(int line) REQUIRES(ctrl_run_mutex);
// Every lapsed seizure released; the keep-alive timer runs it.
void expire_coline_seizures() REQUIRES(ctrl_run_mutex);
// The trunk's line list ("name" or "name:type", blank-separated, in row
// order) and the first non-empty watcher patterns of its lines.
void trunk_colines(int trunk, str& list, str& subscribe) REQUIRES(ctrl_run_mutex);
// Brings the trunk's lines in step with a line list: lines named in it stay
// (their type and watcher patterns updated), the others are deleted with
// their accounts, and new names become line accounts created for the
// requester. An empty list deletes every line of the trunk.
void sync_colines(int trunk, const str& list, const str& subscribe, account_requester& request)
    REQUIRES(ctrl_run_mutex);
// The account that stands for the line (type "colines"); 0 when none.
int coline_account(int line) REQUIRES(ctrl_run_mutex);
