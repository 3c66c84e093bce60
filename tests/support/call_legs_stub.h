// Stands in for the call legs and their 512 slots until the call legs land:
// the request router's port functions and the intake's find_port answer
// from these slots, and every hand-over is recorded for the test to read.
#pragma once
#include <string>
#include <vector>

#include "core/string/str.h"
#include "sip/transaction/response_router.h"

struct call_leg_stub {
    bool used = false;
    str call_id;
    str local_tag;
    str remote_tag;
    int domain_id = 0;
    int state_code = 0;
    bool provisional_sent = false;
    bool incoming = false;
    bool browser_link = false;
    str trunk;
    str socket_name;
    str outbound_proxy;
    port_ice_credentials ice;
    // Methods handed to the leg, in order.
    std::vector<std::string> handled;
    // The leg takes no request of its dialog (from a stranger, as it were);
    // the methods it refused, in order.
    bool refuses = false;
    std::vector<std::string> refused;
};

struct call_legs_stub_state {
    call_leg_stub slots[512];
    // allocate_call_port finds no free slot.
    bool full = false;
    // A received INVITE is answered 100 "Trying" through send_packet while
    // the leg's provisional-sent flag is clear, as a call leg does.
    bool answer_invites = false;
    // The DialogHangup messages posted for the control half, read off the
    // link's queue: slot and reason.
    std::vector<std::pair<int, std::string>> hangups() const;
    int next = 0;
};
extern call_legs_stub_state& call_legs;

// Points the router's port functions and the intake's find_port at the
// stand-in, with every slot free.
void install_call_legs_stub();
// Opens a slot as an existing leg (our own outgoing call, or a call in
// progress); its number.
int open_call_leg(const str& call_id, const str& local_tag, const str& remote_tag, int domain_id = 0);
int used_call_legs();
