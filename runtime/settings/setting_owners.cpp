// Which settings another system administrator than the super administrator
// may change (a list; every other setting is the super administrator's), and
// where the settings that name files and sources may lead.
#include "runtime/settings/setting_owners.h"

#include <algorithm>

#include "runtime/settings/secret_settings.h"

namespace {

// The settings any system administrator may change, each for the reason
// above or beside it: none says whom the server trusts, where it sends data or what
// it runs, none lets a guess through more easily, and none reaches a row of
// a domain he cannot see. A setting left out (a new one, one forgotten) is
// the super administrator's on every face, so a forgotten one errs on the
// side of his.
const setting delegated[] = {
    // How much the log writes, never where: its file and the syslog server
    // stay his.
    setting::log_length, setting::log_keep, setting::log_sip_register, setting::log_sip_subnot,
    setting::log_sip_other, setting::log_sip_dialog, setting::log_sip_watchlist, setting::log_sip_routing,
    setting::log_event_general, setting::log_event_sip, setting::log_event_media, setting::log_event_app,
    setting::log_event_email, setting::log_event_webserver, setting::log_event_register, setting::log_event_snmp,
    setting::log_event_ldap, setting::log_event_config, setting::log_event_trunk, setting::log_event_soap,
    setting::log_event_tftp, setting::log_event_webclient, setting::log_event_pstn, setting::log_event_tls,
    setting::log_event_lync, setting::log_event_dns, setting::log_event_billing, setting::tftp_log,
    // Whether a notice is mailed, never to whom or through which server.
    setting::email_cpu_limit, setting::email_trunk_change, setting::email_regstatus, setting::email_restart_system,
    setting::email_new_recording, setting::email_coline_allocation, setting::email_trunk_failover,
    setting::email_emergency_call, setting::email_rtp_timeout, setting::email_call_timeout,
    setting::email_address_change, setting::email_bye_no_media, setting::email_cpu_report,
    setting::email_blacklist_ip, setting::email_page_failure, setting::email_low_credit, setting::email_trunk_calls,
    setting::mos_threshold,      // the call quality below which a notice is due
    // Not the load limit: above it the server refuses every domain's new
    // calls, a guard for all of them.
    setting::cdr_email_size,     // how many records one mail carries
    // How calls sound and are framed, between the parties the call already has.
    setting::dtmf_gain, setting::tone_gain, setting::tone_thres, setting::tone_repeat, setting::packet_size,
    setting::always_send_ptime, setting::codec_preference, setting::codec_lock, setting::trunk_reinvite,
    setting::allow_pass_through, setting::search_audio, setting::support_update, setting::short_header,
    setting::ring180, setting::diversion_style, setting::tos_rtp, setting::tos_sip,
    // What the media reports carry, to the call's own peer.
    setting::rtcp_loss_rle, setting::rtcp_dup_rle, setting::rtcp_rcpt_times, setting::rtcp_rcvr_rtt,
    setting::rtcp_stat_summary, setting::rtcp_voip_metrics,
    // How long the server waits on its own requests. Not the longest call
    // or ring: they end every domain's calls, the hidden ones' too, so they
    // are a guard for all of them.
    setting::timeout_connected, setting::timeout_hold, setting::timeout_conference, setting::seize_timeout,
    setting::max_rec_duration, setting::cellphone_timeout,
    setting::conf_expiry, setting::plain_read_timeout, setting::plain_connect_timeout,
    // How long a registration or subscription is granted, after its password.
    setting::min_expires, setting::max_expires, setting::sub_expires,
    // How often phones behind NAT are kept awake, and the public address asked
    // for (never where).
    setting::nat_udp, setting::nat_tcp2, setting::ip_public_ip_interval,
    // Keypad codes and keys inside a call the user already has.
    setting::conf_terminate, setting::conf_list, setting::conf_mute, setting::conf_unmute, setting::conf_muteall,
    setting::conf_unmuteall, setting::button_speed_on_idle, setting::button_speed_on_busy, setting::camp_enabled,
    // What survives a restart, in the server's own files.
    setting::save_registration, setting::write_cobjs_to_fs, setting::write_legs_to_fs,
    setting::record_compress,  // how a recording is stored, not where
    // The languages and the clock where a domain or a user chose none.
    setting::language_audio, setting::language_tones, setting::language_web, setting::languages_tones,
    setting::languages_audio, setting::timezone,
    setting::cdr_list_size,  // how many records a list shows; which ones is the list's rule
    setting::aoc_policy,     // how charges are counted for advice of charge
    setting::cdr_call_quality_report,  // whether a record carries its call's quality
};

struct confined_setting {
    setting which;
    setting_confinement confinement;
};

// The settings whose value names a file or a source, and where it may lead,
// whoever stores it.
const confined_setting confined[] = {
    // The log writer opens it as the server's user: a name of a row file, a
    // page or a path outside would have the log's lines (which strangers'
    // packets fill) written there.
    {setting::log_filename, setting_confinement::log_folder},
    {setting::cdr_file_name, setting_confinement::record_folder},
    {setting::record_location, setting_confinement::recordings_folder},
    // The descriptions are read from the web files into the phones'
    // configuration and the pages' choice lists.
    {setting::pnp_description, setting_confinement::web_file},
    {setting::ring_description, setting_confinement::web_file},
    {setting::dialplan_description, setting_confinement::web_file},
    // The dictionary's texts reach every page.
    {setting::dictionary_url, setting_confinement::https_source},
};

bool has_control_character(const str& value)
{
    for (int i = 0; i < value.length(); i++)
        if (static_cast<unsigned char>(value[i]) < 0x20 || value[i] == 0x7f) return true;
    return false;
}

// Whether one of the path's parts, split at "/" or "\", is "..".
bool climbs(const str& path)
{
    int from = 0;
    const int length = path.length();
    while (from <= length) {
        int to = from;
        while (to < length && path[to] != '/' && path[to] != '\\') to++;
        if (to - from == 2 && path[from] == '.' && path[from + 1] == '.') return true;
        from = to + 1;
    }
    return false;
}

bool absolute(const str& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
}

str folder_name_refusal(const str& value, const char* folder)
{
    if (value.empty()) return str();
    if (has_control_character(value) || absolute(value) || climbs(value))
        return str::sprintf("must name a file inside the %S folder (no \"..\", no path from the root)",
                            str::make_arg(folder));
    return str();
}

}  // namespace

std::span<const setting> delegated_settings()
{
    return delegated;
}

bool super_administrator_setting(setting which)
{
    return std::find(std::begin(delegated), std::end(delegated), which) == std::end(delegated);
}

bool describes_stored_rows(setting which)
{
    return which == setting::version || which == setting::random || which == setting::column_key;
}

setting_confinement confinement_of(setting which)
{
    for (const confined_setting& entry : confined)
        if (entry.which == which) return entry.confinement;
    return setting_confinement::none;
}

str setting_confinement_refusal(setting which, const str& value)
{
    switch (confinement_of(which)) {
    case setting_confinement::log_folder:
        return folder_name_refusal(value, "log");
    case setting_confinement::record_folder:
        return folder_name_refusal(value, "call record");
    case setting_confinement::recordings_folder:
        return folder_name_refusal(value, "recordings");
    case setting_confinement::web_file:
        if (value.empty()) return str();
        if (has_control_character(value) || value.contains('/') || value.contains('\\') || value == "." ||
            value == "..")
            return str("must name a web file by its name alone");
        return str();
    case setting_confinement::https_source:
        if (value.empty() || value.to_lower().leftstr(8) == "https://") return str();
        return str("must be an https address");
    case setting_confinement::none:
        break;
    }
    return str();
}

str confine_to_folder(const str& name, const str& folder)
{
    str path = name.trim(str(" \t\r\n")).normalize_path();
    if (!absolute(folder) || path.leftstr(folder.length()) != folder) path = path.trim_left('/');
    if (path.empty() || climbs(path)) return str();
    if (path.leftstr(folder.length()) == folder) path = path.midstr(folder.length());
    if (path.empty()) return str();
    return folder + path;
}

str shown_setting_value(setting which, const str& value)
{
    if (secret_setting(number_of(which))) return value.empty() ? str() : str("***");
    if (which == setting::ip_snmp_community) return value.empty() ? str() : str("***");
    if (which != setting::soap_trusted_ip) return value;
    // Entries "name:password" sign in as the super administrator: the name
    // stays readable, the password never leaves the settings file.
    const str blanks(" \t\r\n");
    str shown;
    for (int i = 0;; i++) {
        const str entry = value.word(i, blanks);
        if (entry.empty()) break;
        if (!shown.empty()) shown += ' ';
        const int colon = entry.find(":");
        shown += colon < 0 ? entry : entry.leftstr(colon + 1) + str("***");
    }
    return shown;
}
