// The recording leg to a SIP recorder: a new dialog whose parties are the
// recorded leg's, turned round, routed to the recorder's address alone.
#include "engine/dialogs/recording_leg.h"

#include <vector>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "core/text/random.h"
#include "engine/dialogs/start_dialog.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_sending.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/branch_tag.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_message.h"

namespace {

// The control half's form of a Call-ID it makes itself: hex digits and
// "@pbx". The recorder sees a call of the system, not of either party.
str recording_call_id()
{
    return hex_encode(random_bytes(4), false) + "@pbx";
}

}  // namespace

bool names_sip_recorder(const str& target)
{
    int start = 0;
    while (start < target.length() && target[start] == ':') start++;
    const str rest = target.midstr(start);
    const int colon = rest.find(":");
    if (colon < 0) return false;
    const str scheme = rest.leftstr(colon);
    return scheme == "sip" || scheme == "sips";
}

int start_recording_leg(call_port& recorded, const str& target, int duration)
{
    srv_run_mutex.must_own("start_recording_leg", 0);
    const str call_id = recording_call_id();
    const str tag = new_tag();
    const int slot = allocate_call_port(call_id, tag);
    if (!valid_port_slot(slot)) {
        log_no_slot(call_id, recorded.domain);
        return -1;
    }
    call_port& port = call_ports()[slot];
    port.init(call_id);
    set_max_call_duration(port, duration);
    port.domain = recorded.domain;
    // Requests of the recorder are within this leg's dialog; the control
    // half has no leg for it and decides nothing about it.
    port.dialog_state_set = true;
    port.set_play_file(str(), false);
    port.set_conference(0);
    port.set_analyse_dtmf(false);
    port.set_play_loop(false);
    port.set_play_alert(false);
    port.set_trunk(str());
    port.set_savp(false);
    port.set_alert_info(str());
    port.set_diversion(str());

    port.from = dialog_party(recorded.to);
    port.from.set_tag(tag);
    port.to = dialog_party(recorded.from);
    std::vector<from_to_spec> routes;
    split_name_addr_list(routes, target);
    port.set_initial_route(routes, str(), str());
    port.set_state_code(100, str("Trying"));
    start_sending(port);
    recorded.add_listener(slot);
    return slot;
}
