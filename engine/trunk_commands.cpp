// Trunk commands of the control half: the record functions say what a
// trunk starts after SetupTrunk or ReregisterTrunk, and the trunk's
// registration starts it.
#include "engine/trunk_commands.h"

#include "core/string/str.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_registration.h"

namespace {

void start_trunk(const str& name, trunk_start start) REQUIRES(srv_run_mutex)
{
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) return;
    if (start == trunk_start::discovery) send_trunk_discover(*record);
    if (start == trunk_start::registration) send_register(*record);
}

}  // namespace

void soap_setup_trunk(const trunk_setup_command& command)
{
    srv_run_mutex.must_own();
    start_trunk(command.name, setup_trunk(command));
}

void soap_delete_trunk(const delete_trunk_command& command)
{
    srv_run_mutex.must_own();
    delete_trunk(command.name);
}

void soap_reregister_trunk(const reregister_trunk_command& command)
{
    srv_run_mutex.must_own();
    start_trunk(command.name, reregister_trunk(command.name));
}

void soap_refresh_trunk_registration(const refresh_trunk_registration_command&)
{
    srv_run_mutex.must_own();
    refresh_trunk_registration();
}
