// CSTA agent states. Unlike the availability check that offers calls, any
// leg makes an agent busy and the wrap-up time is tested first.
#include "pbx/acd/csta_agent_state.h"

#include "core/pattern/number_pattern.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "runtime/clock/timestamp.h"

namespace {

// Without a wrap-up time of its own a queue gives agents 5 seconds.
constexpr int default_wrap_up_seconds = 5;

}  // namespace

bool acd_lists_agent(int acd_row, const str& agent)
{
    const str user = agent.field(0, '@');
    for (const str& pattern : split_list(acds.get(acd_row, acds_col::all_agents), ' '))
        if (match_pattern(user, pattern)) return true;
    return false;
}

str acd_agent_state(int acd_row, const str& agent, int domain)
{
    if (!acd_lists_agent(acd_row, agent)) return str("agentNull");
    int wrap_up = acds.get(acd_row, acds_col::recover_time).to_int();
    if (wrap_up <= 0) wrap_up = default_wrap_up_seconds;
    const int account = find_account(domain, agent);
    if (account == 0) return str();
    return agent_csta_state(agent, account, wrap_up);
}

str agent_csta_state(const str& agent, int account, int wrap_up_seconds)
{
    (void)agent;  // the account decides; the name is kept for the callers' logs
    if (is_dnd(account, 0)) return str("dnd");
    if (account_registrations(redirect_target(account), str()).empty()) return str("not registered");
    const str avail = get_extension_value(account, extensions_col::avail);
    if (!avail.empty() && rtimestamp::now().seconds_since(rtimestamp(avail)) < wrap_up_seconds)
        return str("agentWorkingAfterCall");
    if (legs.find(legs_col::ext, str(account, 1)) != 0) return str("agentBusy");
    return str("agentReady");
}
