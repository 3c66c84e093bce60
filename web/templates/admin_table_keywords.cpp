// See admin_table_keywords.h.
#include "web/templates/admin_table_keywords.h"

#include "web/pages/alias_registration_tables.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& text)
{
    if (!text.empty()) request.page_parts.push_back(text);
}

}  // namespace

int ssi_mac_list(http_request& request, const str&, const str&)
{
    if (!is_domain_admin_session(request.session_id)) return ssi_fell_through;
    if (request.domain != 0) write(request, alias_mac_rows_html(request.domain));
    return 0;
}

int ssi_phone_list(http_request& request, const str&, const str&)
{
    if (!is_domain_admin_session(request.session_id)) return ssi_fell_through;
    if (request.domain != 0) write(request, domain_phone_rows_html(request.domain));
    return 0;
}

int ssi_reg_list(http_request& request, const str&, const str&)
{
    if (!is_admin_session(request.session_id)) return ssi_fell_through;
    write(request, registration_rows_html(domain_reader(get_session(request.session_id).role())));
    return 0;
}
