// System status object, charts and peaks.
#include "web/rest/status_resources.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <set>
#include <string>

#include "clients/http_client.h"
#include "clients/smtp_client.h"
#include "db/schema.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/cdr/call_quality.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/snmp_agent.h"
#include "server/startup.h"
#include "server/usage_charts.h"
#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/shown_usage.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"
#include "web/templates/status_keywords.h"

namespace {

template <typename T>
int figure(T (*reader)())
{
    return reader ? int(reader()) : 0;
}

str working_directory()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? str(buffer) : str();
}

str free_space(const str& folder)
{
    // The text's bytes need not end in a NUL.
    const std::string path(folder.get_chars(), size_t(folder.length()));
    struct statfs figures;
    if (path.empty() || statfs(path.c_str(), &figures) != 0) return str();
    return free_share_text(uint64_t(figures.f_bavail), uint64_t(figures.f_blocks));
}

str quoted_list(const std::set<str>& items)
{
    str joined;
    for (const str& item : items) {
        if (!joined.empty()) joined += ",";
        joined += str::sprintf("%j", str::make_arg(item));
    }
    return joined;
}

str dns_server_list()
{
    str joined;
    for (const str& server : get_dns_servers()) {
        if (!joined.empty()) joined += ",";
        joined += str::sprintf("%j", str::make_arg(ip_to_text(server, true)));
    }
    return joined;
}

// The live figures are the reader's: what it may not see is not counted.
str status_object(const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    std::set<str> addresses;
    for (const auto& [name, address] : get_system_ip_addresses()) addresses.insert(address);
    const str cwd = working_directory();
    int allocated = 0;
    {
        mutex_guard guard(str_mutex);
        allocated = str::get_allocated_size();
    }
    const int uptime = rtimestamp::now().seconds_since(start_time);
    const finished_call_counters finished = finished_calls_shown_to(reader);
    return str::sprintf(
        "{\"version\":%j,\"build_date\":%j,\"cwd\":%j,\"mac\":%j,\"dns_servers\":[%s],\"pbx_server_ip\":[%s],"
        "\"obj_cdrs\":%d,\"trunk_cdrs\":%d,\"ext_cdr\":%d,\"ivr_cdr\":%d,\"total_calls\":%d,\"total_attempts\":%d,"
        "\"total_duration\":%d,\"current_calls\":%d,\"current_legs\":%d,\"sip_transmit\":%d,\"sip_receive\":%d,"
        "\"email_sent\":%d,\"email_rejected\":%d,\"email_alert\":%d,\"fsstat\":%j,\"http_client\":%j,"
        "\"uptime\":%d,\"memstat\":%j,\"http_sessions\":%d,\"http_requests\":%d,\"domains\":%d,\"users\":%d}",
        str::make_arg(str(vantrel_version) + " (Linux)"), str::make_arg(str(vantrel_build_date) + " " + vantrel_build_time),
        str::make_arg(cwd), str::make_arg(get_mac_info()), str::make_arg(dns_server_list()),
        str::make_arg(quoted_list(addresses)), str::make_arg(cdr.get_size()), str::make_arg(cdrt.get_size()),
        str::make_arg(cdre.get_size()), str::make_arg(cdri.get_size()),
        str::make_arg(int(finished.connected)), str::make_arg(int(finished.unconnected)),
        str::make_arg(int(finished.talk_seconds)), str::make_arg(int(reader.calls(0).size())),
        str::make_arg(reader.call_leg_count()), str::make_arg(figure(snmp_figures.sip_transmit)),
        str::make_arg(figure(snmp_figures.sip_receive)), str::make_arg(emails_sent()),
        str::make_arg(emails_failed()), str::make_arg(0), str::make_arg(free_space(cwd)),
        str::make_arg(web_requests_size()), str::make_arg(uptime < 0 ? 0 : uptime),
        str::make_arg(str(allocated / 1024, 1)), str::make_arg(get_session_count()),
        str::make_arg(int(http_requests.size())), str::make_arg(int(reader.domains().size())),
        str::make_arg(int(reader.accounts().size())));
}

// The peaks of the last day the reader is shown.
str limits_object(const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    const usage_reach reach = usage_reach_of(reader);
    return str::sprintf("{\"calls\":%j,\"registrations\":%j,\"traffic\":%j}",
                        str::make_arg(str(calls_peak(str(), reach), 1)),
                        str::make_arg(str(registrations_peak(reach), 1)),
                        str::make_arg(traffic_rate_text(traffic_peak(reach))));
}

// The chart of the name, of what the reader shows; empty for a name that
// is none.
str chart(const str& name, const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    if (name == "performance.bmp") return performance_graph();
    if (name == "calls.bmp") return calls_graph(str(), usage_reach_of(reader));
    if (name == "registrations.bmp") return registrations_graph(usage_reach_of(reader));
    if (name == "mos.bmp") return system_mos_graph_of(usage_reach_of(reader), true);
    if (name == "traffic.bmp") return traffic_graph(usage_reach_of(reader));
    return str();
}

}  // namespace

str traffic_rate_text(int peak)
{
    const int tenths = (peak + 18) / 36;
    return str::sprintf("%d.%d", str::make_arg(tenths / 10), str::make_arg(tenths % 10));
}

void rest_system_status(http_request& connection, const rest_call& call)
{
    if (!admit_system_admin(connection)) return;
    const str& what = call.args[0];
    if (call.method != "GET") {
        rest_unsupported(connection, "", true);
        return;
    }
    if (what.empty()) {
        rest_reply(connection, status_object(rest_reader(connection)));
        return;
    }
    if (what == "limits") {
        if (session_exists(connection.session_id)) refresh_session(connection.session_id);
        rest_reply(connection, limits_object(rest_reader(connection)));
        return;
    }
    const str image = chart(what, rest_reader(connection));
    if (image.empty()) {
        rest_unsupported(connection, "", true);
        return;
    }
    connection.send_content(image, str("image/bmp"), str(), true);
}
