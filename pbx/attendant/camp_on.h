// Camp-on requests and the callback list. A caller that found an extension
// busy or unreachable may ask to be called back once both are free: the
// request is a row of "autocallback" (kept across restarts) that the end of
// a call, or do-not-disturb switched off, examines and runs. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class attendant;

// Whether the caller of the call may be offered camp-on and callback.
bool camp_on_allowed(int call_object, int caller_leg, int domain, int target) REQUIRES(ctrl_run_mutex);
// The lowest request whose target (as requester: requester) is the
// account, expired rows dropped on the way; 0 when none.
int find_camp_request(int account, bool as_requester) REQUIRES(ctrl_run_mutex);
// Carries out the request when its requester can be reached; otherwise the
// row stays for a later trigger.
void run_camp_request(int row) REQUIRES(ctrl_run_mutex);
// The account became free: runs at most one pending request that involves
// it and whose parties are free.
void check_camp_on(int account) REQUIRES(ctrl_run_mutex);
// The called party's screening key: the caller's number joins the called
// extension's "callback" list.
void add_to_callback_list(attendant& view) REQUIRES(ctrl_run_mutex);
