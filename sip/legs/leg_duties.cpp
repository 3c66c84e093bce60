// The call legs' registration at the media ports.
#include "sip/legs/leg_duties.h"

#include "core/string/str.h"
#include "media/ports/call_ports.h"
#include "media/ports/dtmf_forwarding.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"

void register_leg_duties()
{
    install_boundary(call_port_hooks, {
        .hangup = [](int slot, const str& reason) REQUIRES(srv_run_mutex) {
            if (call_port* port = port_in_use(slot)) port->hangup(reason);
        },
        .send_codec_update = [](int slot) REQUIRES(srv_run_mutex) {
            if (call_port* port = port_in_use(slot)) port->send_codec_update();
        },
    });
    // Digits, advice of charge and texts a port passes on go out as INFO
    // of the receiving leg.
    install_boundary(port_info_hooks, {
        .send_info_dtmf = [](int slot, char digit) REQUIRES(srv_run_mutex) {
            if (call_port* port = port_in_use(slot)) port->send_info_dtmf(digit);
        },
        .send_info_aoc = [](int slot, const str& body) REQUIRES(srv_run_mutex) {
            if (call_port* port = port_in_use(slot)) port->send_info_aoc(body);
        },
        .send_info_text = [](int slot, const str& body) REQUIRES(srv_run_mutex) {
            if (call_port* port = port_in_use(slot)) port->send_info_text(body);
        },
    });
}
