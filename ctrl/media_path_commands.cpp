// Builders of the media path commands; every text is escaped for the
// envelope.
#include "ctrl/media_path_commands.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/prompt_files.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/settings.h"
#include "server/link_messages.h"

str pcap_folder_and_minute(int64_t unix_time)
{
    const time_date_struct local = get_localtime3(unix_time, registry_value(setting::timezone));
    return str::sprintf("pcap/%04d%02d%02d/%02d%02d", str::make_arg(local.year), str::make_arg(local.month),
                        str::make_arg(local.day), str::make_arg(local.hour), str::make_arg(local.minute));
}

void send_set_pcap(const str& leg_key, bool on)
{
    link_send(set_pcap_command{.call_id = leg_key,
                               .pcap = on ? pcap_folder_and_minute(atimestamp::now().get_time()) : str(),
                               .proof = leg_proof(leg_key)});
}

void send_delete_call_port(int slot, const str& call_id)
{
    link_send(delete_call_port_command{.slot = slot, .proof = call_id});
}

void send_call_mute(const str& leg_key, bool mute)
{
    link_send(call_mute_command{.call_id = leg_key, .mute = mute, .proof = leg_proof(leg_key)});
}

void send_conf_mute(const str& conference, bool mute)
{
    link_send(conf_mute_command{.conference = conference, .mute = mute});
}

void send_play_conference_announcement(const str& view_key, const str& conference, const str& prompts)
{
    link_send(play_conference_announcement_command{.conference = conference,
                                                   .file = resolve_audio_files(view_key, prompts)});
}

void send_change_rtp_dest(const str& leg_key, const str& added_key)
{
    link_send(change_rtp_dest_command{
        .call_id = leg_key, .add = {added_key}, .proof = leg_proof(leg_key), .add_proofs = leg_proofs({added_key})});
}

void send_clear_rtp_dest(const str& leg_key)
{
    link_send(clear_rtp_dest_command{.call_id = leg_key, .proof = leg_proof(leg_key)});
}

void send_connect_calls(const str& first_key, const str& second_key)
{
    link_send(connect_calls_command{.call_ids = {first_key, second_key},
                                    .proofs = leg_proofs({first_key, second_key})});
}

str normalised_moh_source(const str& source)
{
    int start = 0;
    while (start < source.length() && source[start] == ':') start++;
    const int colon = source.midstr(start).find(":");
    // "file:NAME" names a file; "FILE:", "rtp:PORT" and anything else goes
    // on as written.
    if (colon < 0 || source.midstr(start, colon) != "file") return source;
    int name_start = start + colon;
    while (name_start < source.length() && source[name_start] == ':') name_start++;
    const str name = source.midstr(name_start);
    if (name.leftstr(1) == "$") return name;
    // A bare name lives in the hold-music folder; a name with a folder of
    // its own is taken as it is.
    int first = 0, last = name.length();
    while (first < last && name[first] == '/') first++;
    while (last > first && name[last - 1] == '/') last--;
    if (name.midstr(first, last - first).find("/") >= 0) return name;
    return str("$m/") + name;
}

void send_set_moh_file(const str& leg_key, const str& source, int destination, int delta)
{
    link_send(set_moh_file_command{.call_id = leg_key,
                                   .file = resolve_audio_files(leg_key, normalised_moh_source(source)),
                                   .destination = destination,
                                   .delta = delta,
                                   .proof = leg_proof(leg_key)});
}

void send_set_listener(const str& leg_key, const str& add, const str& remove)
{
    set_listener_command command{.call_id = leg_key, .proof = leg_proof(leg_key)};
    if (!add.empty()) {
        command.add.push_back(add);
        command.add_proofs = leg_proofs({add});
    }
    if (!remove.empty()) command.sub.push_back(remove);
    link_send(command);
}
