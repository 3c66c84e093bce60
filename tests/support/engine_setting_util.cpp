// Test access to the engine's copy of the numbered settings: the real store,
// written through the step the Setting command takes after its name lookup.
#include "tests/support/engine_setting_util.h"

#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

void set_engine_setting(setting which, const str& value)
{
    srv_run_mutex.lock();
    store_engine_setting(which, value);
    srv_run_mutex.unlock();
}
