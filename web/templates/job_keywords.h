// The keyword "job_status": the request's domain's running or latest long
// job (a list of accounts being made, say) into the session's variables,
// so that a page tells how far it came and, after a stop of the server cut
// it short, which rows were made and which were not. The jobs run above the
// web layer and are reached through job_page_hooks (installed by the
// wiring). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

struct job_page_duties {
    // The job of the domain whose kind the page tells (the page's name).
    void (*load_job_status)(session& web_session, int domain, const str& page) = nullptr;
};
extern job_page_duties job_page_hooks;

int ssi_job_status(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
