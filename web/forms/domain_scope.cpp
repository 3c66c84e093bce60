// The domain a session works in.
#include "web/forms/domain_scope.h"

#include "db/schema.h"
#include "pbx/accounts/domain_reader.h"
#include "web/server/session.h"

bool session_works_in_domain(const session& web_session, int domain)
{
    if (session::is_admin(web_session.type)) return true;
    if (domain == 0 || !domains.exists(domain)) return false;
    if (web_session.type == session::domain_admin) return web_session.requester().can_admin_domain(domain);
    if (web_session.type != session::user) return false;
    const int account = session_own_account(web_session);
    return account != 0 && users.exists(account) && users.get(account, users_col::domain).to_int() == domain;
}

bool session_administers_domain(const session& web_session, int domain)
{
    if (session::is_admin(web_session.type)) return domain_reader(web_session.role()).reaches_domain(domain);
    return web_session.type == session::domain_admin && session_works_in_domain(web_session, domain);
}

int session_own_account(const session& web_session)
{
    if (web_session.type == session::user) {
        const str logged_in = web_session.variable("login_id");
        if (!logged_in.empty()) return logged_in.to_int();
    }
    return web_session.variable("id").to_int();
}
