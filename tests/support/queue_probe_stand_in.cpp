// The queue probe: asks the agent model through the queue call's own view.
#include "tests/support/queue_probe_stand_in.h"

#include <set>

#include "core/string/str.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"

namespace {

void probe_queue(int call_object) REQUIRES(ctrl_run_mutex)
{
    str available;
    bool unregistered = false;
    bool logged_out = false;
    {
        acd view(call_object, 0);
        std::set<int> agents;
        acd_available_agents(agents, call_object, view.account, view.domain, false);
        std::set<str> names;
        for (int agent : agents) names.insert(account_name(agent));
        for (const str& name : names) available += (available.empty() ? str() : str(",")) + name;
        unregistered = acd_agents_unregistered(view, false);
        logged_out = acd_agents_logged_out(view, false);
    }
    log_add_message(log_category::GENERAL, 0, 0,
                    str::sprintf("Queue probe: call %d available %s unregistered %d logged out %d",
                                 str::make_arg(call_object), str::make_arg(available.empty() ? str("-") : available),
                                 str::make_arg(unregistered ? 1 : 0), str::make_arg(logged_out ? 1 : 0)),
                    empty_str);
    cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
}

}  // namespace

void install_queue_probe_stand_in()
{
    routing_hooks.acd_start = probe_queue;
}
