// The session's rights over the rows of the request's domain.
#include "web/forms/row_ownership.h"

#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "web/forms/forms_internal.h"
#include "web/server/connection.h"
#include "web/server/session.h"

bool administers_request_domain(const http_request& connection)
{
    if (connection.domain <= 0) return false;
    return form_session(connection).requester().can_admin_domain(connection.domain);
}

int request_owner_account(const http_request& connection)
{
    const int account = form_session(connection).variable("id").to_int();
    if (account <= 0 || account_domain(account) != connection.domain) return 0;
    return session_may_change_account(connection, account) ? account : 0;
}
