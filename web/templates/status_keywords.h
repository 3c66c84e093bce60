// The include keywords of the status pages: version and build, the clock,
// the working directory and its free space, sessions and connections,
// domains and accounts, calls, call records, e-mail counters, uptime with
// the string allocator's figures, the audio file cache, the media ports and
// the host's link addresses. Apart from the version, build, copyright and
// date texts they tell the inside of the running server, so they are for the
// system's administrators; any other session falls through to an unknown
// keyword. Entries of the keyword index in ssi_frame.cpp;
// ctrl_run_mutex held.
#pragma once
#include <set>
#include "core/string/str.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// What the engine half reports to the status pages, filled by the wiring.
// Each takes the locks its report needs.
struct status_report_duties {
    // "WAV cache: <files>".
    str (*audio_stat)() = nullptr;
    // The cached audio files' names, comma-separated.
    str (*cache_filenames)() = nullptr;
    // The media port table's rows with clear controls that post back to the
    // page with the session's token; the ports left out are not shown.
    str (*call_port_rows)(const str& page, const str& token, const std::set<int>& left_out) = nullptr;
    // The registration and pending packet reports of the extended status.
    str (*registration_report)() = nullptr;
    str (*pending_packets)() = nullptr;
};
extern status_report_duties status_report_hooks;

// The uptime text from the broken-down clock and the seconds since start:
// "2016/2/26 10:19:30 (uptime: 3 days 04:05:06)".
str uptime_text(int year, int month, int day, int hour, int minute, int second, int64_t uptime_seconds);
// The share of available blocks in percent, rounded down; empty for a file
// system that reports no blocks.
str free_share_text(uint64_t available, uint64_t total);

// The clock as the lists show times (format_date_time in the zone and the
// session's language, with year and seconds), followed by the zone's name in
// parentheses when one is set: "2016/02/26 10:19:30 (Europe/Berlin)".
str server_time_text(const str& stamp, const str& zone, const str& language);
// The time since start as days, the (escaped) word for days and the clock:
// "3 days 04:05:06".
str uptime_span_text(int64_t seconds, const str& days_label);
// One figure of the running server by name, for the status page to label
// one by one: "calls" and "call_legs" now, "answered_calls" and
// "unanswered_calls" since start, "registrations", "domains", "accounts",
// "web_sessions", "web_connections", "emails_sent", "emails_failed",
// "audio_cache_files" (each file once), and the string allocator's
// "memory_in_use", "memory_obtained" and "memory_given_back" ("%d KiB").
// Empty for any other name. The live counts of domains and what belongs to
// them are the reader's: what it may not see is not counted.
str status_figure(const str& name, const domain_reader& reader) REQUIRES(ctrl_run_mutex);

// The year vantrel was first released: the copyright span starts there.
constexpr int first_release_year = 2026;
// The copyright sign and the years from the first release to the build
// year: "\xC2\xA9 2026-2028", or the one year while they are the same.
str copyright_span_text(int build_year);

int ssi_version(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_build_date(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_copyright(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_copyright2(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_cwd(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_http_sessions(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_dom_statistics(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_callstat(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_cdrstat(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_emailstat(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_fsstat(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_uptime(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_audio_cache_files(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_date(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// The status page's readable texts beside the fixed ones above:
// "server_time" (server_time_text now, for any page), "uptime_span DAYS"
// (uptime_span_text with the page's dictionary text DAYS), "status_figure
// NAME" (status_figure; an unknown name is logged and writes nothing) and
// "extended_status" (the report setting extended_status adds to "uptime").
int ssi_server_time(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_uptime_span(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_status_figure(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_extended_status(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "update_progress": the software update's state and its files done of
// all, labelled from the page's dictionary block ("update_state",
// "update_files", and "update_idle", "update_running", "update_done",
// "update_failed" for the state).
int ssi_update_progress(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_mac(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_call_ports(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
