// The handlers of the control half's trunk commands: SetupTrunk,
// DeleteTrunk, ReregisterTrunk and RefreshTrunkRegistration read their
// elements and act on the engine's trunk records and registrations. They run on the engine timer thread inside the
// link's dispatch.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

void soap_setup_trunk(const str& inner_text) REQUIRES(srv_run_mutex);
void soap_delete_trunk(const str& inner_text) REQUIRES(srv_run_mutex);
void soap_reregister_trunk(const str& inner_text) REQUIRES(srv_run_mutex);
// The control half's periodic nudge: trunks whose discovery timed out
// register again. The command carries no elements.
void soap_refresh_trunk_registration(const str& inner_text) REQUIRES(srv_run_mutex);
