// Builders of the media path commands; every text is escaped for the
// envelope.
#include "ctrl/media_path_commands.h"

#include "core/xml/link_fields.h"
#include "ctrl/prompt_files.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/settings/settings.h"
#include "server/message_link.h"

namespace {

str flag(bool on)
{
    return str(on ? "true" : "false");
}

}  // namespace

str pcap_folder_and_minute(int64_t unix_time)
{
    const time_date_struct local = get_localtime3(unix_time, registry_value(setting::timezone));
    return str::sprintf("pcap/%04d%02d%02d/%02d%02d", str::make_arg(local.year), str::make_arg(local.month),
                        str::make_arg(local.day), str::make_arg(local.hour), str::make_arg(local.minute));
}

void send_set_pcap(const str& leg_key, bool on)
{
    str body("<sns:SetPcap>");
    body += link_element("CallID", leg_key);
    if (on) body += link_element("Pcap", pcap_folder_and_minute(atimestamp::now().get_time()));
    body += "</sns:SetPcap>";
    send_to_morvek(body);
}

void send_delete_call_port(int slot)
{
    send_to_morvek(str::sprintf("<sns:DeleteCallPort><Index>%d</Index></sns:DeleteCallPort>", str::make_arg(slot)));
}

void send_call_mute(const str& leg_key, bool mute)
{
    send_to_morvek(str::sprintf("<sns:CallMute><CallID>%m</CallID><Mute>%s</Mute></sns:CallMute>",
                                str::make_arg(leg_key), str::make_arg(flag(mute))));
}

void send_conf_mute(const str& conference, bool mute)
{
    send_to_morvek(str::sprintf("<sns:ConfMute><Conference>%m</Conference><Mute>%s</Mute></sns:ConfMute>",
                                str::make_arg(conference), str::make_arg(flag(mute))));
}

void send_play_conference_announcement(const str& view_key, const str& conference, const str& prompts)
{
    send_to_morvek(str("<sns:PlayConferenceAnnoucement>") + link_element("Conference", conference) +
                   link_element("Name", resolve_audio_files(view_key, prompts)) + "</sns:PlayConferenceAnnoucement>");
}

void send_change_rtp_dest(const str& leg_key, const str& added_key)
{
    send_to_morvek(str("<sns:ChangeRTPDest>") + link_element("CallID", leg_key) + link_element("Add", added_key) +
                   "</sns:ChangeRTPDest>");
}

void send_clear_rtp_dest(const str& leg_key)
{
    send_to_morvek(str("<sns:ClearRTPDest>") + link_element("CallID", leg_key) + "</sns:ClearRTPDest>");
}

void send_connect_calls(const str& first_key, const str& second_key)
{
    send_to_morvek(str("<sns:ConnectCalls>") + link_element("CallID", first_key) + link_element("CallID", second_key) +
                   "</sns:ConnectCalls>");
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
    str body("<sns:SetMohFile>");
    body += link_element("CallID", leg_key);
    body += link_element("MOHFile", resolve_audio_files(leg_key, normalised_moh_source(source)));
    body += str::sprintf("<MOHDestination>%d</MOHDestination><MOHDelta>%d</MOHDelta>", str::make_arg(destination),
                         str::make_arg(delta));
    body += "</sns:SetMohFile>";
    send_to_morvek(body);
}

void send_set_listener(const str& leg_key, const str& add, const str& remove)
{
    str body("<sns:SetListener>");
    body += link_element("CallID", leg_key);
    if (!add.empty()) body += link_element("Add", add);
    if (!remove.empty()) body += link_element("Sub", remove);
    body += "</sns:SetListener>";
    send_to_morvek(body);
}
