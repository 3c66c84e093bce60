// The memory report: container sizes of the engine half (taken under
// srv_run_mutex where their owner needs it), of the runtime services and of
// the control half, then the statistics of 35 global tables, and last the
// longest recent gap of the SIP loop, in a fixed order. Figures read without
// their own lock may each be a moment old.
#include "server/memory_report.h"

#include "core/string/str.h"
#include "core/string/xml_escape.h"
#include "crypto/tls/tls_session_cache.h"
#include "db/schema.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/message_link.h"
#include "server/threads.h"

namespace {

int count_of(int (*source)())
{
    return source ? source() : 0;
}

void add_count(str& report, const char* label, int count)
{
    report += str::sprintf("%S: %d\r\n", str::make_arg(label), str::make_arg(count));
}

void add_text(str& report, const char* label, const str& text)
{
    report += str::sprintf("%S: %s\r\n", str::make_arg(label), str::make_arg(text));
}

struct table_line {
    const char* label;
    str (*statistics)();  // called with ctrl_run_mutex held
};

template <const auto& rows>
str statistics_of() REQUIRES(ctrl_run_mutex)
{
    return rows.get_statistics();
}

// Lines 32 to 66; the labels are the names the system knows the data by,
// which differ from the table names for calls, call records and callbacks.
const table_line table_lines[] = {
    {"domains", statistics_of<domains>},
    {"domain_alias", statistics_of<domain_alias>},
    {"users", statistics_of<users>},
    {"user_alias", statistics_of<user_alias>},
    {"extensions", statistics_of<extensions>},
    {"attendants", statistics_of<attendants>},
    {"auto_callbacks", statistics_of<autocallback>},
    {"callingcards", statistics_of<callingcards>},
    {"hunts", statistics_of<hunts>},
    {"hoots", statistics_of<hoots>},
    {"srvflags", statistics_of<srvflags>},
    {"ivrnodes", statistics_of<ivrnodes>},
    {"acds", statistics_of<acds>},
    {"conferences", statistics_of<conferences>},
    {"schedules", statistics_of<schedules>},
    {"wipers", statistics_of<wipers>},
    {"registrations", statistics_of<registrations>},
    {"regidx", statistics_of<regidx>},
    {"dial_plan", statistics_of<dial_plan>},
    {"dial_plan_entry", statistics_of<dial_plan_entry>},
    {"calls", statistics_of<cobjs>},
    {"legs", statistics_of<legs>},
    {"trunk_cdr", statistics_of<cdrt>},
    {"ext_cdr", statistics_of<cdre>},
    {"ivr_cdr", statistics_of<cdri>},
    {"messages", statistics_of<messages>},
    {"adrbook", statistics_of<adrbook>},
    {"trunks", statistics_of<trunks>},
    {"colines", statistics_of<colines>},
    {"lamps", statistics_of<lamps>},
    {"mohs", statistics_of<mohs>},
    {"button_lists", statistics_of<button_lists>},
    {"buttons", statistics_of<buttons>},
    {"pnp_parms", statistics_of<pnp_parms>},
    {"csta_sessions", statistics_of<csta_monitors>},
};

int callback_objects_now()
{
    mutex_guard guard(callback_argument_mutex);
    const int count = callback_objects;
    return count;
}

}  // namespace

memory_report_sources meminfo_sources;
VANTREL_BOUNDARY(meminfo_sources, call_port_index, sip_connections, reg_ins, ipadr2regs, confmixs, sip_connection_objects,
                 pending_packets, srvtrunks, dialog_cseqs, publishers, moh_rtps, ringtone_entries, pnp_entries, pnp_prefix,
                 pnp_user_agent, sessions, web_requests, current_ajax_acd_agents, current_ajax_acd_calls,
                 sip_loop_gap_ms)

str get_meminfo()
{
    const memory_report_sources& s = meminfo_sources;
    str report;

    {
        mutex_guard guard(srv_run_mutex);
        add_count(report, "call_port_index", count_of(s.call_port_index));
        add_count(report, "sip_connections", count_of(s.sip_connections));
    }

    add_count(report, "ip_adr_cache", ip_adr_cache_size());
    add_count(report, "reg_ins", count_of(s.reg_ins));
    add_count(report, "ipadr2regs", count_of(s.ipadr2regs));
    add_count(report, "confmixs", count_of(s.confmixs));
    add_count(report, "sip_connection_objects", count_of(s.sip_connection_objects));
    add_count(report, "pending_packets", count_of(s.pending_packets));
    add_count(report, "srvtrunks", count_of(s.srvtrunks));

    {
        mutex_guard guard(log_mutex);
        add_count(report, "log_entries", log_entries_size());
    }

    add_count(report, "dialog_cseqs", count_of(s.dialog_cseqs));
    add_count(report, "srv_queue", srv_queue_size());
    add_count(report, "publishers", count_of(s.publishers));
    add_count(report, "moh_rtps", count_of(s.moh_rtps));
    add_count(report, "tls_sessions", sessions_size());
    add_count(report, "ringtone_entries", count_of(s.ringtone_entries));
    add_count(report, "pnp_entries", count_of(s.pnp_entries));
    add_count(report, "pnp_prefix", count_of(s.pnp_prefix));
    add_count(report, "pnp_user_agent", count_of(s.pnp_user_agent));
    add_count(report, "ctrl_queue", ctrl_queue_size());
    add_count(report, "sessions", count_of(s.sessions));
    add_text(report, "web_requests", s.web_requests ? s.web_requests() : str("0"));
    add_count(report, "current_ajax_acd_agents", count_of(s.current_ajax_acd_agents));
    add_count(report, "current_ajax_acd_calls", count_of(s.current_ajax_acd_calls));
    add_count(report, "authentication_failures", authentication_failures_size());
    add_count(report, "authentication_list", authentication_list_size());
    add_count(report, "sip_thread_queue", sip_thread_queue.size());
    add_count(report, "rtp_thread_queue", rtp_thread_queue.size());
    add_count(report, "http_thread_queue", http_thread_queue.size());
    add_count(report, "callback_objects", callback_objects_now());
    add_count(report, "timeout_objects", timeout_objects.load());
    for (const table_line& line : table_lines) add_text(report, line.label, line.statistics());
    add_count(report, "sip_loop_gap_ms", count_of(s.sip_loop_gap_ms));
    return report;
}

str get_meminfo_html()
{
    // The report carries texts from outside (the destinations of the HTTP
    // client), so it is escaped before it becomes part of a page.
    return str::sprintf("<br><pre>%s</pre>\r\n", str::make_arg(xml_escape(get_meminfo())));
}
