// The installation's identifier, made on first use and kept in the settings.
#include "server/installation_id.h"

#include "core/text/random.h"
#include "runtime/settings/settings.h"

str installation_identifier()
{
    str identifier = ctrl_read_registry(setting::installation_id);
    if (!identifier.empty()) return identifier;
    // Random rather than derived from a host name or address, which may be
    // shared or change; long enough that two installations never meet.
    identifier = random_string(20);
    ctrl_write_registry(setting::installation_id, identifier, true);
    return identifier;
}
