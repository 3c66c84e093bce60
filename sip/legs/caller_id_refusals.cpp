// The user agents that refused a caller-id update for want of taking it.
#include "sip/legs/caller_id_refusals.h"

#include <algorithm>
#include <vector>

namespace {

// The noted domains and user agents ("domain user-agent"), oldest first. A few kinds of phone are in use at
// once; past the bound the oldest is forgotten and learned again.
constexpr size_t refusing_agents_limit = 64;

std::vector<str>& refusing_agents()
{
    static std::vector<str> agents;
    return agents;
}

str agent_key(int domain, const str& user_agent)
{
    return str(domain, 1) + " " + user_agent;
}

bool cannot_take(int status)
{
    return status == 405 || status == 415 || status == 488 || status == 501;
}

}  // namespace

void note_caller_id_refusal(int domain, const str& user_agent, int status)
{
    srv_run_mutex.must_own("note_caller_id_refusal", 0);
    if (user_agent.empty() || !cannot_take(status) || refuses_caller_id_updates(domain, user_agent)) return;
    std::vector<str>& agents = refusing_agents();
    if (agents.size() >= refusing_agents_limit) agents.erase(agents.begin());
    agents.push_back(agent_key(domain, user_agent));
}

bool refuses_caller_id_updates(int domain, const str& user_agent)
{
    srv_run_mutex.must_own("refuses_caller_id_updates", 0);
    if (user_agent.empty()) return false;
    const std::vector<str>& agents = refusing_agents();
    return std::find(agents.begin(), agents.end(), agent_key(domain, user_agent)) != agents.end();
}

void forget_caller_id_refusals()
{
    srv_run_mutex.must_own("forget_caller_id_refusals", 0);
    refusing_agents().clear();
}
