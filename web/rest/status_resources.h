// The status page of a system administrator: /rest/system/status answers
// the installation's figures as one object, /rest/system/status/<name>.bmp
// the charts of the last day, /rest/system/status/limits the day's peaks
// (polled by the page, which keeps its session alive). Control half,
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// A traffic peak (packets in one 6-minute slot) as a rate per second with
// one decimal, rounded: 18 gives "0.1", 3600 "10.0".
str traffic_rate_text(int peak);

// call.args: the element after "status" (empty when absent).
void rest_system_status(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
