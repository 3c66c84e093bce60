// Stands in for the dialog core of the call legs (responses to the peer's
// INVITE, the requests a leg sends, the Contact of a response and the
// hang-up) until it lands in sip/legs: every call is recorded for the test
// to read, and nothing goes on the network.
#pragma once
#include <string>
#include <vector>

#include "core/string/str.h"
#include "sip/message/sdp.h"
#include "sip/message/sip_message.h"

struct leg_dialog_stub_state {
    struct invite_response {
        int slot = -1;
        int status = 0;
        str reason;
        bool has_sdp = false;
        sdp description;
    };
    std::vector<invite_response> invite_responses;
    // Requests handed to call_port::send_request, with the slot.
    std::vector<std::pair<int, sip_message>> requests;
    // Hang-ups: slot and reason.
    std::vector<std::pair<int, std::string>> hangups;

    void clear()
    {
        invite_responses.clear();
        requests.clear();
        hangups.clear();
    }
};
extern leg_dialog_stub_state& leg_dialog;
