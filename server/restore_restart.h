// The restart after a configuration restore: brings the running process in
// line with the restored settings file and table folders without stopping
// it. The restore calls restart once the archive is unpacked.
#pragma once
#include "runtime/sync/half_mutexes.h"

// What restart asks of subsystems that own it; each is set by its subsystem
// and skipped while unset.
struct restart_duties {
    // Empties the pending call-object timers.
    void (*clear_cobj_callbacks)() = nullptr;
    // Frees the CO line that held the leg and tells its watchers.
    void (*coline_release_leg)(int leg) = nullptr;
    // Opens, moves or closes the engine's SIP listening ports after the
    // engine's copy of the settings; called with srv_run_mutex held.
    void (*sip_set_port)() = nullptr;
    // Has the engine hang up every media port in use and forget its calls,
    // bindings, connections and transactions (the Reset command); false when
    // the engine's queue refused it.
    bool (*send_reset)() = nullptr;
};
// The administrators are told through run_server_hooks.notify_admins, the
// one place the notifications subsystem plugs in.
extern restart_duties restart_hooks;

// No call survives a start or a restart: "legs" and "cobjs" are emptied,
// then the call objects' timers, and every CO line a leg held is freed.
void drop_all_calls() REQUIRES(ctrl_run_mutex);

// Drops every call, reloads settings and tables, files the certificates of
// the reloaded table anew, re-announces every setting to the engine,
// restarts the background reading of the large tables, reopens the
// listening ports and tells the administrators.
// srv_run_mutex is taken inside, after ctrl_run_mutex (the lock order).
void restart() REQUIRES(ctrl_run_mutex) EXCLUDES(srv_run_mutex);
