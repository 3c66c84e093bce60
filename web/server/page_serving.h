// Named web files served to the browser: pages, scripts and tables rendered
// by the page engine, every other file sent as it is with Last-Modified and
// the 304 answer. The web file store and the page engine are filled in by
// the wiring (web_file_hooks). ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

struct web_file_duties {
    // The content of the named web file as the domain and user see it, a
    // byte-order mark removed; its time stamp in stamp (the five words of a
    // file date, which If-Modified-Since is compared with). Empty content:
    // no such file.
    str (*get_web_file)(const str& name, str& stamp, int32_t domain, int32_t user) = nullptr;
    // The text the domain sees when account copies are ignored (domain 0:
    // as delivered, every stored copy ignored): the template editor's
    // default of a file.
    str (*get_domain_web_file)(const str& name, int32_t domain) = nullptr;
    // Removes at most one stored copy: the account's, else the domain's,
    // else the system's.
    void (*delete_file)(const str& name, int32_t domain, int32_t account) = nullptr;
    // Expands a template page into request.page_parts; may set
    // request.response_code to 403 when the page may not be shown.
    void (*render_page)(http_request& request, const str& content, const str& name) = nullptr;
};
extern web_file_duties web_file_hooks;

// Sends exactly one reply for the named web file: the rendered page, the
// file, "304 Not Modified", or an error page. The file is looked up for the
// session's domain and user when the connection's session exists (none for
// a system administrator's), else for domain and user as given.
void serve_page(http_request& connection, const str& name, const str& if_modified_since, int32_t domain,
                int32_t user) REQUIRES(ctrl_run_mutex);
// A system administrator's pages are the system's wherever he works: the
// copies stored for a domain or an account are served to that domain's own
// people only, and no text one of them could have written runs in the
// browser that administers the whole installation.
bool sees_system_pages(const http_request& connection) REQUIRES(ctrl_run_mutex);
// A blank-separated word of the User-Agent is "Mobile", "Android" or
// "iPhone" exactly.
bool is_mobile_user_agent(const str& user_agent);
