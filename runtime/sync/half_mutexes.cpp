// Storage of the two half mutexes. They are never destroyed, so that code run
// while the process exits may still take them; the thread start-up names them.
#include "runtime/sync/half_mutexes.h"

#include "runtime/sync/mutex.h"

namespace {
constinit lasting_mutex ctrl_run_storage;
constinit lasting_mutex srv_run_storage;
}  // namespace

mutex& ctrl_run_mutex = ctrl_run_storage.m;
mutex& srv_run_mutex = srv_run_storage.m;
