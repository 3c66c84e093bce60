// Agent selection by the queue's algorithm, the usage record and the queue
// call's state changes.
#include "pbx/acd/agent_selection.h"

#include <list>
#include <map>

#include "core/text/random.h"
#include "core/text/string_list.h"
#include "ctrl/media_path_commands.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/routing/call_phases.h"

namespace {

// Never connected through the queue first (the highest id at the very
// front), then from the least to the most recently connected.
void select_idle(std::set<int>& selected, int wanted, const str& usage, const std::set<int>& available)
{
    std::list<int> order;
    std::set<int> seen;
    for (const str& word : split_list(usage, ' ')) {
        const int agent = word.to_int();
        if (agent < 1 || available.count(agent) == 0 || seen.count(agent) != 0) continue;
        order.push_back(agent);
        seen.insert(agent);
    }
    for (int agent : available)
        if (seen.count(agent) == 0) order.push_front(agent);
    for (int agent : order) {
        if (int(selected.size()) >= wanted) break;
        selected.insert(agent);
    }
}

void select_listed(std::set<int>& selected, int wanted, const acd& view, int settings_row,
                   const std::set<int>& available) REQUIRES(ctrl_run_mutex)
{
    str order = acds.get(settings_row, acds_col::all_agents);
    const str escalation = acds.get(settings_row, acds_col::escagents);
    if (!order.empty() && !escalation.empty()) order += " ";
    order += escalation;
    for (const str& name : split_list(order, ' ')) {
        if (int(selected.size()) >= wanted) break;
        const int agent = find_account(view.domain, name);
        if (agent == 0) {
            acd_log(view, 3, str::sprintf("User %s not found", str::make_arg(name)));
            continue;
        }
        if (available.count(agent) != 0) selected.insert(agent);
    }
}

void select_random(std::set<int>& selected, int wanted, const std::set<int>& available)
{
    // Distinct keys, so that the order is a plain shuffle.
    std::map<uint32_t, int> by_key;
    for (int agent : available) {
        uint32_t key = 0;
        do key = uint32_t(random_int()); while (by_key.count(key) != 0);
        by_key[key] = agent;
    }
    for (const auto& [key, agent] : by_key) {
        if (int(selected.size()) >= wanted) break;
        selected.insert(agent);
    }
}

}  // namespace

int acd_agents_per_stage(const str& speed_limit)
{
    const int slash = speed_limit.find("/");
    const int count = (slash >= 0 ? speed_limit.leftstr(slash) : speed_limit).to_int();
    return count < 1 ? 1 : count;
}

void acd_select_agents(std::set<int>& selected, const acd& view, int settings_row, const std::set<int>& available)
{
    const int wanted = acd_agents_per_stage(acds.get(settings_row, acds_col::speed_limit));
    const str algorithm = acds.get(settings_row, acds_col::algorithm);
    if (algorithm == acd_word::idle)
        select_idle(selected, wanted, acds.get(settings_row, acds_col::usage), available);
    else if (algorithm == acd_word::list)
        select_listed(selected, wanted, view, settings_row, available);
    else
        select_random(selected, wanted, available);
}

void acd_note_usage(const acd&, int settings_row, int agent)
{
    const str id(agent, 1);
    std::list<str> kept;
    for (const str& word : split_list(acds.get(settings_row, acds_col::usage), ' '))
        if (word != id) kept.push_back(word);
    kept.push_back(id);
    acds.set(settings_row, acds_col::usage, join_list(kept), true);
}

void acd_set_state(acd& view, const str& state)
{
    if (state == view.state) return;
    cobjs.set(view.call_object, cobjs_col::is, state, true);
    cobj_log_state(view.call_object);
    str phase("dw");
    if (state == acd_state::connected || state == acd_state::outbound_connected) {
        send_set_moh_file(view.engine_key, str(), 0, -512);
        phase = str("dt");
    } else if (state == acd_state::ringing) {
        phase = str("dr");
    }
    cobj_set_stage(view.call_object, phase);
    view.state = state;
}
