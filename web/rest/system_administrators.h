// The system administrators (the "admins" rows of no domain) and the
// certificates of the installation at /rest/system/administrators and
// /rest/system/certs[/<id>], for system administrators. Neither shows a
// password or a private key. A certificate's row and its entry in the live
// store change together. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_system_administrators(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// The id of args[0] selects one certificate (download, DELETE); without it
// GET lists them and POST imports a PEM chain with its key.
void rest_system_certs(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
