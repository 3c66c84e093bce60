// The software update: an update list ("update-list") fetched over verified
// HTTPS names files to download and files to delete; each download is
// checked against its MD5 hash and written in place, the old file kept
// under another name when the list asks for it, and the running program's
// new image made executable. One download at a time, on the HTTP client's
// completion path; the progress record is what the REST API shows. The
// changes take effect at the next restart. Control half, ctrl_run_mutex.
#pragma once
#include <list>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct software_update_progress {
    int total = 0;
    int done = 0;
    // Requested since start-up; set by the REST handler, never cleared.
    bool initiated = false;
    // The current update has ended; the REST handler clears it at a start.
    bool finished = false;
    bool success = false;
    // Why the current update failed, in the log's words (its first
    // failure); empty while none did. Cleared at each start.
    str failure;
};
extern software_update_progress update_progress;

// One pending entry of the list: "file" or "delete".
struct download_link {
    str tag;
    str link;
    str hash;
    str name;
    str rename;
    str type;
};
extern std::list<download_link> download_links;

// The platform word by which a list names entries for this system only.
extern const char* const update_platform;

// Where the running program's image lies; the one file an entry of type
// "executable" may replace. Tests point it at a file of their own.
extern str (*running_program_path)();

// Where the progress goes as the update runs: the administrators' browsers,
// through the web server above this layer.
struct software_update_duties {
    // The progress record's JSON, after the start, each file and the end.
    void (*report_progress)(const str& progress) = nullptr;
};
extern software_update_duties software_update_hooks;

// Starts an update from the list at url; a URL that is not "https://"
// ends it at once with success false.
void start_software_update(const str& url) REQUIRES(ctrl_run_mutex);
// An update asked for by the super administrator (REST or the update page):
// noted in the local syslog, the progress record marked requested and not
// finished, then started.
void request_software_update(const str& url) REQUIRES(ctrl_run_mutex);
// The progress record as the JSON object the REST API answers.
str update_progress_json();
