// Stands in for the server process's two half mutexes until that unit lands:
// the table code asserts ownership of them in debug mode.
#include "runtime/sync/mutex.h"

namespace {
constinit lasting_mutex ctrl_run_storage;
constinit lasting_mutex srv_run_storage;
}  // namespace

mutex& ctrl_run_mutex = ctrl_run_storage.m;
mutex& srv_run_mutex = srv_run_storage.m;
