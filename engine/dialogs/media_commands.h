// The control half's commands about what ports play, record and hear on
// hold, their conference mixers, re-INVITEs after a partner changed and the
// deletion of audio files. Each handler takes its command read by the
// link's table and runs on the engine timer thread with srv_run_mutex held; a CallID that names no port in use ends it without effect.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// SetPlayfile: for each CallID, loop and alert flags ("true" in any case),
// the play list with its Cache flag, and a Speed when given.
void soap_set_playfile(const set_playfile_command& command) REQUIRES(srv_run_mutex);
void soap_set_playback_speed(const set_playback_speed_command& command) REQUIRES(srv_run_mutex);
// SetMohFile: the source when MOHFile is present; MOHVolume sets the gain,
// and without it an empty MOHFile silences the music; MOHDelta and
// MOHDestination set the ramp.
void soap_set_mohfile(const set_moh_file_command& command) REQUIRES(srv_run_mutex);
// SetRecording on the port of the CallID: starts (RecordFile) or stops
// (empty RecordFile) the recording of the ID; PlayFile is played to both
// sides of the call. A port without a call is logged and left alone; a
// "sip:"/"sips:" target (an outside recorder) is logged and not recorded.
void soap_set_recording(const set_recording_command& command) REQUIRES(srv_run_mutex);
// Switches the call's port to T.38 fax reception into the PDF file RecordFile.
void soap_start_t38(const start_t38_command& command) REQUIRES(srv_run_mutex);
void soap_set_mute_recording(const set_mute_recording_command& command) REQUIRES(srv_run_mutex);
void soap_change_record_filename(const change_record_filename_command& command) REQUIRES(srv_run_mutex);
// FaxDetection: tone recognition of a fax calling tone on the port, on
// only for the exact text "true".
void soap_fax_detection(const fax_detection_command& command) REQUIRES(srv_run_mutex);
// SendReinvite: re-offers the media when both legs are answered.
void soap_send_reinvite(const send_reinvite_command& command) REQUIRES(srv_run_mutex);
// DeleteFile: Name removed (Cache "true": only dropped from the cache).
void soap_delete_file(const delete_file_command& command) REQUIRES(srv_run_mutex);
// ConfMute and PlayConferenceAnnoucement on the mixer of Conference.
void soap_conf_mute(const conf_mute_command& command) REQUIRES(srv_run_mutex);
void soap_play_conference_annoucement(const play_conference_announcement_command& command) REQUIRES(srv_run_mutex);
