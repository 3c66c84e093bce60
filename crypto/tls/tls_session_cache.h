// The process-wide cache of resumable TLS sessions, keyed by session id and
// shared by the server endpoints of both halves. Each entry leaves through
// its own expiry timer on the control timer queue; the busier the cache, the
// shorter an entry lives.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/thread_annotations.h"

class mutex;
struct tls_session;

// Guards the cache. Taken after "ctrl_run_mutex"; while it is held only the
// timer queues' lock is taken, to arm an expiry.
extern mutex& tls_mutex;

// The cache refuses new ids beyond this many entries, so that a flood of
// handshakes cannot grow it without limit.
constexpr int max_tls_sessions = 65536;

int sessions_size();
// The expiry callback: removes the entry, if it is still there.
void session_delete(const str& id);
// Seconds an entry stored or resumed now lives: 12000 / (entries + 10) + 5.
int get_session_duration() REQUIRES(tls_mutex);

// Stores the values of the session (not its timer) under id and arms the
// entry's expiry. False for an empty id or a full cache.
bool session_store(const str& id, const tls_session& values);
// Copies a cached entry's values into values and arms its expiry again.
// False when the id is not cached.
bool session_resume(const str& id, tls_session& values);
