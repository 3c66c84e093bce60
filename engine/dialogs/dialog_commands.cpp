// Handlers of the per-leg commands. A key that names no port in use makes a
// handler do nothing (lookup_index has logged a key that names no slot);
// SetDialogState alone answers for a port that has gone.
#include "engine/dialogs/dialog_commands.h"

#include <list>

#include "core/string/str.h"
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

call_port* port_of(const str& key, const str& proof = str()) REQUIRES(srv_run_mutex)
{
    const int slot = lookup_proven_index(key, proof);
    return slot < 0 ? nullptr : port_in_use(slot);
}

void log_general_5(const char* format, const str& key)
{
    if (log_enabled(log_category::GENERAL, 5))
        log_add_message(log_category::GENERAL, 5, 0, str::sprintf(format, str::make_arg(key)), empty_str);
}

}  // namespace

void soap_dialog_policy_set(const set_dialog_policy_command& command)
{
    srv_run_mutex.must_own("soap_dialog_policy_set", 0);
    call_port* port = port_of(command.call_id);
    if (port == nullptr) return;
    port->trusted = command.trusted;
    port->realm = command.realm;
    port->username = command.user;
    port->password = command.password;
    port->challenge_cancel = command.challenge_cancel;
    port->challenge_bye = command.challenge_bye;
    port->challenge_other = command.challenge_other;
    port->policy_set = true;
    // A refusal carries no credentials; read as a policy it would let the
    // caller in wherever empty passwords are allowed.
    port->policy_refused = !command.found;
    if (!command.trunk) port->set_trunk(str());
    port->domain = command.domain;
    set_max_call_duration(*port, command.duration);
    std::list<sip_message> held;
    held.swap(port->queued_requests);
    for (sip_message& request : held) {
        // A request may end the leg and free the port.
        if (port->empty()) break;
        port->handle_request(request);
    }
}

void soap_dialog_state_set(const set_dialog_state_command& command)
{
    srv_run_mutex.must_own("soap_dialog_state_set", 0);
    const str& key = command.call_id;
    const int code = command.code;
    bool taken = false;
    const int slot = lookup_proven_index(key, command.proof, &taken);
    // The slot holds another call now: its leg is not this command's.
    if (taken) return;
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
    set_max_call_duration(port, command.duration.value_or(default_state_duration));
    port.dialog_state_set = true;
    port.set_play_file(command.play_file, command.cache);
    port.set_conference(command.conference.to_int());
    port.set_play_loop(command.play_loop);
    port.set_play_alert(command.play_alert);
    if (!command.ring_180.empty()) port.set_ring_180(command.ring_180.equals_nocase("true"));
    if (!command.picture.empty()) port.set_picture(command.picture);
    port.set_state_code(code, command.reason);
    // The state code may have ended the leg and freed its port.
    if (port.empty()) return;
    port.set_conf_moderator(command.moderator);
    start_sending(port);
}

void soap_set_codecs(const set_codecs_command& command)
{
    srv_run_mutex.must_own("soap_set_codecs", 0);
    call_port* port = port_of(command.call_id, command.proof);
    if (port == nullptr) return;
    port->set_codec_preference(command.codecs, command.codec_lock, command.dtmf_mode);
}

void soap_dialog_cid_set(const set_dialog_cid_command& command)
{
    srv_run_mutex.must_own("soap_dialog_cid_set", 0);
    call_port* port = port_of(command.call_id, command.proof);
    if (port == nullptr) return;
    port->send_cid(command.caller_id);
}

void soap_set_dialog_credentials(const set_dialog_credentials_command& command)
{
    srv_run_mutex.must_own("soap_set_dialog_credentials", 0);
    call_port* port = port_of(command.call_id);
    if (port == nullptr) return;
    // The leg's own requests answer challenges with the auth pair; a peer
    // that the leg challenges must present the other.
    port->username = port->auth_user = command.user;
    port->password = port->auth_password = command.password;
}
