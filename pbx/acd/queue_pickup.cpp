// Picking a queue's caller.
#include "pbx/acd/queue_pickup.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

int acd_pickup_leg(int queue)
{
    const std::set<int> calls = cobjs.select(cobjs_col::iu, str(queue, 1), cobjs_col::type, str("acd"));
    for (const char* state : {"ringing", "next"})
        for (int call : calls)
            if (cobjs.get(call, cobjs_col::is) == state) return cobjs.get(call, cobjs_col::leg).to_int();
    int oldest = 0;
    int oldest_second = 0;
    for (int call : calls) {
        if (cobjs.get(call, cobjs_col::is) != "waiting") continue;
        const int second = cobjs.get(call, cobjs_col::ss).to_int();
        // Ascending ids: a later call of the same second replaces the earlier.
        if (oldest == 0 || second <= oldest_second) {
            oldest = call;
            oldest_second = second;
        }
    }
    return oldest == 0 ? 0 : cobjs.get(oldest, cobjs_col::leg).to_int();
}

int acd_directed_pickup(int picker, int, const str& target, bool report)
{
    const int domain = account_domain(picker);
    const int account = find_account(domain, target);
    if (account != 0 && !dialog_subscribe_allowed(account, picker)) {
        call_log(log_category::APP, 7, domain,
                 str::sprintf("User %s has not permission to pick up a call from %s",
                              str::make_arg(account_name(picker)), str::make_arg(target)));
        return 0;
    }
    if (account != 0 && is_acd(account)) return acd_pickup_leg(account);
    if (report)
        call_log(log_category::APP, 7, domain,
                 str::sprintf("Cannot perform directed pick up for account %s with type %s", str::make_arg(target),
                              str::make_arg(account == 0 ? str() : users.get(account, users_col::type))));
    return 0;
}
