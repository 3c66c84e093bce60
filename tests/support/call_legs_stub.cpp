// Stands in for the call legs until they land: slots with Call-ID, tags,
// domain and state, round-robin allocation, find_port by tags, and a record
// of every request and hang-up.
#include "tests/support/call_legs_stub.h"

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_intake.h"
#include "tests/support/link_test_util.h"
#include "tests/support/str_test_util.h"

call_legs_stub_state& call_legs = *new call_legs_stub_state;

namespace {

constexpr int slot_count = 512;

bool valid(int slot)
{
    return slot >= 0 && slot < slot_count && call_legs.slots[slot].used;
}

int find_port(const str& call_id, const str& local_tag, const str& remote_tag)
{
    for (int i = 0; i < slot_count; i++) {
        const call_leg_stub& leg = call_legs.slots[i];
        if (!leg.used || leg.call_id != call_id) continue;
        if (!local_tag.empty() && leg.local_tag == local_tag) return i;
        if (!remote_tag.empty() && leg.remote_tag == remote_tag) return i;
    }
    return -1;
}

int find_dialog(const str& call_id, const str& local_tag, const str& remote_tag)
{
    for (int i = 0; i < slot_count; i++) {
        const call_leg_stub& leg = call_legs.slots[i];
        if (leg.used && leg.call_id == call_id && !local_tag.empty() && leg.local_tag == local_tag &&
            !remote_tag.empty() && leg.remote_tag == remote_tag)
            return i;
    }
    return -1;
}

int allocate_call_port(const str& call_id, const str& to_tag)
{
    if (call_legs.full) return -1;
    for (int n = 0; n < slot_count; n++) {
        int slot = (call_legs.next + n) % slot_count;
        if (call_legs.slots[slot].used) continue;
        call_legs.next = (slot + 1) % slot_count;
        call_legs.slots[slot] = call_leg_stub();
        call_legs.slots[slot].used = true;
        call_legs.slots[slot].call_id = call_id;
        call_legs.slots[slot].local_tag = to_tag;
        return slot;
    }
    return -1;
}

void prepare_incoming_call(int slot, const sip_message& request, const str&, const incoming_call& call)
{
    call_leg_stub& leg = call_legs.slots[slot];
    leg.remote_tag = request.from.tag();
    leg.local_tag = request.to.tag();
    leg.incoming = true;
    leg.trunk = call.trunk;
    leg.socket_name = request.socket_name;
    leg.browser_link = call.browser_link;
}

void handle_request(int slot, sip_message& request) REQUIRES(srv_run_mutex)
{
    if (!valid(slot)) return;
    call_leg_stub& leg = call_legs.slots[slot];
    leg.provisional_sent = false;
    leg.handled.push_back(text_of(request.method));
    if (call_legs.answer_invites && request.method == "INVITE" && !leg.provisional_sent) {
        leg.provisional_sent = true;
        send_packet(sip_message(100, str("Trying"), request));
    }
}

}  // namespace

void install_call_legs_stub()
{
    call_legs = call_legs_stub_state();
    sip_intake.find_port = find_port;
    sip_intake.find_dialog = find_dialog;
    request_router_functions& hooks = request_router_hooks;
    hooks.port_local_tag = [](int slot) { return valid(slot) ? call_legs.slots[slot].local_tag : str(); };
    hooks.port_domain_id = [](int slot) { return valid(slot) ? call_legs.slots[slot].domain_id : 0; };
    hooks.port_calls_loopback = [](int slot) {
        return valid(slot) && call_legs.slots[slot].outbound_proxy == loopback_proxy;
    };
    hooks.allocate_call_port = allocate_call_port;
    hooks.prepare_incoming_call = prepare_incoming_call;
    hooks.get_ice_credentials = [](int slot, port_ice_credentials& ice) {
        if (valid(slot)) ice = call_legs.slots[slot].ice;
    };
    hooks.set_ice_credentials = [](int slot, const port_ice_credentials& ice) {
        if (valid(slot)) call_legs.slots[slot].ice = ice;
    };
    hooks.set_outbound_proxy = [](int slot, const str& proxy) {
        if (valid(slot)) call_legs.slots[slot].outbound_proxy = proxy;
    };
    hooks.admit_request = [](int slot, sip_message& request, bool) {
        if (!valid(slot) || !call_legs.slots[slot].refuses) return true;
        call_legs.slots[slot].refused.push_back(text_of(request.method));
        return false;
    };
    hooks.handle_request = handle_request;
    hooks.port_state_code = [](int slot) { return valid(slot) ? call_legs.slots[slot].state_code : 0; };
    hooks.get_vq_report = [](int slot) { return str::sprintf("report %d", str::make_arg(slot)); };
    hooks.erase_call_port = [](int slot) {
        if (slot >= 0 && slot < slot_count) call_legs.slots[slot].used = false;
    };
}

std::vector<std::pair<int, std::string>> call_legs_stub_state::hangups() const
{
    std::vector<std::pair<int, std::string>> found;
    for (const dialog_hangup_message& m : posted_messages<dialog_hangup_message>())
        found.push_back({m.call_id.to_int(), text_of(m.reason)});
    return found;
}

int open_call_leg(const str& call_id, const str& local_tag, const str& remote_tag, int domain_id)
{
    int slot = allocate_call_port(call_id, local_tag);
    if (slot < 0) return slot;
    call_legs.slots[slot].remote_tag = remote_tag;
    call_legs.slots[slot].domain_id = domain_id;
    return slot;
}

int used_call_legs()
{
    int count = 0;
    for (const call_leg_stub& leg : call_legs.slots) count += leg.used ? 1 : 0;
    return count;
}
