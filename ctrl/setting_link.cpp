// The settings store's announcement over the message link.
#include "ctrl/setting_link.h"

#include "core/string/str.h"
#include "ctrl/engine_link.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"

void register_setting_link()
{
    // A Setting the engine's full queue refused has been logged there; the
    // store cannot do more about it.
    install_boundary(setting_announce_hooks, {
        .announce = [](const str& name, const str& value) { send_setting(name, value); },
    });
}
