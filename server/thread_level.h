// Debug levels of the main mutexes from setting thread_level: blank-
// separated items "key=level" for the keys ctrl, srv, bw, log, str, ip and tls;
// and the same form read for any list of named mutexes.
#pragma once

class str;
class mutex;

// The TLS session cache's mutex, for the key "tls"; null while the process
// has no such cache (its level is then kept nowhere).
extern mutex* tls_session_mutex;

// Every one of the seven mutexes gets the level its key has in the text, 0
// when the text does not name it; a later item wins; other keys are ignored;
// an item without "=" or without digits gives 0.
void set_thread_level(const str& text);

// One mutex whose level a thread_level text may set.
struct mutex_level_name {
    const char* name;
    mutex* target;
};

// Sets the level of every listed mutex from a blank-separated list of
// name=level items (length bytes at text, no NUL needed): a listed name the
// text lacks gets 0, names the list lacks are ignored, names compare
// case-sensitively and the last item of a name wins. A level is read as a
// decimal integer; text that is not one reads as 0. Unlike set_thread_level,
// which reads with str's rules, a tab also separates items and a long level
// is held near the int range instead of wrapping.
void apply_mutex_levels(const char* text, int length, const mutex_level_name* names, int count);
