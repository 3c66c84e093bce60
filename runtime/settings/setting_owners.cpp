// The owners and confinements of the settings that name files, programs and
// sources of page text, and of the settings that say who is trusted.
#include "runtime/settings/setting_owners.h"

#include "runtime/settings/secret_settings.h"

namespace {

struct owned_setting {
    setting which;
    setting_confinement confinement;
};

// Every setting not listed here names nothing the server writes, runs or
// shows as markup, trusts no one, and stays any system administrator's. The addresses the
// server only sends to (call records, mailbox files, SMS, the CRM, status
// and accounting services, syslog) and the public address service (read as
// an address, never shown as markup) are among those.
const owned_setting owned_settings[] = {
    // The log writer opens it as the server's user: a system administrator
    // naming a row file, a page or a path outside would have the log's
    // lines (which strangers' packets fill) written there.
    {setting::log_filename, setting_confinement::log_folder},
    {setting::cdr_file_name, setting_confinement::record_folder},
    {setting::record_location, setting_confinement::recordings_folder},
    {setting::backup_program, setting_confinement::program},
    // The descriptions are read from the web files into the phones'
    // configuration and the pages' choice lists.
    {setting::pnp_description, setting_confinement::web_file},
    {setting::ring_description, setting_confinement::web_file},
    {setting::dialplan_description, setting_confinement::web_file},
    // The dictionary's texts are the super administrator's; so is the
    // service they are fetched from.
    {setting::dictionary_url, setting_confinement::https_source},
    // Written into the login page and every page's frame as they are: the
    // super administrator types his password under them.
    {setting::app_login_text, setting_confinement::page_text},
    {setting::app_copyright, setting_confinement::page_text},
    {setting::app_link, setting_confinement::page_text},
    {setting::app_help, setting_confinement::page_text},
    {setting::app_product, setting_confinement::page_text},
    {setting::app_logo, setting_confinement::page_text},
    // A trusted SOAP or JSON client without a session acts as the super
    // administrator; an entry "name:password" signs in as him.
    {setting::soap_trusted_ip, setting_confinement::trust},
    // A trusted CSTA peer acts as the account its entry names, in any
    // domain, hidden ones included.
    {setting::csta_trusted_ip, setting_confinement::trust},
    // The SNMP agent answers these addresses with this community.
    {setting::snmp_trusted_ip, setting_confinement::trust},
    {setting::ip_snmp_community, setting_confinement::trust},
    // These addresses guess any password, the super administrator's
    // included, without the sign-in guard ever holding them.
    {setting::pw_trusted, setting_confinement::trust},
    // How many guesses the guard lets through, and for how long it holds
    // after them, decides how fast anyone guesses his password.
    {setting::login_guess_limit, setting_confinement::trust},
    {setting::login_hold_seconds, setting_confinement::trust},
    {setting::login_hold_longest, setting_confinement::trust},
    // The token reads any account's call state, in any domain, instead of
    // its password.
    {setting::presence_auth_token, setting_confinement::trust},
};

const owned_setting* owned(setting which)
{
    for (const owned_setting& entry : owned_settings)
        if (entry.which == which) return &entry;
    return nullptr;
}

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

bool super_administrator_setting(setting which)
{
    return owned(which) != nullptr;
}

setting_confinement confinement_of(setting which)
{
    const owned_setting* entry = owned(which);
    return entry == nullptr ? setting_confinement::none : entry->confinement;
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
    case setting_confinement::program:
    case setting_confinement::page_text:
    case setting_confinement::trust:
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
