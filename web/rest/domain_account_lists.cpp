// Domain account lists, counters and the password settings.
#include "web/rest/domain_account_lists.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "runtime/settings/settings.h"
#include "web/pages/account_json.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The check, and for POST and PUT the empty answer that changes nothing;
// true when the GET is to be answered.
bool read_request(http_request& connection, const rest_call& call, const char* unsupported, bool takes_posts)
    REQUIRES(ctrl_run_mutex)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return false;
    }
    if (call.method == "GET") return true;
    if (takes_posts && (call.method == "POST" || call.method == "PUT"))
        rest_reply(connection, str("{}"));
    else
        rest_unsupported(connection, unsupported, true);
    return false;
}

str element4(const rest_call& call)
{
    return call.args.empty() ? str() : call.args[0];
}

}  // namespace

void rest_domain_users(http_request& connection, const rest_call& call)
{
    if (!read_request(connection, call, "domain settings", true)) return;
    str items;
    // Disabled accounts are listed too: the client shows them greyed.
    for (int account : users.select(users_col::domain, str(call.domain, 1))) {
        if (!items.empty()) items += ",";
        items += str::sprintf("{\"id\":%j,\"name\":%j,\"displayname\":%j,\"usertype\":%j}",
                              str::make_arg(str(account, 1)), str::make_arg(account_name(account)),
                              str::make_arg(account_display_name(account)),
                              str::make_arg(users.get(account, users_col::type)));
    }
    rest_reply(connection, str("{\"users\":[") + items + str("]}"));
}

void rest_domain_userlist(http_request& connection, const rest_call& call)
{
    if (!read_request(connection, call, "domain userlist", true)) return;
    rest_reply(connection, domain_list_json(call.domain, element4(call)));
}

void rest_domain_status(http_request& connection, const rest_call& call)
{
    if (!read_request(connection, call, "domain userlist", true)) return;
    const str what = element4(call);
    const str d(call.domain, 1);
    int count = 0;
    if (what == "total")
        count = int(select_accounts(users_col::domain, d).size());
    else if (what == "registrations")
        count = domain_registration_count(call.domain);
    else
        count = int(select_accounts(users_col::domain, d, users_col::type, what).size());
    // The name is the caller's text, so it is escaped as a JSON string.
    rest_reply(connection, str::sprintf("{ %j:%j }", str::make_arg(what), str::make_arg(str(count, 1))));
}

void rest_domain_srvflags(http_request& connection, const rest_call& call)
{
    if (!read_request(connection, call, "service flags", false)) return;
    str items;
    for (int flag : users.select(users_col::domain, str(call.domain, 1), users_col::type, str("srvflags"))) {
        if (!items.empty()) items += ",";
        items += str::sprintf("%j:%j", str::make_arg(account_name(flag)), str::make_arg(account_display_name(flag)));
    }
    rest_reply(connection, str("{") + items + str("}"));
}

void rest_domain_system_setting(http_request& connection, const rest_call& call)
{
    if (!read_request(connection, call, "domain userlist", true)) return;
    const str name = element4(call);
    if (name == "password_policy" || name == "allow_empty_passwords") {
        const setting which = name == "password_policy" ? setting::password_policy : setting::allow_empty_passwords;
        rest_reply(connection, str::sprintf("{%j:%j}", str::make_arg(name), str::make_arg(ctrl_read_registry(which))));
        return;
    }
    rest_reply(connection, str("{}"));
}
