// Routing a call object to its destination: feature codes, the redial
// memory, and delivery by the type of the dialled account, a mailbox prefix
// or an outside number; the redirection limit and the dial plan an account
// dials with. Every later change of a call's destination comes through
// route_call too. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

void route_call(int caller, int dial_plan, int call_object, const str& destination) REQUIRES(ctrl_run_mutex);
// The same, the caller told it now reaches the party shown rather than the
// one its own leg dialled (a transfer).
void route_call_showing(int caller, int dial_plan, int call_object, const str& destination, const str& shown)
    REQUIRES(ctrl_run_mutex);
// Hands the call object to the feature of an account of that type (calling
// cards, hunt groups, conferences, paging, queues, service flags, IVR
// nodes): its owner written, its start run, or refused when the feature is
// missing. False for any other type, with nothing done.
bool start_account_feature(int call_object, int account, const str& type, int alias) REQUIRES(ctrl_run_mutex);
// True when the call has been routed too often; else counts one more.
bool cobj_check_loop(int call_object) REQUIRES(ctrl_run_mutex);
int account_dial_plan(int account) REQUIRES(ctrl_run_mutex);
// Whether the account could call the target itself: an account of its
// domain (by name or by a SIP address of the domain), or a number its dial
// plan sends somewhere. Forwards and
// redirections name only such targets, so that nobody reaches through
// another's forward what their own plan refuses them.
bool account_may_dial(int account, const str& target) REQUIRES(ctrl_run_mutex);
// The dial plan a queue gives its agent: its own, else the domain's.
int acd_agent_dial_plan(int agent, int queue, int domain) REQUIRES(ctrl_run_mutex);
bool dial_plan_row_exists(int row) REQUIRES(ctrl_run_mutex);
