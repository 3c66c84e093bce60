// The commands with which call features join, mute, monitor and record the
// media of their legs. Builders decide nothing, read no table but the prompt
// languages, and post one command each; the engine drops a command for a
// leg it has released without a word back.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// "pcap/YYYYMMDD/HHMM" of the time given in the system's time zone (setting
// 205); the engine adds the slot and ".pcap".
str pcap_folder_and_minute(int64_t unix_time);

// SetPcap: on starts a capture of the leg's port named after the current
// minute; off stops it.
void send_set_pcap(const str& leg_key, bool on) REQUIRES(ctrl_run_mutex);
// DeleteCallPort: frees the port in that slot while it still holds the leg
// of that SIP Call-ID (a page or a timer may name a slot whose call ended).
void send_delete_call_port(int slot, const str& call_id);
void send_call_mute(const str& leg_key, bool mute) REQUIRES(ctrl_run_mutex);
void send_conf_mute(const str& conference, bool mute);
// PlayConferenceAnnoucement: the list is resolved for the leg of the
// conference view.
void send_play_conference_announcement(const str& view_key, const str& conference, const str& prompts)
    REQUIRES(ctrl_run_mutex);
// ChangeRTPDest: the leg also sends its audio into the leg added.
void send_change_rtp_dest(const str& leg_key, const str& added_key) REQUIRES(ctrl_run_mutex);
// ClearRTPDest: the leg sends into no other leg any more.
void send_clear_rtp_dest(const str& leg_key) REQUIRES(ctrl_run_mutex);
// ConnectCalls: the two legs hear each other.
void send_connect_calls(const str& first_key, const str& second_key) REQUIRES(ctrl_run_mutex);
// The source SetMohFile carries before resolution: "file:NAME" loses its
// "file" part, and a NAME without a folder is put under "$m/".
str normalised_moh_source(const str& source);
// SetMohFile: music on hold for the leg. A source "file:NAME" plays NAME
// from the hold-music folder; an empty source stops it. Destination and
// delta say where the music goes and how its level moves.
void send_set_moh_file(const str& leg_key, const str& source, int destination, int delta) REQUIRES(ctrl_run_mutex);
// SetListener: legs that hear the leg's audio; an empty text adds or takes
// away none.
void send_set_listener(const str& leg_key, const str& add, const str& remove) REQUIRES(ctrl_run_mutex);
