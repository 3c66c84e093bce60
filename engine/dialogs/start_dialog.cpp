// The StartDialog handler: allocation, preparation and the two forms.
#include "engine/dialogs/start_dialog.h"

#include <vector>

#include "core/string/str.h"
#include "core/text/random.h"
#include "engine/dialogs/media_path_commands.h"
#include "server/engine_messages.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/branch_tag.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_message.h"

namespace {

const str blanks(" \t\r\n");

// A slot number written as such; any other text names no port (reading it
// as 0 would tie the call to whatever leg holds slot 0).
int other_side_slot(const str& text)
{
    const str value = text.trim(blanks);
    if (!value.is_number()) return -1;
    const int slot = value.to_int();
    return valid_port_slot(slot) ? slot : -1;
}

from_to_spec party(const str& text) { return dialog_party(from_to_spec(text)); }

void start_sip_form(call_port& port, const start_dialog_command& command, const str& tag) REQUIRES(srv_run_mutex)
{
    std::vector<from_to_spec> routes;
    split_name_addr_list(routes, command.uri);
    // Nothing to call: the port waits, without SIP, for the control half.
    if (routes.empty()) return;
    port.from = party(command.from);
    port.from.set_tag(tag);
    port.to = party(command.to);
    port.ppi = command.ppi;
    port.pai = command.pai;
    port.rpi = command.rpi;
    port.privacy = command.privacy;
    port.pcv = command.pcv;
    port.user_headers = command.user_header;
    port.set_initial_route(routes, command.outbound_proxy, command.registration);
    port.set_state_code(100, str("Trying"));
    start_sending(port);
}

void start_media_form(call_port& port, const start_dialog_command& command, const str& destination) REQUIRES(srv_run_mutex)
{
    // Only "ip" in this case: anything else sends nothing.
    if (destination.field(0, ':') != "ip") return;
    const str rest = destination.fields_from(1, ':');
    const str address = parse_ip_address(get_host_part(rest));
    const str port_part = get_port_part(rest);
    const int rtp_port = port_part.field(0, ':').to_int();
    const int payload_type = port_part.field(1, ':').to_int();
    port.set_sdp_dest(ip_port(address, rtp_port));
    port.set_codec(default_codec(payload_type));
    port.clear_srtp();
    port.use_mc_ports();
    port.set_sdes(command.to);
    start_sending(port);
    int audit = srv_read_registry(setting::timeout_conference).to_int();
    if (audit < min_audit_seconds) audit = min_audit_seconds;
    set_rtp_timeout(port, audit);
}

}  // namespace

from_to_spec dialog_party(const from_to_spec& given)
{
    from_to_spec taken(given.addr_spec());
    if (!given.display_name().empty()) taken.set_display_name(given.display_name());
    return taken;
}

void log_no_slot(const str& call_id, int domain)
{
    const str text = str::sprintf("Cannot allocate Call-ID %s", str::make_arg(call_id));
    log_add_with_domain(log_category::GENERAL, 5, domain, text);
}

void soap_start_dialog_set(const start_dialog_command& command)
{
    srv_run_mutex.must_own("soap_start_dialog_set", 0);
    const str& call_id = command.call_id;
    const int domain = command.domain;

    const str tag = new_tag();
    const int slot = allocate_call_port(call_id, tag);
    if (!valid_port_slot(slot)) {
        log_no_slot(call_id, domain);
        // The control half holds a leg for this Call-ID that no port will
        // ever name: it hears the refusal an INVITE finding no free port
        // gets, or the leg and its call would wait for ever.
        post_dialog_refusal(call_id, 503, str("Temporarily Unavailable"));
        return;
    }
    post_update_cid(call_id, str(slot, 1));

    call_port& port = call_ports()[slot];
    port.init(call_id);
    set_max_call_duration(port, command.duration.value_or(0));
    port.domain = domain;
    port.dialog_state_set = true;
    port.set_play_file(str(), false);
    port.set_conference(0);
    port.set_play_loop(false);
    port.set_play_alert(false);
    const str& trunk = command.trunk;
    port.set_trunk(trunk);
    port.set_savp(command.secure);
    if (!command.alert_info.empty()) port.set_alert_info(command.alert_info);
    port.set_diversion(command.diversion);
    port.set_picture(command.picture);
    port.set_codec_preference(command.codecs, command.codec_lock, command.dtmf_mode);
    if (command.other_side) {
        const int other = other_side_slot(*command.other_side);
        if (other >= 0) {
            port.set_codec_hint(other);
            const call_port* other_port = port_in_use(other);
            // A call from one trunk to another: the carrier may relate the
            // two. Through DISA the caller is no party of the new call.
            if (!trunk.empty() && other_port != nullptr && !other_port->trunk_name.empty() && !command.disa)
                port.set_related(other_port->call_id);
        }
    }
    port.username = port.auth_user = command.user;
    port.password = port.auth_password = command.password;
    port.accept_redirect = command.accept_redirect;
    port.max_forwards = command.max_forwards.value_or(70);
    if (command.pcap) set_port_capture(port, *command.pcap);

    const str& destination = command.media_destination;
    if (destination.empty()) start_sip_form(port, command, tag);
    else start_media_form(port, command, destination);
}
