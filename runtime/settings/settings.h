// The numbered settings: 282 places, each with a fixed number, a fixed unique
// name and one text value. Code at every layer reads a setting by its name in
// the enumeration below, pages and interfaces find it by its name as text.
// The server fills the values from its settings file at start-up and
// installs what a write must do besides storing (its side effect, saving the
// file, announcing it to the engine).
#pragma once
#include <optional>

#include "core/string/str.h"
#include "runtime/settings/setting_list.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

// The number of settings, and the answer of registry_index for a name that is
// no setting.
constexpr int registry_count = 285;

// Every setting by name, its value being its number. A retired number is
// named unused_<number>.
enum class setting : int {
#define VANTREL_SETTING_NAME(name, default_value) name,
#define VANTREL_SETTING_GAP(number) unused_##number,
    VANTREL_SETTING_LIST(VANTREL_SETTING_NAME, VANTREL_SETTING_GAP)
#undef VANTREL_SETTING_NAME
#undef VANTREL_SETTING_GAP
};

#define VANTREL_SETTING_ONE(...) +1
static_assert(0 VANTREL_SETTING_LIST(VANTREL_SETTING_ONE, VANTREL_SETTING_ONE) == registry_count,
              "the list of settings holds registry_count places");
#undef VANTREL_SETTING_ONE

// Every named setting in number order (the loops over all of them).
inline constexpr setting every_setting[] = {
#define VANTREL_SETTING_NAME(name, default_value) setting::name,
#define VANTREL_SETTING_GAP(number)
    VANTREL_SETTING_LIST(VANTREL_SETTING_NAME, VANTREL_SETTING_GAP)
#undef VANTREL_SETTING_NAME
#undef VANTREL_SETTING_GAP
};

constexpr int number_of(setting which)
{
    return static_cast<int>(which);
}

// Name and default of one setting. Numbers without a setting have an empty
// name: they are never written to the file and never found by name.
struct setting_definition {
    const char* name;
    const char* default_value;
};
extern const setting_definition setting_definitions[registry_count];

inline const setting_definition& definition_of(setting which)
{
    return setting_definitions[number_of(which)];
}

// What a write does besides storing the value; registered by the server
// when it loads the settings file. A null duty is skipped, so that a lone
// store (tests, tools) only keeps values.
struct setting_write_duties {
    // The side effect of a changed value (log, routes, syslog, call tables,
    // mutex debug levels). Runs after the value is stored.
    void (*apply)(setting which, const str& value) = nullptr;
    // Writes the settings file; false when the write failed.
    bool (*save)() = nullptr;
};
extern setting_write_duties setting_write_hooks;
// Where a written setting goes to the engine half (its Setting command);
// registered by the control half's end of the message link.
struct setting_announce_duties {
    void (*announce)(const str& name, const str& value) = nullptr;
};
extern setting_announce_duties setting_announce_hooks;

// The number of the setting of that name (ASCII case ignored); 282 when there
// is none, also for the empty name. Any thread.
int registry_index(const str& name);
// The setting of that name, as registry_index finds it; none when there is
// no such setting. Any thread.
std::optional<setting> setting_named(const str& name);
// Any thread.
str registry_name(setting which);
// The stored text. Any thread: a value being replaced at the same moment is
// read either whole old or whole new.
str registry_value(setting which);
// The value as the control half sees it: codec_preference comes back
// normalised (codec_preference_list).
str ctrl_read_registry(setting which) EXCLUDES(srv_run_mutex);
// RTP payload numbers from a list of numbers and codec names ("ulaw", "alaw",
// "gsm", "g729", "g726", "g722", "l16"), keeping only 0, 2, 3, 8, 9, 10 and
// 18, with the preferred one put in front; the list of codec_preference when
// list is empty. Numbers in decimal separated by single blanks.
str codec_preference_list(const str& preferred, const str& list);

// Stores and announces a value without comparison, side effects or saving
// (the command-line ports).
void ctrl_write_setting(setting which, const str& value) REQUIRES(ctrl_run_mutex);
// The ordinary write: a changed value is stored and its side effect applied;
// then the file is saved when asked, and the setting announced, also when it
// was unchanged.
void ctrl_write_registry(setting which, const str& value, bool save) REQUIRES(ctrl_run_mutex);
// Announces every named setting, then "finished" = "true".
void announce_registry();

// Every value at once, registry_count of them, without side effects or
// announcements (loading the settings file).
void store_registry_values(const str* values);
// A copy of every value, registry_count of them, taken under one lock.
void copy_registry_values(str* values);
