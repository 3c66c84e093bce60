// The page guard; see page_permission.h.
#include "web/templates/page_permission.h"

#include "pbx/accounts/account_naming.h"
#include "web/server/connection.h"
#include "web/server/session.h"

void check_page_permission(http_request& request, const str& what)
{
    const session::session_t type = get_session(request.session_id).type;
    bool allowed;
    if (what == "domain") {
        // The account the session last opened may have been deleted since:
        // it then names no domain and selects nothing.
        const int user_domain = account_domain(request.user);
        allowed = session::is_admin(type) ||
                  (type == session::domain_admin && (user_domain == 0 || user_domain == request.domain));
    }
    else if (what == "user")
        allowed = account_domain(request.user) == request.domain;
    else
        allowed = session::is_admin(type);
    if (!allowed) request.response_code = 403;
}
