// CSTA monitors: MonitorStart and MonitorStop, the monitors of a device, the
// one path by which call and device events reach a monitoring client, and
// the list of monitors the administration pages show. A monitor is a row of
// csta_monitors (memory only): "i" the owning session's id, "d" the device,
// the account's canonical address; its row id is the monitorCrossRefID.
// Control half, ctrl_run_mutex held.
#pragma once
#include <set>
#include <vector>

#include "core/string/str.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

struct csta_request;

void csta_monitor_start(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_monitor_stop(csta_request& request) REQUIRES(ctrl_run_mutex);

// The monitor ids of the device (exact address), ascending.
std::set<int> csta_monitors_of_device(const str& device) REQUIRES(ctrl_run_mutex);
// The owning session's id; empty when the monitor does not exist.
str csta_monitor_session(int monitor) REQUIRES(ctrl_run_mutex);
// Frames the event with the invoke id of unsolicited messages and queues it
// on the connection of the monitor's session; dropped (and logged) when the
// monitor, its session or its connection is gone. A client that does not
// read its events loses its connection once its unsent output passes
// max_csta_output_bytes.
void csta_send_event(int monitor, const str& event) REQUIRES(ctrl_run_mutex);
constexpr int64_t max_csta_output_bytes = 1 << 20;

// One monitor as the administration pages list it.
struct csta_monitor_entry {
    int id = 0;
    str session_id;
    str device;
};
// Every monitor, ascending id.
std::vector<csta_monitor_entry> csta_monitor_list() REQUIRES(ctrl_run_mutex);
// The same as table cells: "<td>id</td><td>session</td><td>device</td>" per
// monitor of a device the reader reaches, the texts XML-escaped, no row
// elements; empty without monitors.
str csta_monitors_html(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
