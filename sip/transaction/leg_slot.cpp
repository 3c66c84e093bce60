// The proof that a slot still holds the call leg a message was made for,
// from the legs' own view of the slot.
#include "sip/transaction/leg_slot.h"

#include "core/string/str.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/call_leg_slots.h"

namespace {

// Our tag: the From tag of the leg's requests and of the answers to them,
// the To tag of the leg's answers to the peer's requests.
const str& local_tag(const sip_message& message, leg_message whose)
{
    const bool ours_in_from = message.is_request || whose == leg_message::answer_to_sent;
    return ours_in_from ? message.from.tag() : message.to.tag();
}

}  // namespace

int proven_leg_slot(const sip_message& message, leg_message whose)
{
    srv_run_mutex.must_own();
    const int slot = message.port_slot;
    if (!valid_call_leg_slot(slot)) return -1;
    if (send_packet_hooks.call_leg == nullptr) return slot;
    call_leg_view leg;
    if (!send_packet_hooks.call_leg(slot, leg)) return -1;
    // Call-IDs are unique per call, but the two legs of a call that loops
    // back through us share one and differ by their tags.
    if (leg.call_id != message.call_id || leg.local_tag != local_tag(message, whose)) return -1;
    return slot;
}

bool leg_has_gone(const sip_message& message, leg_message whose)
{
    return valid_call_leg_slot(message.port_slot) && proven_leg_slot(message, whose) < 0;
}

bool slot_holds_call(int slot, const str& call_id)
{
    srv_run_mutex.must_own();
    if (!valid_call_leg_slot(slot)) return false;
    if (send_packet_hooks.call_leg == nullptr) return true;
    call_leg_view leg;
    return send_packet_hooks.call_leg(slot, leg) && leg.call_id == call_id;
}

bool slot_holds_a_leg(int slot)
{
    srv_run_mutex.must_own();
    call_leg_view leg;
    return valid_call_leg_slot(slot) && send_packet_hooks.call_leg != nullptr && send_packet_hooks.call_leg(slot, leg);
}
