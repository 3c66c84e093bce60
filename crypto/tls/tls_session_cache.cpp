// tls_sessions under tls_mutex, with expiry timers on the control half's
// queue (its timer thread already holds "ctrl_run_mutex" when session_delete
// runs, which keeps the lock order).
#include "crypto/tls/tls_session_cache.h"

#include <map>

#include "crypto/tls/tls.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"

namespace {

constinit lasting_mutex tls_mutex_storage;

// Never destroyed: an expiry timer may still be cleared during exit.
std::map<str, tls_session>& tls_sessions()
{
    static auto* sessions = new std::map<str, tls_session>;
    return *sessions;
}

void arm_expiry(const str& id, tls_session& entry) REQUIRES(tls_mutex)
{
    entry.expiry.callback(http_thread_queue, rtimestamp::s2ticks(get_session_duration()),
                          callback_argument(session_delete, id));
}

struct name_the_mutex {
    name_the_mutex() { tls_mutex_storage.m.set_name("tls_mutex"); }
} const naming;

}  // namespace

mutex& tls_mutex = tls_mutex_storage.m;

int sessions_size()
{
    mutex_guard guard(tls_mutex);
    int size = int(tls_sessions().size());
    return size;
}

void session_delete(const str& id)
{
    // The callback hands a reference to its own stored text, which erasing
    // the entry (and its timer) would free: keep a copy.
    str key = id;
    mutex_guard guard(tls_mutex);
    tls_sessions().erase(key);
}

int get_session_duration()
{
    tls_mutex.must_own();
    return 12000 / (int(tls_sessions().size()) + 10) + 5;
}

bool session_store(const str& id, const tls_session& values)
{
    if (id.empty()) return false;
    mutex_guard guard(tls_mutex);
    auto& sessions = tls_sessions();
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        if (int(sessions.size()) >= max_tls_sessions) {
            return false;
        }
        found = sessions.emplace(id, tls_session()).first;
    }
    found->second.copy_values(values);
    arm_expiry(id, found->second);
    return true;
}

bool session_resume(const str& id, tls_session& values)
{
    if (id.empty()) return false;
    mutex_guard guard(tls_mutex);
    auto& sessions = tls_sessions();
    auto found = sessions.find(id);
    if (found == sessions.end()) {
        return false;
    }
    values.copy_values(found->second);
    arm_expiry(id, found->second);
    return true;
}
