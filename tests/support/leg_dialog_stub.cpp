#include "tests/support/leg_dialog_stub.h"

#include "media/ports/call_port.h"

leg_dialog_stub_state& leg_dialog = *new leg_dialog_stub_state;

void call_port::send_invite_response(int status, const str& reason)
{
    leg_dialog.invite_responses.push_back({index, status, reason, false, sdp()});
}

void call_port::send_invite_response(int status, const str& reason, const sdp& description)
{
    leg_dialog.invite_responses.push_back({index, status, reason, true, description});
}

void call_port::send_request(sip_message& request)
{
    leg_dialog.requests.emplace_back(index, request);
}

void call_port::set_response_contact(sip_message& response, const sip_message&)
{
    response.contacts.clear();
}

void call_port::hangup(const str& reason)
{
    leg_dialog.hangups.emplace_back(index, std::string(reason.get_chars(), size_t(reason.length())));
}
