// The exchange object, its map, the entries of reports and the answer
// handlers of the CRM link.
#include "web/crm/crm.h"

#include "web/crm/crm_rest.h"
#include "web/crm/crm_soap.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

account_states<crm> crm_objects;

void (*crm_web_sender)(int, const str&, const str&, const str&, const str&, const str&, const str&, const str&,
                       webclient_callback) = send_web_request;

str crm::key() const
{
    return account_state_key(domain_id, user_id);
}

void crm_log(const str& text)
{
    log_add_message(log_category::WEBCLIENT, 5, 0, text, str());
}

str crm_query_number(const str& number)
{
    str kept;
    for (int i = 0; i < number.length(); i++) {
        const char c = number[i];
        if ((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#') kept += c;
    }
    return kept;
}

void crm_login(crm exchange, const str& domain_id, const str& user_id, const str& username, const str& password,
               const str& address, const str& number, const str& description, const str& direction,
               const str& duration, bool final, const str& crm_type)
{
    exchange.domain_id = domain_id;
    exchange.user_id = user_id;
    exchange.crm_username = username;
    exchange.crm_password = password;
    exchange.crm_address = address;
    exchange.set_object_id(crm::valid_mark);
    exchange.number = number;
    exchange.description = description;
    exchange.direction = direction;
    exchange.duration = duration;
    exchange.final = final;
    exchange.crm_type = crm_type.empty() ? str("sf") : crm_type;
    if (exchange.crm_type == "sf")
        crm_soap_login(exchange);
    else
        crm_rest_login(exchange);
}

namespace {

crm stored_or_new(int domain, int account) REQUIRES(ctrl_run_mutex)
{
    const auto found = crm_objects.find(str::sprintf("%d:%d", str::make_arg(domain), str::make_arg(account)));
    return found != crm_objects.end() && found->second.valid_object() ? found->second : crm();
}

// The text with every occurrence of the secret as "***".
str without(const str& text, const str& secret)
{
    if (secret.empty()) return text;
    str result;
    str rest = text;
    for (int at = rest.find(secret); at >= 0; at = rest.find(secret)) {
        result += rest.leftstr(at) + "***";
        rest = rest.midstr(at + secret.length());
    }
    return result + rest;
}

// The copy under the context, after the answer is logged (without the
// session it carries or the one the exchange holds); false (logged) when
// none is valid.
bool answered_exchange(const str& context, int status, const str& body, crm& exchange) REQUIRES(ctrl_run_mutex)
{
    exchange = crm_objects.get(context);
    if (log_enabled(log_category::WEBCLIENT, 5)) {
        const str sent = exchange.crm_type == "sf" ? crm_soap_session_of(body) : crm_rest_session_of(body);
        crm_log(str::sprintf("CRM response: code=%d, body=%s", str::make_arg(status),
                             str::make_arg(without(without(body, sent), exchange.session_id))));
    }
    if (exchange.valid_object()) return true;
    if (log_enabled(log_category::WEBCLIENT, 5))
        crm_log(str("CRM: Could not find valid response object for corresponding request."));
    return false;
}

}  // namespace

void crm_report_call(int domain, int account, const str& user, const str& password, const str& address,
                     const str& number, const str& direction, const str& duration, const str&, bool end,
                     const str& crm_type)
{
    crm_login(stored_or_new(domain, account), str(domain, 1), str(account, 1), user, password, address, number, str(),
              direction, duration, end, crm_type);
}

void crm_add_call_from_web(int domain, int account, const str& number, const str& description,
                           const str& direction, const str& call_time)
{
    crm_login(stored_or_new(domain, account), str(domain, 1), str(account, 1),
              get_extension_value(account, extensions_col::crm_username), get_extension_value(account, extensions_col::crm_password),
              get_extension_value(account, extensions_col::crm_address), number, description, direction,
              call_time.empty() ? str("0") : call_time, false, get_extension_value(account, extensions_col::crm_type));
}

void crm_login_response(const str& context, const str&, const str&, int status, const str& body,
                        const http_headers&)
{
    crm exchange;
    if (answered_exchange(context, status, body, exchange)) crm_read_login(exchange, body);
}

void crm_call_response(const str& context, const str&, const str&, int status, const str& body,
                       const http_headers&)
{
    crm exchange;
    if (answered_exchange(context, status, body, exchange)) crm_read_call(exchange, body);
}

void crm_contacts_response(const str& context, const str&, const str&, int status, const str& body,
                           const http_headers&)
{
    crm exchange;
    if (answered_exchange(context, status, body, exchange)) crm_read_contacts(exchange, body);
}

void crm_relationship_response(const str& context, const str&, const str&, int status, const str& body,
                               const http_headers&)
{
    crm exchange;
    answered_exchange(context, status, body, exchange);
}

void crm_read_login(crm& exchange, const str& body)
{
    if (exchange.crm_type == "sf")
        crm_soap_read_login(exchange, body);
    else
        crm_rest_read_login(exchange, body);
}

void crm_read_contacts(crm& exchange, const str& body)
{
    if (exchange.crm_type == "sf")
        crm_soap_read_contacts(exchange, body);
    else
        crm_rest_read_contacts(exchange, body);
}

void crm_find_contact(crm& exchange)
{
    if (exchange.crm_type == "sf")
        crm_soap_find_contact(exchange);
    else
        crm_rest_find_contact(exchange);
}
