// See job_keywords.h.
#include "web/templates/job_keywords.h"

#include "runtime/sync/boundary.h"
#include "web/server/connection.h"
#include "web/server/session.h"

job_page_duties job_page_hooks;
VANTREL_BOUNDARY(job_page_hooks, load_job_status)

int ssi_job_status(http_request& request, const str&, const str& page_name)
{
    // The Backup page is the system's and may have no domain chosen; the
    // jobs decide what each page tells.
    if (!job_page_hooks.load_job_status || !session_exists(request.session_id)) return 0;
    job_page_hooks.load_job_status(get_session(request.session_id), request.domain, page_name);
    return 0;
}
