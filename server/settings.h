// The numbered settings: 280 places, each with a fixed number, a fixed unique
// name and one text value, kept in the settings file (pbx.xml). Code reads a
// setting by number, pages and interfaces find it by name; writers hold
// ctrl_run_mutex, and every write is announced to the engine half.
#pragma once
#include "core/string/str.h"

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

// The settings file, "pbx.xml" unless the command line names another; a
// relative name is taken from the working directory.
extern str settings_file;

// Elements of old settings files that the database upgrade still reads; reset
// by every init_registry.
extern str legacy_record_start;
extern str legacy_record_end;
extern str legacy_mailbox_call;
extern bool legacy_recording_found;

// Where a written setting goes to the engine half (its Setting command with
// name and value). Null until the engine link sets it: nothing is sent.
extern void (*setting_announcer)(const str& name, const str& value);
// The scan of the installed prompt and tone languages. When set and it
// returns non-empty blank-separated lists, they replace settings 196 and 197
// at every load, so these follow what is installed rather than the file.
extern void (*audio_language_scan)(str& tones, str& audio);

// The number of the setting of that name (ASCII case ignored); 280 when there
// is none, also for the empty name. Any thread.
int registry_index(const str& name);
// Empty outside 0 to 279. Any thread.
str registry_name(int number);
// The stored text, empty outside 0 to 279. Any thread: a value being replaced
// at the same moment is read either whole old or whole new.
str registry_value(int number);
// The value as the control half sees it: setting 151 comes back normalised
// (codec_preference_list). Not for code that holds srv_run_mutex.
str ctrl_read_registry(int number);
// RTP payload numbers from a list of numbers and codec names ("ulaw", "alaw",
// "gsm", "g729", "g726", "g722", "l16"), keeping only 0, 2, 3, 8, 9, 10 and
// 18, with the preferred one put in front; the list of setting 151 when list
// is empty. Numbers in decimal separated by single blanks.
str codec_preference_list(const str& preferred, const str& list);

// Stores and announces a value without comparison, side effects or saving
// (the command-line ports). ctrl_run_mutex held. Numbers outside 0 to 279 do
// nothing.
void ctrl_write_setting(int number, const str& value);
// The ordinary write: a changed value is stored and its side effect applied
// (log, routes, syslog, call tables, mutex debug levels); then the file is
// saved when asked, and the setting announced, also when it was unchanged.
// ctrl_run_mutex held. Numbers outside 0 to 279 do nothing at all.
void ctrl_write_registry(int number, const str& value, bool save);
// Writes the settings file (temporary file, fsync, rename; mode 0600). True
// when written, or when a failover standby must not write it; false when the
// write failed, the old file then being untouched.
bool save_registry();
// Every setting back to its default, then the values of the settings file.
// A missing or malformed file, or one whose root is not "pbx-config", leaves
// the defaults. Applies no side effect and announces nothing.
void init_registry();
// Announces every setting to the engine, then "finished" = "true".
void announce_registry();

// The text save_registry writes: the XML declaration, CR LF, then one
// "pbx-config" element on one line with every named setting in number order.
str registry_file_text();
