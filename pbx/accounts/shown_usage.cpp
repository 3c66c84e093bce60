// Calls and registrations without the hidden domains.
#include "pbx/accounts/shown_usage.h"

#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "server/usage_charts.h"
#include "server/trunk_usage.h"

namespace {

// The hidden domains, read again only when the domains changed: every new
// leg asks.
std::vector<int> hidden GUARDED_BY(ctrl_run_mutex);
uint64_t hidden_read_at GUARDED_BY(ctrl_run_mutex) = ~uint64_t(0);

const std::vector<int>& hidden_domains() REQUIRES(ctrl_run_mutex)
{
    const uint64_t revision = table_access::whole(domains).revision();
    if (revision != hidden_read_at) {
        hidden.clear();
        for (int domain = domains.first(); domain != 0; domain = domains.next(domain))
            if (domain_hidden(domain)) hidden.push_back(domain);
        hidden_read_at = revision;
    }
    return hidden;
}

bool reaches_every_domain(const domain_reader& reader) REQUIRES(ctrl_run_mutex)
{
    for (int domain : hidden_domains())
        if (!reader.reaches_domain(domain)) return false;
    return true;
}

}  // namespace

void record_shown_calls(const atimestamp& when)
{
    int calls = cobjs.size();
    int call_legs = legs.size();
    for (int domain : hidden_domains())
        for (int call : cobjs.select(cobjs_col::domain, str(domain, 1))) {
            calls--;
            call_legs -= legs.count(legs_col::ref, str(call, 1));
        }
    shown_calls_usage.set_max(calls, call_legs, when);
}

void record_shown_registrations(const atimestamp& when)
{
    int rows = registrations.size();
    int bindings = registrations.count(registrations_col::event, str());
    for (int domain : hidden_domains())
        for (int account : users.select(users_col::domain, str(domain, 1))) {
            const str id(account, 1);
            rows -= registrations.count(registrations_col::tuser, id);
            bindings -= registrations.count(registrations_col::tuser, id, registrations_col::event, str());
        }
    shown_registrations_usage.set_max(bindings, rows, when);
}

int calls_peak_shown_to(const domain_reader& reader)
{
    return reaches_every_domain(reader) ? calls_peak(str()) : usage_max(shown_calls_usage);
}

int registrations_peak_shown_to(const domain_reader& reader)
{
    return reaches_every_domain(reader) ? registrations_peak() : usage_max(shown_registrations_usage);
}
