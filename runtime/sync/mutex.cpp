// Recursive named mutex at debug level 0.
#include "runtime/sync/mutex.h"

constinit bool single_threaded = true;

mutex::~mutex()
{
    pthread_mutex_destroy(&system_mutex);
}

void mutex::lock_system(const char*, int)
{
    pthread_mutex_lock(&system_mutex);
}

void mutex::unlock_system(const char*, int)
{
    pthread_mutex_unlock(&system_mutex);
}

// Owner tracking comes with the debug levels above 0; at level 0 nothing is
// recorded, so there is nothing to check against yet.
void mutex::check_owner(const char*, int, bool)
{
}
