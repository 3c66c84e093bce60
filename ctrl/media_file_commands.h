// The commands with which call features record a leg, rename a running
// recording, play a file to one leg and send it an advice of charge.
// Builders decide nothing and post one command each; run with
// ctrl_run_mutex held, since play lists are resolved by the call's languages.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// SetRecording: starts the recording of that id into the file, or stops it
// when the file is empty; the play file (a prompt list) is played to the leg
// as the recording starts. The length limit comes from setting 177.
void send_set_recording(const str& call_id, const str& recording_id, const str& file, bool compress, bool append,
                        const str& play_file) REQUIRES(ctrl_run_mutex);
// ChangeRecordFilename: the name a running recording ends up under.
void send_change_record_filename(const str& call_id, const str& recording_id, const str& file);
// SetPlayfile for one leg; speed 0 leaves the playback speed alone.
void send_set_playfile(const str& call_id, const str& file, bool cache, bool loop, int speed)
    REQUIRES(ctrl_run_mutex);
// SendAOC: the advice-of-charge body for the leg's peer.
void send_aoc(const str& call_id, const str& body);
