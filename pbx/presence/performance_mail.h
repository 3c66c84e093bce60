// The daily mail of the installation's health to its administrators: the
// uptime, memory, version, working folder, call, packet and mail counters,
// and the day's five charts as inline BMP pictures, rendered from
// "email_performance.htm". The statistics sampler sends it when its day
// wraps. ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// Figures kept by the engine and the web server, above or beside this
// library; filled by the start-up wiring. While a member is missing its
// figure reads 0 or empty.
struct performance_figure_duties {
    uint64_t (*sip_sent)() = nullptr;
    uint64_t (*sip_received)() = nullptr;
    // The audio file cache's text.
    str (*audio_stat)() = nullptr;
    int (*session_count)() = nullptr;
    // Open connections of the web ports.
    int (*web_connections)() = nullptr;
};
extern performance_figure_duties performance_figure_hooks;

// To each ";"-separated recipient, one body for all of them.
void send_performance_email(const str& recipients, const str& performance, const str& calls,
                            const str& registrations, const str& mos, const str& traffic) REQUIRES(ctrl_run_mutex);
// "Sessions: %d; HTTP-Threads: %d".
str sessions_stat() REQUIRES(ctrl_run_mutex);
// "D HH:MM:SS".
str uptime_text(int64_t seconds);
// The day the report covers: twelve hours before now, "2026/12/14".
str performance_date(const atimestamp& now, const str& zone);
