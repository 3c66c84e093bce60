// The hosted CRM service's SOAP login, its Bearer REST calls and the push of
// the contact found to the account's web clients.
#include "web/crm/crm_soap.h"

#include "core/json/json.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "web/crm/crm.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/websocket_connections.h"

namespace {

// The login answer's "result" body; empty for a fault or anything else.
str login_result(const str& body)
{
    const xml_tree envelope(body, true);
    str soap_body;
    envelope.get_child_body(str("soapenv:Body"), soap_body);
    const xml_tree answer(soap_body, false);
    str result;
    answer.get_child_body(str("result"), result);
    return result;
}

}  // namespace

str crm_soap_login_body(const str& username, const str& password)
{
    // The service's published SOAP 1.1 envelope and partner namespaces.
    return str::sprintf(
        "<se:Envelope xmlns:se=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<se:Header xmlns:sfns=\"urn:partner.soap.sforce.com\"/>"
        "<se:Body><login xmlns=\"urn:partner.soap.sforce.com\" xmlns:ns1=\"sobject.partner.soap.sforce.com\">"
        "<username>%m</username><password>%m</password></login></se:Body></se:Envelope>",
        str::make_arg(username), str::make_arg(password));
}

void crm_send_soap(crm& exchange, const str& method, bool soap, const str& path, const str& body,
                   webclient_callback handler)
{
    const str url = (soap ? exchange.crm_address : exchange.server_url) + path;
    const str headers =
        soap ? str("SOAPAction: anything\r\nContent-Type: text/xml\r\n")
             : str::sprintf("SOAPAction: anything\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n",
                            str::make_arg(exchange.session_id));
    if (log_enabled(log_category::WEBCLIENT, 5)) crm_log(str::sprintf("CRM send: %s", str::make_arg(url)));
    const str key = crm_objects.store(exchange);
    str scheme;
    str host;
    str path_part;
    split_url(url, scheme, host, path_part);
    crm_web_sender(exchange.domain_id.to_int(), key, scheme, host, path_part, method, body, headers, handler);
}

void crm_soap_login(crm& exchange)
{
    crm_send_soap(exchange, str("POST"), true, str("/services/Soap/u/34.0"),
                  crm_soap_login_body(exchange.crm_username, exchange.crm_password), crm_login_response);
}

str crm_soap_session_of(const str& body)
{
    str session;
    xml_tree(str("<r>") + login_result(body) + "</r>", false).get_child_value(str("sessionId"), session);
    return session;
}

void crm_soap_read_login(crm& exchange, const str& body)
{
    str result = login_result(body);
    if (result.empty()) return;
    xml_tree element(false);
    while (xml_next_child(result, element)) {
        if (element.get_name() == "serverUrl")
            exchange.server_url = str("https://") + element.get_value().word(1, str("/"));
        else if (element.get_name() == "sessionId")
            exchange.session_id = element.get_value();
    }
    if (log_enabled(log_category::WEBCLIENT, 5))
        crm_log(str::sprintf("CRM: login response: sessionId=%s",
                             str::make_arg(exchange.session_id.empty() ? str() : str("***"))));
    if (!exchange.final) crm_find_contact(exchange);
}

str crm_soap_query_number(const str& normalized)
{
    if (normalized.length() == 10)
        return str::sprintf("(%s)+%s-%s", str::make_arg(normalized.leftstr(3)), str::make_arg(normalized.midstr(3, 3)),
                            str::make_arg(normalized.midstr(6)));
    return url_encode(normalized);
}

void crm_soap_find_contact(crm& exchange)
{
    // Only the characters a dialled number has may reach the query.
    const str number = crm_soap_query_number(
        crm_query_number(normalize_phone_number(exchange.domain_id.to_int(), exchange.number)));
    const str path = str::sprintf(
        "/services/data/v34.0/query?q=SELECT+Name,Phone,Id,AccountId+FROM+Contact+WHERE+Phone='%s'+OR+"
        "MobilePhone='%s'+OR+HomePhone='%s'+OR+OtherPhone='%s'",
        str::make_arg(number), str::make_arg(number), str::make_arg(number), str::make_arg(number));
    crm_send_soap(exchange, str("GET"), false, path, str(), crm_contacts_response);
}

void crm_soap_read_contacts(crm& exchange, const str& body)
{
    const json answer(body);
    const json::array_view records = answer.member_array(str("records")).get_array();
    if (!records.empty()) {
        const json& first = records[0];
        const str subject = exchange.direction + " Call";
        crm_send_soap(exchange, str("POST"), false, str("/services/data/v34.0/sobjects/Task"),
                      str::sprintf("{\"WhoId\":%j, \"WhatId\":%j, \"Subject\":%j, \"CallType\":%j, \"Description\":%j}",
                                   str::make_arg(first.member_string(str("Id"))),
                                   str::make_arg(first.member_string(str("AccountId"))), str::make_arg(subject),
                                   str::make_arg(exchange.direction), str::make_arg(exchange.description)),
                      crm_call_response);
    }
    const int domain = exchange.domain_id.to_int();
    const str push = str::sprintf("{ \"action\": \"crmcontact\", \"direction\":%j, \"serverurl\": %j, \"data\": %j }",
                                  str::make_arg(exchange.direction), str::make_arg(exchange.server_url),
                                  str::make_arg(body));
    for (http_request* connection : websocket_connections_of_account(exchange.user_id.to_int()))
        if (connection->domain == domain) send_websocket_text(connection->id, push);
}
