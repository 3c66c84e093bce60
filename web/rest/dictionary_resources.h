// The web interface's dictionary and help links for clients:
// /rest/system/dict/<lang>/[<file>/]<entry> (one entry; system
// administrators store a translation) and /rest/system/help/<lang>/<pages>
// (the help base and the links of the listed pages, open to anyone).
// Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the language, the file and the entry.
void rest_system_dict(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the language; call.list: the pages.
void rest_system_help(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
