// DtlsOutput: element names compared exactly, as the control half writes
// them.
#include "engine/dialogs/webrtc_commands.h"

#include "core/string/str.h"
#include "core/xml/link_fields.h"
#include "engine/dialog_key.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/sync/mutex.h"

void soap_wrtc_dtls_output(const str& inner_text)
{
    srv_run_mutex.must_own("soap_wrtc_dtls_output", 0);
    const link_fields fields(inner_text);
    const int slot = lookup_index(fields.text("Call-Id"));
    if (slot < 0) return;
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    const str type = fields.text("Message-Type");
    if (type == "send") {
        port->rtp_socket4.send(fields.text("Message"));
    } else if (type == "keys") {
        const str profile = fields.text("Profile");
        const unsigned char* bytes = profile.peek_bytes();
        const int profile_code = profile.length() == 2 ? (bytes[0] << 8 | bytes[1]) : 0;
        port->set_dtls_keys(fields.text("Message"), profile_code, fields.text("Mki"), fields.text("Connection-End"));
    }
}
