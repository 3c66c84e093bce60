// The numbered settings: 280 places, each with a fixed number, a fixed unique
// name and one text value. Code at every layer reads a setting by number,
// pages and interfaces find it by name. The server fills the values from its
// settings file at start-up and installs what a write must do besides
// storing (its side effect, saving the file, announcing it to the engine).
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

// The number of settings, and the answer of registry_index for a name that is
// no setting.
constexpr int registry_count = 280;

// Name and default of one setting. Numbers without a setting have an empty
// name: they are never written to the file and never found by name.
struct setting_definition {
    const char* name;
    const char* default_value;
};
extern const setting_definition setting_definitions[registry_count];

// What a write does besides storing the value; installed at start-up. A null
// duty is skipped, so that a lone store (tests, tools) only keeps values.
struct setting_write_duties {
    // The side effect of a changed value (log, routes, syslog, call tables,
    // mutex debug levels). Runs after the value is stored.
    void (*apply)(int number, const str& value) = nullptr;
    // Writes the settings file; false when the write failed.
    bool (*save)() = nullptr;
    // Hands a setting to the engine half (its Setting command).
    void (*announce)(const str& name, const str& value) = nullptr;
};
extern setting_write_duties setting_write_hooks;

// The number of the setting of that name (ASCII case ignored); 280 when there
// is none, also for the empty name. Any thread.
int registry_index(const str& name);
// Empty outside 0 to 279. Any thread.
str registry_name(int number);
// The stored text, empty outside 0 to 279. Any thread: a value being replaced
// at the same moment is read either whole old or whole new.
str registry_value(int number);
// The value as the control half sees it: setting 151 comes back normalised
// (codec_preference_list).
str ctrl_read_registry(int number) EXCLUDES(srv_run_mutex);
// RTP payload numbers from a list of numbers and codec names ("ulaw", "alaw",
// "gsm", "g729", "g726", "g722", "l16"), keeping only 0, 2, 3, 8, 9, 10 and
// 18, with the preferred one put in front; the list of setting 151 when list
// is empty. Numbers in decimal separated by single blanks.
str codec_preference_list(const str& preferred, const str& list);

// Stores and announces a value without comparison, side effects or saving
// (the command-line ports). Numbers outside 0 to 279 do nothing.
void ctrl_write_setting(int number, const str& value) REQUIRES(ctrl_run_mutex);
// The ordinary write: a changed value is stored and its side effect applied;
// then the file is saved when asked, and the setting announced, also when it
// was unchanged. Numbers outside 0 to 279 do nothing.
void ctrl_write_registry(int number, const str& value, bool save) REQUIRES(ctrl_run_mutex);
// Announces every named setting, then "finished" = "true".
void announce_registry();

// Every value at once, registry_count of them, without side effects or
// announcements (loading the settings file).
void store_registry_values(const str* values);
// A copy of every value, registry_count of them, taken under one lock.
void copy_registry_values(str* values);
