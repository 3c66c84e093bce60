// The dictionary of the web interface: texts by dictionary file, entry and
// language, read once at start from "translation.txt" and written back to
// "html/translation.txt" whenever a caller changed it. Lookups fall back to
// the global file and to "en"; a miss reads as the empty text. The stored
// text "{}" is a translation as empty: it stops the fallbacks and reads as
// empty everywhere except get_dictionary_file. Control half only, with
// ctrl_run_mutex held (start-up, web and REST requests, HTTP client
// completions, control timers).
#pragma once
#include <map>

#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

// The file the dictionary is kept in, relative to the working directory.
extern const char* const dictionary_path;

// Replaces the dictionary with the content of "translation.txt" as the web
// file store gives it (the file on disk when no store is installed) and sets
// setting languages_web to the languages of its header, saving the settings
// file. A missing file gives an empty dictionary and an empty setting.
void load_dictionary() REQUIRES(ctrl_run_mutex);
// Writes the whole dictionary to dictionary_path; "en" is the first
// language column, the others follow in byte order. False when the write
// failed; the old file is then left as it was.
[[nodiscard]] bool save_dictionary();

// The text slot of the three keys. existed: the slot holds a non-empty text.
// With lookup_only nothing is created and a missing slot is a shared empty
// text the caller must not write; otherwise file, entry, language column and
// slot are made as needed.
str& dictionary_entry(bool& existed, const str& file, const str& entry, const str& language, bool lookup_only);
// Whether the role may change the installation's texts (a translation, an
// upload of texts, the fetch that replaces them all): they reach every
// administrator's browser, the super administrator's among them, so they
// are his alone on every face.
bool may_change_dictionary(writer_role role);
// The refusal every face gives another writer, in words.
extern const char* const dictionary_change_refusal;
// Stores the text (any language code, the empty one too).
void set_translation(const str& file, const str& entry, const str& language, const str& text);
// Forgets every text and language.
void clear_translations();

// The stored text, "{}" read as empty; no fallback, no log. An empty
// language is "en".
str translate_or_empty(const str& file, const str& entry, const str& language);
// The text with every fallback; an empty language is "en". A miss is logged
// (WEBSERVER, level 6 in "en", 8 in other languages) and reads as empty.
str translate(const str& file, const str& entry, const str& language);
// translate with the language taken as given. The entry may be written
// FILE#ENTRY to name the file it lives in.
str translate_logged(const str& file, const str& entry, const str& language);
// The text of the entry in the language of the session ("en" without one).
// An entry of several blank-separated words names the text by its first
// word; the others name session variables that fill the placeholders {0},
// {1}, ... of the text.
str translate_for_session(const str& session_id, const str& file, const str& entry) REQUIRES(ctrl_run_mutex);
// The placeholder filling of translate_for_session, with the variables given.
str substitute_session_args(const str& file, const str& entry, const str& language,
                            const std::map<str, str>& variables);
// That filling on a text already looked up (an escaped one, say): the words
// of the entry after its first name the variables of {0}, {1}, ...
str fill_session_args(str text, const str& entry, const std::map<str, str>& variables);
// Adds every entry of the file with its text in the language, else in "en";
// the global file's "copyright" is setting app_copyright. Stored texts come
// as they are, "{}" included. Nothing when the file, the language or "en" is
// unknown.
void get_dictionary_file(const str& file, const str& language, std::map<str, str>& texts);
