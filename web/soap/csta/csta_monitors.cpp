// CSTA monitors as rows of csta_monitors, and the send path of events.
#include "web/soap/csta/csta_monitors.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/csta_input.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace {

str monitor_header()
{
    return str::sprintf("xmlns=\"%S\" xmlns:xsi=\"%S\"", str::make_arg(csta::ns_application_session),
                        str::make_arg(csta::ns_schema_instance));
}

// A watcher may monitor its own account, and an account of its own domain
// that lets it watch its dialogs; never one of another domain.
bool may_monitor(const session* watcher, int account) REQUIRES(ctrl_run_mutex)
{
    if (!watcher) return false;
    const int watcher_account = watcher->variable("user").to_int();
    if (watcher_account == account) return true;
    if (!csta_may_see(watcher, account)) return false;
    if (csta_may_act_on(watcher, account)) return true;
    return watcher_account != 0 && dialog_subscribe_allowed(account, watcher_account);
}

}  // namespace

void csta_monitor_start(csta_request& request)
{
    const csta_fields fields(request.body);
    const str device_text = fields.inner("monitorobject").value("deviceobject");
    const int account = find_account_by_address(device_text);
    if (account == 0) {
        log_web(6, 0,
                str::sprintf("CSTA: Monitor Start Request failed for device obj=%s, need user@domain",
                             str::make_arg(device_text)));
        request.answer_error(csta::invalid_monitor_object);
        return;
    }
    const str device = account_address(account);
    const session* watcher = request.own_session();
    if (!may_monitor(watcher, account)) {
        const str watcher_name = watcher ? account_address(watcher->variable("user").to_int()) : str();
        const int domain = account_domain(account);
        const str line = str::sprintf(
            "CSTA: MonitorStart request failed because %s does not have permission to monitor %s",
                                      str::make_arg(watcher_name), str::make_arg(device));
        // The device's own domain hears of it only when the watcher is of
        // that domain: another tenant's log is not told of foreign probes.
        const int log_domain = watcher && csta_may_see(watcher, account) ? domain : 0;
        if (log_wanted_with_domain(log_category::APP, 6, log_domain))
            log_add_with_domain(log_category::APP, 6, log_domain, line);
        request.answer_error(csta::privilege_violation);
        return;
    }
    const str session_id = request.connection.session_id;
    for (int row : csta_monitors.select(csta_monitors_col::d, device, csta_monitors_col::i, session_id)) csta_monitors.remove(row);
    const int row = csta_monitors.add(false);
    csta_monitors.set(row, csta_monitors_col::i, session_id, false);
    csta_monitors.set(row, csta_monitors_col::d, device, false);
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MonitorStartResponse %s>"
                                    "<monitorCrossRefID>%d</monitorCrossRefID><actualMonitorMediaClass>"
                                    "<voice>true</voice><im>true</im></actualMonitorMediaClass></MonitorStartResponse>",
                                    str::make_arg(monitor_header()), str::make_arg(row)));
}

void csta_monitor_stop(csta_request& request)
{
    const csta_fields fields(request.body);
    const str text = fields.value("monitorcrossrefid").trim(str(" \t\r\n"));
    const int monitor = text.is_number() ? text.to_int() : 0;
    // Only a monitor of the connection's own session: another client's
    // monitors are not this client's to end.
    if (monitor <= 0 || !csta_monitors.exists(monitor) || request.connection.session_id.empty() ||
        csta_monitors.get(monitor, csta_monitors_col::i) != request.connection.session_id) {
        request.answer_error(csta::invalid_monitor_cross_ref_id);
        return;
    }
    csta_monitors.remove(monitor);
    request.answer_xml(str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MonitorStopResponse %s />",
                                    str::make_arg(monitor_header())));
}

std::set<int> csta_monitors_of_device(const str& device)
{
    if (device.empty()) return {};
    return csta_monitors.select(csta_monitors_col::d, device);
}

str csta_monitor_session(int monitor)
{
    if (monitor <= 0 || !csta_monitors.exists(monitor)) return str();
    return csta_monitors.get(monitor, csta_monitors_col::i);
}

void csta_send_event(int monitor, const str& event)
{
    const str session_id = csta_monitor_session(monitor);
    if (session_id.empty()) {
        log_web(5, 0,
                str::sprintf("CSTA: Could not find session id for monitor id %d to send %s", str::make_arg(monitor),
                             str::make_arg(event)));
        return;
    }
    const auto found = http_sessions.find(session_id);
    if (found == http_sessions.end()) {
        log_web(5, 0,
                str::sprintf("CSTA: No session for id %s to send %s", str::make_arg(csta_logged_session(session_id)), str::make_arg(event)));
        return;
    }
    const int connection_id = found->second.variable("tcp_socket").to_int();
    if (connection_id <= 0) return;
    const auto connection = http_requests.find(connection_id);
    // Closed for its output already: the main loop deletes it shortly.
    if (connection == http_requests.end() || connection->second.conn.get_socket() < 0) return;
    connection->second.send(csta_frame(str(csta::unsolicited_invoke_id), event));
    if (connection->second.conn.output_bytes() > max_csta_output_bytes) {
        // Events pile up for a client that does not read them; holding them
        // all would let one client grow the server without bound.
        log_web(4, connection->second.domain,
                str::sprintf("CSTA: Client of session %s does not take its events, connection closed",
                             str::make_arg(csta_logged_session(session_id))));
        // Not deleted here: an event is sent while another connection is
        // served (a feature changed from a page, a request of another
        // client), which may hold this one. Without its socket the main
        // loop deletes it.
        connection->second.conn.close();
    }
}

std::vector<csta_monitor_entry> csta_monitor_list()
{
    std::vector<csta_monitor_entry> entries;
    for (int row : csta_monitors.select())
        entries.push_back({row, csta_monitors.get(row, csta_monitors_col::i), csta_monitors.get(row, csta_monitors_col::d)});
    return entries;
}

str csta_monitors_html(const domain_reader& reader)
{
    str html;
    for (const csta_monitor_entry& entry : csta_monitor_list()) {
        if (!reader.reaches_account(find_account_by_address(entry.device))) continue;
        html += str::sprintf("<td>%d</td><td>%m</td><td>%m</td>", str::make_arg(entry.id),
                             str::make_arg(entry.session_id), str::make_arg(entry.device));
    }
    return html;
}
