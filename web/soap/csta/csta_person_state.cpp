// CSTA agent and presence state.
#include "web/soap/csta/csta_person_state.h"

#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/csta_agent_state.h"
#include "pbx/attendant/attendant.h"
#include "web/server/csta_names.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace {

const char* flag(bool on)
{
    return on ? "true" : "false";
}

str agent_item(const str& group, const str& state)
{
    return str::sprintf("<agentInfoItem><acdGroup>%m</acdGroup><agentState>%m</agentState></agentInfoItem>",
                        str::make_arg(group), str::make_arg(state));
}

}  // namespace

void csta_get_agent_state(csta_request& request)
{
    const csta_fields fields(request.body);
    const str device = fields.value("device");
    const str group = fields.value("acdgroup");
    const int at = device.find("@");
    const str user = at < 0 ? device : device.leftstr(at);
    const int domain = find_domain(at < 0 ? str() : device.midstr(at + 1));
    const int agent = domain == 0 ? 0 : find_account(domain, user);
    // Queue settings and do-not-disturb are an extension's: any other
    // account, or one of another tenant, is no agent here.
    if (agent == 0 || !is_extension(agent) || !csta_may_see(request.own_session(), agent)) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    bool logged_on = false;
    str items;
    if (!group.empty()) {
        const int at_group = group.find("@");
        const int queue = find_account(domain, at_group < 0 ? group : group.leftstr(at_group));
        if (queue == 0 || !is_acd(queue)) {
            request.answer_error(csta::invalid_agent_group);
            return;
        }
        logged_on = agent_logged_in(agent, queue);
        items = agent_item(group, acd_agent_state(acd_settings_row(queue), user, domain));
    } else {
        logged_on = find_agent_acd(agent) != 0;
        for (int queue : select_accounts(users_col::domain, str(domain, 1), users_col::type, str("acds")))
            items += agent_item(account_address(queue), acd_agent_state(acd_settings_row(queue), user, domain));
    }
    request.answer_xml(str::sprintf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetAgentStateResponse xmlns=\"%S\"><agentStateList>"
        "<agentStateEntry><agentID>%m</agentID><loggedOnState>%S</loggedOnState><agentInfo>%s</agentInfo>"
        "</agentStateEntry></agentStateList></GetAgentStateResponse>",
        str::make_arg(csta::ns_ed5), str::make_arg(device), str::make_arg(flag(logged_on)), str::make_arg(items)));
}

void csta_get_presence_state(csta_request& request)
{
    const csta_fields fields(request.body);
    const int account = find_account_by_address(fields.value("device"));
    if (account == 0 || !is_extension(account) || !csta_may_see(request.own_session(), account)) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const bool dnd = is_dnd(account, 0);
    const bool busy = extension_has_legs(account);
    const bool offline = account_registrations(account, str()).empty();
    request.answer_xml(str::sprintf(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GetPresenceStateResponse xmlns=\"%S\"><presenceState>"
        "<available>%S</available><busy>%S</busy><dnd>%S</dnd><offline>%S</offline></presenceState>"
        "</GetPresenceStateResponse>",
        str::make_arg(csta::ns_ed6), str::make_arg(flag(!busy && !offline && !dnd)), str::make_arg(flag(busy)),
        str::make_arg(flag(dnd)), str::make_arg(flag(offline))));
}
