// Trunk commands of the control half. What a trunk starts after SetupTrunk
// or ReregisterTrunk (discovery or registration) belongs to the trunk's
// registration, which takes the answer of the record functions.
#include "engine/trunk_commands.h"

#include "core/string/str.h"
#include "core/xml/link_fields.h"
#include "runtime/sync/mutex.h"
#include "sip/registration/trunk.h"

void soap_setup_trunk(const str& inner_text)
{
    srv_run_mutex.must_own();
    setup_trunk(link_fields(inner_text));
}

void soap_delete_trunk(const str& inner_text)
{
    srv_run_mutex.must_own();
    delete_trunk(link_fields(inner_text).text("Name"));
}

void soap_reregister_trunk(const str& inner_text)
{
    srv_run_mutex.must_own();
    reregister_trunk(link_fields(inner_text).text("Name"));
}
