// The handlers of the control half's trunk commands: SetupTrunk,
// DeleteTrunk, ReregisterTrunk and RefreshTrunkRegistration take their
// commands read and act on the engine's trunk records and registrations. They run on the engine timer thread inside the
// link's dispatch.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

void soap_setup_trunk(const trunk_setup_command& command) REQUIRES(srv_run_mutex);
void soap_delete_trunk(const delete_trunk_command& command) REQUIRES(srv_run_mutex);
void soap_reregister_trunk(const reregister_trunk_command& command) REQUIRES(srv_run_mutex);
// The control half's periodic nudge: trunks whose discovery timed out
// register again. The command carries no elements.
void soap_refresh_trunk_registration(const refresh_trunk_registration_command& command) REQUIRES(srv_run_mutex);
