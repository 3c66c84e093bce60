// The dictionary of the web interface: texts by file, entry and language.
// Entries are added as the dictionary files are read; a missing entry reads
// as empty, so pages show no text rather than a wrong one.
#pragma once

class str;

// The text of file, entry and language ("en" for an empty language); empty
// when none is known.
str translate(const str& file, const str& entry, const str& language);
// Adds or replaces one entry.
void set_translation(const str& file, const str& entry, const str& language, const str& text);
// Forgets every entry.
void clear_translations();
