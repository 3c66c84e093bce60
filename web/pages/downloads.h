// The fixed URLs of a session that answer generated content: the
// certificate of a "certificates" row ("certificate.cert"), the whole
// configuration ("pbx.tar"), one domain's archive ("domain.tar"), the
// system log's kept lines as text ("log.txt"), and the
// charts of the last day ("performance.bmp", "calls.bmp",
// "registrations.bmp", "mos.bmp", "traffic.bmp"). Archives and the
// system-wide charts are for system administrators; a domain administrator
// gets the calls and quality charts of a trunk or extension of his own
// domain. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class domain_reader;
class http_request;
struct routed_request;

// True when the URL was answered (the session let go of); false, with
// nothing sent, when the session may not have it or it names nothing, so
// that the router goes on with the page. A "domain" parameter that names no
// domain is answered 404 here: an archive of another domain never stands in
// for it.
bool serve_download(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);

// The system log's kept lines the reader is shown (web/server/shown_log.h),
// oldest first, one line each: level, local date and time in the zone,
// text; a line's attached block follows it.
str system_log_text(const domain_reader& reader, const str& zone) REQUIRES(ctrl_run_mutex);
