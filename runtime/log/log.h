// The log: categories and levels, the system log and one log per tenant
// domain, the repeat collapse, the stderr echo and the writer thread that puts
// system lines into the (dated) log file and hands them to the syslog client.
// Call sites ask log_enabled first and format only when it answers true.
#pragma once
#include <cstdint>
#include <optional>

#include "runtime/sync/thread_annotations.h"

class str;
enum class setting : int;
class mutex;
class atimestamp;
struct tm;
struct log_domain;

// The 20 categories; the number is what call sites pass.
struct log_category {
    enum : int {
        GENERAL = 0,
        SIP = 1,
        MEDIA = 2,
        APP = 3,
        EMAIL = 4,
        WEBSERVER = 5,
        REGISTER = 6,
        SNMP = 7,
        TRUNK = 8,
        SOAP = 9,
        PROV = 10,
        WEBCLIENT = 11,
        PSTN = 12,
        TLS = 13,
        LDAP = 14,
        PACKETS = 15,
        CONFIG = 16,
        LYNC = 17,
        DNS = 18,
        BILL = 19,
    };
    static constexpr int count = 20;
};

// Guards every log, the queue and the file name. Taken after a half's mutex
// and any other runtime mutex; only str_mutex and the semaphore registry nest
// inside it.
extern mutex& log_mutex;

// Off from process start until main switches it on, just before the settings
// are loaded: until then nothing is logged.
extern bool logging_active;

// Where write_log reads the time of a line. Tests point it at a fixed clock.
extern atimestamp (*log_clock)();

// The syslog client (syslog.h), which tests may replace. While syslog_running
// is null or answers false, system lines are queued for the writer only when
// a log file is set; the writer hands every line it takes to syslog_sender
// when that is set.
extern bool (*syslog_running)();
extern void (*syslog_sender)(int level, const str& text, const str& tag, const tm& local);

bool log_enabled(int category, int level);
// A domain without a log answers as a fresh one: every level 0.
bool log_enabled_for_domain(int category, int level, int domain);
// Domain 0 or below is the system log. Any thread, any other lock held.
void log_add_message(int category, int level, int domain, const str& text, const str& tag);
// A line about an object of a tenant domain goes to the system log, marked
// with the domain (log_domain::log_entry::domain), and, for a domain above
// 0, to that domain's log too, each as its level allows. Every line that
// names a domain is written this way, so that no view shows it to someone
// the domain is hidden from.
bool log_wanted_with_domain(int category, int level, int domain);
void log_add_with_domain(int category, int level, int domain, const str& text);
void log_add_with_domain(int category, int level, int domain, const str& text, const str& tag);
// A line about a tenant domain for the system log alone, marked as above:
// one the domain's own log must not carry, since it tells of another
// tenant. The caller asks log_enabled first.
void log_add_about_domain(int category, int level, int domain, const str& text, const str& tag);
// Where work enters a tenant domain (a call, a registration, a trunk's
// request, a page of a domain) it opens a scope on its thread: every line
// written beneath it that names no domain of its own is marked with the
// scope's, so that the views leave it out for whoever may not see that
// domain, though its writer (the resolver, the number format, any helper)
// never knew the domain. Scopes nest; the innermost counts; 0 is no domain.
class log_domain_scope {
public:
    explicit log_domain_scope(int domain);
    ~log_domain_scope();
    log_domain_scope(const log_domain_scope&) = delete;
    log_domain_scope& operator=(const log_domain_scope&) = delete;

private:
    int outer_;
};
// The domain of this thread's innermost scope; 0 outside every scope.
int log_scope_domain();

// Stores and dispatches one line.
void write_log(int level, int category, int domain, const str& text, const str& tag) REQUIRES(log_mutex);
// Body of the log writer thread; never returns.
[[noreturn]] void run_logging_loop();
// Waits until the writer has written every queued line, at most bound_ms;
// false when lines were still waiting then (the writer is not running, or a
// file or syslog write is stuck). For the end of the process.
bool flush_log(int bound_ms);

// "[5] 20160226101153: text", then each line of the tag after a line feed
// and log_outside_prefix. Control bytes of both (tab excepted; C1 controls
// in UTF-8 too) are written as "\xHH", so that no outside text begins a
// line of the log or moves the terminal that shows it.
str format_log_line(int level, const str& text, const str& tag, const tm& local);
// Marks every line of outside text a log line carries.
constexpr const char* log_outside_prefix = "  | ";
// The text with its control bytes written as format_log_line writes them.
str escape_log_text(const str& text);

// The file name may carry one "$", replaced by the local date of each line
// (log$.txt gives log2016-02-26.txt); empty means no file.
void set_log_file(const str& name) EXCLUDES(log_mutex);
// The folder every log file lies in ("log/" of the working directory unless
// set); the file name is confined to it as the writer opens it.
str log_folder() EXCLUDES(log_mutex);
void set_log_folder(const str& folder) EXCLUDES(log_mutex);
// Lines kept in memory: negative keeps all, 0 none.
void set_log_length(int length);
void set_domain_log_length(int domain, int length);
// The level text is a number (blanks around it allowed), "true" in any case
// for 5, anything else 0. Categories outside 0 to 19 are ignored.
void set_log_level(int category, const str& level_text);
void set_domain_log_level(int domain, int category, const str& level_text);
int get_log_level(int category);
void set_log_to_stderr(bool on);
// Empties the kept lines; repeat state, levels and length stay.
void clear_log();
void clear_log(int domain);
// For readers that hold log_mutex; a missing domain log is created.
log_domain& get_system_log() REQUIRES(log_mutex);
log_domain& get_domain_log(int domain) REQUIRES(log_mutex);
// Lines kept by the system log.
int log_entries_size() REQUIRES(log_mutex);
// "GENERAL" outside 0 to 19.
str get_log_category_name(int category);
// The setting whose text gives the category's level (log_event_general for
// GENERAL, log_event_sip for SIP, ...); none for PACKETS, which is always 5,
// and outside 0 to 19.
std::optional<setting> log_level_setting(int category);
// Logs the scheduler precision once at start-up (GENERAL, level 8).
void log_scheduler_precision();
