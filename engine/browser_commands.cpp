// Invite: the browser's SIP handed to the intake with the WebRTC mark.
#include "engine/browser_commands.h"

#include "core/string/str.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_intake.h"

namespace {

// Browsers have no connection of their own to the engine: every text of
// theirs enters under this one key.
const char* const browser_connection_key = "127.0.0.1:12345";

}  // namespace

void soap_wrtc_invite_received(const browser_invite_command& command)
{
    srv_run_mutex.must_own("soap_wrtc_invite_received", 0);
    const str& text = command.text;
    const sip_message message(text);
    ip_port source;
    if (!message.contacts.empty()) {
        const sip_uri& contact = message.contacts.front().addr_spec();
        const str address = parse_ip_address(contact.get_host());
        if (address.length() == 4 || address.length() == 16) source = ip_port(address, contact.get_port().to_int());
    }
    handle_sip_packet(str(browser_connection_key), text, source, str("tls"), true);
}
