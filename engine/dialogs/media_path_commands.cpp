// Handlers of the media path commands. Flags here count only as the exact
// text "true".
#include "engine/dialogs/media_path_commands.h"

#include <set>
#include <vector>

#include "core/string/str.h"
#include "engine/dialog_key.h"
#include "server/engine_messages.h"
#include "media/codecs/audio_thread.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/leg_slot.h"

namespace {

void log_media_5(const call_port& port, int slot, const str& text)
{
    const str line = str::sprintf("Port %d: %s", str::make_arg(slot), str::make_arg(text));
    log_add_with_domain(log_category::MEDIA, 5, port.domain, line);
}

}  // namespace

void soap_connect_calls(const connect_calls_command& command)
{
    srv_run_mutex.must_own("soap_connect_calls", 0);
    std::set<int> joined;
    for (size_t i = 0; i < command.call_ids.size(); i++) {
        const str& key = command.call_ids[i];
        const int slot = lookup_proven_index(key, i < command.proofs.size() ? command.proofs[i] : str());
        if (slot < 0) {
            // Joining only the sides that exist would leave one of them
            // sending into nothing, in silence, with nobody told.
            if (log_enabled(log_category::MEDIA, 2))
                log_add_message(log_category::MEDIA, 2, 0,
                                str::sprintf("ConnectCalls: %s names no port, nothing joined", str::make_arg(key)),
                                empty_str);
            return;
        }
        const call_port& port = call_ports()[slot];
        if (port.empty()) {
            log_media_5(port, slot, str("Call already disconnected"));
            return;
        }
        joined.insert(slot);
    }
    for (int slot : joined) {
        std::set<int> others = joined;
        others.erase(slot);
        call_port& port = call_ports()[slot];
        set_rtp_dest(port, others);
        start_sending(port);
    }
    for (int slot : joined) determine_pt_mode(call_ports()[slot]);
}

void soap_change_rtp_dest(const change_rtp_dest_command& command)
{
    srv_run_mutex.must_own("soap_change_rtp_dest", 0);
    const int slot = lookup_proven_index(command.call_id, command.proof);
    if (slot < 0) return;
    call_port& port = call_ports()[slot];
    // Every Add before every Sub, whatever their order in the text. A
    // destination that no longer holds its call is not added; taking one
    // away needs no proof, since sending into another call is what it ends.
    const auto proof_at = [](const std::vector<str>& proofs, size_t i) { return i < proofs.size() ? proofs[i] : str(); };
    for (size_t i = 0; i < command.add.size(); i++)
        port.add_destination(lookup_proven_index(command.add[i], proof_at(command.add_proofs, i)));
    for (const str& key : command.sub) port.remove_destination(lookup_index(key));
    determine_pt_mode(port);
    start_sending(port);
}

void soap_clear_rtp_dest(const clear_rtp_dest_command& command)
{
    srv_run_mutex.must_own("soap_clear_rtp_dest", 0);
    const int slot = lookup_proven_index(command.call_id, command.proof);
    if (slot < 0) return;
    call_port& port = call_ports()[slot];
    const std::set<int> destinations = port.destinations;
    for (int destination : destinations) port.remove_destination(destination);
}

void soap_call_mute(const call_mute_command& command)
{
    srv_run_mutex.must_own("soap_call_mute", 0);
    const int slot = lookup_proven_index(command.call_id, command.proof);
    if (slot < 0) return;
    call_ports()[slot].mute(command.mute);
}

void set_port_capture(call_port& port, const str& base)
{
    if (port.capture.is_active()) {
        // A running capture keeps its file until it is stopped.
        if (base.empty()) port.capture.close();
        return;
    }
    if (base.empty()) return;
    if (!audio_path_allowed(base)) {
        if (log_enabled(log_category::MEDIA, 2))
            log_add_message(log_category::MEDIA, 2, 0,
                            str::sprintf("Port %d: capture name %s refused", str::make_arg(port.index),
                                         str::make_arg(base)),
                            empty_str);
        return;
    }
    port.capture.set_file(str::sprintf("%s-%04x.pcap", str::make_arg(base), str::make_arg(port.index)));
}

void soap_set_pcap(const set_pcap_command& command)
{
    srv_run_mutex.must_own("soap_set_pcap", 0);
    const int slot = lookup_proven_index(command.call_id, command.proof);
    if (slot < 0) return;
    call_port& port = call_ports()[slot];
    // A free slot has no index of its own to name the file by.
    if (port.empty()) return;
    set_port_capture(port, command.pcap);
}

void soap_delete_callport(const delete_call_port_command& command)
{
    srv_run_mutex.must_own("soap_delete_callport", 0);
    const int slot = command.slot;
    if (slot < 0 || !valid_port_slot(slot)) return;
    // A page left open or a timer of an ended call names the slot with the
    // call it showed; the slot's next call is not that one.
    if (!command.proof.empty() && !slot_holds_call(slot, command.proof)) {
        if (log_enabled(log_category::MEDIA, 3))
            log_add_message(log_category::MEDIA, 3, 0,
                            str::sprintf("Port %d: no longer holds call %s, not cleared", str::make_arg(slot),
                                         str::make_arg(command.proof)),
                            empty_str);
        return;
    }
    call_port* port = port_in_use(slot);
    // The slot is about to carry other calls; the control half must not
    // read its DialogEND as the end of a leg it still thinks alive.
    if (port != nullptr) {
        const str reason = port->get_disconnect_reason();
        post_dialog_hangup(slot, reason.empty() ? str("bye") : reason, port->get_hangup_report());
    }
    erase_call_port(slot);
}
