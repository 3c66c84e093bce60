// The installation's daily health mail.
#include "pbx/presence/performance_mail.h"

#include <sys/utsname.h>
#include <unistd.h>

#include "clients/email_address.h"
#include "clients/email_sending.h"
#include "clients/email_template.h"
#include "clients/mail_lookups.h"
#include "clients/smtp_client.h"
#include "core/text/encoding.h"
#include "core/text/mime_bodies.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/presence/account_mails.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "server/command_line.h"
#include "server/startup.h"

performance_figure_duties performance_figure_hooks;
VANTREL_BOUNDARY(performance_figure_hooks, sip_sent, sip_received, audio_stat, session_count, web_connections)

namespace {

str platform_name()
{
    struct utsname names {};
    if (uname(&names) != 0) return str("unknown");
    return str(names.sysname);
}

// "Dec 15 2026 13:05:09" from the compiler's date and time.
str build_date()
{
    const str date(vantrel_build_date);
    return str::sprintf("%s %s %s %s", str::make_arg(date.word(0, str(" "))), str::make_arg(date.word(1, str(" "))),
                        str::make_arg(date.word(2, str(" "))), str::make_arg(str(vantrel_build_time)));
}

str working_folder()
{
    char path[1024];
    return getcwd(path, sizeof path) ? str(path) : str();
}

str call_figures() REQUIRES(ctrl_run_mutex)
{
    return str::sprintf("%d/%d (CDR: %d/%d/%d) %d/%d Calls (%d min)", str::make_arg(int(finished_calls.connected)),
                        str::make_arg(int(finished_calls.unconnected)), str::make_arg(cdrt.size()),
                        str::make_arg(cdre.size()), str::make_arg(cdri.size()), str::make_arg(cobjs.size()),
                        str::make_arg(legs.size()), str::make_arg(int(finished_calls.talk_seconds / 60)));
}

}  // namespace

str uptime_text(int64_t seconds)
{
    return str::sprintf("%d %2d:%2d:%2d", str::make_arg(int(seconds / 86400)), str::make_arg(int(seconds / 3600 % 24)),
                        str::make_arg(int(seconds / 60 % 60)), str::make_arg(int(seconds % 60)));
}

str performance_date(const atimestamp& now, const str& zone)
{
    const time_date_struct day = get_localtime3(int64_t(now.get_time()) - 43200, zone);
    return str::sprintf("%4d/%2d/%2d", str::make_arg(day.year), str::make_arg(day.month), str::make_arg(day.day));
}

str sessions_stat()
{
    const auto& h = performance_figure_hooks;
    return str::sprintf("Sessions: %d; HTTP-Threads: %d", str::make_arg(h.session_count ? h.session_count() : 0),
                        str::make_arg(h.web_connections ? h.web_connections() : 0));
}

void send_performance_email(const str& recipients, const str& performance, const str& calls,
                            const str& registrations, const str& mos, const str& traffic)
{
    const str from = normalize_email_address(registry_value(setting::email_from));
    if (from.empty()) {
        log_add_message(log_category::EMAIL, 8, 0, str("No from address for sending performance email"), str());
        return;
    }
    const auto& h = performance_figure_hooks;
    email_variables variables;
    variables[str("date")] = performance_date(atimestamp::now(), get_system_timezone());
    str language = registry_value(setting::language_web);
    variables[str("lang")] = language.empty() ? str("en") : language;
    set_email_source(0, variables);
    variables[str("narrow")] = str("true");
    variables[str("uptime")] = uptime_text(rtimestamp::now().seconds_since(start_time));
    variables[str("mem_usage")] = str(str::get_allocated_size() / (1 << 20), 1) + "MB ";
    variables[str("version")] =
        str::sprintf("%s (%s)", str::make_arg(str(vantrel_version)), str::make_arg(platform_name()));
    variables[str("build_date")] = build_date();
    variables[str("cwd")] = working_folder();
    variables[str("mac")] = get_mac_info();
    variables[str("callstat")] = call_figures();
    variables[str("packet_stat")] =
        str::sprintf("Tx: %d Rx: %d", str::make_arg(int(h.sip_sent ? h.sip_sent() : 0)),
                     str::make_arg(int(h.sip_received ? h.sip_received() : 0)));
    variables[str("email_stat")] =
        str::sprintf("%d / %d", str::make_arg(emails_sent()), str::make_arg(emails_failed()));
    variables[str("wavstat")] = h.audio_stat ? h.audio_stat() : str();
    variables[str("sessions_stat")] = sessions_stat();

    const str name("email_performance.htm");
    str stamp;
    const str text = mail_lookup_hooks.get_web_file ? mail_lookup_hooks.get_web_file(name, stamp, 0, 0) : str();
    email_headers headers;
    const str html = render_email_template(text, variables, name, headers);
    str subject = get_html_title(html);
    const str system_name = registry_value(setting::sys_name);
    if (!system_name.empty()) subject = str::sprintf("%s: %s", str::make_arg(system_name), str::make_arg(subject));

    const str boundary = mime_boundary();
    str body("This is a multi-part message in MIME format.\r\n");
    mime_add_boundary(body, boundary);
    mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
    mime_add_content(body, str("text/html;charset=\"utf-8\""), notice_html_base64(html), true);
    const std::pair<const str*, const char*> charts[] = {{&performance, "<performance.bmp>"},
                                                         {&calls, "<calls.bmp>"},
                                                         {&registrations, "<registrations.bmp>"},
                                                         {&mos, "<mos.bmp>"},
                                                         {&traffic, "<traffic.bmp>"}};
    for (const auto& [chart, id] : charts) {
        mime_add_boundary(body, boundary);
        mime_add_header(body, str("Content-Transfer-Encoding"), str("base64"));
        mime_add_header(body, str("Content-Id"), str(id));
        mime_add_content(body, str("image/bmp"), base64_encode(*chart, 18), true);
    }
    mime_end_boundary(body, boundary);
    set_email_header(str("Content-Type"), str::sprintf("multipart/related;boundary=\"%s\"", str::make_arg(boundary)),
                     headers, true);
    set_email_header(str("Subject"), one_line(subject), headers, true);

    for (const str& item : split_list(recipients, ';')) {
        str display;
        str address;
        if (!parse_email_address(item.trim(str(" \t\r\n")), display, address)) continue;
        const str recipient = format_email_address(display, address);
        log_add_message(log_category::EMAIL, 6, 0,
                        str::sprintf("Sending performance email to %s", str::make_arg(recipient)), str());
        send_email(0, from, recipient, body, headers);
    }
}
