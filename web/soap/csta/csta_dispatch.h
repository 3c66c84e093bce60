// The CSTA services behind the web ports' frame reader: each request name
// (lower case, without prefix) to its handler, and the registration that
// installs them into csta_request_hooks. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct csta_request;

// The 31 request names the services answer, in the order of the table.
int csta_request_name_count();
const char* csta_request_name(int index);

// Answers one request; reply gets the framed answer and, after
// GetSwitchingFunctionDevices, the device list message.
void csta_handle_request(http_request& connection, const str& name, const str& head, const str& body, str& reply)
    REQUIRES(ctrl_run_mutex);
// Any name the table does not hold: "serviceNotSupported".
void csta_not_supported(csta_request& request) REQUIRES(ctrl_run_mutex);

// Fills csta_request_hooks.
void register_csta_services();
