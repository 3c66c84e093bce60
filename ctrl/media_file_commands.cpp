// Builders of the play, record, fax and file commands, and the handler of
// FileWritten. Every text is escaped for the envelope.
#include "ctrl/media_file_commands.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/prompt_files.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/link_messages.h"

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
    set_recording_command command{
        .call_id = call_key, .id = id, .compress = compress, .file = file, .append = append, .proof = leg_proof(call_key)};
    // Only a recording being started has a length; stopping one never does.
    const int limit = registry_value(setting::max_rec_duration).to_int();
    if (!file.empty() && limit > 0) command.duration = limit;
    if (!prompts.empty()) command.play_file = resolve_audio_files(call_key, prompts);
    link_send(command);
}

void send_set_mute_recording(const str& call_key, bool mute)
{
    link_send(set_mute_recording_command{.call_id = call_key, .mute = mute, .proof = leg_proof(call_key)});
}

void send_change_record_filename(const str& call_key, const str& id, const str& file)
{
    link_send(change_record_filename_command{
        .call_id = call_key, .id = id, .file = file, .proof = leg_proof(call_key)});
}

void send_fax_detection(const str& call_key, bool on)
{
    link_send(fax_detection_command{.call_id = call_key, .fax = on, .proof = leg_proof(call_key)});
}

void send_set_playfile(const str& call_key, const str& prompts, bool cache, bool loop, const str& speed)
{
    const str resolved = resolve_audio_files(call_key, prompts);
    log_play(resolved, cache);
    // A single call's feature always waits for the end of its prompts.
    link_send(set_playfile_command{.call_ids = {call_key},
                                   .loop = loop,
                                   .cache = cache,
                                   .file = resolved,
                                   .speed = speed.empty() ? std::nullopt : std::optional<str>(speed),
                                   .alert = true,
                                   .proofs = leg_proofs({call_key})});
}

void send_set_playfile_list(const std::vector<str>& call_keys, const str& prompts, bool cache, bool loop, bool alert)
{
    const str resolved = resolve_audio_files(str(), prompts);
    log_play(resolved, cache);
    link_send(set_playfile_list_command{.call_ids = call_keys,
                                        .loop = loop,
                                        .file = resolved,
                                        .alert = alert,
                                        .cache = cache,
                                        .proofs = leg_proofs(call_keys)});
}

void send_set_playback_speed(const str& call_key, int speed)
{
    link_send(set_playback_speed_command{.call_id = call_key, .speed = speed, .proof = leg_proof(call_key)});
}

void send_start_t38(const str& call_key, const str& document)
{
    link_send(start_t38_command{.call_id = call_key, .file = document, .proof = leg_proof(call_key)});
}

void send_delete_file(const str& file, bool cache_only)
{
    link_send(delete_file_command{.name = file, .cache_only = cache_only});
}

void soap_file_written(const file_written_message& message)
{
    ctrl_run_mutex.must_own("soap_file_written", 0);
    const str file = message.file;
    if (written_file_hooks.handle_written_file == nullptr) {
        if (log_enabled(log_category::MEDIA, 5))
            log_add_message(log_category::MEDIA, 5, 0,
                            str::sprintf("No owner for the written file %s", str::make_arg(file)), empty_str);
        return;
    }
    written_file_hooks.handle_written_file(message.message, file);
}
