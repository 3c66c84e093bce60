// What a port plays, records and hears on hold, as the control half's
// commands set it: the play list, the music-on-hold source, the port's
// recordings and the codec hint before a re-INVITE. Each change that may
// alter the media path re-decides pass-through. srv_run_mutex held.
#include "media/audio/wav_format.h"
#include "media/ports/call_port.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_sending.h"
#include "media/ports/rtp_thread.h"

void call_port::set_play_file(const str& list, bool cache)
{
    // Repeating a command must not restart the prompt.
    if (list == play_list_text) return;
    player.close();
    play_cache = cache;
    play_list.clear();
    for (int n = 0;; n++) {
        const str name = list.word(n, str(" "));
        if (name.empty()) break;
        play_list.push_back(name);
    }
    play_failed = false;
    if (!play_list.empty()) {
        player.open(play_list.front(), play_cache);
        play_list.erase(play_list.begin());
        play_failed = !player.is_open();
    }
    play_list_text = list;
    // A prompt after keys pressed before any join answers them: they were
    // a menu's.
    if (!list.empty()) info_digits_unrouted.clear();
    determine_pt_mode(*this);
}

void call_port::set_moh_file(const str& source)
{
    if (source == moh_name) return;
    moh_name = source;
    if (source.empty()) {
        moh.close();
    } else {
        moh.open(source);
        info_digits_unrouted.clear();
    }
    music_sockets_changed();
    determine_pt_mode(*this);
    start_sending(*this);
}

void call_port::set_recording(const str& id, const str& file, bool compress, int duration, bool append)
{
    if (file.empty()) {
        auto entry = records.find(id);
        if (entry != records.end()) {
            entry->second.record_writer.close();
            records.erase(entry);
        }
    } else {
        record_entry& entry = records[id];
        entry.record_compress = compress;
        entry.record_duration = duration;
        entry.record_file = file;
        entry.record_append = append;
        entry.record_writer.open(file, compress ? wav_format::gsm : wav_format::ulaw, duration, append);
    }
    determine_pt_mode(*this);
}

void call_port::change_record_filename(const str& id, const str& name)
{
    auto entry = records.find(id);
    if (entry != records.end()) entry->second.record_writer.set_new_file(name);
}

void call_port::update_codec_hint()
{
    if (destinations.size() == 1) set_codec_hint(*destinations.begin());
    else codec_hint = -1;
}
