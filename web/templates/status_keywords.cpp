// The system status keywords; see status_keywords.h.
#include "web/templates/status_keywords.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <set>

#include "admin/update/software_update.h"
#include "clients/smtp_client.h"
#include "core/string/html_text.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/calls/call_life_cycle.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/display_times.h"
#include "runtime/locale/timezone.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/memory_report.h"
#include "server/startup.h"
#include "web/pages/table_rows.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/page_texts.h"
#include "web/templates/ssi_frame.h"

status_report_duties status_report_hooks;
VANTREL_BOUNDARY(status_report_hooks, audio_stat, cache_filenames, call_port_rows, registration_report,
                 pending_packets)

namespace {

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

bool administrator(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return session::is_admin(get_session(request.session_id).type);
}

str two_digits(int n)
{
    return str(n, 2);
}

str report(str (*source)())
{
    return source ? source() : str();
}

int seconds_running()
{
    const int seconds = rtimestamp::now().seconds_since(start_time);
    return seconds < 0 ? 0 : seconds;
}

// The string allocator's figures in bytes.
struct string_memory {
    uint64_t allocated = 0;
    uint64_t obtained = 0;
    uint64_t given_back = 0;
};

string_memory read_string_memory()
{
    string_memory memory;
    // The allocator updates them under its own mutex.
    mutex_guard guard(str_mutex);
    memory.obtained = str::system_allocated;
    memory.given_back = str::system_freed;
    memory.allocated = uint64_t(str::get_allocated_size());
    return memory;
}

// The cached audio files, each name once.
// The cached audio files, each once. The engine joins the names with ", ":
// the blank after a comma belongs to the list, not to the name, or a clear
// control would post a name the cache does not hold.
std::set<str> cached_file_names()
{
    const str names = report(status_report_hooks.cache_filenames);
    std::set<str> files;
    for (int i = 0;; i++) {
        str name = names.word(i, str(","));
        if (name.empty()) break;
        if (i > 0 && name.leftstr(1) == " ") name = name.midstr(1);
        if (!name.empty()) files.insert(name);
    }
    return files;
}

int distinct_cached_files()
{
    return int(cached_file_names().size());
}

// The report setting extended_status asks for after the uptime; empty for
// any other value.
str extended_status_text() REQUIRES(ctrl_run_mutex)
{
    const str extended = ctrl_read_registry(setting::extended_status);
    if (extended == "true") return str::sprintf("<br><pre>%s</pre>\r\n", str::make_arg(html_escape(get_meminfo())));
    if (extended == "reg_ins")
        return str::sprintf("<br>%s\r\n", str::make_arg(report(status_report_hooks.registration_report)));
    if (extended == "pending_packets")
        return str::sprintf("<br>%s\r\n", str::make_arg(report(status_report_hooks.pending_packets)));
    return str();
}

}  // namespace

str uptime_text(int year, int month, int day, int hour, int minute, int second, int64_t uptime_seconds)
{
    const int64_t days = uptime_seconds / 86400;
    const int rest = int(uptime_seconds % 86400);
    return str::sprintf("%d/%d/%d %s:%s:%s (uptime: %d days %s:%s:%s)", str::make_arg(year), str::make_arg(month),
                        str::make_arg(day), str::make_arg(two_digits(hour)), str::make_arg(two_digits(minute)),
                        str::make_arg(two_digits(second)), str::make_arg(int(days)),
                        str::make_arg(two_digits(rest / 3600)), str::make_arg(two_digits(rest % 3600 / 60)),
                        str::make_arg(two_digits(rest % 60)));
}

str free_share_text(uint64_t available, uint64_t total)
{
    if (total == 0) return str();
    return str::sprintf("%d%%", str::make_arg(int(available * 100 / total)));
}

// Each keyword first asks whether the session is a system administrator's.
#define VANTREL_STATUS_GUARD \
    if (!administrator(request)) return ssi_fell_through

// The product's own texts and the clock are no figures of the running
// server: any page may show them.
int ssi_version(http_request& request, const str&, const str&)
{
    write(request, str(vantrel_version));
    return 0;
}

int ssi_build_date(http_request& request, const str&, const str&)
{
    write(request, str(vantrel_build_date) + " " + vantrel_build_time);
    return 0;
}

int ssi_copyright(http_request& request, const str&, const str&)
{
    write(request, str("\xC2\xA9"));
    return 0;
}

str copyright_span_text(int build_year)
{
    if (build_year <= first_release_year) return str::sprintf("\xC2\xA9 %d", str::make_arg(first_release_year));
    return str::sprintf("\xC2\xA9 %d-%d", str::make_arg(first_release_year), str::make_arg(build_year));
}

int ssi_copyright2(http_request& request, const str&, const str&)
{
    // The build date is "Mmm dd yyyy".
    write(request, copyright_span_text(str(vantrel_build_date + 7, 4).to_int()));
    return 0;
}

int ssi_cwd(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    char buffer[1024];
    // A path longer than the buffer is not cut short: nothing is written.
    if (getcwd(buffer, sizeof buffer)) write(request, str(buffer));
    return 0;
}

int ssi_http_sessions(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    write(request, str::sprintf("Sessions: %d; HTTP=%d", str::make_arg(get_session_count()),
                                str::make_arg(int(http_requests.size()))));
    return 0;
}

int ssi_dom_statistics(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    // A domain hidden from the viewer, and its accounts, are not counted.
    const domain_reader reader(get_session(request.session_id).role());
    write(request, str::sprintf("Total Domains: %d, Total Accounts: %d", str::make_arg(int(reader.domains().size())),
                                str::make_arg(int(reader.accounts().size()))));
    return 0;
}

int ssi_callstat(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    // What the viewer may see: a hidden domain's calls are not counted.
    const domain_reader reader(get_session(request.session_id).role());
    const finished_call_counters finished = finished_calls_shown_to(reader);
    write(request, str::sprintf("Total %d/%d, Active %d/%d Calls", str::make_arg(int(finished.connected)),
                                str::make_arg(int(finished.unconnected)), str::make_arg(int(reader.calls(0).size())),
                                str::make_arg(reader.call_leg_count())));
    return 0;
}

int ssi_cdrstat(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    write(request, str::sprintf("Duration(%s): trunk = %d, extension = %d, ivr = %d",
                                str::make_arg(ctrl_read_registry(setting::cdr_keep)), str::make_arg(cdrt.get_size()),
                                str::make_arg(cdre.get_size()), str::make_arg(cdri.get_size())));
    return 0;
}

int ssi_emailstat(http_request& request, const str& include_text, const str& page_name)
{
    VANTREL_STATUS_GUARD;
    write(request, str::sprintf("%s %d %s %d",
                                str::make_arg(page_dictionary_html(request, page_name, include_word(include_text, 1))),
                                str::make_arg(emails_sent()),
                                str::make_arg(page_dictionary_html(request, page_name, include_word(include_text, 2))),
                                str::make_arg(emails_failed())));
    return 0;
}

int ssi_fsstat(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    char buffer[1024];
    struct statfs figures;
    if (!getcwd(buffer, sizeof buffer) || statfs(buffer, &figures) != 0) return 0;
    write(request, free_share_text(uint64_t(figures.f_bavail), uint64_t(figures.f_blocks)));
    return 0;
}

int ssi_uptime(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    const int64_t now = int64_t(atimestamp::now().get_time());
    const time_date_struct t = get_localtime3(now, get_system_timezone());
    write(request, uptime_text(t.year, t.month, t.day, t.hour, t.minute, t.second, seconds_running()));
    const string_memory memory = read_string_memory();
    write(request, str::sprintf(" (%d %d-%d)", str::make_arg(int(memory.allocated / 1024)),
                                str::make_arg(int(memory.obtained / 1024)), str::make_arg(int(memory.given_back / 1024))));
    write(request, str(" ") + report(status_report_hooks.audio_stat));
    write(request, extended_status_text());
    return 0;
}

str server_time_text(const str& stamp, const str& zone, const str& language)
{
    const str shown = format_date_time(stamp, zone, language, true, true);
    return zone.empty() ? shown : shown + " (" + html_escape(zone) + ")";
}

str uptime_span_text(int64_t seconds, const str& days_label)
{
    if (seconds < 0) seconds = 0;
    const int rest = int(seconds % 86400);
    return str::sprintf("%d %s %s:%s:%s", str::make_arg(int(seconds / 86400)), str::make_arg(html_escape(days_label)),
                        str::make_arg(two_digits(rest / 3600)), str::make_arg(two_digits(rest % 3600 / 60)),
                        str::make_arg(two_digits(rest % 60)));
}

str status_figure(const str& name, const domain_reader& reader)
{
    const auto count = [](int n) { return str(n, 1); };
    const auto kib = [](uint64_t bytes) { return str::sprintf("%d KiB", str::make_arg(int(bytes / 1024))); };
    if (name == "calls") return count(int(reader.calls(0).size()));
    if (name == "call_legs") return count(reader.call_leg_count());
    if (name == "answered_calls") return count(int(finished_calls_shown_to(reader).connected));
    if (name == "unanswered_calls") return count(int(finished_calls_shown_to(reader).unconnected));
    if (name == "registrations") return count(int(reader.registrations().size()));
    if (name == "domains") return count(int(reader.domains().size()));
    if (name == "accounts") return count(int(reader.accounts().size()));
    if (name == "web_sessions") return count(get_session_count());
    if (name == "web_connections") return count(int(http_requests.size()));
    if (name == "emails_sent") return count(emails_sent());
    if (name == "emails_failed") return count(emails_failed());
    if (name == "audio_cache_files") return count(distinct_cached_files());
    if (name == "memory_in_use" || name == "memory_obtained" || name == "memory_given_back") {
        const string_memory memory = read_string_memory();
        return kib(name == "memory_in_use" ? memory.allocated
                   : name == "memory_obtained" ? memory.obtained
                                               : memory.given_back);
    }
    return str();
}

int ssi_server_time(http_request& request, const str&, const str&)
{
    write(request, server_time_text(atimestamp::now().get_string(), get_system_timezone(),
                                    get_session(request.session_id).variable("lang")));
    return 0;
}

int ssi_uptime_span(http_request& request, const str& include_text, const str& page_name)
{
    VANTREL_STATUS_GUARD;
    const str days = translate_for_session(request.session_id, page_name, include_word(include_text, 1));
    write(request, uptime_span_text(seconds_running(), days));
    return 0;
}

int ssi_status_figure(http_request& request, const str& include_text, const str& page_name)
{
    VANTREL_STATUS_GUARD;
    const str name = include_word(include_text, 1);
    const str figure = status_figure(name, domain_reader(get_session(request.session_id).role()));
    if (figure.empty())
        log_web(3, request.domain,
                str::sprintf("status_figure: no figure %s in %s", str::make_arg(name), str::make_arg(page_name)));
    write(request, figure);
    return 0;
}

// The failed state's words with the reason put in ("The update failed:
// %1."); the other states as they are.
str failed_update_words(const str& words, const software_update_progress& now)
{
    if (!now.finished || now.success) return words;
    const int at = words.find("%1");
    if (at < 0) return words;
    return words.leftstr(at) + (now.failure.empty() ? str("no reason was given") : now.failure) + words.midstr(at + 2);
}

int ssi_update_progress(http_request& request, const str&, const str& page_name)
{
    VANTREL_STATUS_GUARD;
    const str language = get_session(request.session_id).variable("lang");
    const software_update_progress& now = update_progress;
    const char* state = !now.initiated ? "update_idle"
                        : !now.finished ? "update_running"
                        : now.success   ? "update_done"
                                        : "update_failed";
    // The page's script asks the server again while an update runs; the
    // data attributes tell it whether to.
    write(request,
          str::sprintf("<dl class=\"figures\" id=\"update_progress\" data-initiated=\"%s\" data-finished=\"%s\">"
                       "<dt>%s</dt><dd id=\"update_state\">%s</dd>"
                       "<dt>%s</dt><dd id=\"update_files\"><span id=\"update_done\">%d</span> / "
                       "<span id=\"update_total\">%d</span></dd></dl>\r\n",
                       str::make_arg(str(now.initiated ? "true" : "false")),
                       str::make_arg(str(now.finished ? "true" : "false")),
                       str::make_arg(html_escape(translate(page_name, str("update_state"), language))),
                       str::make_arg(html_escape(failed_update_words(translate(page_name, str(state), language),
                                                                     now))),
                       str::make_arg(html_escape(translate(page_name, str("update_files"), language))),
                       str::make_arg(now.done), str::make_arg(now.total)));
    return 0;
}

int ssi_extended_status(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    write(request, extended_status_text());
    return 0;
}

int ssi_audio_cache_files(http_request& request, const str&, const str& page_name)
{
    VANTREL_STATUS_GUARD;
    const str token = get_session(request.session_id).variable("token");
    const str clear_label = translate(str("button"), str("clear"), get_session(request.session_id).variable("lang"));
    row_map rows;
    for (const str& name : cached_file_names()) {
        const str shown = html_escape(name);
        rows[name] = str::sprintf(
            "<td></td><td class=\"cText\">%s</td><td>%s</td>", str::make_arg(shown),
            str::make_arg(post_control_html(page_name, token, {{str("clear_wavcache"), str("true")}, {str("file"), name}},
                                            {.image = "img/delete.gif", .label = "Clear", .confirm = "confirm_clear",
                                             .text = clear_label})));
    }
    write(request, html_table_rows(rows, true, false));
    return 0;
}

int ssi_date(http_request& request, const str&, const str&)
{
    write(request, format_local_time(int64_t(atimestamp::now().get_time()), get_system_timezone()));
    return 0;
}

int ssi_mac(http_request& request, const str&, const str&)
{
    VANTREL_STATUS_GUARD;
    write(request, get_mac_info());
    return 0;
}

int ssi_call_ports(http_request& request, const str&, const str& page_name)
{
    VANTREL_STATUS_GUARD;
    if (status_report_hooks.call_port_rows) {
        const session& viewer = get_session(request.session_id);
        write(request, status_report_hooks.call_port_rows(page_name, viewer.variable("token"),
                                                          domain_reader(viewer.role()).ports_out_of_reach()));
    }
    return 0;
}
