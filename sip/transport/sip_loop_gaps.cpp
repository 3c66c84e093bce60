// The SIP loop's gap record: a per-second ring of maxima over one minute,
// and the log line and mutex report of a long gap.

#include "sip/transport/sip_loop_gaps.h"

#include <algorithm>
#include <chrono>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

namespace {

constexpr uint64_t value_mask = 0xffffffffu;

recent_maximum& sip_gaps = *new recent_maximum;

int64_t steady_second()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void recent_maximum::record(int64_t second, uint64_t value)
{
    if (value > value_mask) value = value_mask;
    std::atomic<uint64_t>& slot = slots[uint64_t(second) % window_seconds];
    const uint64_t old = slot.load(std::memory_order_relaxed);
    const uint64_t stamp = (uint64_t(second) & value_mask) << 32;
    // A slot of an earlier minute starts afresh; one of this second keeps
    // the larger value.
    if ((old & ~value_mask) == stamp && (old & value_mask) >= value) return;
    if ((old & ~value_mask) == stamp) value = std::max(value, old & value_mask);
    slot.store(stamp | value, std::memory_order_relaxed);
}

uint64_t recent_maximum::longest(int64_t second) const
{
    uint64_t best = 0;
    for (const std::atomic<uint64_t>& slot : slots) {
        const uint64_t word = slot.load(std::memory_order_relaxed);
        if (word == 0) continue;
        // Seconds compare in the 32 bits kept of them.
        const uint32_t age = uint32_t(uint64_t(second)) - uint32_t(word >> 32);
        if (age < uint32_t(window_seconds) && (word & value_mask) > best) best = word & value_mask;
    }
    return best;
}

void recent_maximum::clear()
{
    for (std::atomic<uint64_t>& slot : slots) slot.store(0, std::memory_order_relaxed);
}

void (*sip_loop_pass_hook)() = nullptr;

int longest_sip_loop_gap_ms()
{
    const uint64_t us = sip_gaps.longest(steady_second());
    return int((us + 999) / 1000);
}

void forget_sip_loop_gaps()
{
    sip_gaps.clear();
}

void note_sip_loop_gap(const sip_loop_gap& gap)
{
    sip_gaps.record(steady_second(), gap.total_us < 0 ? 0 : uint64_t(gap.total_us));
    if (gap.total_us < int64_t(long_sip_loop_gap_ms) * 1000 && gap.mutex_wait_us < int64_t(long_sip_mutex_wait_ms) * 1000)
        return;
    if (log_enabled(log_category::GENERAL, 4)) {
        log_add_message(log_category::GENERAL, 4, 0,
                        str::sprintf("SIP thread: %d ms between two waits, %d ms of it waiting for the engine "
                                     "mutex, %d ms running, %d datagrams served",
                                     str::make_arg(int(gap.total_us / 1000)),
                                     str::make_arg(int(gap.mutex_wait_us / 1000)),
                                     str::make_arg(int(gap.cpu_us / 1000)), str::make_arg(gap.datagrams)),
                        empty_str);
    }
}

void note_sip_mutex_wait(int64_t wait_us)
{
    if (wait_us < int64_t(long_sip_loop_gap_ms) * 1000 || srv_run_mutex.get_debug() <= 0) return;
    srv_run_mutex.alert(int(wait_us / 1000), "SIP thread waited long for the mutex (ms)", "run_sip_loop");
}
