// The memory report of both halves: one line per main in-memory container
// with its number of entries and one line per global table with its row
// statistics, shown on the status page when setting extended_status is
// "true". Made on demand, with ctrl_run_mutex held; nothing is cached.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// The lines of the report, in their fixed order.
constexpr int meminfo_line_count = 67;

// Counts kept by subsystems outside the server's own libraries (the engine
// half, provisioning, the web server and its clients). Each is set by
// its subsystem when that starts; a count not set reads 0 (web_requests
// "0"). Those marked so are called with srv_run_mutex held; the others with
// only ctrl_run_mutex.
struct memory_report_sources {
    int (*call_port_index)() = nullptr;  // srv_run_mutex held
    int (*sip_connections)() = nullptr;  // srv_run_mutex held
    int (*reg_ins)() = nullptr;
    int (*ipadr2regs)() = nullptr;
    int (*confmixs)() = nullptr;
    int (*sip_connection_objects)() = nullptr;
    int (*pending_packets)() = nullptr;
    // Takes srv_run_mutex itself.
    int (*srvtrunks)() = nullptr;
    int (*dialog_cseqs)() = nullptr;
    int (*publishers)() = nullptr;
    int (*moh_rtps)() = nullptr;
    int (*ringtone_entries)() = nullptr;
    int (*pnp_entries)() = nullptr;
    int (*pnp_prefix)() = nullptr;
    int (*pnp_user_agent)() = nullptr;
    int (*sessions)() = nullptr;
    // The outgoing HTTP client: requests waiting in total, then " address:n"
    // per destination.
    str (*web_requests)() = nullptr;
    int (*current_ajax_acd_agents)() = nullptr;
    int (*current_ajax_acd_calls)() = nullptr;
    // The longest gap between two waits of the SIP thread's loop over the
    // last minute, in milliseconds: a stall of the thread that reads every
    // SIP socket. Needs no lock.
    int (*sip_loop_gap_ms)() = nullptr;
};
extern memory_report_sources meminfo_sources;

// The report: 67 lines "label: value" ended by CR LF, no header or trailer.
str get_meminfo() REQUIRES(ctrl_run_mutex);
// The report as the status page shows it: HTML-escaped inside
// "<br><pre>...</pre>" and CR LF.
str get_meminfo_html() REQUIRES(ctrl_run_mutex);
