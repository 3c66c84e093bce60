// Semaphores keep their condition and count in a program-wide registry keyed
// by id, guarded by one plain system mutex that is innermost in every lock order.
// Timed waits run on the monotonic clock, so a wall-clock step back never
// stretches them.
#include "runtime/sync/semaphore.h"

#include <cerrno>
#include <ctime>
#include <map>
#include <pthread.h>

namespace {

struct semaphore_record {
    pthread_cond_t condition;
    int count = 0;
};

pthread_mutex_t semaphore_registry_mutex = PTHREAD_MUTEX_INITIALIZER;
int next_semaphore_id = 1;

std::map<int, semaphore_record*>& semaphore_registry()
{
    // Never destroyed: semaphores in other globals may be released after it.
    static auto* registry = new std::map<int, semaphore_record*>;
    return *registry;
}

semaphore_record* record_of(int id)
{
    auto& registry = semaphore_registry();
    auto it = registry.find(id);
    return it == registry.end() ? nullptr : it->second;
}

} // namespace

void semaphore::ensure()
{
    if (id != 0) return;
    auto* record = new semaphore_record;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&record->condition, &attributes);
    pthread_condattr_destroy(&attributes);
    id = next_semaphore_id++;
    semaphore_registry()[id] = record;
}

semaphore::~semaphore()
{
    pthread_mutex_lock(&semaphore_registry_mutex);
    if (id != 0) {
        if (semaphore_record* record = record_of(id)) {
            pthread_cond_destroy(&record->condition);
            delete record;
        }
        semaphore_registry().erase(id);
        id = 0;
    }
    pthread_mutex_unlock(&semaphore_registry_mutex);
}

void semaphore::signal()
{
    pthread_mutex_lock(&semaphore_registry_mutex);
    ensure();
    semaphore_record* record = record_of(id);
    record->count++;
    pthread_cond_signal(&record->condition);
    pthread_mutex_unlock(&semaphore_registry_mutex);
}

int semaphore::wait(int timeout_ms)
{
    pthread_mutex_lock(&semaphore_registry_mutex);
    ensure();
    semaphore_record* record = record_of(id);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    unsigned long long wait_ms = static_cast<unsigned int>(timeout_ms);
    deadline.tv_sec += static_cast<time_t>(wait_ms / 1000);
    deadline.tv_nsec += static_cast<long>((wait_ms % 1000) * 1000000);
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    int result = 0;
    for (;;) {
        if (record->count > 0) {
            record->count--;
            result = 2;
            break;
        }
        int rc = pthread_cond_timedwait(&record->condition, &semaphore_registry_mutex, &deadline);
        if (rc == ETIMEDOUT) {
            // A signal that raced with the deadline still counts.
            if (record->count > 0) continue;
            result = 1;
            break;
        }
        if (rc != 0) break;
    }
    pthread_mutex_unlock(&semaphore_registry_mutex);
    return result;
}

void semaphore::drain()
{
    pthread_mutex_lock(&semaphore_registry_mutex);
    if (semaphore_record* record = record_of(id)) record->count = 0;
    pthread_mutex_unlock(&semaphore_registry_mutex);
}

int semaphore::wait()
{
    pthread_mutex_lock(&semaphore_registry_mutex);
    ensure();
    semaphore_record* record = record_of(id);
    int result = 0;
    for (;;) {
        if (record->count > 0) {
            record->count--;
            result = 2;
            break;
        }
        if (pthread_cond_wait(&record->condition, &semaphore_registry_mutex) != 0) break;
    }
    pthread_mutex_unlock(&semaphore_registry_mutex);
    return result;
}
