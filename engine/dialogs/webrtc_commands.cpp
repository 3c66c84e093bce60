// DtlsOutput: element names compared exactly, as the control half writes
// them.
#include "engine/dialogs/webrtc_commands.h"

#include "core/string/str.h"
#include "engine/dialog_key.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/sync/mutex.h"

void soap_wrtc_dtls_output(const dtls_output_command& command)
{
    srv_run_mutex.must_own("soap_wrtc_dtls_output", 0);
    const int slot = lookup_index(command.call_id);
    if (slot < 0) return;
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    const str& type = command.message_type;
    if (type == "send") {
        // The browser's checks came from one family; its handshake
        // answers there.
        udp& socket = port->ice_validated_source.is_ipv6() ? port->rtp_socket6 : port->rtp_socket4;
        socket.send(command.message);
    } else if (type == "keys") {
        const str profile = command.profile.value_or(str());
        const unsigned char* bytes = profile.peek_bytes();
        const int profile_code = profile.length() == 2 ? (bytes[0] << 8 | bytes[1]) : 0;
        port->set_dtls_keys(command.message, profile_code, command.mki.value_or(str()),
                            command.connection_end.value_or(str()));
    }
}
