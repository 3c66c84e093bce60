// Builders of the play, record, fax and file commands, and the handler of
// FileWritten. Every text is escaped for the envelope.
#include "ctrl/media_file_commands.h"

#include "core/xml/link_fields.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/prompt_files.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"
#include "server/message_link.h"

written_file_duties written_file_hooks;
VANTREL_BOUNDARY(written_file_hooks, handle_written_file)

namespace {

void log_play(const str& resolved, bool cache)
{
    if (resolved.empty() || !log_enabled(log_category::APP, 8)) return;
    log_add_message(log_category::APP, 8, 0,
                    str::sprintf("Play %s, caching %s", str::make_arg(resolved), str::make_arg(bool_text(cache))),
                    empty_str);
}

}  // namespace

void send_set_recording(const str& call_key, const str& id, const str& file, bool compress, bool append,
                        const str& prompts)
{
    str body("<sns:SetRecording>");
    body += link_element("CallID", call_key);
    body += link_element("ID", id);
    body += link_element("RecordCompress", bool_text(compress));
    body += link_element("RecordFile", file);
    // Only a recording being started has a length; stopping one never does.
    const int limit = registry_value(setting::max_rec_duration).to_int();
    if (!file.empty() && limit > 0) body += link_element("Duration", str(limit, 1));
    body += link_element("Append", bool_text(append));
    if (!prompts.empty()) body += link_element("PlayFile", resolve_audio_files(call_key, prompts));
    body += "</sns:SetRecording>";
    send_to_morvek(body);
}

void send_set_mute_recording(const str& call_key, bool mute)
{
    send_to_morvek(str("<sns:SetMuteRecording>") + link_element("CallID", call_key) +
                   link_element("Mute", bool_text(mute)) + "</sns:SetMuteRecording>");
}

void send_change_record_filename(const str& call_key, const str& id, const str& file)
{
    send_to_morvek(str("<sns:ChangeRecordFilename>") + link_element("CallID", call_key) + link_element("ID", id) +
                   link_element("RecordFile", file) + "</sns:ChangeRecordFilename>");
}

void send_fax_detection(const str& call_key, bool on)
{
    send_to_morvek(str("<sns:FaxDetection>") + link_element("CallID", call_key) + link_element("Fax", bool_text(on)) +
                   "</sns:FaxDetection>");
}

void send_set_playfile(const str& call_key, const str& prompts, bool cache, bool loop, const str& speed)
{
    const str resolved = resolve_audio_files(call_key, prompts);
    log_play(resolved, cache);
    str body("<sns:SetPlayfile>");
    body += link_element("CallID", call_key);
    body += link_element("PlayLoop", bool_text(loop));
    body += link_element("Cache", bool_text(cache));
    body += link_element("PlayFile", resolved);
    if (!speed.empty()) body += link_element("Speed", speed);
    // A single call's feature always waits for the end of its prompts.
    body += link_element("PlayAlert", str("true"));
    body += "</sns:SetPlayfile>";
    send_to_morvek(body);
}

void send_set_playfile_list(const std::vector<str>& call_keys, const str& prompts, bool cache, bool loop, bool alert)
{
    const str resolved = resolve_audio_files(str(), prompts);
    log_play(resolved, cache);
    str body("<sns:SetPlayfile>");
    for (const str& key : call_keys) body += link_element("CallID", key);
    body += link_element("PlayLoop", bool_text(loop));
    body += link_element("PlayFile", resolved);
    body += link_element("PlayAlert", bool_text(alert));
    body += link_element("Cache", bool_text(cache));
    body += "</sns:SetPlayfile>";
    send_to_morvek(body);
}

void send_set_playback_speed(const str& call_key, int speed)
{
    send_to_morvek(str("<sns:SetPlaybackSpeed>") + link_element("CallID", call_key) +
                   link_element("Speed", str(speed, 1)) + "</sns:SetPlaybackSpeed>");
}

void send_start_t38(const str& call_key, const str& document)
{
    send_to_morvek(str("<sns:StartT38>") + link_element("CallID", call_key) + link_element("RecordFile", document) +
                   "</sns:StartT38>");
}

void send_delete_file(const str& file, bool cache_only)
{
    send_to_morvek(str("<sns:DeleteFile>") + link_element("Name", file) + link_element("Cache", bool_text(cache_only)) +
                   "</sns:DeleteFile>");
}

void soap_file_written(const str& inner_text)
{
    ctrl_run_mutex.must_own("soap_file_written", 0);
    file_written_message message;
    if (!link_read(inner_text, message)) return;
    const str file = message.file;
    if (written_file_hooks.handle_written_file == nullptr) {
        if (log_enabled(log_category::MEDIA, 5))
            log_add_message(log_category::MEDIA, 5, 0,
                            str::sprintf("No owner for the written file %s", str::make_arg(file)), empty_str);
        return;
    }
    written_file_hooks.handle_written_file(message.message, file);
}
