// Agent login and logout, the "login" history and its pruning.
#include "pbx/acd/agent_login.h"

#include <list>
#include <set>

#include "core/pattern/number_pattern.h"
#include "core/text/string_list.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_hooks.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

void agent_log(int level, int domain, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

std::set<int> domain_queues(int domain) REQUIRES(ctrl_run_mutex)
{
    return select_accounts(users_col::domain, str(domain, 1), users_col::type, str("acds"));
}

bool one_queue_only(int agent) REQUIRES(ctrl_run_mutex)
{
    return get_extension_value(agent, extensions_col::num_acds).to_int() == 1;
}

enum class jump_rule { nobody, not_listed, allowed };

// The queue's "jump" patterns, in order up to the first empty one.
jump_rule may_jump(int agent, int settings_row) REQUIRES(ctrl_run_mutex)
{
    const str patterns = acds.get(settings_row, acds_col::jump);
    if (patterns.empty()) return jump_rule::nobody;
    const str name = account_name(agent);
    for (int i = 0;; i++) {
        const str pattern = patterns.field(i, ' ');
        if (pattern.empty()) break;
        if (match_pattern(name, pattern)) return jump_rule::allowed;
    }
    return jump_rule::not_listed;
}

void tell_watchers(int agent) REQUIRES(ctrl_run_mutex)
{
    if (acd_hooks.notify_account_change) acd_hooks.notify_account_change(agent, str(acd_word::login_event));
}

void log_agents(int domain, const str& list, int queue) REQUIRES(ctrl_run_mutex)
{
    agent_log(8, domain,
              str::sprintf("Agents %s are in the ACD %s", str::make_arg(list), str::make_arg(account_name(queue))));
}

}  // namespace

bool acd_agent_login(int agent, int queue)
{
    const int domain = account_domain(agent);
    acd_clear_statistics_cache(domain);
    const str agent_name = account_name(agent);
    const str queue_name = account_name(queue);
    if (one_queue_only(agent)) {
        const int current = find_agent_acd(agent);
        if (current != 0 && current != queue) {
            agent_log(5, domain,
                      str::sprintf("Agent %s is allowed to login to only 1 ACD & already logged into ACD %s",
                                   str::make_arg(agent_name), str::make_arg(account_name(current))));
            return false;
        }
    }
    const int row = acd_settings_row(queue);
    switch (may_jump(agent, row)) {
    case jump_rule::nobody:
        agent_log(8, domain, str::sprintf("Users are not allowed to jump in or out of %s", str::make_arg(queue_name)));
        return false;
    case jump_rule::not_listed:
        agent_log(8, domain,
                  str::sprintf("Agent %s is not part of jump in-out setting of %s", str::make_arg(agent_name),
                               str::make_arg(queue_name)));
        return false;
    case jump_rule::allowed:
        break;
    }
    std::list<str> kept;
    bool already = false;
    for (const str& name : agent_names(acds.get(row, acds_col::agents))) {
        if (find_account(domain, name) == agent) {
            already = true;
            break;
        }
        kept.push_back(name);
    }
    users.set(agent, users_col::acdani, str(queue, 1), true);
    acd_agent_event(agent, queue, str(acd_word::login_event), true);
    if (already) return true;
    const str copied = join_list(kept);
    str list;
    if (acds.get(row, acds_col::ipos) == "false")
        list = copied.empty() ? agent_name : copied + " " + agent_name;
    else
        list = copied.empty() ? agent_name : agent_name + " " + copied;
    acds.set(row, acds_col::agents, list, true);
    log_agents(domain, list, queue);
    tell_watchers(agent);
    agent_log(8, domain,
              str::sprintf("Agent %s is logged into %s", str::make_arg(agent_name), str::make_arg(queue_name)));
    return true;
}

bool acd_agent_logout(int agent, int queue)
{
    const int domain = account_domain(agent);
    acd_clear_statistics_cache(domain);
    const str agent_name = account_name(agent);
    const str queue_name = account_name(queue);
    const int row = acd_settings_row(queue);
    switch (may_jump(agent, row)) {
    case jump_rule::nobody:
        agent_log(8, domain, str::sprintf("Users are not allowed to jump in or out of %s", str::make_arg(queue_name)));
        return false;
    case jump_rule::not_listed:
        agent_log(6, domain,
                  str::sprintf("Agent %s is not part of jump in-out setting of %s, ignore logout operation",
                               str::make_arg(agent_name), str::make_arg(queue_name)));
        return false;
    case jump_rule::allowed:
        break;
    }
    std::list<str> kept;
    bool found = false;
    for (const str& name : agent_names(acds.get(row, acds_col::agents))) {
        if (find_account(domain, name) == agent)
            found = true;
        else
            kept.push_back(name);
    }
    if (!found) {
        agent_log(6, domain,
                  str::sprintf("Agent %s is not logged out of %s (was not logged in)", str::make_arg(agent_name),
                               str::make_arg(queue_name)));
        return false;
    }
    const int minimum = acds.get(row, acds_col::minstaff).to_int();
    if (static_cast<int>(kept.size()) < minimum) {
        agent_log(6, domain,
                  str::sprintf("Agent %s attempted to to log out from %s, but the minimum number of %d agents in the "
                               "queue does not allow that",
                               str::make_arg(agent_name), str::make_arg(queue_name), str::make_arg(minimum)));
        return false;
    }
    users.set(agent, users_col::acdani, str(), true);
    acd_agent_event(agent, queue, str(acd_word::login_event), false);
    const str list = join_list(kept);
    acds.set(row, acds_col::agents, list, true);
    if (list.empty())
        agent_log(8, domain, str::sprintf("No agents will be in the ACD %s", str::make_arg(queue_name)));
    else
        log_agents(domain, list, queue);
    tell_watchers(agent);
    agent_log(8, domain,
              str::sprintf("Agent %s is logged out of %s", str::make_arg(agent_name), str::make_arg(queue_name)));
    return true;
}

bool acd_agent_login_all(int agent)
{
    const int domain = account_domain(agent);
    if (one_queue_only(agent)) {
        const int current = find_agent_acd(agent);
        if (current != 0) {
            agent_log(5, domain,
                      str::sprintf("Agent %s is allowed to login to only one ACD and already logged into ACD %s",
                                   str::make_arg(account_name(agent)), str::make_arg(account_name(current))));
            return false;
        }
    }
    bool any = false;
    for (int queue : domain_queues(domain))
        if (acd_agent_login(agent, queue)) any = true;
    return any;
}

bool acd_agent_logout_all(int agent)
{
    bool any = false;
    for (int queue : domain_queues(account_domain(agent)))
        if (acd_agent_logout(agent, queue)) any = true;
    return any;
}

void acd_agent_event(int agent, int queue, const str& event, bool available)
{
    const str agent_text(agent, 1);
    const str queue_text(queue, 1);
    const atimestamp now = call_wall_clock();
    const int row = agent_logins.add(false);
    agent_logins.set(row, agent_logins_col::e, agent_text, false);
    agent_logins.set(row, agent_logins_col::g, queue_text, false);
    agent_logins.set(row, agent_logins_col::a, str(available ? "true" : "false"), false);
    agent_logins.set(row, agent_logins_col::r, event, false);
    agent_logins.set(row, agent_logins_col::t, now.get_string(), true);

    atimestamp cutoff = now;
    cutoff.add_seconds(-login_history_keep_seconds);
    std::set<str> kinds_kept;
    int id = agent_logins.last_where(agent_logins_col::e, agent_text, agent_logins_col::g, queue_text);
    while (id != 0) {
        const int previous = agent_logins.previous_where(id, agent_logins_col::e, agent_logins_col::g);
        if (atimestamp(agent_logins.get(id, agent_logins_col::t)) <= cutoff) {
            if (!kinds_kept.insert(agent_logins.get(id, agent_logins_col::r)).second) agent_logins.remove(id);
        }
        id = previous;
    }
}

void acd_agent_event_all(int agent, const str& event, bool available)
{
    for (int queue : domain_queues(account_domain(agent))) acd_agent_event(agent, queue, event, available);
}

void acd_logout_unanswered(const acd& view)
{
    if (acds.get(acd_settings_row(view.account), acds_col::logout) == "false") return;
    const int primary = cobjs.get(view.call_object, cobjs_col::leg).to_int();
    for (int leg : legs_select(leg_column::ref, str(view.call_object, 1))) {
        if (leg == primary) continue;
        const int agent = call_leg_at(leg).ext().to_int();
        if (agent == 0 || !users.exists(agent)) continue;
        const str name = account_name(agent);
        if (acd_agent_logout_all(agent))
            acd_log(view, 5, str::sprintf("Logout agent %s who did not answer the call", str::make_arg(name)));
        else
            acd_log(view, 5,
                    str::sprintf("Could not logout agent %s. Check agent group settings", str::make_arg(name)));
    }
}
