// The settings file (pbx.xml) behind the numbered settings: loading it into
// the store at start-up, writing it back, and the side effects a changed
// setting has on the server's own parts.
#pragma once
#include "runtime/settings/settings.h"

// The settings file, "pbx.xml" unless the command line names another; a
// relative name is taken from the working directory.
extern str settings_file;

// Elements of old settings files that the database upgrade still reads; reset
// by every init_registry.
extern str legacy_record_start;
extern str legacy_record_end;
extern str legacy_mailbox_call;
extern bool legacy_recording_found;

// The scan of the installed prompt and tone languages. When set and it
// returns non-empty blank-separated lists, they replace settings
// languages_tones and languages_audio at every load, so these follow what is installed rather than the file.
extern void (*audio_language_scan)(str& tones, str& audio);

// Writes the settings file (temporary file, fsync, rename; mode 0600). True
// when written, or when a failover standby must not write it; false when the
// write failed, the old file then being untouched.
[[nodiscard]] bool save_registry();
// Every setting back to its default, then the values of the settings file.
// A missing or malformed file, or one whose root is not "pbx-config", leaves
// the defaults. Applies no side effect and announces nothing. From then on a
// write applies its side effect and saves through save_registry.
void init_registry();
// The side effect of a changed setting on the log, the routes, syslog, the
// call tables and the mutex debug levels.
void apply_setting_side_effect(setting which, const str& value);

// The text save_registry writes: the XML declaration, CR LF, then one
// "pbx-config" element on one line with every named setting in number order.
str registry_file_text();
