// Trunk commands of the control half: the record functions say what a
// trunk starts after SetupTrunk or ReregisterTrunk, and the trunk's
// registration starts it.
#include "engine/trunk_commands.h"

#include "core/string/str.h"
#include "core/xml/link_fields.h"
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

void soap_setup_trunk(const str& inner_text)
{
    srv_run_mutex.must_own();
    const link_fields fields(inner_text);
    start_trunk(fields.text("Name"), setup_trunk(fields));
}

void soap_delete_trunk(const str& inner_text)
{
    srv_run_mutex.must_own();
    delete_trunk(link_fields(inner_text).text("Name"));
}

void soap_reregister_trunk(const str& inner_text)
{
    srv_run_mutex.must_own();
    const str name = link_fields(inner_text).text("Name");
    start_trunk(name, reregister_trunk(name));
}

void soap_refresh_trunk_registration(const str&)
{
    srv_run_mutex.must_own();
    refresh_trunk_registration();
}
