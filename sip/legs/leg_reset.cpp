// The call legs' part of the engine's Reset.
#include "sip/legs/leg_reset.h"

#include <vector>

#include "core/string/str.h"
#include "engine/engine_reset.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "runtime/sync/boundary.h"

void drop_call_ports()
{
    // A copy of the slots: freeing a port changes the index.
    std::vector<int> slots;
    for (const auto& entry : call_port_index) slots.push_back(entry.second);
    for (int slot : slots) {
        if (!valid_port_slot(slot)) continue;
        call_ports()[slot].hangup(str("bye"));
        erase_call_port(slot);
    }
    call_port_index.clear();
}

void register_engine_reset()
{
    install_boundary(engine_reset_hooks, {
        .drop_call_ports = drop_call_ports,
        .clear_conference_mixers = []() REQUIRES(srv_run_mutex) {
            // Each mixer's destructor disarms its clock.
            confmixs().clear();
        },
    });
}
