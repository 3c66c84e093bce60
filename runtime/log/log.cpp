// The log: levels, the repeat collapse, the memory of the system and domain
// logs, the stderr echo, and the writer thread that owns the log file and hands
// lines to the syslog client. Callers never wait for disk or network.
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "core/string/core_log.h"
#include "core/string/file_helpers.h"
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log_domain.h"
#include "runtime/log/syslog.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/semaphore.h"
#include "runtime/sync/thread_annotations.h"

namespace {

constexpr int writer_wait_ms = 60000;
constexpr int64_t seconds_per_day = 86400;

const char* const category_names[log_category::count] = {
    "GENERAL", "SIP",  "MEDIA", "APP",  "EMAIL",   "WEBSERVER", "REGISTER",
    "SNMP",    "TRUNK", "SOAP", "PROV", "WEBCLIENT", "PSTN",    "TLS",
    "LDAP",    "PACKETS", "CONFIG", "LYNC", "DNS",  "BILL",
};

const std::optional<setting> category_settings[log_category::count] = {
    setting::log_event_general, setting::log_event_sip,       setting::log_event_media,
    setting::log_event_app,     setting::log_event_email,     setting::log_event_webserver,
    setting::log_event_register, setting::log_event_snmp,     setting::log_event_trunk,
    setting::log_event_soap,    setting::log_event_tftp,      setting::log_event_webclient,
    setting::log_event_pstn,    setting::log_event_tls,       setting::log_event_ldap,
    std::nullopt,               setting::log_event_config,    setting::log_event_lync,
    setting::log_event_dns,     setting::log_event_billing,
};

constinit lasting_mutex log_lock;

struct log_state {
    log_domain system_log;
    std::map<int, log_domain> domain_logs;
    std::deque<log_domain::log_entry> queue;
    // The writer holds a line taken from the queue and not yet written.
    bool writing = false;
    str file_name;
    // Every log file lies in it, whatever the file name says.
    str folder = str("log/");
    bool to_stderr = false;
    semaphore wake;
};

// Built on first use and never destroyed: the writer thread and code that runs
// while the process exits may still log after other globals are gone.
log_state& state()
{
    static log_state* const s = new log_state;
    return *s;
}

// The system levels are read without the lock on every call site's test, so
// they are touched only through relaxed atomic access.
int load_level(int& level)
{
    return std::atomic_ref<int>(level).load(std::memory_order_relaxed);
}

void store_level(int& level, int value)
{
    std::atomic_ref<int>(level).store(value, std::memory_order_relaxed);
}

bool valid_category(int category)
{
    return category >= 0 && category < log_category::count;
}

int parse_level(const str& text)
{
    if (text.is_number()) return text.to_int();
    if (text.equals_nocase("true")) return 5;
    return 0;
}

log_domain& log_of(int domain) REQUIRES(log_mutex)
{
    log_state& s = state();
    return domain < 1 ? s.system_log : s.domain_logs[domain];
}

void keep_entry(log_domain& log, const log_domain::log_entry& entry)
{
    if (log.max_entries != 0) log.entries.push_back(entry);
    while (log.max_entries >= 0 && int64_t(log.entries.size()) > log.max_entries) {
        log.entries.pop_front();
    }
}

tm local_time(int64_t seconds)
{
    time_t t = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&t, &local);
    return local;
}

// log$.txt becomes log2016-02-26.txt; a name without "$" stays as it is.
str dated_name(const str& name, const tm& local)
{
    int dollar = name.find("$");
    if (dollar < 0) return name;
    return str::sprintf("%s%s-%s-%s%s", str::make_arg(name.leftstr(dollar)),
                        str::make_arg(str(local.tm_year + 1900, 0)),
                        str::make_arg(str(local.tm_mon + 1, 2)), str::make_arg(str(local.tm_mday, 2)),
                        str::make_arg(name.midstr(dollar + 1)));
}

// The file a configured name writes: the name's last part alone (after its
// date), in the folder. A name with folders, as "/var/log/pbx.log" or one
// stored before the folder was enforced, keeps its file name there; since
// no part of the name but the file's own is ever passed, no folder the name
// gives and no link standing for one leads the log elsewhere. Empty when no
// file name is left ("a/", "..").
str log_file_path(const str& configured_name, const str& folder, const tm& local)
{
    const str dated = dated_name(configured_name.trim(str(" \t\r\n")), local);
    int last = -1;
    for (int i = 0; i < dated.length(); i++)
        if (dated[i] == '/' || dated[i] == '\\') last = i;
    const str file = dated.midstr(last + 1);
    if (file.empty() || file == "." || file == "..") return str();
    return folder + file;
}

void report_file_failure(const char* format_text, const str& name)
{
    if (log_enabled(log_category::GENERAL, 1)) {
        log_add_message(log_category::GENERAL, 1, 0, str::sprintf(format_text, str::make_arg(name)),
                        empty_str);
    }
}

// The writer thread's side of the log file: the name it opened last and the
// open descriptor. Used by that thread only.
class log_file_writer {
public:
    void write(const log_domain::log_entry& entry, const str& configured_name, const str& folder, const tm& local)
    {
        // Whatever the stored name says, the writer (the server's user) never
        // appends to a row file, a page or a file outside the log folder.
        const str name = configured_name.empty() ? str() : log_file_path(configured_name, folder, local);
        if (name != open_name) {
            close_file();
            open_name.clear();
            if (configured_name.contains('$')) remove_expired(configured_name, folder, entry);
        }
        if (!configured_name.empty() && name.empty()) {
            fail("The log file %s names no file; nothing is written to it", configured_name);
            return;
        }
        if (!name.empty() && fd < 0) {
            fd = open_file(name, folder);
            open_name = name;
            if (fd < 0) {
                fail("Could not open %s for writing", name);
                return;
            }
        }
        if (fd < 0) return;
        str line = format_log_line(entry.level, entry.text, entry.tag, local);
        line += '\n';
        if (write_all(line)) {
            failing = false;
        } else {
            fail("Could not write %s", name);
        }
    }

private:
    void close_file()
    {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // The file of log_keep days before this line, plus an hour so that a
    // switch just after midnight still lands on the right day.
    static void remove_expired(const str& configured_name, const str& folder, const log_domain::log_entry& entry)
    {
        int64_t keep = registry_value(setting::log_keep).to_int();
        if (keep <= 0) return;
        int64_t expired = int64_t(entry.time.get_time()) - keep * seconds_per_day + 3600;
        if (expired < 0) return;
        const str path = log_file_path(configured_name, folder, local_time(expired));
        if (!path.empty()) remove_file(path, true);
    }

    static int open_file(const str& name, const str& folder)
    {
        // A NUL inside the name would open a shorter path than the one set.
        if (name.contains('\0') || folder.contains('\0')) return -1;
        // The folder is made on first use.
        const str folder_path = folder.rightstr(1) == "/" ? folder.leftstr(folder.length() - 1) : folder;
        if (!folder_path.empty()) {
            const str c_folder = folder_path + nul_str;
            ::mkdir(c_folder.get_chars(), 0750);
        }
        str path = name + nul_str;
        // The name has no folder of its own, and a link planted in the log
        // folder under the file's name does not lead the log elsewhere.
        return ::open(path.get_chars(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
    }

    bool write_all(const str& line)
    {
        const unsigned char* bytes = line.get_bytes();
        int64_t left = line.length();
        while (left > 0) {
            ssize_t n = ::write(fd, bytes, size_t(left));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            left -= n;
        }
        return true;
    }

    // Reported once per stretch of failures: the report is itself a log line
    // that this writer will fail to write again.
    void fail(const char* format_text, const str& name)
    {
        if (failing) return;
        failing = true;
        report_file_failure(format_text, name);
    }

    str open_name;
    int fd = -1;
    bool failing = false;
};

// Stores and dispatches one line of the log target (0 or below: the system
// log) about the domain about.
void write_entry(int level, int category, int target, int about, const str& text, const str& tag)
    REQUIRES(log_mutex)
{
    log_mutex.must_own();
    log_state& s = state();
    log_domain::log_entry entry;
    entry.level = level;
    entry.category = category;
    entry.time = log_clock();
    entry.text = text;
    entry.tag = tag;
    entry.domain = about;
    if (target >= 1) {
        // Domain lines stay with their tenant: no stderr, file or syslog.
        keep_entry(s.domain_logs[target], entry);
        return;
    }
    keep_entry(s.system_log, entry);
    if (s.to_stderr) {
        str line = format_log_line(level, text, tag, local_time(entry.time.get_time()));
        line += '\n';
        std::fwrite(line.get_bytes(), 1, size_t(line.length()), stderr);
    }
    bool to_syslog = syslog_running && syslog_running();
    if (s.file_name.empty() && !to_syslog) return;
    s.queue.push_back(entry);
    s.wake.signal();
}

// One line with the repeat collapse: a repeat is the same line about the
// same domain, so that the summary is shown to whoever saw the line.
// The domain of this thread's innermost log_domain_scope.
thread_local int scope_domain = 0;

void add_line(int category, int level, int target, int about, const str& text, const str& tag)
{
    // A line that names no domain is about the one its work is in.
    if (about <= 0 && scope_domain > 0) about = scope_domain;
    mutex_guard guard(log_mutex);
    log_domain& log = log_of(target);
    if (text == log.last_text && tag == log.last_tag && target == log.last_domain && about == log.last_about &&
        category == log.last_category && level == log.last_level) {
        log.repeat_count++;
        return;
    }
    if (log.repeat_count > 0) {
        // Counts every occurrence, the one already written included.
        str summary = str::sprintf("Last message repeated %d times", str::make_arg(log.repeat_count + 1));
        write_entry(log.last_level, log.last_category, log.last_domain, log.last_about, summary, empty_str);
        log.repeat_count = 0;
    }
    log.last_category = category;
    log.last_level = level;
    log.last_domain = target;
    log.last_about = about;
    log.last_text = text;
    log.last_tag = tag;
    write_entry(level, category, target, about, text, tag);
}

// The core layer (file helpers and the like) cannot reach up to the log, so
// the log hands it the two entry points when the process starts.
struct log_start {
    log_start()
    {
        state();
        core_log.enabled = &log_enabled;
        core_log.add = &log_add_message;
    }
} log_starter;

} // namespace

mutex& log_mutex = log_lock.m;
bool logging_active = false;
atimestamp (*log_clock)() = &atimestamp::now;
bool (*syslog_running)() = syslog_client_running;
void (*syslog_sender)(int level, const str& text, const str& tag, const tm& local) = syslog_client_send;

bool log_enabled(int category, int level)
{
    if (!logging_active || !valid_category(category)) return false;
    return load_level(state().system_log.levels[category]) >= level;
}

bool log_enabled_for_domain(int category, int level, int domain)
{
    if (!logging_active || !valid_category(category)) return false;
    if (domain < 1) return log_enabled(category, level);
    log_state& s = state();
    mutex_guard guard(log_mutex);
    auto it = s.domain_logs.find(domain);
    int category_level = it == s.domain_logs.end() ? 0 : it->second.levels[category];
    guard.unlock();
    return category_level >= level;
}

void log_add_message(int category, int level, int domain, const str& text, const str& tag)
{
    add_line(category, level, domain, domain > 0 ? domain : 0, text, tag);
}

void write_log(int level, int category, int domain, const str& text, const str& tag)
{
    write_entry(level, category, domain, domain > 0 ? domain : 0, text, tag);
}

void run_logging_loop()
{
    log_state& s = state();
    log_file_writer file;
    mutex_guard guard(log_mutex);
    for (;;) {
        guard.unlock();
        s.wake.wait(writer_wait_ms);
        guard.lock();
        while (!s.queue.empty()) {
            // Copies made here belong to this thread; the queue's values go.
            log_domain::log_entry entry = s.queue.front();
            s.queue.pop_front();
            str name = s.file_name;
            str folder = s.folder;
            s.writing = true;
            guard.unlock();
            tm local = local_time(entry.time.get_time());
            file.write(entry, name, folder, local);
            if (syslog_sender) syslog_sender(entry.level, entry.text, entry.tag, local);
            guard.lock();
            s.writing = false;
        }
    }
}

bool flush_log(int bound_ms)
{
    log_state& s = state();
    const rtimestamp start = rtimestamp::now();
    for (;;) {
        {
            mutex_guard guard(log_mutex);
            if (s.queue.empty() && !s.writing) return true;
            s.wake.signal();
        }
        if (rtimestamp::now().ms_since(start) >= bound_ms) return false;
        usleep(5000);
    }
}

namespace {

void append_escaped(str& line, const str& text, int start, int stop)
{
    static const char hex[] = "0123456789ABCDEF";
    for (int i = start; i < stop; i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // C1 controls in UTF-8 (C2 80 to C2 9F) move a terminal as well.
        const bool c1 = c == 0xC2 && i + 1 < stop && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c >= 0x20 && c != 0x7F && !c1) || c == '\t') {
            line += static_cast<char>(c);
            continue;
        }
        for (int k = 0; k < (c1 ? 2 : 1); k++) {
            const unsigned char byte = static_cast<unsigned char>(text[i + k]);
            line += "\\x";
            line += hex[byte >> 4];
            line += hex[byte & 0x0F];
        }
        if (c1) i++;
    }
}

}  // namespace

str escape_log_text(const str& text)
{
    str line;
    append_escaped(line, text, 0, text.length());
    return line;
}

str escape_log_lines(const str& text)
{
    str out;
    const int n = text.length();
    for (int start = 0; start < n;) {
        int stop = start;
        while (stop < n && text[stop] != '\n') stop++;
        const int content_stop = stop > start && stop < n && text[stop - 1] == '\r' ? stop - 1 : stop;
        append_escaped(out, text, start, content_stop);
        if (stop < n) out += content_stop < stop ? "\r\n" : "\n";
        start = stop + 1;
    }
    return out;
}

str dtmf_log_text(const str& digits, bool digits_shown)
{
    if (digits_shown) return escape_log_text(digits);
    str stars;
    for (int i = 0; i < digits.length(); i++) stars += '*';
    return stars;
}

str format_log_line(int level, const str& text, const str& tag, const tm& local)
{
    str line = str::sprintf("[%d] %s%s%s%s%s%s: ", str::make_arg(level),
                            str::make_arg(str(local.tm_year + 1900, 4)), str::make_arg(str(local.tm_mon + 1, 2)),
                            str::make_arg(str(local.tm_mday, 2)), str::make_arg(str(local.tm_hour, 2)),
                            str::make_arg(str(local.tm_min, 2)), str::make_arg(str(local.tm_sec, 2)));
    append_escaped(line, text, 0, text.length());
    // The tag is outside text (a packet, an envelope): each of its lines is
    // marked, so that none of it can pass for a line of the server's own.
    const int n = tag.length();
    for (int start = 0; start < n;) {
        int stop = start;
        while (stop < n && tag[stop] != '\n') stop++;
        const int content_stop = stop > start && tag[stop - 1] == '\r' ? stop - 1 : stop;
        line += '\n';
        line += log_outside_prefix;
        append_escaped(line, tag, start, content_stop);
        start = stop + 1;
    }
    return line;
}

void set_log_file(const str& name)
{
    log_mutex.must_not_own();
    mutex_guard guard(log_mutex);
    state().file_name = name;
}

str log_folder()
{
    mutex_guard guard(log_mutex);
    return state().folder;
}

void set_log_folder(const str& folder)
{
    log_mutex.must_not_own();
    mutex_guard guard(log_mutex);
    state().folder = folder.empty() || folder.rightstr(1) == "/" ? folder : folder + "/";
}

void set_log_length(int length)
{
    mutex_guard guard(log_mutex);
    state().system_log.max_entries = length;
}

void set_domain_log_length(int domain, int length)
{
    mutex_guard guard(log_mutex);
    log_of(domain).max_entries = length;
}

void set_log_level(int category, const str& level_text)
{
    if (!valid_category(category)) return;
    store_level(state().system_log.levels[category], parse_level(level_text));
}

void set_domain_log_level(int domain, int category, const str& level_text)
{
    if (!valid_category(category)) return;
    if (domain < 1) {
        set_log_level(category, level_text);
        return;
    }
    int level = parse_level(level_text);
    mutex_guard guard(log_mutex);
    log_of(domain).levels[category] = level;
}

int get_log_level(int category)
{
    if (!valid_category(category)) return 0;
    return load_level(state().system_log.levels[category]);
}

void set_log_to_stderr(bool on)
{
    mutex_guard guard(log_mutex);
    state().to_stderr = on;
}

void clear_log()
{
    clear_log(0);
}

void clear_log(int domain)
{
    mutex_guard guard(log_mutex);
    log_of(domain).entries.clear();
}

log_domain& get_system_log()
{
    return state().system_log;
}

log_domain& get_domain_log(int domain)
{
    return log_of(domain);
}

int log_entries_size()
{
    log_mutex.must_own();
    return int(state().system_log.entries.size());
}

str get_log_category_name(int category)
{
    return str(category_names[valid_category(category) ? category : log_category::GENERAL]);
}

std::optional<setting> log_level_setting(int category)
{
    return valid_category(category) ? category_settings[category] : std::nullopt;
}

void log_scheduler_precision()
{
    if (log_enabled(log_category::GENERAL, 8)) {
        log_add_message(log_category::GENERAL, 8, 0,
                        str::sprintf("Scheduler precision is %d us", str::make_arg(scheduler_precision_us)),
                        empty_str);
    }
}

bool log_wanted_with_domain(int category, int level, int domain)
{
    return log_enabled(category, level) || (domain > 0 && log_enabled_for_domain(category, level, domain));
}

void log_add_with_domain(int category, int level, int domain, const str& text)
{
    log_add_with_domain(category, level, domain, text, empty_str);
}

void log_add_with_domain(int category, int level, int domain, const str& text, const str& tag)
{
    if (log_enabled(category, level)) add_line(category, level, 0, domain > 0 ? domain : 0, text, tag);
    if (domain > 0 && log_enabled_for_domain(category, level, domain)) add_line(category, level, domain, domain, text, tag);
}

void log_add_about_domain(int category, int level, int domain, const str& text, const str& tag)
{
    add_line(category, level, 0, domain > 0 ? domain : 0, text, tag);
}

bool log_digits_level_set(int category, int domain)
{
    return log_enabled(category, log_level_digits) || log_enabled_for_domain(category, log_level_digits, domain);
}

str logged_digits(const str& digits, int category, int domain)
{
    return dtmf_log_text(digits, log_digits_level_set(category, domain));
}

log_domain_scope::log_domain_scope(int domain) : outer_(scope_domain)
{
    scope_domain = domain > 0 ? domain : 0;
}

log_domain_scope::~log_domain_scope()
{
    scope_domain = outer_;
}

int log_scope_domain()
{
    return scope_domain;
}
