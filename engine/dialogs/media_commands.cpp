// Handlers of the play, music, recording, conference and file commands.
#include "engine/dialogs/media_commands.h"

#include "core/string/str.h"
#include "core/xml/link_fields.h"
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

bool true_any_case(const link_fields& fields, const char* name)
{
    return fields.text(name).equals_nocase("true");
}

// The port the command's CallID names, when it is in use.
call_port* named_port(const str& key) REQUIRES(srv_run_mutex)
{
    const int slot = lookup_index(key);
    if (!valid_port_slot(slot)) return nullptr;
    call_port& port = call_ports()[slot];
    return port.empty() ? nullptr : &port;
}

confmix* named_mixer(const link_fields& fields) REQUIRES(srv_run_mutex)
{
    auto mixer = confmixs().find(fields.signed_number("Conference", 0));
    return mixer == confmixs().end() ? nullptr : &mixer->second;
}

}  // namespace

void soap_set_playfile(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_playfile", 0);
    const link_fields fields(inner_text);
    for (const str& key : all_values(inner_text, "CallID")) {
        call_port* port = named_port(key);
        if (port == nullptr) continue;
        port->set_play_loop(true_any_case(fields, "PlayLoop"));
        port->set_play_alert(true_any_case(fields, "PlayAlert"));
        port->set_play_file(fields.text("PlayFile"), true_any_case(fields, "Cache"));
        if (fields.has("Speed")) port->set_playback_speed(fields.signed_number("Speed", 1));
    }
}

void soap_set_playback_speed(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_playback_speed", 0);
    const link_fields fields(inner_text);
    if (call_port* port = named_port(fields.text("CallID"))) port->set_playback_speed(fields.signed_number("Speed", 1));
}

void soap_set_mohfile(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_mohfile", 0);
    const link_fields fields(inner_text);
    call_port* port = named_port(fields.text("CallID"));
    if (port == nullptr) return;
    const bool has_file = fields.has("MOHFile");
    const str source = fields.text("MOHFile");
    if (has_file) port->set_moh_file(source);
    if (fields.has("MOHVolume")) port->set_moh_vol_val(fields.signed_number("MOHVolume", 0));
    else if (has_file && source.empty()) port->set_moh_vol_val(0);
    if (fields.has("MOHDelta")) port->set_moh_vol_delta(fields.signed_number("MOHDelta", 0));
    if (fields.has("MOHDestination")) port->set_moh_vol_dst(fields.signed_number("MOHDestination", 0));
}

void soap_set_recording(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_recording", 0);
    const link_fields fields(inner_text);
    const str key = fields.text("CallID");
    const int slot = lookup_index(key);
    if (!valid_port_slot(slot)) return;
    call_port& port = call_ports()[slot];
    if (port.empty()) {
        log_add_with_domain(log_category::GENERAL, 8, port.domain,
                            str::sprintf("Call port is empty for call_id %s", str::make_arg(key)));
        return;
    }
    // The announcement ("this call is recorded") reaches both sides of the
    // call, and is not worth a place in the wave-file cache.
    const str announcement = fields.text("PlayFile");
    if (!announcement.empty()) {
        port.set_play_file(announcement, false);
        for (int destination : port.destinations)
            if (call_port* other = port.destination_port(destination)) other->set_play_file(announcement, false);
    }
    const str file = fields.text("RecordFile");
    if (names_sip_recorder(file)) {
        start_recording_leg(port, file, fields.signed_number("Duration", 0));
        return;
    }
    port.set_recording(fields.text("ID"), file, true_any_case(fields, "RecordCompress"),
                       fields.signed_number("Duration", 0), true_any_case(fields, "Append"));
    start_sending(port);
}

void soap_start_t38(const str& inner_text)
{
    srv_run_mutex.must_own("soap_start_t38", 0);
    const link_fields fields(inner_text);
    call_port* port = named_port(fields.text("CallID"));
    if (port == nullptr) return;
    port->start_t38(fields.text("RecordFile"));
    // The fax signals go out on the port's sending clock.
    start_sending(*port);
}

void soap_set_mute_recording(const str& inner_text)
{
    srv_run_mutex.must_own("soap_set_mute_recording", 0);
    const link_fields fields(inner_text);
    if (call_port* port = named_port(fields.text("CallID"))) port->set_mute_recording(true_any_case(fields, "Mute"));
}

void soap_change_record_filename(const str& inner_text)
{
    srv_run_mutex.must_own("soap_change_record_filename", 0);
    const link_fields fields(inner_text);
    if (call_port* port = named_port(fields.text("CallID")))
        port->change_record_filename(fields.text("ID"), fields.text("RecordFile"));
}

void soap_fax_detection(const str& inner_text)
{
    srv_run_mutex.must_own("soap_fax_detection", 0);
    const link_fields fields(inner_text);
    const int slot = lookup_index(fields.text("CallID"));
    if (valid_port_slot(slot)) call_ports()[slot].set_fax_detection(fields.text("Fax") == "true");
}

void soap_send_reinvite(const str& inner_text)
{
    srv_run_mutex.must_own("soap_send_reinvite", 0);
    const link_fields fields(inner_text);
    call_port* port = named_port(fields.text("CallID"));
    if (port == nullptr || !port->can_reinvite()) return;
    port->update_codec_hint();
    port->reinvite();
}

void soap_delete_file(const str& inner_text)
{
    srv_run_mutex.must_own("soap_delete_file", 0);
    const link_fields fields(inner_text);
    delete_something(fields.text("Name"), fields.text("Cache") == "true");
}

void soap_conf_mute(const str& inner_text)
{
    srv_run_mutex.must_own("soap_conf_mute", 0);
    const link_fields fields(inner_text);
    if (confmix* mixer = named_mixer(fields)) mixer->mute(fields.text("Mute") == "true");
}

void soap_play_conference_annoucement(const str& inner_text)
{
    srv_run_mutex.must_own("soap_play_conference_annoucement", 0);
    const link_fields fields(inner_text);
    if (confmix* mixer = named_mixer(fields)) mixer->play_announcement(fields.text("Name"));
}
