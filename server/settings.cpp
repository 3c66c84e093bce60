// The store of the numbered settings: the values behind one leaf lock (the
// log writer and the engine read them from other threads), the settings file
// in both directions, the side effects of a change and the announcement of
// every write to the engine half.
#include "server/settings.h"

#include <map>
#include <pthread.h>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/log/syslog.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "server/half_mutexes.h"
#include "server/private_file.h"
#include "server/registry_map.h"
#include "server/thread_level.h"

// Owned by the failover link: a standby that has not taken over writes no
// settings file.
bool failover_enabled();
bool failover_is_standby();

str settings_file("pbx.xml");
str legacy_record_start;
str legacy_record_end;
str legacy_mailbox_call;
bool legacy_recording_found = false;
void (*setting_announcer)(const str& name, const str& value) = nullptr;
void (*audio_language_scan)(str& tones, str& audio) = nullptr;

namespace {

constexpr int log_filename_setting = 0;
constexpr int log_length_setting = 1;
constexpr int ip_routing_list_setting = 79;
constexpr int codec_preference_setting = 151;
constexpr int languages_tones_setting = 196;
constexpr int languages_audio_setting = 197;
constexpr int syslog_server_setting = 254;
constexpr int write_cobjs_setting = 258;
constexpr int write_legs_setting = 259;
constexpr int thread_level_setting = 276;

// A leaf lock held only while values are copied in or out: nothing is called
// under it. A plain system mutex, because readers on other threads must be
// safe from the very start, before the named mutexes come alive.
pthread_mutex_t value_lock = PTHREAD_MUTEX_INITIALIZER;

struct value_guard {
    value_guard() { pthread_mutex_lock(&value_lock); }
    ~value_guard() { pthread_mutex_unlock(&value_lock); }
    value_guard(const value_guard&) = delete;
    value_guard& operator=(const value_guard&) = delete;
};

// Never destroyed: the log writer may still read a setting while the
// process exits.
str* stored_values()
{
    static str* const values = new str[registry_count];
    return values;
}

bool valid_number(int number)
{
    return number >= 0 && number < registry_count;
}

bool named(int number)
{
    return setting_definitions[number].name[0] != '\0';
}

// The log category whose level a log event setting gives; -1 for others.
int log_category_of_setting(int number)
{
    for (int category = 0; category < log_category::count; category++)
        if (log_level_setting(category) == number) return category;
    return -1;
}

void apply_side_effect(int number, const str& value)
{
    switch (number) {
    case log_filename_setting:
        set_log_file(value);
        return;
    case log_length_setting:
        set_log_length(value.to_int());
        return;
    case ip_routing_list_setting:
        update_ip_routing_list(value);
        return;
    case syslog_server_setting:
        set_syslog_server(value);
        return;
    case write_cobjs_setting:
        cobjs.write_to_fs(value == "true");
        return;
    case write_legs_setting:
        legs.write_to_fs(value == "true");
        return;
    case thread_level_setting:
        set_thread_level(value);
        return;
    default:
        break;
    }
    const int category = log_category_of_setting(number);
    if (category >= 0) set_log_level(category, value);
}

void announce(int number)
{
    if (!setting_announcer || !named(number)) return;
    setting_announcer(str(setting_definitions[number].name), ctrl_read_registry(number));
}

bool is_codec_number(int number)
{
    switch (number) {
    case 0: case 2: case 3: case 8: case 9: case 10: case 18:
        return true;
    default:
        return false;
    }
}

int codec_number(const str& field)
{
    if (field.is_number()) return field.to_int();
    static const struct {
        const char* name;
        int number;
    } codec_names[] = {
        {"ulaw", 0}, {"alaw", 8}, {"gsm", 3}, {"g729", 18}, {"g726", 2}, {"g722", 9}, {"l16", 10},
    };
    for (const auto& codec : codec_names)
        if (field.equals_nocase(codec.name)) return codec.number;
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

int registry_index(const str& name)
{
    if (name.empty()) return registry_count;
    for (int number = 0; number < registry_count; number++)
        if (named(number) && name.equals_nocase(setting_definitions[number].name)) return number;
    return registry_count;
}

str registry_name(int number)
{
    if (!valid_number(number)) return str();
    return str(setting_definitions[number].name);
}

str registry_value(int number)
{
    if (!valid_number(number)) return str();
    value_guard guard;
    return str(stored_values()[number]);
}

str ctrl_read_registry(int number)
{
    srv_run_mutex.must_not_own("ctrl_read_registry", 2);
    if (number == codec_preference_setting) return codec_preference_list(str(), str());
    return registry_value(number);
}

str codec_preference_list(const str& preferred, const str& list)
{
    const int preferred_number = preferred.empty() ? -1 : preferred.to_int();
    const str source = list.empty() ? registry_value(codec_preference_setting) : list;
    std::vector<int> kept;
    for (int i = 0;; i++) {
        const str field = source.field(i, ' ');
        if (field.empty()) break;
        const int number = codec_number(field);
        if (!is_codec_number(number)) continue;
        if (number == preferred_number) kept.insert(kept.begin(), number);
        else kept.push_back(number);
    }
    str result;
    for (size_t i = 0; i < kept.size(); i++) {
        if (i > 0) result += ' ';
        result += str(kept[i], 1);
    }
    return result;
}

void ctrl_write_setting(int number, const str& value)
{
    ctrl_run_mutex.must_own("ctrl_write_setting", 1);
    if (!valid_number(number)) return;
    {
        value_guard guard;
        stored_values()[number] = value;
    }
    announce(number);
}

void ctrl_write_registry(int number, const str& value, bool save)
{
    ctrl_run_mutex.must_own("ctrl_write_registry", 1);
    if (!valid_number(number)) return;
    bool changed = false;
    {
        value_guard guard;
        str& stored = stored_values()[number];
        if (stored != value) {
            stored = value;
            changed = true;
        }
    }
    // Side effects take the log's and the address lists' locks, so they run
    // after the value lock is released.
    if (changed) apply_side_effect(number, value);
    if (save) save_registry();
    announce(number);
}

str registry_file_text()
{
    std::vector<str> values(registry_count);
    {
        value_guard guard;
        for (int number = 0; number < registry_count; number++) values[number] = stored_values()[number];
    }
    str text("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>");
    for (int number = 0; number < registry_count; number++) {
        if (!named(number)) continue;
        const char* name = setting_definitions[number].name;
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
        if (!tones.empty()) values[languages_tones_setting] = tones;
        if (!audio.empty()) values[languages_audio_setting] = audio;
    }
    value_guard guard;
    for (int number = 0; number < registry_count; number++) stored_values()[number] = values[number];
}

void announce_registry()
{
    for (int number = 0; number < registry_count; number++) announce(number);
    if (setting_announcer) setting_announcer(str("finished"), str("true"));
}

void registry_map(std::map<str, str>& map)
{
    for (int number = 0; number < registry_count; number++) {
        if (!named(number)) continue;
        map[str(setting_definitions[number].name)] = registry_value(number);
    }
}
