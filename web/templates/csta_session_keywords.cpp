// The CSTA monitor listing; see csta_session_keywords.h.
#include "web/templates/csta_session_keywords.h"

#include "db/schema.h"
#include "db/table.h"
#include "web/server/connection.h"
#include "web/templates/queue_call_keywords.h"
#include "web/templates/ssi_frame.h"

str csta_monitor_cells_html()
{
    str cells;
    for (int id : csta_monitors.select())
        cells += str::sprintf("<td>%d</td><td>%m</td><td>%m</td>", str::make_arg(id),
                              str::make_arg(csta_monitors.get(id, str("i"))),
                              str::make_arg(csta_monitors.get(id, str("d"))));
    return cells;
}

int ssi_csta_session_list(http_request& request, const str&, const str&)
{
    if (!check_admin_session(request)) return ssi_fell_through;
    const str cells = csta_monitor_cells_html();
    if (!cells.empty()) request.page_parts.push_back(cells);
    return 0;
}
