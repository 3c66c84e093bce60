// The settings file in both directions and the side effects of a changed
// setting; the values themselves live in the numbered settings store.
#include "server/settings.h"

#include <vector>

#include "core/string/file_helpers.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/failover_state.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "server/private_file.h"
#include "server/thread_level.h"

str settings_file("pbx.xml");
str legacy_record_start;
str legacy_record_end;
str legacy_mailbox_call;
bool legacy_recording_found = false;
void (*audio_language_scan)(str& tones, str& audio) = nullptr;

namespace {

// The log category whose level a log event setting gives; -1 for others.
int log_category_of_setting(setting which)
{
    for (int category = 0; category < log_category::count; category++)
        if (log_level_setting(category) == which) return category;
    return -1;
}

// Settings found in a settings file, by number; the legacy elements go to
// their holders.
void read_settings_file(str* values)
{
    const xml_tree root(read_whole_file(settings_file, true), true);
    if (root.get_name() != "pbx-config") return;
    str rest = root.get_body();
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        // The end of a cut-off file: a child that never closes is no value.
        if (piece.empty() || piece[piece.length() - 1] != '>') continue;
        const xml_tree child(piece, false);
        const str name = child.get_name();
        if (name.empty()) continue;
        const int number = registry_index(name);
        if (number < registry_count) {
            values[number] = child.get_value();
        } else if (name == "record_start") {
            legacy_record_start = child.get_value();
            legacy_recording_found = true;
        } else if (name == "record_end") {
            legacy_record_end = child.get_value();
            legacy_recording_found = true;
        } else if (name == "mailbox_call") {
            legacy_mailbox_call = child.get_value();
        }
    }
}

}  // namespace

void apply_setting_side_effect(setting which, const str& value)
{
    switch (which) {
    case setting::log_filename:
        set_log_file(value);
        return;
    case setting::log_length:
        set_log_length(value.to_int());
        return;
    case setting::ip_routing_list:
        update_ip_routing_list(value);
        return;
    case setting::syslog_server_ip:
        set_syslog_server(value);
        return;
    case setting::write_cobjs_to_fs:
        cobjs.write_to_fs(value == "true");
        return;
    case setting::write_legs_to_fs:
        legs.write_to_fs(value == "true");
        return;
    case setting::thread_level:
        set_thread_level(value);
        return;
    default:
        break;
    }
    const int category = log_category_of_setting(which);
    if (category >= 0) set_log_level(category, value);
}


str registry_file_text()
{
    std::vector<str> values(registry_count);
    copy_registry_values(values.data());
    str text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>");
    for (int number = 0; number < registry_count; number++) {
        const char* name = setting_definitions[number].name;
        if (name[0] == '\0') continue;
        text += '<';
        text += name;
        if (values[number].empty()) {
            text += "/>";
            continue;
        }
        text += '>';
        text += xml_escape(values[number]);
        text += "</";
        text += name;
        text += '>';
    }
    text += "</pbx-config>";
    return text;
}

bool save_registry()
{
    if (failover_enabled() && failover_is_standby()) return true;
    return write_private_file(registry_file_text(), settings_file);
}

void init_registry()
{
    std::vector<str> values(registry_count);
    for (int number = 0; number < registry_count; number++)
        values[number] = str(setting_definitions[number].default_value);
    legacy_record_start.clear();
    legacy_record_end.clear();
    legacy_mailbox_call.clear();
    legacy_recording_found = false;
    read_settings_file(values.data());
    if (audio_language_scan) {
        str tones;
        str audio;
        audio_language_scan(tones, audio);
        if (!tones.empty()) values[number_of(setting::languages_tones)] = tones;
        if (!audio.empty()) values[number_of(setting::languages_audio)] = audio;
    }
    store_registry_values(values.data());
    install_boundary(setting_write_hooks, {.apply = apply_setting_side_effect, .save = save_registry});
}
