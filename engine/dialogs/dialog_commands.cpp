// Handlers of the per-leg commands. A key that names no port in use makes a
// handler do nothing (lookup_index has logged a key that names no slot);
// SetDialogState alone answers for a port that has gone.
#include "engine/dialogs/dialog_commands.h"

#include <list>

#include "core/string/str.h"
#include "core/xml/link_fields.h"
#include "engine/dialog_key.h"
#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"

namespace {

// Flags of these commands are true for "true" in any case.
bool flag(const link_fields& fields, const char* name)
{
    return fields.text(name).equals_nocase("true");
}

call_port* port_of(const link_fields& fields) REQUIRES(srv_run_mutex)
{
    const int slot = lookup_index(fields.text("CallID"));
    return slot < 0 ? nullptr : port_in_use(slot);
}

void log_general_5(const char* format, const str& key)
{
    if (log_enabled(log_category::GENERAL, 5))
        log_add_message(log_category::GENERAL, 5, 0, str::sprintf(format, str::make_arg(key)), empty_str);
}

}  // namespace

void soap_dialog_policy_set(const str& inner_text)
{
    srv_run_mutex.must_own("soap_dialog_policy_set", 0);
    const link_fields fields(inner_text);
    call_port* port = port_of(fields);
    if (port == nullptr) return;
    port->trusted = fields.text("Trusted");
    port->realm = fields.text("Realm");
    port->username = fields.text("Username");
    port->password = fields.text("Password");
    port->challenge_cancel = flag(fields, "ChallengeCancel");
    port->challenge_bye = flag(fields, "ChallengeBye");
    port->challenge_other = flag(fields, "ChallengeOther");
    port->policy_set = true;
    // A refusal carries no credentials; read as a policy it would let the
    // caller in wherever empty passwords are allowed.
    port->policy_refused = fields.text("Found") != "true";
    if (!flag(fields, "Trunk")) port->set_trunk(str());
    port->domain = fields.signed_number("Domain", 0);
    set_max_call_duration(*port, fields.signed_number("Duration", 0));
    std::list<sip_message> held;
    held.swap(port->queued_requests);
    for (sip_message& request : held) {
        // A request may end the leg and free the port.
        if (port->empty()) break;
        port->handle_request(request);
    }
}

void soap_dialog_state_set(const str& inner_text)
{
    srv_run_mutex.must_own("soap_dialog_state_set", 0);
    const link_fields fields(inner_text);
    const str key = fields.text("CallID");
    const int code = fields.signed_number("StateCode", 0);
    const int slot = lookup_index(key);
    if (slot < 0) {
        if (code < 300) {
            log_general_5("Not setting dialog state of non-existing call port (call-id=%s)", key);
        } else if (code > 399) {
            log_general_5("Cannot terminate non-existing call port (call-id=%s)", key);
            // The control half still holds a leg for this key.
            post_dialog_hangup_for_key(key, str("nomedia"));
        }
        return;
    }
    call_port& port = call_ports()[slot];
    if (!port.is_sip()) {
        if (code > 299) {
            post_dialog_hangup(slot, str("bye"), str());
            erase_call_port(slot);
        }
        return;
    }
    if (port.empty()) port.init(key);
    set_max_call_duration(port, fields.signed_number("Duration", default_state_duration));
    port.dialog_state_set = true;
    port.set_play_file(fields.text("PlayFile"), flag(fields, "Cache"));
    port.set_conference(fields.signed_number("ConfDest", 0));
    port.set_play_loop(flag(fields, "PlayLoop"));
    port.set_play_alert(flag(fields, "PlayAlert"));
    if (!fields.text("Ring180").empty()) port.set_ring_180(flag(fields, "Ring180"));
    const str picture = fields.text("Picture");
    if (!picture.empty()) port.set_picture(picture);
    port.set_state_code(code, fields.text("StateReason"));
    // The state code may have ended the leg and freed its port.
    if (port.empty()) return;
    port.set_conf_moderator(flag(fields, "Moderator"));
    start_sending(port);
}

void soap_set_codecs(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_codecs", 0);
    const link_fields fields(inner_text);
    call_port* port = port_of(fields);
    if (port == nullptr) return;
    port->set_codec_preference(fields.text("Codec"), flag(fields, "CodecLock"), fields.text("DtmfMode"));
}

void soap_dialog_cid_set(const str& inner_text)
{
    srv_run_mutex.must_own("soap_dialog_cid_set", 0);
    const link_fields fields(inner_text);
    call_port* port = port_of(fields);
    if (port == nullptr) return;
    port->send_cid(fields.text("CallerId"));
}

void soap_set_dialog_credentials(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_dialog_credentials", 0);
    const link_fields fields(inner_text);
    call_port* port = port_of(fields);
    if (port == nullptr) return;
    // The leg's own requests answer challenges with the auth pair; a peer
    // that the leg challenges must present the other.
    port->username = port->auth_user = fields.text("Username");
    port->password = port->auth_password = fields.text("Password");
}
