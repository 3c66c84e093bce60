// The page guard; see page_permission.h.
#include "web/templates/page_permission.h"

#include "pbx/accounts/account_naming.h"
#include "web/server/connection.h"
#include "web/server/session.h"

void check_page_permission(http_request& request, const str& what)
{
    const session::session_t type = get_session(request.session_id).type;
    bool allowed;
    if (what == "domain")
        allowed = session::is_admin(type) ||
                  (type == session::domain_admin && (request.user == 0 || account_domain(request.user) == request.domain));
    else if (what == "user")
        allowed = account_domain(request.user) == request.domain;
    else
        allowed = session::is_admin(type);
    if (!allowed) request.response_code = 403;
}
