// The web interface's texts as the browser client reads and edits them:
// dictionary entries of a language (/rest/system/translation, open to
// everybody, as the login page needs them), the current and the default text
// of a web file, and the system-wide copy an administrator stores
// (/rest/system/pagetemplate, /rest/system/pagedefault). Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// args[0] the language; list the dictionary file names ("-" the empty one).
void rest_system_translation(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// args[0] the web file's name.
void rest_system_pagetemplate(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_pagedefault(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
