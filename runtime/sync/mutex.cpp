// The start-up flag and the end of a mutex's life; the operations at level 0
// are inline in the header and the debug mode lives in mutex_debug.cpp.
#include "runtime/sync/mutex.h"

constinit bool single_threaded = true;

mutex::~mutex()
{
    if (get_debug() > 0 && __atomic_load_n(&owner, __ATOMIC_RELAXED) != 0) {
        alert(0, "Destructor called when mutex still locked", nullptr);
    }
    pthread_mutex_destroy(&system_mutex);
}
