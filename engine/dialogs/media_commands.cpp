// Handlers of the play, music, recording, conference and file commands.
#include "engine/dialogs/media_commands.h"

#include "core/string/str.h"
#include "engine/dialog_key.h"
#include "engine/dialogs/media_path_commands.h"
#include "engine/dialogs/recording_leg.h"
#include "media/codecs/audio_thread.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

namespace {

// The port the command's CallID names, when it is in use and still holds
// the leg the proof names.
call_port* named_port(const str& key, const str& proof) REQUIRES(srv_run_mutex)
{
    const int slot = lookup_proven_index(key, proof);
    if (!valid_port_slot(slot)) return nullptr;
    call_port& port = call_ports()[slot];
    return port.empty() ? nullptr : &port;
}

confmix* named_mixer(const str& conference) REQUIRES(srv_run_mutex)
{
    auto mixer = confmixs().find(conference.to_int());
    return mixer == confmixs().end() ? nullptr : &mixer->second;
}

}  // namespace

void soap_set_playfile(const set_playfile_command& command)
{
    srv_run_mutex.must_own("soap_set_playfile", 0);
    for (size_t i = 0; i < command.call_ids.size(); i++) {
        call_port* port =
            named_port(command.call_ids[i], i < command.proofs.size() ? command.proofs[i] : str());
        if (port == nullptr) continue;
        port->set_play_loop(command.loop);
        port->set_play_alert(command.alert);
        port->set_play_file(command.file, command.cache);
        if (command.speed) port->set_playback_speed(command.speed->to_int());
    }
}

void soap_set_playback_speed(const set_playback_speed_command& command)
{
    srv_run_mutex.must_own("soap_set_playback_speed", 0);
    if (call_port* port = named_port(command.call_id, command.proof)) port->set_playback_speed(command.speed);
}

void soap_set_mohfile(const set_moh_file_command& command)
{
    srv_run_mutex.must_own("soap_set_mohfile", 0);
    call_port* port = named_port(command.call_id, command.proof);
    if (port == nullptr) return;
    if (command.file) port->set_moh_file(*command.file);
    if (command.volume) port->set_moh_vol_val(*command.volume);
    else if (command.file && command.file->empty()) port->set_moh_vol_val(0);
    if (command.delta) port->set_moh_vol_delta(*command.delta);
    if (command.destination) port->set_moh_vol_dst(*command.destination);
}

void soap_set_recording(const set_recording_command& command)
{
    srv_run_mutex.must_own("soap_set_recording", 0);
    const str& key = command.call_id;
    const int slot = lookup_proven_index(key, command.proof);
    if (!valid_port_slot(slot)) return;
    call_port& port = call_ports()[slot];
    if (port.empty()) {
        log_add_with_domain(log_category::GENERAL, 8, port.domain,
                            str::sprintf("Call port is empty for call_id %s", str::make_arg(key)));
        return;
    }
    // The announcement ("this call is recorded") reaches both sides of the
    // call, and is not worth a place in the wave-file cache.
    const str& announcement = command.play_file;
    if (!announcement.empty()) {
        port.set_play_file(announcement, false);
        for (int destination : port.destinations)
            if (call_port* other = port.destination_port(destination)) other->set_play_file(announcement, false);
    }
    const str& file = command.file;
    const int duration = command.duration.value_or(0);
    if (names_sip_recorder(file)) {
        start_recording_leg(port, file, duration);
        return;
    }
    port.set_recording(command.id, file, command.compress, duration, command.append);
    start_sending(port);
}

void soap_start_t38(const start_t38_command& command)
{
    srv_run_mutex.must_own("soap_start_t38", 0);
    call_port* port = named_port(command.call_id, command.proof);
    if (port == nullptr) return;
    port->start_t38(command.file);
    // The fax signals go out on the port's sending clock.
    start_sending(*port);
}

void soap_set_mute_recording(const set_mute_recording_command& command)
{
    srv_run_mutex.must_own("soap_set_mute_recording", 0);
    if (call_port* port = named_port(command.call_id, command.proof)) port->set_mute_recording(command.mute);
}

void soap_change_record_filename(const change_record_filename_command& command)
{
    srv_run_mutex.must_own("soap_change_record_filename", 0);
    if (call_port* port = named_port(command.call_id, command.proof)) port->change_record_filename(command.id, command.file);
}

void soap_fax_detection(const fax_detection_command& command)
{
    srv_run_mutex.must_own("soap_fax_detection", 0);
    const int slot = lookup_proven_index(command.call_id, command.proof);
    if (valid_port_slot(slot)) call_ports()[slot].set_fax_detection(command.fax);
}

void soap_send_reinvite(const send_reinvite_command& command)
{
    srv_run_mutex.must_own("soap_send_reinvite", 0);
    call_port* port = named_port(command.call_id, command.proof);
    if (port == nullptr || !port->can_reinvite()) return;
    port->update_codec_hint();
    port->reinvite();
}

void soap_delete_file(const delete_file_command& command)
{
    srv_run_mutex.must_own("soap_delete_file", 0);
    delete_something(command.name, command.cache_only);
}

void soap_conf_mute(const conf_mute_command& command)
{
    srv_run_mutex.must_own("soap_conf_mute", 0);
    if (confmix* mixer = named_mixer(command.conference)) mixer->mute(command.mute);
}

void soap_play_conference_annoucement(const play_conference_announcement_command& command)
{
    srv_run_mutex.must_own("soap_play_conference_annoucement", 0);
    if (confmix* mixer = named_mixer(command.conference)) mixer->play_announcement(command.file);
}
