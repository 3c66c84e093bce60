// Time zones and local time: the system's own zone table, read once at
// start-up from the web file "timezones.xml", turns UNIX times into a zone's
// local reading and local readings back into UNIX times, and names the
// system's zone. The host's zone database is never used.
#pragma once
#include <cstdint>

#include "runtime/sync/thread_annotations.h"

class str;
class mutex;
class atimestamp;

// A broken-down local time; all 0 when constructed.
struct time_date_struct {
    int offset = 0;   // seconds east of UTC in effect, daylight saving included
    int year = 0;
    int weekday = 0;  // 0 Sunday ... 6 Saturday
    int month = 0;    // 1 to 12
    int day = 0;      // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Guards the zone table and the day-string caches in its entries. Recursive;
// taken after a half's mutex.
extern mutex& timezone_mutex;

// Where load_timezones reads "timezones.xml": the web file store points this
// at its reader (the administrator's copy, the web directories, the built-in
// files). Unset, no file is read and only "GMT" exists.
extern str (*timezone_file_reader)(const str& name);

// Reads the zone table once; later calls do nothing. Start-up calls it after
// the settings and tables are loaded, before the threads start.
void load_timezones();

// Times are 64-bit seconds since 1970 UTC, so that dates past 2038 convert.
// A zone missing from the table (the empty name too) converts as "GMT";
// before loading the result is all 0.
time_date_struct get_localtime3(int64_t unix_time, const str& zone);
// The same for a caller that holds timezone_mutex.
time_date_struct get_localtime_nolock(int64_t unix_time, const str& zone) REQUIRES(timezone_mutex);

// The UNIX time of a local wall-clock reading; 0 for a reading outside
// 2000-2099, 1-12, 1-31, 0-23, 0-59, 0-59 (a day past the month's end counts
// on into the next month). In the hour skipped when daylight saving begins a
// reading counts as daylight time; in the hour repeated when it ends, as
// standard time. A zone missing from the table gives the UTC reading.
int64_t get_time(const str& zone, int year, int month, int day, int hour, int minute, int second)
    EXCLUDES(timezone_mutex);

// Stores the local date of the time in the zone and returns the wall-clock
// time stamp of local midnight at its start (0 when that date is outside
// what get_time accepts).
atimestamp get_local_midnight(int64_t unix_time, const str& zone, int& year, int& month, int& day);

// Setting timezone as stored; empty when not set.
str get_system_timezone();
