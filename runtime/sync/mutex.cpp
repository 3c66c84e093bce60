// Recursive named mutex at debug level 0.
#include "runtime/sync/mutex.h"

constinit bool single_threaded = true;

mutex::~mutex()
{
    pthread_mutex_destroy(&system_mutex);
}

void mutex::lock(const char*, int)
{
    if (single_threaded) return;
    pthread_mutex_lock(&system_mutex);
}

void mutex::unlock(const char*, int)
{
    if (single_threaded) return;
    pthread_mutex_unlock(&system_mutex);
}

void mutex::must_own(const char*, int)
{
}

void mutex::must_not_own(const char*, int)
{
}
