// The activity log and wallboard resources.
#include "web/rest/wallboards.h"

#include <set>
#include <vector>

#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/conference/account_lists.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

void refuse(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    connection.send_response(403, str("Permission Denied"), str(), str());
}

// A stored time goes out as a JSON number of seconds. The row form writes
// the milliseconds without leading zeros ("<seconds>.5" is 5 ms past), which
// as a number would read 500 ms: the fraction is written with three digits.
str time_number(const str& stored)
{
    const atimestamp when(stored);
    return str(int(when.get_time()), 1) + str(".") + str(when.get_ms(), 3);
}

// The account works in the queue as a logged-in agent or manages it.
bool sees_queue(int account, int queue) REQUIRES(ctrl_run_mutex)
{
    if (agent_logged_in(account, queue)) return true;
    const int row = users.get(queue, users_col::id).to_int();
    return account_in_list(account, acds.get(row, acds_col::manager), false);
}

str queue_list(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    str entries;
    for (int queue : users.select(users_col::domain, str(domain, 1), users_col::type, str("acds"))) {
        if (!sees_queue(account, queue)) continue;
        if (!entries.empty()) entries += ",";
        const int row = users.get(queue, users_col::id).to_int();
        entries += str::sprintf("{\"display\":%j,\"name\":%j}", str::make_arg(acds.get(row, acds_col::display)),
                                str::make_arg(account_name(queue)));
    }
    return str("[") + entries + str("]");
}

str day_statistics(int domain, const std::set<int>& queues) REQUIRES(ctrl_run_mutex)
{
    const atimestamp now = atimestamp::now();
    int year = 0, month = 0, day = 0;
    const atimestamp midnight = get_local_midnight(now.get_time(), get_domain_timezone(domain), year, month, day);
    return acd_statistics_json(domain, queues, now, midnight);
}

}  // namespace

void rest_user_log(http_request& connection, const rest_call& call)
{
    if (!authorize_account(connection, call.account)) {
        refuse(connection);
        return;
    }
    const str account_text(call.account, 1);
    if (call.method == "GET") {
        str entries;
        for (int row : extlog.select(extlog_col::u, account_text)) {
            if (!entries.empty()) entries += ",";
            entries += str::sprintf("{\"time\":%s,\"who\":%j,\"src\":%j,\"msg\":%j}",
                                    str::make_arg(time_number(extlog.get(row, extlog_col::t))),
                                    str::make_arg(extlog.get(row, extlog_col::w)), str::make_arg(extlog.get(row, extlog_col::a)),
                                    str::make_arg(extlog.get(row, extlog_col::m)));
        }
        rest_reply(connection, str("[") + entries + str("]"));
        return;
    }
    if (call.method == "DELETE") {
        extlog.remove_where(extlog_col::u, account_text);
        rest_reply(connection, str("true"));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}

void rest_user_wallboard(http_request& connection, const rest_call& call)
{
    if (!authorize_account(connection, call.account)) {
        refuse(connection);
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    const int domain = account_domain(call.account);
    const str names = call.args.empty() ? str() : call.args[0];
    if (names.empty()) {
        rest_reply(connection, queue_list(call.account, domain));
        return;
    }
    // The domain's administrators may watch any of its queues; a user only
    // those the user works in or manages.
    const bool administers = authorize_domain_admin(connection, domain);
    std::set<int> queues;
    for (const str& name : split_vector(names, ',')) {
        // A name of the domain may belong to another domain's queue.
        const int queue = name.empty() ? 0 : find_own_account(domain, name);
        if (queue == 0 || !is_acd(queue)) continue;
        if (administers || sees_queue(call.account, queue)) queues.insert(queue);
    }
    if (queues.empty()) {
        rest_unsupported(connection, "domain admins", true);
        return;
    }
    rest_reply(connection, day_statistics(domain, queues));
}

void rest_acd_wallboard(http_request& connection, const rest_call& call)
{
    const int domain = account_domain(call.account);
    if (!authorize_domain_admin(connection, domain)) {
        refuse(connection);
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, "", true);
        return;
    }
    rest_reply(connection, day_statistics(domain, {call.account}));
}
