// The maintenance thread and the automatic shutdown or reboot: both act on
// the wall clock and on settings reboot_event and reboot_action, which an administrator sets to
// ask for a shutdown after midnight ("wait") or as soon as possible ("next").
#include "server/maintenance.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/reboot.h>
#include <unistd.h>

#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

namespace {

constexpr int first_wait_seconds = 10;
constexpr int quarter_hour_minutes = 15;
constexpr int shutdown_delay_seconds = 10;
constexpr int after_reboot_request_seconds = 60;
constexpr int reboot_notice_seconds = 10;
constexpr int window_minutes = 14;

atimestamp system_wall_clock()
{
    return atimestamp::now();
}

void sleep_for_seconds(int seconds)
{
    timespec rest{seconds, 0};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

void log_general(int level, const char* text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, str(text), empty_str);
}

struct hour_minute {
    int hour;
    int minute;
};

hour_minute local_hour_minute(const atimestamp& when, const str& zone)
{
    const int64_t seconds = when.get_time();
    const time_date_struct local = get_localtime3(seconds, zone);
    // An unloaded zone table answers all zeros: read the time as UTC rather
    // than as a permanent midnight.
    if (local.year == 0) {
        const int64_t minute_of_day = seconds / 60 % 1440;
        return {int(minute_of_day / 60), int(minute_of_day % 60)};
    }
    return {local.hour, local.minute};
}

// The midnight step: a shutdown asked for after the coming midnight becomes
// due now; the next keep-alive run acts on it.
void midnight_step()
{
    mutex_guard guard(ctrl_run_mutex);
    if (ctrl_read_registry(setting::reboot_event) == "wait")
        ctrl_write_registry(setting::reboot_event, str("next"), true);
}

}  // namespace

atimestamp (*housekeeping_clock)() = system_wall_clock;
void (*seconds_sleeper)(int seconds) = sleep_for_seconds;
maintenance_duties maintenance_hooks;
VANTREL_BOUNDARY(maintenance_hooks, domain_midnight_events)
void (*reboot_operation)() = reboot_host;
void (*process_end_operation)() = end_process;

int local_minute_of_day(const atimestamp& when, const str& zone)
{
    const hour_minute local = local_hour_minute(when, zone);
    return local.hour * 60 + local.minute;
}

void wait_secs(int seconds)
{
    // A thread that sleeps holding a half's mutex stops that half.
    ctrl_run_mutex.must_not_own();
    srv_run_mutex.must_not_own();
    seconds_sleeper(seconds);
}

bool near_midnight(const atimestamp& when, const str& zone)
{
    const hour_minute local = local_hour_minute(when, zone);
    return (local.hour == 23 && local.minute >= 56) || (local.hour == 0 && local.minute <= 10);
}

bool time_in_window(const str& hour_minute_text, const atimestamp& when, const str& zone)
{
    const int hour = hour_minute_text.field(0, ':').to_int();
    const int minute = hour_minute_text.field(1, ':').to_int();
    const hour_minute local = local_hour_minute(when, zone);
    return local.hour == hour && local.minute >= minute && local.minute < minute + window_minutes;
}

bool local_time_passed(int minute_of_day, const atimestamp& since, const atimestamp& now, const str& zone)
{
    // Seconds on the local clock; an unloaded zone table reads as UTC.
    const auto local_seconds = [&zone](const atimestamp& when) {
        const int64_t seconds = when.get_time();
        const time_date_struct local = get_localtime3(seconds, zone);
        return seconds + (local.year == 0 ? 0 : local.offset);
    };
    const auto floor_days = [](int64_t seconds) { return seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400; };
    const int64_t target = int64_t(minute_of_day) * 60;
    // The count of those moments up to a time grows by one each day.
    return floor_days(local_seconds(now) - target) > floor_days(local_seconds(since) - target);
}

void reboot_host()
{
    sync();
    log_general(0, "The PBX will be rebooted in 10 seconds...");
    log_general(0, "Writing all the unsaved data to the disk....");
    sleep_for_seconds(reboot_notice_seconds);
    sync();
    reboot(RB_AUTOBOOT);
    log_general(0, "Reboot failed");
}

void end_process()
{
    // Other threads keep running: ending without the destructors of the
    // globals they use is the safe way out. The settings are already saved;
    // the standard streams are flushed by hand.
    std::fflush(nullptr);
    _exit(0);
}

void restart_on_request()
{
    if (ctrl_read_registry(setting::reboot_action) == "exit") {
        log_general(0, "Shutdown on request: the process ends, the host keeps running");
        sync();
        process_end_operation();
        return;
    }
    reboot_operation();
}

void check_reboot()
{
    if (ctrl_read_registry(setting::reboot_event) != "next") return;
    // A call in progress postpones the request to the next run.
    if (legs.size() == 0) {
        // Consumed before anything else, so that a failed reboot is not
        // retried every 15 seconds.
        ctrl_write_registry(setting::reboot_event, str(), true);
        // The control half stays stopped through these waits, so nothing
        // changes under the shutdown: they sleep holding its mutex on
        // purpose, which wait_secs is there to refuse.
        seconds_sleeper(shutdown_delay_seconds);
        if (ctrl_read_registry(setting::reboot_action) == "exit") {
            log_general(0, "Automatic shutdown");
            process_end_operation();
            return;
        }
        log_general(0, "Automatic reboot");
        reboot_operation();
        seconds_sleeper(after_reboot_request_seconds);
    }
}

void maintenance_pass()
{
    // Minutes modulo 15 are the same in every zone whose offset is a whole
    // number of quarter hours, so UTC serves.
    const int minute = int(housekeeping_clock().get_time() / 60 % 60);
    wait_secs((quarter_hour_minutes - minute % quarter_hour_minutes) * 60);
    if (near_midnight(housekeeping_clock(), get_system_timezone())) midnight_step();
    if (maintenance_hooks.domain_midnight_events) maintenance_hooks.domain_midnight_events();
}

void maintenance_loop()
{
    wait_secs(first_wait_seconds);
    for (;;) maintenance_pass();
}

void* maintenance_thread(void*)
{
    maintenance_loop();
}
