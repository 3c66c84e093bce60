// Agent availability, agent lists and the next queue call to serve.
#include "pbx/acd/agent_lists.h"

#include <map>

#include "core/text/string_list.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "sip/message/from_to_spec.h"

namespace {

void agent_log(int level, int domain, const str& text)
{
    call_log(log_category::APP, level, domain, text);
}

std::set<int> domain_queues(int domain) REQUIRES(ctrl_run_mutex)
{
    return select_accounts(users_col::domain, str(domain, 1), users_col::type, str("acds"));
}

// How a waiting caller is shown: the display name with the number, else the
// number (with the host when the caller is of another domain), "anonymous"
// without a user part.
str caller_display_text(const str& from, int domain) REQUIRES(ctrl_run_mutex)
{
    if (from.empty()) return str();
    from_to_spec party(from);
    const str user = party.addr_spec().get_user();
    const str display = party.display_name();
    if (!display.empty() && display != user) return str::sprintf("%s (%s)", str::make_arg(display), str::make_arg(user));
    if (user.empty()) return str("anonymous");
    const str host = party.addr_spec().get_host();
    if (host.empty() || host.equals_nocase(domain_name(domain))) return user;
    return user + "@" + host;
}

}  // namespace

std::list<str> agent_names(const str& list)
{
    return split_list(list, ' ');
}

str queue_agent_list(int settings_row, bool with_escalation)
{
    str list = acds.get(settings_row, acds_col::agents);
    const str escalation = acds.get(settings_row, acds_col::escagents);
    if (with_escalation && !escalation.empty()) {
        if (!list.empty()) list += " ";
        list += escalation;
    }
    return list.trim(str(" \t\r\n"));
}

int queue_wrap_up_seconds(int settings_row)
{
    const int seconds = acds.get(settings_row, acds_col::recover_time).to_int();
    return seconds > 0 ? seconds : 5;
}

bool acd_agent_available(int call_object, int settings_row, const str& name, int agent, int wrap_up_seconds,
                         bool /*escalation*/)
{
    const int domain = account_domain(agent);
    if (is_dnd(agent, 0)) {
        agent_log(8, domain, str::sprintf("Extension %s is on DND", str::make_arg(name)));
        return false;
    }
    if (account_registrations(redirect_target(agent), str()).empty() &&
        get_extension_value(agent, extensions_col::cell_acd) == "false") {
        agent_log(8, domain,
                  str::sprintf("Agent %s has no registrations and no cell phone inclusion", str::make_arg(name)));
        return false;
    }
    const std::set<int> agent_legs = legs_select(leg_column::ext, str(agent, 1));
    if (!agent_legs.empty()) {
        if (acds.get(settings_row, acds_col::multicall) != "true") {
            agent_log(8, domain, str::sprintf("Extension %s has another call", str::make_arg(name)));
            return false;
        }
        if (get_extension_value(agent, extensions_col::cw) == "false") {
            agent_log(8, domain, str::sprintf("Extension %s has call waiting disabled", str::make_arg(name)));
            return false;
        }
        for (int leg : agent_legs) {
            if (call_leg_at(leg).ref() == call_object) {
                agent_log(8, domain, str::sprintf("Extension %s is already in the call", str::make_arg(name)));
                return false;
            }
        }
    }
    const str avail = get_extension_value(agent, extensions_col::avail);
    if (!avail.empty() && rtimestamp::now().seconds_since(rtimestamp(avail)) < wrap_up_seconds) {
        agent_log(8, domain, str::sprintf("Extension %s is in wrap-up time", str::make_arg(name)));
        return false;
    }
    const int priority = acds.get(settings_row, acds_col::prio).to_int();
    if (priority == 0) return true;
    for (int queue : domain_queues(domain)) {
        const int row = acd_settings_row(queue);
        if (row == settings_row) continue;
        const int other = acds.get(row, acds_col::prio).to_int();
        if (other != 0 && other < priority && agent_logged_in(agent, queue) && !acd_waiting_callers(queue).empty()) {
            agent_log(8, domain,
                      str::sprintf("Free agent %s is not selected because a higher priority ACD has calls waiting for it",
                                   str::make_arg(name)));
            return false;
        }
    }
    return true;
}

void acd_available_agents(std::set<int>& agents, int call_object, int queue, int domain, bool with_escalation)
{
    const int row = acd_settings_row(queue);
    const int wrap_up = queue_wrap_up_seconds(row);
    for (const str& name : agent_names(queue_agent_list(row, with_escalation))) {
        const int agent = find_account(domain, name);
        if (!is_extension(agent)) {
            agent_log(5, domain,
                      str::sprintf("Call %d: [ACD %s] Account %s is not an extension", str::make_arg(call_object),
                                   str::make_arg(account_name(queue)), str::make_arg(name)));
            continue;
        }
        if (acd_agent_available(call_object, row, name, agent, wrap_up, with_escalation)) agents.insert(agent);
    }
}

namespace {

// Walks the view's listed extensions until reached answers true for one.
template <typename test>
bool no_listed_extension(const acd& view, bool with_escalation, test&& reached) REQUIRES(ctrl_run_mutex)
{
    for (const str& name : agent_names(queue_agent_list(acd_settings_row(view.account), with_escalation))) {
        const int agent = find_account(view.domain, name);
        if (!is_extension(agent)) {
            acd_log(view, 5, str::sprintf("Account %s is not an extension", str::make_arg(name)));
            continue;
        }
        if (reached(agent)) return false;
    }
    return true;
}

}  // namespace

bool acd_agents_logged_out(const acd& view, bool with_escalation)
{
    return no_listed_extension(view, with_escalation, [](int agent) REQUIRES(ctrl_run_mutex) { return !is_dnd(agent, 0); });
}

bool acd_agents_unregistered(const acd& view, bool with_escalation)
{
    return no_listed_extension(view, with_escalation, [](int agent) REQUIRES(ctrl_run_mutex) {
        return !account_registrations(agent, str()).empty();
    });
}

bool agent_logged_in(int agent, int queue)
{
    const int domain = account_domain(agent);
    for (const str& name : agent_names(acds.get(acd_settings_row(queue), acds_col::agents)))
        if (find_account(domain, name) == agent) return true;
    return false;
}

int find_agent_acd(int agent)
{
    for (int queue : domain_queues(account_domain(agent)))
        if (agent_logged_in(agent, queue)) return queue;
    return 0;
}

void agent_acd_names(str& names, int agent)
{
    names.clear();
    for (int queue : domain_queues(account_domain(agent))) {
        if (!agent_logged_in(agent, queue)) continue;
        if (!names.empty()) names += " ";
        names += account_name(queue);
    }
}

std::set<str> acd_waiting_callers(int queue)
{
    std::set<str> callers;
    const int domain = account_domain(queue);
    for (const char* state : {acd_state::waiting, acd_state::next, acd_state::init}) {
        for (int call : cobjs_select(cobj_column::iu, str(queue, 1), cobj_column::dialog_state, str(state))) {
            const str text = caller_display_text(call_object_at(call).from(), domain);
            if (!text.empty()) callers.insert(text);
        }
    }
    return callers;
}

int acd_next_call(int queue, int skip)
{
    const str queue_text(queue, 1);
    for (const char* serving : {acd_state::next, acd_state::ringing}) {
        const int first = cobjs_find(cobj_column::iu, queue_text, cobj_column::dialog_state, str(serving));
        if (first != 0 && first != skip) return 0;
    }
    const int row = acd_settings_row(queue);
    const int domain = account_domain(queue);
    const bool same = acds.get(row, acds_col::policy) == acd_word::same;
    std::map<atimestamp, int> oldest_first, preferred;
    for (int call : cobjs_select(cobj_column::iu, queue_text, cobj_column::dialog_state, str(acd_state::waiting))) {
        if (call == skip) continue;
        const atimestamp entered(call_object_at(call).i7());
        oldest_first[entered] = call;
        if (!same) continue;
        const int entry = call_object_at(call).i4().to_int();
        if (entry == 0) continue;
        const str name = adrbook.get(entry, adrbook_col::agent);
        if (name.empty()) continue;
        const int agent = find_account(domain, name);
        std::set<int> free_agents;
        acd_available_agents(free_agents, call, queue, domain, false);
        if (free_agents.count(agent) != 0) preferred[entered] = call;
    }
    if (!preferred.empty()) return preferred.begin()->second;
    if (!oldest_first.empty()) return oldest_first.begin()->second;
    return 0;
}

void acd_remember_agent(int entry, int agent)
{
    if (entry == 0 || !adrbook.exists(entry)) return;
    adrbook.set(entry, adrbook_col::agent, account_name(agent), true);
}
