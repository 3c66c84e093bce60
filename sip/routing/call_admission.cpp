// Call admission: the window of recently accepted new calls behind the
// per-second INVITE limit, and the media CPU load limit. The request router
// asks both for every new INVITE that has a Contact.

#include "sip/routing/call_admission.h"

#include <cstdint>
#include <map>

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "server/engine_messages.h"

call_admission_functions call_admission_hooks;
VANTREL_BOUNDARY(call_admission_hooks, get_media_load)
rtimestamp (*call_admission_clock)() = rtimestamp::now;

namespace {

// The ring of accept times. With equal indexes the window is empty, so one
// slot always stays unused and a full ring holds 255 times; the guard stops
// at 254.
constexpr int window_slots = 256;
constexpr int window_cap = 254;
rtimestamp accepted_times[window_slots];
int write_index = 0;
int read_index = 0;

// One second of INVITEs per source. Outside input makes the entries, so the
// table is bounded; sources whose second is over are dropped first.
struct source_window {
    rtimestamp start;
    int64_t count = 0;
};
constexpr int max_rate_sources = 4096;
std::map<str, source_window>& source_windows() REQUIRES(srv_run_mutex)
{
    static auto& windows = *new std::map<str, source_window>;
    return windows;
}

// A host with an IPv6 /64 can take any address within it.
str rate_key(const str& address)
{
    return address.length() == 16 ? address.leftstr(8) : address;
}

// The number at the start of a setting: blanks skipped, an optional sign,
// then digits. An administrator's overlong number stays large instead of
// wrapping into a negative or small limit.
int64_t setting_number(setting which) REQUIRES(srv_run_mutex)
{
    str text = srv_read_registry(which);
    const unsigned char* p = text.peek_bytes();
    int length = text.length();
    int i = 0;
    while (i < length && (p[i] == ' ' || p[i] == '\t')) i++;
    bool negative = false;
    if (i < length && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    const int64_t value = int64_t(read_decimal(p + i, length - i, INT32_MAX - 1).value);
    return negative ? -value : value;
}

}  // namespace

bool invite_rate_exceeded()
{
    // A limit below 1 switches the guard off: a negative one would refuse
    // every call, which no administrator means by it.
    int64_t limit = setting_number(setting::max_udp_invite);
    if (limit <= 0) return false;

    rtimestamp now = call_admission_clock();
    const int64_t window = rtimestamp::ms2ticks(1000);
    while (read_index != write_index && now.ns_since(accepted_times[read_index]) >= window) {
        read_index = (read_index + 1) % window_slots;
    }
    int count = write_index - read_index;
    if (count < 0) count += window_slots;
    // Greater-than: with a limit of L, L + 1 calls pass within a second.
    if (count >= window_cap || count > limit) return true;

    accepted_times[write_index] = now;
    write_index = (write_index + 1) % window_slots;
    return false;
}

bool source_invite_rate_exceeded(const str& address)
{
    const int64_t limit = setting_number(setting::max_udp_invite);
    if (limit <= 0) return false;
    const rtimestamp now = call_admission_clock();
    const int64_t window = rtimestamp::ms2ticks(1000);
    auto& windows = source_windows();
    const str key = rate_key(address);
    auto entry = windows.find(key);
    if (entry == windows.end()) {
        if (int(windows.size()) >= max_rate_sources) {
            for (auto old = windows.begin(); old != windows.end();) {
                if (now.ns_since(old->second.start) >= window) old = windows.erase(old);
                else ++old;
            }
        }
        // So many sources within one second: this one goes uncounted, and
        // only the global count of authenticated calls holds the rate.
        if (int(windows.size()) >= max_rate_sources) return false;
        entry = windows.emplace(key, source_window{now, 0}).first;
    }
    source_window& counted = entry->second;
    if (now.ns_since(counted.start) >= window) {
        counted.start = now;
        counted.count = 0;
    }
    // As the global guard: with a limit of L, L + 1 calls pass.
    if (counted.count > limit) return true;
    counted.count++;
    return false;
}

bool cpu_limit_exceeded()
{
    str text = srv_read_registry(setting::performance_limit);
    if (text.empty()) return false;
    int64_t limit = setting_number(setting::performance_limit);
    int load = 0;
    int ports = 0;
    if (call_admission_hooks.get_media_load != nullptr) call_admission_hooks.get_media_load(load, ports);
    if (limit <= 0 || limit >= 100 || load <= limit) return false;

    if (log_enabled(log_category::GENERAL, 2)) {
        log_add_message(log_category::GENERAL, 2, 0,
                        str::sprintf("CPU usage %d exceeded limit %d, rejecting incoming call", str::make_arg(load),
                                     str::make_arg(int(limit))),
                        empty_str);
    }
    const str body = str::sprintf("CPU meter shows %d, which is over the threshold of %d. Therefore, a new call has "
                                  "been rejected",
                                  str::make_arg(load), str::make_arg(int(limit)));
    post_admin_email(0, registry_name(setting::email_cpu_limit), str("CPU Limit"), body, empty_str);
    return true;
}

void clear_invite_rate_window()
{
    read_index = write_index;
    source_windows().clear();
}
