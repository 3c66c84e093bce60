// Timer handles and queues. A queue is an ordered map keyed by due time and
// then by a program-wide insertion count, so equal due times keep their arming
// order; a pending handle remembers its key to remove its entry.
#include "runtime/timer/timeout.h"

#include <limits>
#include <map>

#include "runtime/sync/mutex.h"
#include "runtime/sync/semaphore.h"

namespace {

struct entry_key {
    rtimestamp due;
    uint64_t order;

    bool operator<(const entry_key& other) const
    {
        if (due < other.due) return true;
        if (other.due < due) return false;
        return order < other.order;
    }
};

// Never destroyed: handles in other globals clear themselves during exit.
constinit lasting_mutex timeout_mutex_storage;

union lasting_queue {
    timeout_queue q;
    constexpr lasting_queue() : q() {}
    ~lasting_queue() {}
};

constinit lasting_queue http_queue_storage;
constinit lasting_queue sip_queue_storage;
constinit lasting_queue rtp_queue_storage;

// The order never wraps; the id is 32-bit, as the thread loops compare it,
// and skips 0, which stands for an empty queue.
constinit uint64_t insertion_count GUARDED_BY(timeout_mutex) = 0;
constinit uint32_t last_id GUARDED_BY(timeout_mutex) = 0;

int32_t next_id() REQUIRES(timeout_mutex)
{
    if (++last_id == 0) ++last_id;
    return static_cast<int32_t>(last_id);
}

// Due time plus a delay without wrapping: a delay from outside input that runs
// past the end of time means "never", not "at once".
rtimestamp due_after(const rtimestamp& now, int64_t delay_ns)
{
    rtimestamp due = now;
    if (delay_ns <= 0) return due;
    int64_t now_ns = now.ns_since(rtimestamp());
    constexpr int64_t end_of_time = std::numeric_limits<int64_t>::max();
    if (now_ns > 0 && delay_ns > end_of_time - now_ns) delay_ns = end_of_time - now_ns;
    due += delay_ns;
    return due;
}

// Milliseconds from now to due, rounded to the nearest, computed in 64 bits
// and clamped to [lowest, highest].
int64_t rounded_ms_until(const rtimestamp& due, const rtimestamp& now)
{
    int64_t ns = due.ns_since(now);
    // ns_since wraps like the hardware; a due time read back from a row may be
    // anything, so only differences of plausible size are rounded directly.
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 2;
    if (ns > limit) return limit / 1000000;
    if (ns < -limit) return -limit / 1000000;
    return (ns + 500000) / 1000000;
}

} // namespace

mutex& timeout_mutex = timeout_mutex_storage.m;
constinit std::atomic<int> timeout_objects = 0;

timeout_queue& http_thread_queue = http_queue_storage.q;
timeout_queue& sip_thread_queue = sip_queue_storage.q;
timeout_queue& rtp_thread_queue = rtp_queue_storage.q;

struct timeout_queue::entry_map {
    std::map<entry_key, callback_element> entries;
};

// ---- timeout ---------------------------------------------------------------

timeout::timeout()
{
    timeout_objects.fetch_add(1, std::memory_order_relaxed);
}

timeout::timeout(const timeout& other) : callback_argument()
{
    timeout_objects.fetch_add(1, std::memory_order_relaxed);
    mutex_guard guard(timeout_mutex);
    queue = other.queue;
    if (queue) insert(other.entry_due, other);
}

timeout& timeout::operator=(const timeout& other)
{
    if (this == &other) return *this;
    mutex_guard guard(timeout_mutex);
    clear_nolock();
    queue = other.queue;
    if (queue) insert(other.entry_due, other);
    return *this;
}

timeout::~timeout()
{
    clear();
    timeout_objects.fetch_sub(1, std::memory_order_relaxed);
}

void timeout::callback(timeout_queue& target, int64_t delay_ns, const callback_argument& action)
{
    mutex_guard guard(timeout_mutex);
    clear_nolock();
    queue = &target;
    insert(due_after(target.now(false), delay_ns), action);
}

void timeout::callback(timeout_queue& target, const rtimestamp& due, const callback_argument& action)
{
    mutex_guard guard(timeout_mutex);
    clear_nolock();
    queue = &target;
    insert(due, action);
}

void timeout::clear()
{
    mutex_guard guard(timeout_mutex);
    clear_nolock();
}

void timeout::clear_nolock()
{
    timeout_mutex.must_own();
    if (!queue) return;
    queue->erase(entry_due, entry_order);
    queue = nullptr;
}

bool timeout::pending() const
{
    mutex_guard guard(timeout_mutex);
    bool result = queue != nullptr;
    return result;
}

bool timeout::due_time(rtimestamp& due) const
{
    mutex_guard guard(timeout_mutex);
    if (!queue) return false;
    due = entry_due;
    return true;
}

int timeout::remaining_seconds() const
{
    mutex_guard guard(timeout_mutex);
    int result = remaining_seconds_nolock(queue ? queue->now(false) : rtimestamp::now_quick());
    return result;
}

int timeout::remaining_seconds(const rtimestamp& now) const
{
    mutex_guard guard(timeout_mutex);
    int result = remaining_seconds_nolock(now);
    return result;
}

int timeout::remaining_seconds_nolock(const rtimestamp& now) const
{
    if (!queue) return 0;
    int64_t seconds = (rounded_ms_until(entry_due, now) + 500) / 1000;
    if (seconds > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (seconds < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(seconds);
}

void timeout::insert(const rtimestamp& due, const callback_argument& action)
{
    timeout_mutex.must_own();
    entry_order = queue->insert(due, timeout_queue::callback_element{this, next_id()});
    entry_due = due;
    callback_argument::operator=(action);
}

// ---- timeout_queue ---------------------------------------------------------

timeout_queue::~timeout_queue()
{
    mutex_guard guard(timeout_mutex);
    if (entries) {
        for (auto& [key, element] : entries->entries) element.owner->clear_pointer();
        delete entries;
        entries = nullptr;
    }
}

uint64_t timeout_queue::insert(const rtimestamp& due, const callback_element& element)
{
    timeout_mutex.must_own();
    if (!entries) entries = new entry_map;
    uint64_t order = ++insertion_count;
    auto position = entries->entries.emplace(entry_key{due, order}, element).first;
    if (position == entries->entries.begin()) trigger_wakeup_nolock();
    return order;
}

void timeout_queue::erase(const rtimestamp& due, uint64_t order)
{
    if (entries) entries->entries.erase(entry_key{due, order});
}

void timeout_queue::trigger_wakeup_nolock()
{
    timeout_mutex.must_own();
    if (wakeup) wakeup->signal();
    if (wake_function) wake_function(wake_context);
}

void timeout_queue::trigger_wakeup()
{
    mutex_guard guard(timeout_mutex);
    trigger_wakeup_nolock();
}

void timeout_queue::register_wakeup(semaphore* wakeup_semaphore)
{
    mutex_guard guard(timeout_mutex);
    wakeup = wakeup_semaphore;
}

void timeout_queue::register_wakeup(void (*wake)(void*), void* context)
{
    mutex_guard guard(timeout_mutex);
    wake_function = wake;
    wake_context = context;
}

void timeout_queue::unregister_wake_function()
{
    mutex_guard guard(timeout_mutex);
    wake_function = nullptr;
    wake_context = nullptr;
}

void timeout_queue::unregister_wakeup()
{
    mutex_guard guard(timeout_mutex);
    wakeup = nullptr;
    wake_function = nullptr;
    wake_context = nullptr;
}

int timeout_queue::delay(rtimestamp& now, int& id, bool precise)
{
    int64_t ms = 0;
    {
        mutex_guard guard(timeout_mutex);
        now = this->now(precise);
        if (!entries || entries->entries.empty()) return -1;
        auto earliest = entries->entries.begin();
        id = earliest->second.id;
        ms = rounded_ms_until(earliest->first.due, now);
    }
    if (ms < 0) return 0;
    if (ms > longest_timer_wait_ms) return longest_timer_wait_ms;
    return static_cast<int>(ms);
}

int timeout_queue::wait_id()
{
    mutex_guard guard(timeout_mutex);
    int id = entries && !entries->entries.empty() ? entries->entries.begin()->second.id : 0;
    return id;
}

void timeout_queue::next()
{
    callback_argument action;
    {
        mutex_guard guard(timeout_mutex);
        if (!entries || entries->entries.empty()) return;
        auto earliest = entries->entries.begin();
        timeout* owner = earliest->second.owner;
        action = static_cast<const callback_argument&>(*owner);
        owner->clear_pointer();
        entries->entries.erase(earliest);
    }
    // From a copy and with the handle idle: the callback may re-arm, clear or
    // destroy its own handle.
    action.invoke();
}

int timeout_queue::size()
{
    mutex_guard guard(timeout_mutex);
    int count = entries ? static_cast<int>(entries->entries.size()) : 0;
    return count;
}
