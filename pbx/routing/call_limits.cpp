// Call limits by counting rows of "cobjs" and "legs".
#include "pbx/routing/call_limits.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

// Leading blanks, digits up to the first other character; no digit is 0.
int limit_value(const str& text)
{
    int at = 0;
    while (at < text.length() && text[at] == ' ') at++;
    long long value = 0;
    for (; at < text.length() && text[at] >= '0' && text[at] <= '9'; at++) {
        value = value * 10 + (text[at] - '0');
        if (value > 1000000000) value = 1000000000;
    }
    return int(value);
}

void limit_log(int domain, const str& text)
{
    call_log(log_category::GENERAL, 7, domain, text);
}

}  // namespace

void count_trunk_calls(int domain, int& total, int& inbound, int& outbound)
{
    for (int call : cobjs_select(cobj_column::domain, str(domain, 1))) {
        for (int leg : legs_select(leg_column::ref, str(call, 1))) {
            if (call_leg_at(leg).trunk().empty()) continue;
            total++;
            if (call_leg_at(leg).inbound())
                inbound++;
            else
                outbound++;
        }
    }
}

void trunk_call_threshold(int domain, int count, int inbound, int outbound)
{
    const str threshold = domains.get(domain, domains_col::max_trunk_notify);
    if (threshold.empty() || count < limit_value(threshold)) return;
    const str text = str::sprintf("Domain %s has reached %d trunk calls (threshold is %s, inbound %d, outbound %d)",
                                  str::make_arg(domain_name(domain)), str::make_arg(count),
                                  str::make_arg(domains.get(domain, domains_col::max_trunk_calls)),
                                  str::make_arg(inbound), str::make_arg(outbound));
    if (routing_hooks.notify_admins)
        routing_hooks.notify_admins(domain, setting::email_trunk_calls, str("Trunk call threshold"), text);
}

bool check_call_limits(int domain, int new_calls, bool trunk_check)
{
    const str system_limit = registry_value(setting::max_calls);
    if (!system_limit.empty()) {
        const int present = int(cobjs.select().size());
        if (present + new_calls > limit_value(system_limit)) {
            limit_log(domain, str::sprintf("System has already %d calls, rejecting additional %d calls because of maximum %s",
                                           str::make_arg(present), str::make_arg(new_calls),
                                           str::make_arg(system_limit)));
            return false;
        }
    }
    const str domain_limit = domains.get(domain, domains_col::max_calls);
    if (!domain_limit.empty()) {
        const int present = int(cobjs_select(cobj_column::domain, str(domain, 1)).size());
        if (present + new_calls > limit_value(domain_limit)) {
            limit_log(domain, str::sprintf("Domain %s has already %d calls, rejecting additional %d calls because of maximum %s",
                                           str::make_arg(domain_name(domain)), str::make_arg(present),
                                           str::make_arg(new_calls), str::make_arg(domain_limit)));
            return false;
        }
    }
    if (!trunk_check) return true;
    const str trunk_limit = domains.get(domain, domains_col::max_trunk_calls);
    if (trunk_limit.empty()) return true;
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    trunk_call_threshold(domain, total + new_calls, inbound, outbound);
    if (total + new_calls > limit_value(trunk_limit)) {
        limit_log(domain, str::sprintf("Domain %s has already %d trunk calls, rejecting additional call because of maximum %s",
                                       str::make_arg(domain_name(domain)), str::make_arg(total),
                                       str::make_arg(trunk_limit)));
        return false;
    }
    return true;
}

bool check_outbound_trunk_calls(int domain)
{
    const str trunk_limit = domains.get(domain, domains_col::max_trunk_calls);
    if (trunk_limit.empty()) return true;
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    trunk_call_threshold(domain, total + 1, inbound, outbound);
    if (total + 1 > limit_value(trunk_limit)) {
        limit_log(domain,
                  str::sprintf("Domain %s has already %d trunk calls, rejecting additional outbound call because of maximum %s",
                               str::make_arg(domain_name(domain)), str::make_arg(total), str::make_arg(trunk_limit)));
        return false;
    }
    return true;
}
