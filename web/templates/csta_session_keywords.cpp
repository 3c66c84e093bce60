// The CSTA monitor listing; see csta_session_keywords.h.
#include "web/templates/csta_session_keywords.h"

#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_monitors.h"
#include "web/templates/queue_call_keywords.h"
#include "web/templates/ssi_frame.h"

int ssi_csta_session_list(http_request& request, const str&, const str&)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    const str cells = csta_monitors_html(domain_reader(get_session(request.session_id).role()));
    if (!cells.empty()) request.page_parts.push_back(cells);
    return 0;
}
