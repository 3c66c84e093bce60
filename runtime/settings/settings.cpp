// The store of the numbered settings: the values behind one leaf lock (the
// log writer and the engine read them from other threads) and the write path
// with the duties the server installs.
#include "runtime/settings/settings.h"

#include <map>
#include <pthread.h>
#include <vector>

#include "runtime/settings/registry_map.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

setting_write_duties setting_write_hooks;
VANTREL_BOUNDARY(setting_write_hooks, apply, save)
setting_announce_duties setting_announce_hooks;
VANTREL_BOUNDARY(setting_announce_hooks, announce)

namespace {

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

bool named(int number)
{
    return setting_definitions[number].name[0] != '\0';
}

void announce(setting which)
{
    if (!setting_announce_hooks.announce || !named(number_of(which))) return;
    setting_announce_hooks.announce(str(definition_of(which).name), ctrl_read_registry(which));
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

}  // namespace

int registry_index(const str& name)
{
    if (name.empty()) return registry_count;
    for (int number = 0; number < registry_count; number++)
        if (named(number) && name.equals_nocase(setting_definitions[number].name)) return number;
    return registry_count;
}

std::optional<setting> setting_named(const str& name)
{
    const int number = registry_index(name);
    if (number >= registry_count) return std::nullopt;
    return static_cast<setting>(number);
}

str registry_name(setting which)
{
    return str(definition_of(which).name);
}

str registry_value(setting which)
{
    value_guard guard;
    return str(stored_values()[number_of(which)]);
}

str ctrl_read_registry(setting which)
{
    srv_run_mutex.must_not_own();
    if (which == setting::codec_preference) return codec_preference_list(str(), str());
    return registry_value(which);
}

str codec_preference_list(const str& preferred, const str& list)
{
    const int preferred_number = preferred.empty() ? -1 : preferred.to_int();
    const str source = list.empty() ? registry_value(setting::codec_preference) : list;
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

void ctrl_write_setting(setting which, const str& value)
{
    ctrl_run_mutex.must_own();
    {
        value_guard guard;
        stored_values()[number_of(which)] = value;
    }
    announce(which);
}

void ctrl_write_registry(setting which, const str& value, bool save)
{
    ctrl_run_mutex.must_own();
    bool changed = false;
    {
        value_guard guard;
        str& stored = stored_values()[number_of(which)];
        if (stored != value) {
            stored = value;
            changed = true;
        }
    }
    // Side effects take the log's and the address lists' locks, so they run
    // after the value lock is released.
    if (changed && setting_write_hooks.apply) setting_write_hooks.apply(which, value);
    if (save && setting_write_hooks.save) setting_write_hooks.save();
    announce(which);
}

void announce_registry()
{
    for (setting which : every_setting) announce(which);
    if (setting_announce_hooks.announce) setting_announce_hooks.announce(str("finished"), str("true"));
}

void store_registry_values(const str* values)
{
    value_guard guard;
    for (int number = 0; number < registry_count; number++) stored_values()[number] = values[number];
}

void copy_registry_values(str* values)
{
    value_guard guard;
    for (int number = 0; number < registry_count; number++) values[number] = stored_values()[number];
}

void registry_map(std::map<str, str>& map)
{
    for (setting which : every_setting) map[registry_name(which)] = registry_value(which);
}
