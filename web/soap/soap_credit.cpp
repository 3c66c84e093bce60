// AddCredit, AgentLogin and AgentLogout.
#include "web/soap/soap_credit.h"

#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/acd/agent_login.h"
#include "pbx/calls/account_credit.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/soap_call_control.h"
#include "web/soap/soap_dispatch.h"

namespace {

str response(const char* element, const str& content)
{
    return soap_envelope(str("<sns:") + str(element) + str(">") + content + str("</sns:") + str(element) + str(">"));
}

str ok(bool value)
{
    return str(value ? "<Ok>true</Ok>" : "<Ok>false</Ok>");
}

// The domain as named: a name that is no domain finds none rather than
// "localhost", whose accounts and queues are another tenant's.
int request_domain(const session& requester, const str& domain_name) REQUIRES(ctrl_run_mutex)
{
    const int domain = soap_visible_domain(requester, find_domain_exact(domain_name));
    if (domain == 0) soap_log(5, str::sprintf("Wrong domain name (%s)", str::make_arg(domain_name)));
    return domain;
}

// Login and logout share their lookups; the change itself is the queue's.
bool agent_change(session& requester, const str& inner, bool (*change)(int agent, int queue))
    REQUIRES(ctrl_run_mutex)
{
    const csta_fields fields(inner);
    const str agent_name = fields.value("agent");
    const str domain_name = fields.value("domain");
    const str queue_name = fields.value("acd");
    if (agent_name.empty() || domain_name.empty() || queue_name.empty()) {
        soap_log_invalid(inner);
        return false;
    }
    const int domain = request_domain(requester, domain_name);
    if (domain == 0) return false;
    // Agent and queue must live in the request's domain: a number given to
    // another domain's account is a name there too, and would reach that
    // tenant's queue.
    const int agent = find_own_account(domain, agent_name);
    // A session acts for the agents it may act on only: a user for itself.
    if (agent == 0 || !soap_may_act_on(requester, agent)) {
        soap_log(5, str::sprintf("User (%s) not found", str::make_arg(agent_name)));
        return false;
    }
    const int queue = find_own_account(domain, queue_name);
    if (queue == 0 || users.get(queue, users_col::type) != "acds") {
        soap_log(5, str::sprintf("ACD (%s) not found", str::make_arg(queue_name)));
        return false;
    }
    return change(agent, queue);
}

}  // namespace

void soap_api_add_credit(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str extension = fields.value("extension");
    const str domain_name = fields.value("domain");
    const str amount = fields.value("amount");
    if (domain_name.empty() || amount.empty()) {
        soap_log_invalid(inner);
        answer = response("AddCreditResponse", ok(false));
        return;
    }
    // A signed or malformed amount would be added as if it were positive.
    str credit;
    if (!add_credit_amount(str(), amount, credit)) {
        soap_log(5, str::sprintf("Invalid amount %s", str::make_arg(amount)));
        answer = response("AddCreditResponse", ok(false));
        return;
    }
    const int domain = request_domain(requester, domain_name);
    if (domain == 0) {
        answer = response("AddCreditResponse", ok(false));
        return;
    }
    // A sum beyond what credit arithmetic holds is refused, not wrapped.
    const auto add_to = [&amount, &credit](auto& rows, int row, auto column) REQUIRES(ctrl_run_mutex) {
        return add_credit_amount(rows.get(row, column), amount, credit) && rows.set(row, column, credit, true);
    };
    bool added = false;
    if (extension.empty()) {
        added = add_to(domains, domain, domains_col::credit);
    } else {
        const int account = find_account(domain, extension);
        if (account == 0) {
            soap_log(5, str::sprintf("User (%s) not found", str::make_arg(extension)));
            answer = response("AddCreditResponse", ok(false));
            return;
        }
        added = add_to(users, account, users_col::credit);
    }
    if (!added) {
        answer = response("AddCreditResponse", ok(false));
        return;
    }
    answer = response("AddCreditResponse",
                      ok(true) + str::sprintf("<CreditBalance>%m</CreditBalance>", str::make_arg(credit)));
}

void soap_api_agent_login(str& answer, session& requester, const str& inner)
{
    answer = response("AgentLoginResponse", ok(agent_change(requester, inner, acd_agent_login)));
}

void soap_api_agent_logout(str& answer, session& requester, const str& inner)
{
    answer = response("AgentLogoutResponse", ok(agent_change(requester, inner, acd_agent_logout)));
}
