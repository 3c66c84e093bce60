// Builders of the recording, play-file and advice-of-charge commands; every
// text is escaped for the envelope.
#include "ctrl/media_file_commands.h"

#include "core/xml/link_fields.h"
#include "ctrl/prompt_files.h"
#include "runtime/settings/settings.h"
#include "server/message_link.h"

namespace {

constexpr int max_rec_duration_setting = 177;

str flag(bool on)
{
    return str(on ? "true" : "false");
}

}  // namespace

void send_set_recording(const str& call_id, const str& recording_id, const str& file, bool compress, bool append,
                        const str& play_file)
{
    str body("<sns:SetRecording>");
    body += link_element("CallID", call_id);
    body += link_element("ID", recording_id);
    body += link_element("RecordFile", file);
    body += link_element("RecordCompress", flag(compress));
    const int limit = registry_value(max_rec_duration_setting).to_int();
    if (limit > 0) body += str::sprintf("<Duration>%d</Duration>", str::make_arg(limit));
    body += link_element("Append", flag(append));
    if (!play_file.empty()) body += link_element("PlayFile", resolve_audio_files(call_id, play_file));
    body += "</sns:SetRecording>";
    send_to_morvek(body);
}

void send_change_record_filename(const str& call_id, const str& recording_id, const str& file)
{
    send_to_morvek(str("<sns:ChangeRecordFilename>") + link_element("CallID", call_id) +
                   link_element("ID", recording_id) + link_element("RecordFile", file) +
                   "</sns:ChangeRecordFilename>");
}

void send_set_playfile(const str& call_id, const str& file, bool cache, bool loop, int speed)
{
    str body("<sns:SetPlayfile>");
    body += link_element("CallID", call_id);
    body += link_element("PlayFile", resolve_audio_files(call_id, file));
    body += link_element("PlayLoop", flag(loop));
    body += link_element("Cache", flag(cache));
    body += link_element("PlayAlert", str("true"));
    if (speed != 0) body += str::sprintf("<Speed>%d</Speed>", str::make_arg(speed));
    body += "</sns:SetPlayfile>";
    send_to_morvek(body);
}

void send_aoc(const str& call_id, const str& body)
{
    send_to_morvek(str("<sns:SendAOC>") + link_element("CallID", call_id) + link_element("Body", body) +
                   "</sns:SendAOC>");
}
