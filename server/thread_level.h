// Debug levels of the main mutexes from setting 276 (thread_level): blank-
// separated items "key=level" for the keys ctrl, srv, bw, log, str, ip and tls.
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
