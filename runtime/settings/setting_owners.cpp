// The owners and confinements of the settings that name files, programs and
// sources of page text.
#include "runtime/settings/setting_owners.h"

namespace {

struct owned_setting {
    setting which;
    setting_confinement confinement;
};

// Every setting not listed here names nothing the server writes, runs or
// shows as markup, and stays any system administrator's. The addresses the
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
