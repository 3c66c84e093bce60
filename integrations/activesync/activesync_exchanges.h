// The ActiveSync exchanges: autodiscover, FolderSync and Sync, each one HTTP
// request whose answer decides the next one, so that a synchronisation is a
// chain that ends when the contacts (and the calendar) are read or a step
// fails. Credentials go out over https only. Runs with ctrl_run_mutex held;
// the answers arrive on the main loop.
#pragma once
#include "clients/http_client.h"
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class activesync;

enum class activesync_method { get, post };

using activesync_callback = webclient_callback;

// Where the requests go, called with ctrl_run_mutex held (the analysis
// cannot check a pointer): the HTTP client's send_web_request; tests see them
// here.
extern void (*activesync_web_sender)(int log_domain_id, const str& context, const str& scheme, const str& address,
                                     const str& path, const str& method, const str& body, const str& headers,
                                     webclient_callback callback);

void activesync_send(activesync& object, const str& url, const str& body, const str& content_type,
                     const str& header, activesync_callback callback, activesync_method method)
    REQUIRES(ctrl_run_mutex);
void activesync_discover(activesync& object, activesync_method method) REQUIRES(ctrl_run_mutex);
void activesync_folder_sync(activesync& object) REQUIRES(ctrl_run_mutex);
void activesync_first_sync(activesync& object, const str& server_id) REQUIRES(ctrl_run_mutex);
void activesync_sync(activesync& object, const str& sync_key, const str& collection_id) REQUIRES(ctrl_run_mutex);

void activesync_discover_response(const str& context, const str& address, const str& upload_file, int status,
                                  const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void activesync_folder_sync_response(const str& context, const str& address, const str& upload_file, int status,
                                     const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void activesync_first_sync_response(const str& context, const str& address, const str& upload_file, int status,
                                    const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);
void activesync_sync_response(const str& context, const str& address, const str& upload_file, int status,
                              const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);

void activesync_read_folders(activesync& object, const str& body) REQUIRES(ctrl_run_mutex);
void activesync_read_first_sync(activesync& object, const str& body) REQUIRES(ctrl_run_mutex);
void activesync_read_sync(activesync& object, const str& body) REQUIRES(ctrl_run_mutex);

// The discovery request's XML for the user's address (escaped).
str activesync_discovery_xml(const str& user);
// A URL reduced to its scheme and host: "https://host:port/path" gives
// "https://host:port".
str activesync_server_of(const str& url);
// The commands of one decoded Sync answer's Collection (the body of its
// Commands element) and whether the answer has MoreAvailable.
str activesync_commands_of(const str& collection_body, bool& more_available);
