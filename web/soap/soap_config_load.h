// A configuration document fetched from a server applied to the
// installation: tables emptied, rows written or removed, numbered settings
// set and folders emptied, command by command. The fetch goes only to an
// https:// address whose certificate the HTTP client checks. Control half,
// main loop, ctrl_run_mutex held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Fetches the document at the URL and applies it when it arrives; any URL
// that is not https:// is refused and logged.
void load_configuration(const str& url) REQUIRES(ctrl_run_mutex);

// The HTTP client's completion: a status of 200 to 299 applies every
// top-level Config element of the body.
void on_config_available(const str& context, const str& address, const str& upload_file, int status,
                         const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
// The commands of one Config element's inner text.
void apply_config_document(const str& text) REQUIRES(ctrl_run_mutex);

// Removes every file below the folder, keeping the folders themselves and
// leaving folders whose names begin with "." and symbolic links alone. The
// path must name a folder inside the working directory: relative, without
// ".." or a leading "/", and not the working directory itself; false, and
// nothing removed, otherwise.
bool delete_directory_files(const str& path);

// Settings a configuration document may not change: the administrator's
// name and password, the installation's secret and the trusted SOAP and
// CSTA peers, which would hand the server to whoever serves the document.
bool setting_locked_from_documents(int index);
