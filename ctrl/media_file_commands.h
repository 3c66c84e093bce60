// The commands with which call features play prompt lists into calls,
// record calls, change playback speed, detect and receive faxes and delete
// audio files; and the engine's report that a file it wrote is complete.
// Builders decide nothing and post one command each; prompt lists are
// resolved for the call they are sent to. ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// SetRecording: the recording ID names the recording within the call
// ("tape", "record", "mailbox", ...); an empty file name stops it. The
// longest recording (setting max_rec_duration) goes with a file name when it is above 0.
void send_set_recording(const str& call_key, const str& id, const str& file, bool compress, bool append,
                        const str& prompts) REQUIRES(ctrl_run_mutex);
void send_set_mute_recording(const str& call_key, bool mute) REQUIRES(ctrl_run_mutex);
// ChangeRecordFilename: the running recording's file ends up under the new
// name once it is closed.
void send_change_record_filename(const str& call_key, const str& id, const str& file) REQUIRES(ctrl_run_mutex);
void send_fax_detection(const str& call_key, bool on) REQUIRES(ctrl_run_mutex);
// SetPlayfile for one call; the engine reports the end of the list
// (DialogEOF). Speed is a decimal text or empty.
void send_set_playfile(const str& call_key, const str& prompts, bool cache, bool loop, const str& speed)
    REQUIRES(ctrl_run_mutex);
// SetPlayfile for several calls at once (paging), the list resolved by the
// system's languages, since it names no one leg.
void send_set_playfile_list(const std::vector<str>& call_keys, const str& prompts, bool cache, bool loop, bool alert)
    REQUIRES(ctrl_run_mutex);
// 1 normal, 0 pause, above 1 faster, negative backwards.
void send_set_playback_speed(const str& call_key, int speed) REQUIRES(ctrl_run_mutex);
void send_start_t38(const str& call_key, const str& document) REQUIRES(ctrl_run_mutex);
// DeleteFile: cache_only leaves the file and drops only the engine's
// cached copy of it.
void send_delete_file(const str& file, bool cache_only);

// Where a written file goes: the owner of recordings, voicemail, faxes and
// captures decides by its name what it was. Installed by the start-up
// wiring; while missing, the report is logged and dropped.
struct written_file_duties {
    void (*handle_written_file)(const str& message, const str& file) = nullptr;
};
extern written_file_duties written_file_hooks;

// FileWritten: Message (empty, or a fax's page count) and File, in either
// order, each empty when missing.
void soap_file_written(const file_written_message& message) REQUIRES(ctrl_run_mutex);
