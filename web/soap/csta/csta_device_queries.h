// CSTA capabilities and device queries: the fixed capability lists
// (GetSwitchingFunctionCaps, GetCSTAFeatures), an account and its phones
// (GetLogicalDeviceInformation), the empty snapshot (SnapshotDevice) and
// the device list of the session's domain (GetSwitchingFunctionDevices and
// the SwitchingFunctionDevices messages after it). Control half,
// ctrl_run_mutex held; read-only.
#pragma once
#include <set>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct csta_request;

void csta_get_switching_function_caps(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_get_csta_features(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_get_logical_device_information(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_snapshot_device(csta_request& request) REQUIRES(ctrl_run_mutex);
// Answers a fresh cross-reference id and leaves it in request.cross_ref_id.
void csta_get_switching_function_devices(csta_request& request) REQUIRES(ctrl_run_mutex);
// The framed device list messages (invoke id "9999") of the extensions of
// the connection's session's domain, ordered by name: one message, or
// several segments when the list does not fit one frame, the last marked.
// Empty list without a session.
str csta_send_switching_function_devices(const str& cross_ref_id, http_request& connection)
    REQUIRES(ctrl_run_mutex);
// The names of the domain's usable extensions (primary alias names).
std::set<str> csta_device_names(int domain) REQUIRES(ctrl_run_mutex);
// The device list as the XML documents of its segments: each within one
// frame, only the last one marked as last; one empty segment for no names.
std::vector<str> csta_device_list_segments(const str& cross_ref_id, const std::set<str>& names,
                                           const str& domain_name);
